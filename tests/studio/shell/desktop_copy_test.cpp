#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "studio/data/motion_presets.h"
#include "studio/shell/desktop_copy.h"
#include "studio/shell/desktop_links.h"

namespace veltrano::studio {
namespace {

const DesktopCopy& copyOf(DesktopLocale locale) {
  return desktopCopyByLocale().at(locale);
}

TEST(DesktopCopyTest, BothLanguagesArePresent) {
  EXPECT_EQ(desktopCopyByLocale().size(), 2u);
  EXPECT_EQ(copyOf(DesktopLocale::zh).tabWorkbench, "工作台");
  EXPECT_EQ(copyOf(DesktopLocale::en).tabWorkbench, "Workbench");
  EXPECT_EQ(desktopLocaleName(DesktopLocale::zh), "zh");
  EXPECT_EQ(desktopLocaleName(DesktopLocale::en), "en");
}

TEST(DesktopCopyTest, NoTextOfEitherLanguageIsEmpty) {
  using Field = std::string DesktopCopy::*;
  const std::vector<std::pair<const char*, Field>> fields = {
      {"tabWorkbench", &DesktopCopy::tabWorkbench},
      {"tabAbout", &DesktopCopy::tabAbout},
      {"titleRecorder", &DesktopCopy::titleRecorder},
      {"titleEditor", &DesktopCopy::titleEditor},
      {"titleAbout", &DesktopCopy::titleAbout},
      {"aboutHeadline", &DesktopCopy::aboutHeadline},
      {"aboutIntro", &DesktopCopy::aboutIntro},
      {"linkWebsite", &DesktopCopy::linkWebsite},
      {"linkWebStudio", &DesktopCopy::linkWebStudio},
      {"linkFeatures", &DesktopCopy::linkFeatures},
      {"linkDownload", &DesktopCopy::linkDownload},
      {"featuresHeading", &DesktopCopy::featuresHeading},
      {"versionHeading", &DesktopCopy::versionHeading},
      {"linkTerms", &DesktopCopy::linkTerms},
      {"linkPrivacy", &DesktopCopy::linkPrivacy},
      {"linkSupport", &DesktopCopy::linkSupport},
      {"refreshTargets", &DesktopCopy::refreshTargets},
      {"minimizeToTray", &DesktopCopy::minimizeToTray},
      {"dismiss", &DesktopCopy::dismiss},
      {"downloadUpdate", &DesktopCopy::downloadUpdate},
      {"hotkeyHint", &DesktopCopy::hotkeyHint},
      {"targetHeading", &DesktopCopy::targetHeading},
      {"monitorTag", &DesktopCopy::monitorTag},
      {"windowTag", &DesktopCopy::windowTag},
      {"presetHeading", &DesktopCopy::presetHeading},
      {"fpsLabel", &DesktopCopy::fpsLabel},
      {"countdownOption", &DesktopCopy::countdownOption},
      {"hideToTrayOption", &DesktopCopy::hideToTrayOption},
      {"autoOpenEditorOption", &DesktopCopy::autoOpenEditorOption},
      {"statusRecording", &DesktopCopy::statusRecording},
      {"statusPaused", &DesktopCopy::statusPaused},
      {"statusReady", &DesktopCopy::statusReady},
      {"pause", &DesktopCopy::pause},
      {"resume", &DesktopCopy::resume},
      {"stopAndEdit", &DesktopCopy::stopAndEdit},
      {"startCapture", &DesktopCopy::startCapture},
      {"finalizing", &DesktopCopy::finalizing},
      {"projectsHeading", &DesktopCopy::projectsHeading},
      {"projectsEmpty", &DesktopCopy::projectsEmpty},
      {"editInStudio", &DesktopCopy::editInStudio},
      {"copyPath", &DesktopCopy::copyPath},
      {"pathCopied", &DesktopCopy::pathCopied},
      {"openFolder", &DesktopCopy::openFolder},
      {"selectTargetFirst", &DesktopCopy::selectTargetFirst},
      {"backToRecorder", &DesktopCopy::backToRecorder},
      {"openExportFolder", &DesktopCopy::openExportFolder},
      {"reloadEditor", &DesktopCopy::reloadEditor},
      {"openInBrowser", &DesktopCopy::openInBrowser},
      {"webviewInitFailed", &DesktopCopy::webviewInitFailed},
      {"installWebview", &DesktopCopy::installWebview},
      {"useSystemBrowser", &DesktopCopy::useSystemBrowser},
      {"openingEditor", &DesktopCopy::openingEditor},
  };
  for (const auto& [locale, copy] : desktopCopyByLocale()) {
    const std::string language(desktopLocaleName(locale));
    for (const auto& [name, field] : fields) {
      EXPECT_FALSE((copy.*field).empty()) << language << " " << name;
    }
    EXPECT_TRUE(copy.versionLine && copy.updateAvailable && copy.statusCountdown &&
                copy.liveStats && copy.finalizingProgress && copy.cancelCountdown &&
                copy.projectsFolderLine && copy.sessionStats && copy.exportSaved &&
                copy.listTargetsFailed && copy.startFailed && copy.stopFailed &&
                copy.recordingSaved && copy.editorTitle)
        << language;
    ASSERT_EQ(copy.features.size(), 2u) << language;
    for (const auto& feature : copy.features) {
      EXPECT_FALSE(feature.title.empty()) << language;
      EXPECT_FALSE(feature.body.empty()) << language;
    }
    EXPECT_EQ(copy.features[0].title.substr(0, 3), "1. ");
    EXPECT_EQ(copy.features[1].title.substr(0, 3), "2. ");
    ASSERT_EQ(copy.presets.size(), kMotionPresetIds.size()) << language;
    for (MotionPresetId id : kMotionPresetIds) {
      ASSERT_TRUE(copy.presets.contains(id)) << language << " " << motionPresetName(id);
      EXPECT_FALSE(copy.presets.at(id).label.empty());
      EXPECT_FALSE(copy.presets.at(id).description.empty());
    }
  }
}

TEST(DesktopCopyTest, LinksNameTheConfiguredDomainAndSupportAddress) {
  StudioSettings settings = defaultStudioSettings();
  settings.websiteUrl = "https://demo.example.org:8443/home";
  settings.supportEmail = "help@example.org";
  const DesktopCopy zh = makeDesktopCopy(DesktopLocale::zh, settings);
  const DesktopCopy en = makeDesktopCopy(DesktopLocale::en, settings);
  EXPECT_EQ(zh.linkWebsite, "访问产品官网 (demo.example.org:8443)");
  EXPECT_EQ(en.linkWebsite, "Visit Official Website (demo.example.org:8443)");
  EXPECT_EQ(zh.linkSupport, "联系支持 (help@example.org)");
  EXPECT_EQ(en.linkSupport, "Support (help@example.org)");
}

struct BuilderCase {
  DesktopLocale locale;
  std::string (*build)(const DesktopCopy&);
  std::string expected;
};

void PrintTo(const BuilderCase& c, std::ostream* os) {
  *os << c.expected;
}

class DesktopCopyBuilderTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(DesktopCopyBuilderTest, JoinsThePiecesWithPlainNumbersAndUpperCaseBackends) {
  const BuilderCase& c = GetParam();
  EXPECT_EQ(c.build(copyOf(c.locale)), c.expected);
}

constexpr auto zh = DesktopLocale::zh;
constexpr auto en = DesktopLocale::en;

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, DesktopCopyBuilderTest,
    ::testing::Values(
        BuilderCase{en, [](const DesktopCopy& c) { return c.statusCountdown(3); },
                    "⏳ Starting in 3s..."},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.statusCountdown(3); },
                    "⏳ 3 秒后开始采集..."},
        BuilderCase{en, [](const DesktopCopy& c) { return c.sessionStats(4, 2, "gdi"); },
                    "4 clicks captured · 2 auto-zooms · Engine GDI"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.sessionStats(4, 2, "gdi"); },
                    "捕获 4 次点击 · 自动生成 2 段缩放 · 引擎 GDI"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.recordingSaved(1920, 1080, 5); },
                    "Saved recording & .kettu track (1920x1080, 5 clicks)"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.recordingSaved(1920, 1080, 5); },
                    "已保存录制与 .kettu 轨迹（1920x1080，5 次点击）"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.versionLine("1.0.6", false); },
                    "Installed Version: v1.0.6 · Standalone Windows Edition"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.versionLine("1.0.6", true); },
                    "当前客户端：v1.0.6 · Microsoft Store 版（商店自动更新）"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.updateAvailable("1.1.0", "1.0.6"); },
                    "Update v1.1.0 is available (current v1.0.6)."},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.updateAvailable("1.1.0", "1.0.6"); },
                    "发现新版本 v1.1.0（当前 v1.0.6），点击右侧下载安装包升级。"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.liveStats(1234567, 89, "xshm"); },
                    "Frames: 1234567 · Mouse Events: 89 · Engine: XSHM"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.liveStats(0, -1, "dxgi"); },
                    "视频帧: 0 · 全局鼠标事件: -1 · 引擎: DXGI"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.finalizingProgress(42); },
                    "Finalizing MP4... 42%"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.finalizingProgress(100); },
                    "正在封装 MP4... 100%"},
        BuilderCase{en, [](const DesktopCopy& c) { return c.cancelCountdown(2); },
                    "Cancel Countdown (2)"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.cancelCountdown(1); },
                    "取消倒计时 (1)"},
        BuilderCase{en,
                    [](const DesktopCopy& c) {
                      return c.projectsFolderLine("/home/u/Documents/Quorvel", "127.0.0.1:8123");
                    },
                    "Folder: /home/u/Documents/Quorvel · Local Studio Server: 127.0.0.1:8123"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.projectsFolderLine("D:\\rec", "-"); },
                    "工程目录: D:\\rec · 内嵌精修服务: -"},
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
        BuilderCase{en,
                    [](const DesktopCopy& c) {
                      return c.editorTitle("session-20240101-120000", 2560, 1440, 12);
                    },
                    "Studio Editor · session-20240101-120000 (2560x1440 · 12 clicks)"},
        BuilderCase{zh, [](const DesktopCopy& c) { return c.editorTitle("s", 64, 64, 0); },
                    "精修编辑器 · s (64x64 · 0 次点击)"}));

