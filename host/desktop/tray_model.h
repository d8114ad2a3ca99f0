// What the tray icon and the global hotkeys show and do, decided from the tray state the
// UI last reported. The host never asks the engine: the UI owns what a toggle means.
#pragma once

#include <string>
#include <vector>

#include "host/desktop/desktop_services.h"

namespace veltrano::desktop {

// Hotkey ids: Ctrl+Alt+R and Ctrl+Alt+P.
inline constexpr int kToggleRecordHotkey = 1;
inline constexpr int kTogglePauseHotkey = 2;

// Tray menu commands.
inline constexpr int kShowWindowCommand = 1001;
inline constexpr int kToggleRecordCommand = 1002;
inline constexpr int kTogglePauseCommand = 1003;
inline constexpr int kQuitCommand = 1004;

// Chinese exactly for "zh"; every other locale, a region-qualified "zh-CN" included, gets
// English.
bool UsesChineseTrayTexts(const std::string& locale);

std::string TrayTooltipText(const TrayState& tray);

struct TrayMenuItem {
  int command = 0;  // 0 for a separator
  std::string text;
  bool IsSeparator() const { return command == 0; }
};

// The menu top to bottom, built afresh whenever it opens; the pause item shows only while
// recording.
std::vector<TrayMenuItem> BuildTrayMenu(const TrayState& tray);

// The action that asks the UI to stop and save a running recording through its usual stop,
// sent when the program is told to end (SIGTERM, SIGINT) while it records.
inline constexpr const char* kStopRecordingAction = "stopRecording";

// The main window's title while a close waits for the recording to be saved.
std::string SavingBeforeCloseTitle(const std::string& locale);

// The "onDesktopAction" value a hotkey or a menu command sends, or nullptr when it sends
// none (the show and quit commands act on the window directly).
const char* DesktopActionForHotkey(int hotkeyId);
const char* DesktopActionForTrayCommand(int command);

}  // namespace veltrano::desktop
