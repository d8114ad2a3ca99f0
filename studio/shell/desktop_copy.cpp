#include "studio/shell/desktop_copy.h"

#include <initializer_list>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace veltrano::studio {

namespace {

// The editor's web view names the runtime the user would have to install: WebView2 on
// Windows, QtWebEngine on Linux.
#ifdef _WIN32
constexpr const char* kWebViewInitFailedZh = "内嵌 WebView2 初始化失败（可能未安装 WebView2 Runtime）";
constexpr const char* kInstallWebViewZh = "安装 Microsoft WebView2 Runtime";
constexpr const char* kWebViewInitFailedEn =
    "Embedded WebView2 failed to initialize (WebView2 Runtime may be missing)";
constexpr const char* kInstallWebViewEn = "Download WebView2 Runtime";
#else
constexpr const char* kWebViewInitFailedZh = "内嵌 QtWebEngine 初始化失败（可能未安装 QtWebEngine 运行组件）";
constexpr const char* kInstallWebViewZh = "查看 QtWebEngine 安装说明";
constexpr const char* kWebViewInitFailedEn =
    "Embedded QtWebEngine failed to initialize (the QtWebEngine runtime may be missing)";
constexpr const char* kInstallWebViewEn = "How to Install QtWebEngine";
#endif


std::string join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) {
    text += piece;
  }
  return text;
}

std::string number(std::int64_t value) {
  return std::to_string(value);
}