struct LocaleCase {
  const char* name;
  DesktopLocale expected;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class DesktopLocaleNameTest : public ::testing::TestWithParam<LocaleCase> {};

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

struct SystemLocaleCase {
  std::vector<std::pair<const char*, const char*>> environment;
  const char* expected;
};

void PrintTo(const SystemLocaleCase& c, std::ostream* os) {
  for (const auto& [name, value] : c.environment) *os << name << "=" << value << " ";
}

// The locale variables, set as a case says and put back as they were afterwards.
class SystemLocaleTest : public ::testing::TestWithParam<SystemLocaleCase> {
 protected:
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG",
                                               "LANGUAGE"};

  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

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

// The About pane names the website by its host alone, whatever the address around it.
TEST(DesktopLinks, TheWebsiteDomainIsTheHostOfTheWebsiteAddress) {
  const char* former = std::getenv("VELTRANO_WEBSITE_URL");
  const std::string saved = former != nullptr ? former : "";
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://veltrano.app", "veltrano.app"},
      {"http://user@example.org:8080/path?x=1", "example.org"},
      {"https://www.example.net/zh#top", "www.example.net"},
      {"example.com/a", "example.com"},
  };
  for (const auto& [address, domain] : cases) {
    ::setenv("VELTRANO_WEBSITE_URL", address, 1);
    EXPECT_EQ(websiteDomain(), domain) << address;
  }
  ::setenv("VELTRANO_WEBSITE_URL", "https://site.example", 1);
  EXPECT_EQ(fixedLinkUrl("terms", DesktopLocale::zh), "https://site.example/zh/terms");
  EXPECT_EQ(fixedLinkUrl("website", DesktopLocale::en), "https://site.example/");
  EXPECT_EQ(fixedLinkUrl("updateDownload", DesktopLocale::en), std::nullopt)
      << "the update's address is the state's, not a fixed one";
  EXPECT_EQ(fixedLinkUrl("https://evil.example", DesktopLocale::en), std::nullopt);
  if (former != nullptr) {
    ::setenv("VELTRANO_WEBSITE_URL", saved.c_str(), 1);
  } else {
    ::unsetenv("VELTRANO_WEBSITE_URL");
  }
}

}  // namespace
}  // namespace veltrano::studio
