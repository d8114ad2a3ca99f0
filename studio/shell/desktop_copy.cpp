/*
 * Supplies the desktop shell's user-facing text in Chinese and English and picks the language to
 * start in. Each language is one DesktopCopy made by a factory: fixed strings, plus lambdas that
 * splice values into sentences, plus a sound-source message builder. That builder chooses its
 * wording from the source's kind, its fault state and the time it failed. desktopCopyByLocale
 * builds both copies once and returns the same map afterwards. The starting language comes from
 * the system locale name, and any name not beginning with "zh" falls back to English.
 */
#include "studio/shell/desktop_copy.h"

#include <initializer_list>

#include <algorithm>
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

// The missing-runtime state names the runtime the user would have to install: WebView2 on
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


// Concatenates views in order. Temporaries such as recordingClock's result live until the end of
// the full expression, so passing them here is valid.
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

// Whether a state is a source that never started (as opposed to one lost on the way).
bool neverStarted(std::string_view state) {
  // Only these two count; "deviceGone", "serverGone", "failed" and any unknown state count as lost
  // during the recording.
  return state == "noDevice" || state == "serverUnavailable";
}

// Any kind other than "system" counts as the microphone, and a negative atMs means the time is
// unknown. The closing clause differs between a source that never started and one lost partway.
std::string chineseSoundSourceLost(std::string_view kind, std::string_view state,
                                   std::int64_t atMs) {
  const bool microphone = kind != "system";
  const std::string_view source = microphone ? "麦克风" : "系统声音";
  // With atMs 65000 the time reads "1:05", set off by spaces inside the sentence; a negative atMs
  // uses a fixed phrase instead.
  const std::string when =
      atMs >= 0 ? join({"在 ", recordingClock(atMs), " "}) : std::string("在录制中途");
  std::string what;
  if (state == "noDevice") {
    what = microphone ? "未找到麦克风" : "未找到可录制的系统声音输出";
  } else if (state == "serverUnavailable") {
    what = join({"声音服务未运行，无法录制", source});
  } else if (state == "deviceGone") {
    what = microphone ? join({"麦克风", when, "断开了连接"})
                      : join({"系统声音的输出设备", when, "消失了"});
  } else if (state == "serverGone") {
    what = join({"声音服务", when, "停止了，", source, "随之中断"});
  } else {
    // Other states, such as "failed", mention the time only when atMs is known.
    what = neverStarted(state) || atMs < 0 ? join({source, "无法录制"})
                                           : join({source, when, "停止录制"});
  }
  return join({what, "；视频已完整录制到结束，但没有", source,
               neverStarted(state) ? "的声音。" : "此后的声音。"});
}

// Follows the Chinese builder branch for branch, except that the last case tests only atMs and the
// closing clause depends on the kind. For example, kind "system", state "deviceGone" and atMs
// 3723000 give "The output the system audio came from went away at 1:02:03; the video was recorded
// to the end without the system audio."
std::string englishSoundSourceLost(std::string_view kind, std::string_view state,
                                   std::int64_t atMs) {
  const bool microphone = kind != "system";
  const std::string_view source = microphone ? "microphone" : "system audio";
  const std::string when = atMs >= 0 ? join({"at ", recordingClock(atMs)})
                                     : std::string("during the recording");
  std::string what;
  if (state == "noDevice") {
    what = microphone ? "No microphone was found" : "No output was found to record the system audio from";
  } else if (state == "serverUnavailable") {
    what = join({"The sound server was not running, so the ", source, " could not be recorded"});
  } else if (state == "deviceGone") {
    what = microphone ? join({"The microphone was disconnected ", when})
                      : join({"The output the system audio came from went away ", when});
  } else if (state == "serverGone") {
    what = join({"The sound server stopped ", when});
  } else if (atMs < 0) {
    what = join({"The ", source, " could not be recorded"});
  } else {
    what = join({"The ", source, " stopped recording ", when});
  }
  return join({what, "; the video was recorded to the end without ",
               microphone ? "it." : "the system audio."});
}

// Designated initializers must follow DesktopCopy's member order. soundSourceLost is given the
// free function itself rather than a lambda.
DesktopCopy chineseCopy() {
  return DesktopCopy{
      .pathCopied = "已复制工程目录路径",
      .selectTargetFirst = "请先选择一个显示器或窗口",
      .webviewInitFailed = kWebViewInitFailedZh,
      .installWebview = kInstallWebViewZh,
      .useSystemBrowser = "改用系统浏览器打开精修工作台",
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
      .soundSourceLost = chineseSoundSourceLost,
  };
}

