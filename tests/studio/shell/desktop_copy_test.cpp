/*
 * Tests the desktop shell's texts in both languages, the table of zh and en DesktopCopy entries,
 * and the builders in each entry that put numbers, paths and error text into full sentences. It
 * also covers the recordingClock formatter, choosing a locale from a name, choosing one from the
 * environment (outside Windows), and the links derived from the website address. Builder cases are
 * table driven: each lambda calls one builder on its locale's copy and compares the whole
 * sentence. Tests that change environment variables save them first and put them back, so the
 * process environment ends as it began.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "studio/shell/desktop_copy.h"
#include "studio/shell/desktop_links.h"
#include "tests/studio/posix_shims.h"

namespace veltrano::studio {
namespace {

// at() throws for a locale the table lacks, so a missing language fails the test instead of
// reading a default-constructed entry.
const DesktopCopy& copyOf(DesktopLocale locale) {
  return desktopCopyByLocale().at(locale);
}

TEST(DesktopCopyTest, BothLanguagesArePresent) {
  EXPECT_EQ(desktopCopyByLocale().size(), 2u);
  EXPECT_EQ(copyOf(DesktopLocale::zh).selectTargetFirst, "请先选择一个显示器或窗口");
  EXPECT_EQ(copyOf(DesktopLocale::en).selectTargetFirst, "Please select a display or window first");
  EXPECT_EQ(desktopLocaleName(DesktopLocale::zh), "zh");
  EXPECT_EQ(desktopLocaleName(DesktopLocale::en), "en");
}

TEST(DesktopCopyTest, NoTextOfEitherLanguageIsEmpty) {
  using Field = std::string DesktopCopy::*;
  const std::vector<std::pair<const char*, Field>> fields = {
      {"pathCopied", &DesktopCopy::pathCopied},
      {"selectTargetFirst", &DesktopCopy::selectTargetFirst},
      {"webviewInitFailed", &DesktopCopy::webviewInitFailed},
      {"installWebview", &DesktopCopy::installWebview},
      {"useSystemBrowser", &DesktopCopy::useSystemBrowser},
      {"diskFull", &DesktopCopy::diskFull},
      {"savedUntilDiskFull", &DesktopCopy::savedUntilDiskFull},
      {"recordingSavedWhileExporting", &DesktopCopy::recordingSavedWhileExporting},
  };
  for (const auto& [locale, copy] : desktopCopyByLocale()) {
    const std::string language(desktopLocaleName(locale));
    for (const auto& [name, field] : fields) {
      // The language and field name go into the failure message, so an empty text in one table is
      // reported precisely.
      EXPECT_FALSE((copy.*field).empty()) << language << " " << name;
    }
    // These members are builders rather than strings; this checks that every one of them is set in
    // both tables.
    EXPECT_TRUE(copy.exportSaved && copy.listTargetsFailed && copy.startFailed &&
                copy.copyPathFailed && copy.stopFailed && copy.captureLost &&
                copy.savedUntilCaptureLost && copy.recordingsRecovered && copy.recordingSaved &&
                copy.soundSourceLost)
        << language;
  }
}

struct BuilderCase {
  DesktopLocale locale;
  // A plain function pointer; the captureless lambdas in the case table convert to it implicitly.
  std::string (*build)(const DesktopCopy&);
  std::string expected;
};

// gtest prints a parameter through PrintTo; printing the expected sentence identifies a failing
// case by its text rather than by raw bytes.
void PrintTo(const BuilderCase& c, std::ostream* os) {
  *os << c.expected;
}

class DesktopCopyBuilderTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(DesktopCopyBuilderTest, JoinsThePiecesWithPlainNumbers) {
  const BuilderCase& c = GetParam();
  EXPECT_EQ(c.build(copyOf(c.locale)), c.expected);
}

// Short aliases that keep the case tables below readable.
constexpr auto zh = DesktopLocale::zh;
constexpr auto en = DesktopLocale::en;

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, DesktopCopyBuilderTest,
    ::testing::Values(
        BuilderCase{en, [](const DesktopCopy& c) { return c.recordingSaved(1920, 1080, 5); },
                    "Saved recording & .kettu track (1920x1080, 5 clicks)"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.recordingSaved(1920, 1080, 5); },
                    "已保存录制与 .kettu 轨迹（1920x1080，5 次点击）"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.exportSaved("out.mp4"); },
                    "Exported MP4 saved to project folder: out.mp4"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.exportSaved("out.mp4"); },
                    "成品 MP4 已保存到原录制目录：out.mp4"},
        BuilderCase{en,
                    [](const DesktopCopy& c) { return c.listTargetsFailed("MISSING_HANDLER: x"); },
                    "Failed to enumerate targets: MISSING_HANDLER: x"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.startFailed("START_FAILED: 忙"); },
                    "启动采集失败: START_FAILED: 忙"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.stopFailed("STOP_FAILED: no"); },
                    "Failed to stop capture: STOP_FAILED: no"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.stopFailed("x"); }, "停止采集失败: x"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.copyPathFailed("denied"); },
                    "Could not copy the path: denied"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.captureLost("screen gone"); },
                    "Recording has stopped capturing: screen gone. Stop the recording to keep "
                    "what was recorded."},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.savedUntilCaptureLost("x"); },
                    "已保存中断前的录制内容: x"},
        // One recording is not "recordings".
        BuilderCase{en, [](const DesktopCopy& c) { return c.recordingsRecovered(1); },
                    "Recovered 1 recording that was interrupted before it was saved"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.recordingsRecovered(3); },
                    "Recovered 3 recordings that were interrupted before they were saved"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.recordingsRecovered(2); },
                    "已恢复 2 个在保存前意外中断的录制"},
        // A sound source that ended early: the recording went on without it, said with the
        // moment when a status saw it go.
        BuilderCase{en,
                    [](const DesktopCopy& c) {
                      // The moment is in milliseconds: 83'400 ms is 83 s, which is 1 minute 23
                      // seconds and shows as 1:23 in both languages.
                      return c.soundSourceLost("microphone", "deviceGone", 83'400);
                    },
                    "The microphone was disconnected at 1:23; the video was recorded to the end "
                    "without it."},
        BuilderCase{zh,
                    [](const DesktopCopy& c) {
                      return c.soundSourceLost("microphone", "deviceGone", 83'400);
                    },
                    "麦克风在 1:23 断开了连接；视频已完整录制到结束，但没有麦克风此后的声音。"},
        BuilderCase{en,
                    [](const DesktopCopy& c) {
                      // A moment of -1 means no known time, so the sentence says "during the
                      // recording" instead of giving a clock reading.
                      return c.soundSourceLost("microphone", "deviceGone", -1);
                    },
                    "The microphone was disconnected during the recording; the video was "
                    "recorded to the end without it."},
        BuilderCase{en,
                    [](const DesktopCopy& c) {
                      // 3'725'000 ms is 3725 s, which is 1 h 2 min 5 s, so the clock switches to
                      // the h:mm:ss form "1:02:05".
                      return c.soundSourceLost("system", "serverGone", 3'725'000);
                    },
                    "The sound server stopped at 1:02:05; the video was recorded to the end "
                    "without the system audio."},
        BuilderCase{zh,
                    [](const DesktopCopy& c) { return c.soundSourceLost("system", "serverGone", 5'000); },
                    "声音服务在 0:05 停止了，系统声音随之中断；视频已完整录制到结束，但没有系统声音此后的声音。"},
        BuilderCase{en,
                    [](const DesktopCopy& c) { return c.soundSourceLost("microphone", "noDevice", 0); },
                    "No microphone was found; the video was recorded to the end without it."},
        BuilderCase{zh,
                    [](const DesktopCopy& c) { return c.soundSourceLost("microphone", "noDevice", 0); },
                    "未找到麦克风；视频已完整录制到结束，但没有麦克风的声音。"},
        BuilderCase{en,
                    [](const DesktopCopy& c) {
                      // The serverUnavailable state gets its own sentence, saying that the server
                      // was not running, rather than giving a moment when it stopped.
                      return c.soundSourceLost("system", "serverUnavailable", -1);
                    },
                    "The sound server was not running, so the system audio could not be "
                    "recorded; the video was recorded to the end without the system audio."},
        BuilderCase{en,
                    [](const DesktopCopy& c) { return c.soundSourceLost("microphone", "failed", -1); },
                    "The microphone could not be recorded; the video was recorded to the end "
                    "without it."}));

// Input is milliseconds truncated to whole seconds. 999 gives 0:00, 3'599'999 is 3599 s and gives
// 59:59, 3'600'000 moves to h:mm:ss, and a negative value clamps to 0:00. Minutes below an hour
// are not zero-padded.
TEST(RecordingClockTest, MinutesAndSecondsThenHours) {
  EXPECT_EQ(recordingClock(0), "0:00");
  EXPECT_EQ(recordingClock(999), "0:00");
  EXPECT_EQ(recordingClock(83'400), "1:23");
  EXPECT_EQ(recordingClock(3'599'999), "59:59");
  EXPECT_EQ(recordingClock(3'600'000), "1:00:00");
  EXPECT_EQ(recordingClock(-5), "0:00");
}

struct LocaleCase {
  const char* name;
  DesktopLocale expected;
};

// The name is quoted so that the empty name and the odd byte string show as distinct cases in
// failure output.
void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class DesktopLocaleNameTest : public ::testing::TestWithParam<LocaleCase> {};

// Only the first two characters decide, compared without regard to case ("ZH-CN", "Zh_hk") and
// whatever separator follows; "z", the empty name and every other name fall back to en.
TEST_P(DesktopLocaleNameTest, ChineseExactlyWhenTheNameBeginsWithZh) {
  EXPECT_EQ(desktopLocaleFromName(GetParam().name), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, DesktopLocaleNameTest,
                         ::testing::Values(LocaleCase{"zh-TW", zh}, LocaleCase{"zh-Hans-CN", zh},
                                           LocaleCase{"ZH-CN", zh}, LocaleCase{"zh_CN.UTF-8", zh},
                                           LocaleCase{"zh", zh}, LocaleCase{"Zh_hk", zh},
                                           LocaleCase{"en-GB", en}, LocaleCase{"en-US", en},
                                           LocaleCase{"ja-JP", en}, LocaleCase{"C", en},
                                           LocaleCase{"z", en}, LocaleCase{"", en},
                                           LocaleCase{"\xff\xfe", en}));

// The locale variables are read on Linux; Windows asks the user's locale name, whose
// reading desktopLocaleFromName covers above.
#ifndef _WIN32
struct SystemLocaleCase {
  // Name and value pairs set in order before the call; an empty list leaves every locale variable
  // unset.
  std::vector<std::pair<const char*, const char*>> environment;
  const char* expected;
};

void PrintTo(const SystemLocaleCase& c, std::ostream* os) {
  for (const auto& [name, value] : c.environment) *os << name << "=" << value << " ";
}

// The locale variables, set as a case says and put back as they were afterwards.
class SystemLocaleTest : public ::testing::TestWithParam<SystemLocaleCase> {
 protected:
  // LC_CTYPE and LANGUAGE are cleared even though the resolver does not read them, so the case
  // that sets them starts from a known state and they are restored afterwards.
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG",
                                               "LANGUAGE"};

  // Each variable that already exists is saved before it is unset, so TearDown can restore the
  // runner's own environment; a variable that was absent stays absent.
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  // Everything is unset first, so variables a case set without a saved value are removed; then
  // only the saved values are written back.
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// From the cases: LC_ALL wins over LANG, LC_MESSAGES wins over LANG, an empty value falls through
// as if unset, and nothing set gives en.
TEST_P(SystemLocaleTest, FollowsLcAllThenLcMessagesThenLang) {
  for (const auto& [name, value] : GetParam().environment) ::setenv(name, value, 1);
  EXPECT_EQ(desktopLocaleName(resolveInitialDesktopLocale()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, SystemLocaleTest,
    ::testing::Values(SystemLocaleCase{{{"LANG", "zh_TW.UTF-8"}}, "zh"},
                      SystemLocaleCase{{{"LANG", "en_GB.UTF-8"}}, "en"},
                      SystemLocaleCase{{{"LANG", "ja_JP.UTF-8"}}, "en"},
                      SystemLocaleCase{{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "en"},
                      SystemLocaleCase{{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}},
                                       "zh"},
                      SystemLocaleCase{{{"LANG", "C"}}, "en"}, SystemLocaleCase{{}, "en"},
                      // An empty variable counts as unset; LC_CTYPE and LANGUAGE are not read.
                      SystemLocaleCase{{{"LC_ALL", ""}, {"LANG", "zh_CN.UTF-8"}}, "zh"},
                      SystemLocaleCase{{{"LC_CTYPE", "zh_CN.UTF-8"}, {"LANGUAGE", "zh"}}, "en"}));

#endif

// The About pane names the website by its host alone, whatever the address around it.
TEST(DesktopLinks, TheWebsiteDomainIsTheHostOfTheWebsiteAddress) {
  // The old value is copied into saved because the string getenv returned may be overwritten by
  // the setenv calls below; former is kept only to remember whether the variable existed.
  const char* former = std::getenv("VELTRANO_WEBSITE_URL");
  const std::string saved = former != nullptr ? former : "";
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://veltrano.app", "veltrano.app"},
      {"http://user@example.org:8080/path?x=1", "example.org"},
      {"https://www.example.net/zh#top", "www.example.net"},
      {"example.com/a", "example.com"},
  };
  // The expected domain is the host alone. The scheme, a user@ part, the port, the path, the query
  // and the fragment are dropped, and an address without a scheme still yields its host.
  for (const auto& [address, domain] : cases) {
    ::setenv("VELTRANO_WEBSITE_URL", address, 1);
    EXPECT_EQ(websiteDomain(), domain) << address;
  }
  ::setenv("VELTRANO_WEBSITE_URL", "https://site.example", 1);
  // Fixed links join the website address with a locale segment and the link's page; "website"
  // itself maps to the site root with one trailing slash.
  EXPECT_EQ(fixedLinkUrl("terms", DesktopLocale::zh), "https://site.example/zh/terms");
  EXPECT_EQ(fixedLinkUrl("website", DesktopLocale::en), "https://site.example/");
  // Only known link names resolve; the update download and a full address passed as a name both
  // give nullopt.
  EXPECT_EQ(fixedLinkUrl("updateDownload", DesktopLocale::en), std::nullopt)
      << "the update's address is the state's, not a fixed one";
  EXPECT_EQ(fixedLinkUrl("https://evil.example", DesktopLocale::en), std::nullopt);
  // Restores the variable, or removes it if it was unset, so later tests see the environment they
  // started with.
  if (former != nullptr) {
    ::setenv("VELTRANO_WEBSITE_URL", saved.c_str(), 1);
  } else {
    ::unsetenv("VELTRANO_WEBSITE_URL");
  }
}

}  // namespace
}  // namespace veltrano::studio
