/*
 * Checks the pure tray model: the tooltip text and the menu items that the host builds from a
 * TrayState, and which tray commands and hotkey ids map to an action name for the UI. TrayState is
 * filled in field order: recording, paused, locale. Menus are compared as flattened text, and
 * their commands are checked by index.
 */
#include "host/desktop/tray_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrano::desktop {
namespace {

// One case pairs a state, written as {recording, paused, locale}, with the exact tooltip expected
// for it.
struct TooltipCase {
  TrayState tray;
  const char* tooltip;
};

class TrayTooltipTest : public ::testing::TestWithParam<TooltipCase> {};

TEST_P(TrayTooltipTest, ShowsTheReportedStateInTheReportedLanguage) {
  EXPECT_EQ(TrayTooltipText(GetParam().tray), GetParam().tooltip);
}

// The locale match is exact and case-sensitive. "zh" gives Chinese, while "zh-CN" and "ZH" fall
// back to English, as the last two cases show.
INSTANTIATE_TEST_SUITE_P(
    States, TrayTooltipTest,
    ::testing::Values(
        TooltipCase{{true, true, "en"}, "Veltrano · Paused (Ctrl+Alt+P to resume)"},
        TooltipCase{{true, false, "en"}, "Veltrano · Recording (Ctrl+Alt+R to stop)"},
        TooltipCase{{false, false, "en"}, "Veltrano · Ready (Ctrl+Alt+R to record)"},
        // A paused flag without a recording counts for nothing.
        TooltipCase{{false, true, "en"}, "Veltrano · Ready (Ctrl+Alt+R to record)"},
        TooltipCase{{false, true, "zh"}, "Veltrano · 就绪 (Ctrl+Alt+R 开始录制)"},
        TooltipCase{{true, true, "zh"}, "Veltrano · 已暂停 (Ctrl+Alt+P 继续)"},
        TooltipCase{{true, false, "zh"}, "Veltrano · 正在录制 (Ctrl+Alt+R 停止)"},
        // Only the bare "zh" selects Chinese.
        TooltipCase{{true, false, "zh-CN"}, "Veltrano · Recording (Ctrl+Alt+R to stop)"},
        TooltipCase{{true, false, "ZH"}, "Veltrano · Recording (Ctrl+Alt+R to stop)"}));

// Flattens a menu to its labels, with each separator written as "-". This lets the whole layout,
// separators included, be compared in one assertion.
std::vector<std::string> Texts(const std::vector<TrayMenuItem>& menu) {
  std::vector<std::string> texts;
  for (const auto& item : menu) texts.push_back(item.IsSeparator() ? "-" : item.text);
  return texts;
}

// The idle menu has five entries, so the record toggle sits at index 2 and quit at index 4. These
// positions match the flattened list above.
TEST(TrayMenuTest, IdleChineseMenuHasNoPauseItem) {
  const auto menu = BuildTrayMenu({false, false, "zh"});
  EXPECT_EQ(Texts(menu), (std::vector<std::string>{"显示 Veltrano 主窗口", "-",
                                                   "开始录制 (Ctrl+Alt+R)", "-", "退出程序"}));
  EXPECT_EQ(menu[2].command, kToggleRecordCommand);
  EXPECT_EQ(menu[4].command, kQuitCommand);
}

// While recording there is a sixth entry at index 3, between stop and the separator. Its label
// says Resume when paused and Pause otherwise.
TEST(TrayMenuTest, RecordingMenusOfferStopAndPauseOrResume) {
  EXPECT_EQ(Texts(BuildTrayMenu({true, true, "en"})),
            (std::vector<std::string>{"Show Veltrano", "-", "Stop Recording (Ctrl+Alt+R)",
                                      "Resume (Ctrl+Alt+P)", "-", "Quit"}));
  const auto menu = BuildTrayMenu({true, false, "zh"});
  EXPECT_EQ(Texts(menu),
            (std::vector<std::string>{"显示 Veltrano 主窗口", "-", "停止录制 (Ctrl+Alt+R)",
                                      "暂停录制 (Ctrl+Alt+P)", "-", "退出程序"}));
  EXPECT_EQ(menu[3].command, kTogglePauseCommand);
  EXPECT_EQ(menu[0].command, kShowWindowCommand);
}

// Only the two toggles map to an action string. Show, quit, command 0 and the unregistered hotkey
// id 3 all give nullptr.
TEST(TrayMenuTest, OnlyTheTwoTogglesSendActions) {
  EXPECT_STREQ(DesktopActionForTrayCommand(kToggleRecordCommand), "toggleRecord");
  EXPECT_STREQ(DesktopActionForTrayCommand(kTogglePauseCommand), "togglePause");
  EXPECT_EQ(DesktopActionForTrayCommand(kShowWindowCommand), nullptr);
  EXPECT_EQ(DesktopActionForTrayCommand(kQuitCommand), nullptr);
  EXPECT_EQ(DesktopActionForTrayCommand(0), nullptr) << "a dismissed menu sends nothing";
  EXPECT_STREQ(DesktopActionForHotkey(kToggleRecordHotkey), "toggleRecord");
  EXPECT_STREQ(DesktopActionForHotkey(kTogglePauseHotkey), "togglePause");
  EXPECT_EQ(DesktopActionForHotkey(3), nullptr);
}

}  // namespace
}  // namespace veltrano::desktop