DesktopCopy englishCopy() {
  return DesktopCopy{
      .pathCopied = "Copied project directory path",
      .selectTargetFirst = "Please select a display or window first",
      .webviewInitFailed = kWebViewInitFailedEn,
      .installWebview = kInstallWebViewEn,
      .useSystemBrowser = "Open Studio in Default Browser",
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
            // Only a count of exactly one takes the singular; zero and every other count use the
            // plural sentence.
            if (count == 1) {
              return std::string("Recovered 1 recording that was interrupted before it was saved");
            }
            return join({"Recovered ", number(count),
                         " recordings that were interrupted before they were saved"});
          },
      .recordingSaved =
          [](std::int64_t width, std::int64_t height, std::int64_t clicks) {
            // Arguments (1920, 1080, 12) give "Saved recording & .kettu track (1920x1080, 12
            // clicks)".
            return join({"Saved recording & .kettu track (", number(width), "x", number(height),
                         ", ", number(clicks), " clicks)"});
          },
      .recordingSavedWhileExporting =
          "Recording saved and listed. The editor stays on the export that is still running.",
      .soundSourceLost = englishSoundSourceLost,
  };
}

// Returns an empty string when no name can be found, and desktopLocaleFromName turns that into
// English.
std::string systemLocaleName() {
#ifdef _WIN32
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  // A return of 0 means the call failed. The zero-filled buffer of LOCALE_NAME_MAX_LENGTH units
  // ensures the copy loop below meets a terminator.
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) <= 0) {
    return {};
  }
  // Locale names are ASCII ("zh-CN"), so each UTF-16 unit is one character.
  std::string ascii;
  for (const wchar_t* unit = name; *unit != L'\0'; ++unit) {
    // A unit outside ASCII becomes '?' instead of a truncated byte, so only real ASCII letters can
    // match the "zh" test.
    ascii.push_back(*unit < 0x80 ? static_cast<char>(*unit) : '?');
  }
  return ascii;
#else
  // The first of these that is set and not empty names the locale messages are shown in.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // A value such as "zh_CN.UTF-8" is returned whole; only its first two letters are examined
    // later.
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
#endif
}

}  // namespace

// Negative times read as 0 and the part below one second is dropped. Minutes are padded only when
// hours are shown: 65000 gives "1:05", and 3723000 gives "1:02:03".
std::string recordingClock(std::int64_t ms) {
  const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds / 60 % 60;
  const auto twoDigits = [](std::int64_t value) {
    return std::string(value < 10 ? "0" : "") + std::to_string(value);
  };
  if (hours > 0) return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds % 60);
  return std::to_string(minutes) + ":" + twoDigits(seconds % 60);
}

std::string_view desktopLocaleName(DesktopLocale locale) {
  return locale == DesktopLocale::zh ? "zh" : "en";
}

DesktopCopy makeDesktopCopy(DesktopLocale locale) {
  return locale == DesktopLocale::zh ? chineseCopy() : englishCopy();
}

const std::map<DesktopLocale, DesktopCopy>& desktopCopyByLocale() {
  // The function-local static is built on the first call only, with initialization made
  // thread-safe by the language, and the returned reference stays valid for the rest of the
  // program.
  static const std::map<DesktopLocale, DesktopCopy> copies = [] {
    std::map<DesktopLocale, DesktopCopy> built;
    built.emplace(DesktopLocale::zh, makeDesktopCopy(DesktopLocale::zh));
    built.emplace(DesktopLocale::en, makeDesktopCopy(DesktopLocale::en));
    return built;
  }();
  return copies;
}

// Only the first two characters matter, in either case: "zh-CN", "ZH_tw" and "zh" give zh, while
// "", "z" and "en_US" give en.
DesktopLocale desktopLocaleFromName(std::string_view localeName) {
  const bool chinese = localeName.size() >= 2 && (localeName[0] == 'z' || localeName[0] == 'Z') &&
                       (localeName[1] == 'h' || localeName[1] == 'H');
  return chinese ? DesktopLocale::zh : DesktopLocale::en;
}

// Reads the system locale again on every call; nothing is cached.
DesktopLocale resolveInitialDesktopLocale() {
  return desktopLocaleFromName(systemLocaleName());
}

}  // namespace veltrano::studio
