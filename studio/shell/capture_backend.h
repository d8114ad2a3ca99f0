// The UI's only way to reach the host: one asynchronous operation per host command. Every
// operation sends one call and completes on the loop when the host's reply arrives; the
// client keeps no recording state, so every status comes fresh from the host. Failures are
// raised as CaptureError (see capture_error.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "studio/async/task.h"
#include "studio/data/records.h"
#include "studio/shell/capture_records.h"

namespace veltrano::studio {

// Receives the host's desktop actions ("toggleRecord", "togglePause") on the UI's loop.
using DesktopActionHandler = std::function<void(const std::string& action)>;

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // Operations take their inputs by value: a coroutine outlives the caller's arguments.
  virtual async::Task<std::vector<CaptureTarget>> listTargets() = 0;
  virtual async::Task<> startRecording(CaptureTarget target, std::int64_t fps,
                                       std::int64_t bitrateBps, std::string outputVideoPath,
                                       AudioChoice audio) = 0;
  // The inputs the host can record sound from. A host that does not know the call lists
  // none, with no server, rather than failing.
  virtual async::Task<AudioInputList> listAudioInputs() = 0;
  virtual async::Task<CaptureStatus> getStatus() = 0;
  virtual async::Task<StoppedCapture> stopRecording() = 0;
  // Whether the host's engine accepted the pause or the resume.
  virtual async::Task<bool> pauseRecording() = 0;
  virtual async::Task<bool> resumeRecording() = 0;
  // `locale` is the current language's name, "zh" or "en".
  virtual async::Task<> updateTrayState(bool isRecording, bool isPaused, std::string locale) = 0;
  virtual async::Task<> minimizeToTray() = 0;
  virtual async::Task<> restoreFromTray() = 0;
  virtual async::Task<> openExternalUrl(std::string url) = 0;
  virtual async::Task<> revealInExplorer(std::string path) = 0;
  // Asks the host to put `text` on the system clipboard, for when the page could not.
  virtual async::Task<> copyToClipboard(std::string text) = 0;
  // Whether the host runs as a packaged app; every failure counts as no, so this never
  // fails.
  virtual async::Task<bool> isPackagedStoreApp() = 0;
  // Installs `handler` for the host's desktop actions; an empty function removes it.
  virtual void setActionHandler(DesktopActionHandler handler) = 0;
};

}  // namespace veltrano::studio
