// What the command handler needs from the host window and the desktop. Each platform's
// host window implements it; the handler holds the protocol's rules and nothing of the
// platform.
#pragma once

#include <string>
#include <vector>

#include "host/capture/audio/audio_types.h"
#include "host/desktop/capture_target.h"

namespace veltrano::desktop {

// The recording state the tray shows, as the UI last reported it.
struct TrayState {
  bool recording = false;
  bool paused = false;
  std::string locale = "en";
};

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Monitors first, then windows, leaving out the host's own main window.
  virtual std::vector<CaptureTarget> ListCaptureTargets() = 0;
  // Refreshes the tray icon's tooltip from `tray`; does nothing without a tray icon.
  virtual void UpdateTrayTooltip(const TrayState& tray) = 0;
  virtual void HideMainWindow() = 0;
  // Minimises the main window the ordinary way (to the task bar or the dock).
  virtual void MinimizeMainWindow() = 0;
  virtual void RestoreMainWindow() = 0;
  virtual bool HotkeysRegistered() const = 0;
  // Whether the tray icon is there to bring a hidden window back.
  virtual bool TrayReady() const = 0;
  // Probes run afresh on every call.
  virtual bool IsWebViewRuntimeInstalled() = 0;
  virtual bool IsRunningPackaged() = 0;
  // Called only with links the handler has already judged safe to open.
  virtual void OpenExternalUrl(const std::string& url) = 0;
  // Shows the file selected in a file-manager window; `path` is never empty.
  virtual void RevealInFileManager(const std::string& path) = 0;
  // Puts `text` (UTF-8) on the system clipboard as plain text; false when the clipboard
  // could not be written.
  virtual bool CopyToClipboard(const std::string& text) = 0;
  // The inputs the user can record sound from (microphones, and the outputs' monitors where
  // the system has them), asked afresh on every call. A host without sound capture lists
  // none.
  virtual capture::AudioInputList ListAudioInputs() {
    capture::AudioInputList list;
    list.error = "sound capture is not built into this host";
    return list;
  }
};

}  // namespace veltrano::desktop
