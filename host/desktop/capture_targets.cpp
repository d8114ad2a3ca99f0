/*
 * Builds the target list: every monitor reported, numbered in order, then the top-level windows
 * that pass each filter, in the z-order given.
 */
#include "host/desktop/capture_targets.h"

namespace veltrano::desktop {

std::string MonitorTitle(int number, bool primary, std::string_view deviceName) {
  std::string title = "显示器 " + std::to_string(number);
  if (primary) title += " (主屏)";
  title += " · ";
  title += deviceName;
  return title;
}

std::vector<CaptureTarget> ListCaptureTargets(TargetEnumeration& system, int64_t excludedWindow) {
  std::vector<CaptureTarget> targets;
  int number = 0;
  for (const MonitorDescription& monitor : system.Monitors()) {
    // Incremented before use, so the first monitor is 1 and the third gets "显示器 3".
    ++number;
    targets.push_back(
        {"monitor", monitor.id, MonitorTitle(number, monitor.primary, monitor.deviceName),
         monitor.rect.Width(), monitor.rect.Height(), monitor.rect.left, monitor.rect.top});
  }
  for (const int64_t window : system.TopLevelWindows()) {
    // The || short-circuits, so each platform question runs only after the earlier ones let the
    // window through.
    if (window == excludedWindow || !system.IsVisible(window) || system.IsMinimized(window) ||
        system.IsToolWindow(window) || system.IsCloaked(window)) {
      continue;
    }
    std::string title = system.Title(window);
    // Windows without a title are never listed.
    if (title.empty()) continue;
    capture::Rect rect;
    // `rect` is read only once the engine's own test accepts the window.
    if (!system.GetUsableWindowRect(window, rect)) continue;
    targets.push_back(
        {"window", window, std::move(title), rect.Width(), rect.Height(), rect.left, rect.top});
  }
  return targets;
}

}  // namespace veltrano::desktop