std::string upper(std::string_view backend) {
  std::string text(backend);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

std::string withParenthesized(std::string_view label, std::string_view detail) {
  return join({label, " (", detail, ")"});
}

// "https://veltrano.app/path" -> "veltrano.app": what a reader recognises of an address.
std::string domainOf(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  return std::string(url.substr(0, url.find_first_of("/?#")));
}

DesktopCopy chineseCopy(const StudioSettings& settings) {
  const std::string domain = domainOf(settings.websiteUrl);
  return DesktopCopy{
      .tabWorkbench = "工作台",
      .tabAbout = "关于",
      .titleRecorder = "Windows 原生采集端",
      .titleEditor = "Windows 精修工作台",
      .titleAbout = "产品介绍与官方链接",
      .aboutHeadline = "15 秒，把普通录屏变成丝滑产品演示",
      .aboutIntro =
          "Veltrano 是一款支持 Windows "
          "与浏览器的产品演示录屏工具。录屏后自动平滑光标、智能点击放大并应用精致舞台背景，轻松导出"
          " 1080p / 4K 高清视频。",
      .linkWebsite = withParenthesized("访问产品官网", domain),
      .linkWebStudio = "打开在线工作台",
      .linkFeatures = "核心功能介绍",
      .linkDownload = "下载页与更新说明",
      .featuresHeading = "Veltrano 能为你做什么",
      .versionHeading = "版本与服务支持",
      .linkTerms = "服务条款与退款政策",
      .linkPrivacy = "隐私政策",
      .linkSupport = withParenthesized("联系支持", settings.supportEmail),
      .refreshTargets = "刷新目标",
      .minimizeToTray = "最小化到托盘",
      .dismiss = "关闭",
      .downloadUpdate = "下载更新",
      .hotkeyHint = "全局热键: Ctrl+Alt+R 录/停 · Ctrl+Alt+P 暂停",
      .targetHeading = "1. 采集目标（屏幕 / 跨应用窗口）",
      .monitorTag = "[屏幕]",
      .windowTag = "[窗口]",
      .presetHeading = "2. 场景与光标物理预设",
      .fpsLabel = "采集帧率",
      .countdownOption = "开始前 3 秒倒计时",
      .hideToTrayOption = "录制时自动隐藏主窗到托盘",
      .autoOpenEditorOption = "录完直接进入精修工作台",
      .statusRecording = "● 正在采集",
      .statusPaused = "⏸ 已暂停采集",
      .statusReady = "就绪",
      .pause = "暂停",
      .resume = "继续",
      .stopAndEdit = "停止并进入精修",
      .startCapture = "开始原生采集 (含全局光标)",
      .finalizing = "正在封装 MP4...",
      .projectsHeading = "录制工程列表（点击「内嵌精修」立即编辑导出）",
      .projectsEmpty = "暂无录制记录。选择左侧屏幕或跨应用窗口即可开始采集。",
      .editInStudio = "内嵌精修",
      .copyPath = "复制路径",
      .pathCopied = "已复制工程目录路径",
      .openFolder = "打开目录",
      .selectTargetFirst = "请先选择一个显示器或窗口",
      .backToRecorder = "返回录制",
      .openExportFolder = "打开成品 MP4 目录",
      .reloadEditor = "刷新编辑器",
      .openInBrowser = "外部浏览器打开",
      .webviewInitFailed = kWebViewInitFailedZh,
      .installWebview = kInstallWebViewZh,
      .useSystemBrowser = "改用系统浏览器打开精修工作台",
      .openingEditor = "正在打开精修工作台...",
      .versionLine =
          [](std::string_view version, bool isStore) {
            return join({"当前客户端：v", version, " · ",
                         isStore ? "Microsoft Store 版（商店自动更新）" : "Windows 独立安装版"});
          },
      .updateAvailable =
          [](std::string_view newVersion, std::string_view currentVersion) {
            return join({"发现新版本 v", newVersion, "（当前 v", currentVersion,
                         "），点击右侧下载安装包升级。"});
          },
      .statusCountdown =
          [](std::int64_t seconds) {
            return join({"⏳ ", number(seconds), " 秒后开始采集..."});
          },
      .finalizingProgress =
          [](std::int64_t percent) { return join({"正在封装 MP4... ", number(percent), "%"}); },
      .liveStats =
          [](std::int64_t frames, std::int64_t mouseEvents, std::string_view backend) {
            return join({"视频帧: ", number(frames), " · 全局鼠标事件: ", number(mouseEvents),
                         " · 引擎: ", upper(backend)});
          },
      .cancelCountdown =
          [](std::int64_t seconds) {
            return join({"取消倒计时 (", number(seconds), ")"});
          },
      .projectsFolderLine =
          [](std::string_view rootDir, std::string_view serverAddress) {
            return join({"工程目录: ", rootDir, " · 内嵌精修服务: ", serverAddress});
          },
      .sessionStats =
          [](std::int64_t clicks, std::int64_t zoomSegments, std::string_view backend) {
            return join({"捕获 ", number(clicks), " 次点击 · 自动生成 ", number(zoomSegments),
                         " 段缩放 · 引擎 ", upper(backend)});
          },
      .exportSaved =
          [](std::string_view path) {
            return join({"成品 MP4 已保存到原录制目录：", path});
          },
      .listTargetsFailed =
          [](std::string_view error) {
            return join({"读取屏幕/窗口列表失败: ", error});
          },
      .startFailed =
          [](std::string_view error) {
            return join({"启动采集失败: ", error});
          },
      .copyPathFailed =
          [](std::string_view error) {
            return join({"复制路径失败: ", error});
          },
      .stopFailed =
          [](std::string_view error) {
            return join({"停止采集失败: ", error});
          },
      .captureLost =
          [](std::string_view error) {
            return join({"录制已中断: ", error, "。请停止录制以保存已录内容。"});
          },
      .savedUntilCaptureLost =
          [](std::string_view error) {
            return join({"已保存中断前的录制内容: ", error});
          },
      .diskFull = "磁盘已满或无法写入，录制已停止。请停止录制以保存已写入的部分。",
      .savedUntilDiskFull = "已保存磁盘写满前的录制内容",
      .recordingsRecovered =
          [](std::int64_t count) {
            return join({"已恢复 ", number(count), " 个在保存前意外中断的录制"});
          },
      .recordingSaved =
          [](std::int64_t width, std::int64_t height, std::int64_t clicks) {
            return join({"已保存录制与 .kettu 轨迹（", number(width), "x", number(height), "，",
                         number(clicks), " 次点击）"});
          },
      .recordingSavedWhileExporting =
          "录制已保存并加入会话列表；编辑器中的导出仍在进行，因此没有切换到新录制。",
      .leaveExportQuestion = "编辑器中的导出仍在进行。离开编辑器会取消这次导出。",
      .leaveExport = "离开并取消导出",
      .stayInEditor = "留在编辑器",
      .editorTitle =
          [](std::string_view sessionId, std::int64_t width, std::int64_t height,
             std::int64_t clicks) {
            return join({"精修编辑器 · ", sessionId, " (", number(width), "x", number(height),
                         " · ", number(clicks), " 次点击)"});
          },
      .features =
          {
              {"1. 全屏与跨应用录制",
               "支持全屏、单一应用窗口与区域录制，跨软件操作也能准确追踪点击位置，支持 "
               "Ctrl+Alt+R 快捷键与托盘控制。"},
              {"2. 丝滑光标与自动放大",
               "内置多种流畅光标风格，根据点击自动推近镜头并保持画面清晰居中，无需手动打关键帧。"},
          },
      .presets =
          {
              {MotionPresetId::saas, {"SaaS / UI 演示", "高阻尼无回弹，精准指向按钮与菜单"}},
              {MotionPresetId::app, {"App 交互展示", "适度弹性与跟手度，适合产品流程演示"}},
              {MotionPresetId::game, {"游戏 / 高帧率", "极低延迟直通模式，避免 HUD 操作黏滞"}},
          },
  };
}

DesktopCopy englishCopy(const StudioSettings& settings) {
  const std::string domain = domainOf(settings.websiteUrl);
  return DesktopCopy{
      .tabWorkbench = "Workbench",
      .tabAbout = "About",
      .titleRecorder = "Windows Native Recorder",
      .titleEditor = "Desktop Studio Editor",
      .titleAbout = "Product Overview & Official Links",
      .aboutHeadline = "Turn screen recordings into polished demos in 15s",
      .aboutIntro =
          "Veltrano helps you record your Windows desktop and turn raw captures into smooth "
          "product demos—with automatic click zoom, silky cursor motion, studio backgrounds, and "
          "1080p / 4K local MP4 export.",
      .linkWebsite = withParenthesized("Visit Official Website", domain),
      .linkWebStudio = "Open Web Studio",
      .linkFeatures = "Features",
      .linkDownload = "Download Page",
      .featuresHeading = "How Veltrano Works",
      .versionHeading = "Version & Support",
      .linkTerms = "Terms & Refunds",
      .linkPrivacy = "Privacy Policy",
      .linkSupport = withParenthesized("Support", settings.supportEmail),
      .refreshTargets = "Refresh Targets",
      .minimizeToTray = "Minimize to Tray",
      .dismiss = "Dismiss",
      .downloadUpdate = "Download Update",
      .hotkeyHint = "Hotkeys: Ctrl+Alt+R Start/Stop · Ctrl+Alt+P Pause",
      .targetHeading = "1. Capture Target (Display / Window)",
      .monitorTag = "[Display]",
      .windowTag = "[Window]",
      .presetHeading = "2. Motion & Cursor Preset",
      .fpsLabel = "Capture FPS",
      .countdownOption = "3s countdown before recording",
      .hideToTrayOption = "Hide window to tray while recording",
      .autoOpenEditorOption = "Open Studio editor automatically",
      .statusRecording = "● Recording",
      .statusPaused = "⏸ Paused",
      .statusReady = "Ready",
      .pause = "Pause",
      .resume = "Resume",
      .stopAndEdit = "Stop & Edit",
      .startCapture = "Start Native Capture (Global Cursor)",
      .finalizing = "Finalizing MP4...",
      .projectsHeading = "Captured Projects (Click Edit in Studio)",
      .projectsEmpty =
          "No recordings yet. Pick a display or window on the left to start capturing.",
      .editInStudio = "Edit in Studio",
      .copyPath = "Copy Path",
      .pathCopied = "Copied project directory path",
      .openFolder = "Open Folder",
      .selectTargetFirst = "Please select a display or window first",
      .backToRecorder = "Back to Recorder",
      .openExportFolder = "Open Exported MP4 Folder",
      .reloadEditor = "Reload Editor",
      .openInBrowser = "Open in Browser",
      .webviewInitFailed = kWebViewInitFailedEn,
      .installWebview = kInstallWebViewEn,
      .useSystemBrowser = "Open Studio in Default Browser",
      .openingEditor = "Opening Studio editor...",
      .versionLine =
          [](std::string_view version, bool isStore) {
            return join({"Installed Version: v", version, " · ",
                         isStore ? "Microsoft Store Edition (Auto-updated)"
                                 : "Standalone Windows Edition"});
          },
      .updateAvailable =
          [](std::string_view newVersion, std::string_view currentVersion) {
            return join({"Update v", newVersion, " is available (current v", currentVersion, ")."});
          },
      .statusCountdown =
          [](std::int64_t seconds) {
            return join({"⏳ Starting in ", number(seconds), "s..."});
          },
      .finalizingProgress =
          [](std::int64_t percent) { return join({"Finalizing MP4... ", number(percent), "%"}); },
      .liveStats =
          [](std::int64_t frames, std::int64_t mouseEvents, std::string_view backend) {
            return join({"Frames: ", number(frames), " · Mouse Events: ", number(mouseEvents),
                         " · Engine: ", upper(backend)});
          },
      .cancelCountdown =
          [](std::int64_t seconds) {
            return join({"Cancel Countdown (", number(seconds), ")"});
          },
      .projectsFolderLine =
          [](std::string_view rootDir, std::string_view serverAddress) {
            return join({"Folder: ", rootDir, " · Local Studio Server: ", serverAddress});
          },
      .sessionStats =
          [](std::int64_t clicks, std::int64_t zoomSegments, std::string_view backend) {
            return join({number(clicks), " clicks captured · ", number(zoomSegments),
                         " auto-zooms · Engine ", upper(backend)});
          },
      .exportSaved =
          [](std::string_view path) {
            return join({"Exported MP4 saved to project folder: ", path});
          },
      .listTargetsFailed =
          [](std::string_view error) {
            return join({"Failed to enumerate targets: ", error});
          },
      .startFailed =
          [](std::string_view error) {
            return join({"Failed to start capture: ", error});
          },
      .copyPathFailed =
          [](std::string_view error) {
            return join({"Could not copy the path: ", error});
          },
      .stopFailed =
          [](std::string_view error) {
            return join({"Failed to stop capture: ", error});
          },
      .captureLost =
          [](std::string_view error) {
            return join({"Recording has stopped capturing: ", error,
                         ". Stop the recording to keep what was recorded."});
          },
      .savedUntilCaptureLost =
          [](std::string_view error) {
            return join({"Saved what was recorded until it stopped: ", error});
          },
      .diskFull = "The disk is full or cannot be written; recording has stopped. Stop the "
                  "recording to keep what was written.",
      .savedUntilDiskFull = "Saved what was recorded until the disk filled up.",
      .recordingsRecovered =
          [](std::int64_t count) {
            if (count == 1) {
              return std::string("Recovered 1 recording that was interrupted before it was saved");
            }
            return join({"Recovered ", number(count),
                         " recordings that were interrupted before they were saved"});
          },
      .recordingSaved =
          [](std::int64_t width, std::int64_t height, std::int64_t clicks) {
            return join({"Saved recording & .kettu track (", number(width), "x", number(height),
                         ", ", number(clicks), " clicks)"});
          },
      .recordingSavedWhileExporting =
          "Recording saved and listed. The editor stays on the export that is still running.",
      .leaveExportQuestion =
          "An export is still running in the editor. Leaving the editor cancels it.",
      .leaveExport = "Leave and cancel the export",
      .stayInEditor = "Stay in the editor",
      .editorTitle =
          [](std::string_view sessionId, std::int64_t width, std::int64_t height,
             std::int64_t clicks) {
            return join({"Studio Editor · ", sessionId, " (", number(width), "x", number(height),
                         " · ", number(clicks), " clicks)"});
          },
      .features =
          {
              {"1. Full-Screen & App Capture",
               "Record your entire display or individual windows across apps while accurately "
               "following every click—complete with Ctrl+Alt+R hotkeys and tray controls."},
              {"2. Smooth Cursor & Auto-Zoom",
               "Choose from tuned cursor smoothing styles while key clicks automatically focus "
               "the camera without black borders."},
          },
      .presets =
          {
              {MotionPresetId::saas,
               {"SaaS / UI Demo", "High damping, zero overshoot—snaps cleanly to buttons"}},
              {MotionPresetId::app,
               {"App Flow", "Balanced spring bounce for product walkthroughs"}},
              {MotionPresetId::game,
               {"Game / High FPS", "Low-latency raw cursor passthrough for HUD precision"}},
          },
  };
}

std::string systemLocaleName() {
#ifdef _WIN32
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) <= 0) {
    return {};
  }
  // Locale names are ASCII ("zh-CN"), so each UTF-16 unit is one character.
  std::string ascii;
  for (const wchar_t* unit = name; *unit != L'\0'; ++unit) {
    ascii.push_back(*unit < 0x80 ? static_cast<char>(*unit) : '?');
  }
  return ascii;
