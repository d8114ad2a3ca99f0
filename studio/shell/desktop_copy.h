// Every text the studio's screens show, in Chinese and in English. Screens look up the
// record of the current language each time they draw, so switching the language takes
// effect on the next redraw without anything else to update.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "studio/data/records.h"
#include "studio/settings/studio_settings.h"

namespace veltrano::studio {

enum class DesktopLocale { zh, en };

// "zh" or "en": what the tray state and the studio editor's "lang" parameter carry.
std::string_view desktopLocaleName(DesktopLocale locale);

// One entry of the About pane's feature list.
struct DesktopFeatureCopy {
  std::string title;
  std::string body;
};

// The shown name and description of a motion preset.
struct DesktopPresetCopy {
  std::string label;
  std::string description;
};

// Builders write numbers as plain decimal integers and backend names ("dxgi", "gdi", ...)
// in upper case; an error is passed in its ordinary text form.
struct DesktopCopy {
  using VersionLine = std::function<std::string(std::string_view version, bool isStore)>;
  using TwoTexts = std::function<std::string(std::string_view, std::string_view)>;
  using OneText = std::function<std::string(std::string_view)>;
  using Seconds = std::function<std::string(std::int64_t seconds)>;
  using Count = std::function<std::string(std::int64_t count)>;
  using CountsAndBackend =
      std::function<std::string(std::int64_t, std::int64_t, std::string_view backend)>;
  using SizeAndClicks =
      std::function<std::string(std::int64_t width, std::int64_t height, std::int64_t clicks)>;
  using EditorTitle = std::function<std::string(std::string_view sessionId, std::int64_t width,
                                                std::int64_t height, std::int64_t clicks)>;

  std::string tabWorkbench;
  std::string tabAbout;
  std::string titleRecorder;
  std::string titleEditor;
  std::string titleAbout;
  std::string aboutHeadline;
  std::string aboutIntro;
  std::string linkWebsite;  // names the website's domain
  std::string linkWebStudio;
  std::string linkFeatures;
  std::string linkDownload;
  std::string featuresHeading;
  std::string versionHeading;
  std::string linkTerms;
  std::string linkPrivacy;
  std::string linkSupport;  // names the support address
  std::string refreshTargets;
  std::string minimizeToTray;
  std::string dismiss;
  std::string downloadUpdate;
  std::string hotkeyHint;
  std::string targetHeading;
  std::string monitorTag;
  std::string windowTag;
  std::string presetHeading;
  std::string fpsLabel;
  std::string countdownOption;
  std::string hideToTrayOption;
  std::string autoOpenEditorOption;
  std::string statusRecording;
  std::string statusPaused;
  std::string statusReady;
  std::string pause;
  std::string resume;
  std::string stopAndEdit;
  std::string startCapture;
  // The host is finishing the file after a stop (and cannot tell how far it is).
  std::string finalizing;
  std::string projectsHeading;
  std::string projectsEmpty;
  std::string editInStudio;
  std::string copyPath;
  std::string pathCopied;
  std::string openFolder;
  std::string selectTargetFirst;
  std::string backToRecorder;
  std::string openExportFolder;
  std::string reloadEditor;
  std::string openInBrowser;
  std::string webviewInitFailed;
  std::string installWebview;
  std::string useSystemBrowser;
  std::string openingEditor;

  VersionLine versionLine;
  TwoTexts updateAvailable;  // (newVersion, currentVersion)
  Seconds statusCountdown;
  Count finalizingProgress;    // (percent, 0 to 100): finalizing, with how far it has come
  CountsAndBackend liveStats;  // (frames, mouseEvents, backend)
  Seconds cancelCountdown;
  TwoTexts projectsFolderLine;    // (rootDir, serverAddress)
  CountsAndBackend sessionStats;  // (clicks, zoomSegments, backend)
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
  // Leaving the editor while its export runs: the question and its two answers.
  std::string leaveExportQuestion;
  std::string leaveExport;
  std::string stayInEditor;
  EditorTitle editorTitle;

  std::vector<DesktopFeatureCopy> features;
  std::map<MotionPresetId, DesktopPresetCopy> presets;
};

// The texts of one language, with the website's domain and the support address taken from
// `settings`.
DesktopCopy makeDesktopCopy(DesktopLocale locale, const StudioSettings& settings);

// Both languages, built once from the settings in force at first use.
const std::map<DesktopLocale, DesktopCopy>& desktopCopyByLocale();

// The language for a locale name such as "zh-CN", "zh_TW.UTF-8" or "en-US": Chinese when the
// name, in any letter case, begins with "zh"; English otherwise, also for an empty name.
DesktopLocale desktopLocaleFromName(std::string_view localeName);

// The language to start in, from the system's locale: the user's default locale name on
// Windows, elsewhere the first set of LC_ALL, LC_MESSAGES and LANG.
DesktopLocale resolveInitialDesktopLocale();

}  // namespace veltrano::studio
