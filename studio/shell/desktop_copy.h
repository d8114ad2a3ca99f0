// The texts the module composes itself, in Chinese and in English: the notices the workflow
// finishes in the language of their moment (the page shows them as they are) and the
// missing-runtime state the engine draws natively. Every other text of the screens is the
// web app's own (studio/web/src/app/texts.ts).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace veltrano::studio {

enum class DesktopLocale { zh, en };

// "zh" or "en": what the tray state and the studio editor's "lang" parameter carry.
std::string_view desktopLocaleName(DesktopLocale locale);

// Builders write numbers as plain decimal integers; an error is passed in its ordinary text
// form.
struct DesktopCopy {
  using OneText = std::function<std::string(std::string_view)>;
  using Count = std::function<std::string(std::int64_t count)>;
  using SoundSourceLost =
      std::function<std::string(std::string_view kind, std::string_view state, std::int64_t atMs)>;
  using SizeAndClicks =
      std::function<std::string(std::int64_t width, std::int64_t height, std::int64_t clicks)>;

  std::string pathCopied;
  std::string selectTargetFirst;
  // The missing-runtime state the engine draws when the web view cannot start: its title
  // and its two buttons.
  std::string webviewInitFailed;
  std::string installWebview;
  std::string useSystemBrowser;

  OneText exportSaved;            // (path)
  OneText listTargetsFailed;      // (error)
  OneText startFailed;            // (error)
  OneText copyPathFailed;         // (error)
  OneText stopFailed;             // (error)
  // Recording stopped capturing by itself (the screen could no longer be read, the disk
  // filled up): while recording, and once what was recorded is saved.
  OneText captureLost;            // (error)
  OneText savedUntilCaptureLost;  // (error)
  // The same for a video file that took no more data: the host's text names the file
  // operation, which tells the user less than this does.
  std::string diskFull;
  std::string savedUntilDiskFull;
  // Recordings whose program ended before they were saved, made sessions again at start-up.
  Count recordingsRecovered;  // (count, at least 1)
  SizeAndClicks recordingSaved;
  // A recording saved while the editor exports another session: the editor stays on it.
  std::string recordingSavedWhileExporting;
  // A sound source ("microphone" or "system") that ended before the stop or never started,
  // with the state it ended in ("noDevice", "deviceGone", "serverUnavailable", "serverGone",
  // "failed") and when, in ms of recording time (-1 when no status saw it go): the video was
  // recorded to the end without it.
  SoundSourceLost soundSourceLost;
};

// m:ss, or h:mm:ss from an hour on: a moment of a recording as its notices name it.
std::string recordingClock(std::int64_t ms);

// The texts of one language.
DesktopCopy makeDesktopCopy(DesktopLocale locale);

// Both languages, built once at first use.
const std::map<DesktopLocale, DesktopCopy>& desktopCopyByLocale();

// The language for a locale name such as "zh-CN", "zh_TW.UTF-8" or "en-US": Chinese when the
// name, in any letter case, begins with "zh"; English otherwise, also for an empty name.
DesktopLocale desktopLocaleFromName(std::string_view localeName);

// The language to start in, from the system's locale: the user's default locale name on
// Windows, elsewhere the first set of LC_ALL, LC_MESSAGES and LANG.
DesktopLocale resolveInitialDesktopLocale();

}  // namespace veltrano::studio