#else
  // The first of these that is set and not empty names the locale messages are shown in.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
#endif
}

}  // namespace

std::string_view desktopLocaleName(DesktopLocale locale) {
  return locale == DesktopLocale::zh ? "zh" : "en";
}

DesktopCopy makeDesktopCopy(DesktopLocale locale, const StudioSettings& settings) {
  return locale == DesktopLocale::zh ? chineseCopy(settings) : englishCopy(settings);
}

const std::map<DesktopLocale, DesktopCopy>& desktopCopyByLocale() {
  static const std::map<DesktopLocale, DesktopCopy> copies = [] {
    const StudioSettings settings = studioSettings();
    std::map<DesktopLocale, DesktopCopy> built;
    built.emplace(DesktopLocale::zh, makeDesktopCopy(DesktopLocale::zh, settings));
    built.emplace(DesktopLocale::en, makeDesktopCopy(DesktopLocale::en, settings));
    return built;
  }();
  return copies;
}

DesktopLocale desktopLocaleFromName(std::string_view localeName) {
  const bool chinese = localeName.size() >= 2 && (localeName[0] == 'z' || localeName[0] == 'Z') &&
                       (localeName[1] == 'h' || localeName[1] == 'H');
  return chinese ? DesktopLocale::zh : DesktopLocale::en;
}

DesktopLocale resolveInitialDesktopLocale() {
  return desktopLocaleFromName(systemLocaleName());
}

}  // namespace veltrano::studio
