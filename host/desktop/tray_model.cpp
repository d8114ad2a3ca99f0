/*
 * Turns the tray state the UI last reported into the tray tooltip, the tray menu, the main
 * window's title while it saves before closing, and the action name that a hotkey or menu command
 * sends. Each text has a Chinese and an English form, and every call picks one through
 * UsesChineseTrayTexts. Nothing is stored between calls, so callers rebuild the results whenever
 * the state changes.
 */
#include "host/desktop/tray_model.h"

namespace veltrano::desktop {

bool UsesChineseTrayTexts(const std::string& locale) {
  // Exact, case-sensitive match: "zh-CN", "zh_TW" and "ZH" all give false.
  return locale == "zh";
}

std::string TrayTooltipText(const TrayState& tray) {
  const bool zh = UsesChineseTrayTexts(tray.locale);
  // A paused flag without a recording is stale and shows as ready.
  if (tray.recording && tray.paused) {
    return zh ? "Veltrano · 已暂停 (Ctrl+Alt+P 继续)" : "Veltrano · Paused (Ctrl+Alt+P to resume)";
  }
  if (tray.recording) {
    return zh ? "Veltrano · 正在录制 (Ctrl+Alt+R 停止)"
              : "Veltrano · Recording (Ctrl+Alt+R to stop)";
  }
  return zh ? "Veltrano · 就绪 (Ctrl+Alt+R 开始录制)" : "Veltrano · Ready (Ctrl+Alt+R to record)";
}

std::string SavingBeforeCloseTitle(const std::string& locale) {
  return UsesChineseTrayTexts(locale) ? "Veltrano · 正在保存录制，保存完成后关闭"
                                      : "Veltrano · Saving the recording, closes when done";
}

std::vector<TrayMenuItem> BuildTrayMenu(const TrayState& tray) {
  const bool zh = UsesChineseTrayTexts(tray.locale);
  std::vector<TrayMenuItem> menu;
  menu.push_back({kShowWindowCommand, zh ? "显示 Veltrano 主窗口" : "Show Veltrano"});
  // A default TrayMenuItem has command 0, which IsSeparator treats as a separator line.
  menu.push_back({});
  if (tray.recording) {
    menu.push_back(
        {kToggleRecordCommand, zh ? "停止录制 (Ctrl+Alt+R)" : "Stop Recording (Ctrl+Alt+R)"});
    // Pause and resume share kTogglePauseCommand, and only the label follows tray.paused; the UI
    // decides what the toggle means.
    if (tray.paused) {
      menu.push_back({kTogglePauseCommand, zh ? "继续录制 (Ctrl+Alt+P)" : "Resume (Ctrl+Alt+P)"});
    } else {
      menu.push_back({kTogglePauseCommand, zh ? "暂停录制 (Ctrl+Alt+P)" : "Pause (Ctrl+Alt+P)"});
    }
  } else {
    menu.push_back(
        {kToggleRecordCommand, zh ? "开始录制 (Ctrl+Alt+R)" : "Start Recording (Ctrl+Alt+R)"});
  }
  menu.push_back({});
  menu.push_back({kQuitCommand, zh ? "退出程序" : "Quit"});
  return menu;
}

const char* DesktopActionForHotkey(int hotkeyId) {
  switch (hotkeyId) {
    case kToggleRecordHotkey:
      return "toggleRecord";
    case kTogglePauseHotkey:
      return "togglePause";
    // Any other id, such as one registered elsewhere, gives nullptr, so WM_HOTKEY falls through to
    // default handling.
    default:
      return nullptr;
  }
}

const char* DesktopActionForTrayCommand(int command) {
  switch (command) {
    case kToggleRecordCommand:
      return "toggleRecord";
    case kTogglePauseCommand:
      return "togglePause";
    // The show and quit commands land here too and give nullptr; ShowTrayMenu handles them before
    // asking.
    default:
      return nullptr;
  }
}

}  // namespace veltrano::desktop
