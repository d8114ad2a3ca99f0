/*
 * Checks how ListCaptureTargets turns a desktop into capture targets, using TableEnumeration as a
 * fake desktop whose answers come from a table and whose every question is logged. Monitors come
 * first and are numbered in the order the enumeration returns them. The parameterised suite puts
 * one window through cases that each fail a single rule. It compares the logged questions to show
 * that the rules are asked in a fixed order and that checking stops at the first failure. The last
 * test checks that windows are listed top first and that the window id passed as the second
 * argument is never queried.
 */
#include "host/desktop/capture_targets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace veltrano::desktop {
namespace {

using capture::Rect;

// A desktop described by a table; records every question it is asked, so the tests see
// that a window failing a rule is not asked the later ones.
struct TableWindow {
  bool visible = true;
  bool minimized = false;
  bool tool = false;
  bool cloaked = false;
  std::string title = "Window";
  bool usable = true;
  Rect rect{0, 0, 800, 600};
};

class TableEnumeration : public TargetEnumeration {
 public:
  std::vector<MonitorDescription> monitors;
  // Ids are returned in vector order, so the first entry is the topmost window.
  std::vector<std::pair<int64_t, TableWindow>> windows;  // top first
  // One entry per question, as "question id", in the order asked.
  std::vector<std::string> asked;

  std::vector<MonitorDescription> Monitors() override { return monitors; }
  std::vector<int64_t> TopLevelWindows() override {
    std::vector<int64_t> ids;
    for (const auto& entry : windows) ids.push_back(entry.first);
    return ids;
  }
  bool IsVisible(int64_t id) override { return Ask("visible", id).visible; }
  bool IsMinimized(int64_t id) override { return Ask("minimized", id).minimized; }
  bool IsToolWindow(int64_t id) override { return Ask("tool", id).tool; }
  bool IsCloaked(int64_t id) override { return Ask("cloaked", id).cloaked; }
  std::string Title(int64_t id) override { return Ask("title", id).title; }
  bool GetUsableWindowRect(int64_t id, Rect& rect) override {
    const TableWindow& window = Ask("rect", id);
    if (!window.usable) return false;
    rect = window.rect;
    return true;
  }

 private:
  // Logs the question before looking up the id, so a question about an unknown window is recorded
  // too; the throw then fails the test.
  const TableWindow& Ask(const char* question, int64_t id) {
    asked.push_back(std::string(question) + " " + std::to_string(id));
    for (const auto& entry : windows) {
      if (entry.first == id) return entry.second;
    }
    throw std::logic_error("unknown window");
  }
};

TEST(CaptureTargetsTest, MonitorsAreNumberedInSystemOrderNotByPrimary) {
  TableEnumeration system;
  system.monitors = {{501, "HDMI-1", {-1280, -200, 0, 824}, false},
                     {502, "DP-1", {0, 0, 2560, 1440}, true}};
  // Rect is left, top, right, bottom: {-1280, -200, 0, 824} gives width 0 - (-1280) = 1280 and
  // height 824 - (-200) = 1024.
  const auto targets = ListCaptureTargets(system, 0);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].title, "显示器 1 · HDMI-1");
  EXPECT_EQ(targets[1].title, "显示器 2 (主屏) · DP-1");
  EXPECT_EQ(targets[0].type, "monitor");
  EXPECT_EQ(targets[0].id, 501);
  EXPECT_EQ(targets[0].left, -1280);
  EXPECT_EQ(targets[0].top, -200);
  EXPECT_EQ(targets[0].width, 1280);
  EXPECT_EQ(targets[0].height, 1024);
  EXPECT_EQ(MonitorTitle(1, true, "\\\\.\\DISPLAY1"), "显示器 1 (主屏) · \\\\.\\DISPLAY1");
}

struct WindowRuleCase {
  const char* name;
  TableWindow window;
  bool listed;
  std::vector<std::string> asked;  // the questions, in order, for window 7
};

class WindowRuleTest : public ::testing::TestWithParam<WindowRuleCase> {};

TEST_P(WindowRuleTest, RulesAreAppliedInOrderAndStopAtTheFirstFailure) {
  TableEnumeration system;
  // Window 7 is alone, and the excluded id 99 is not in the table, so only the rules decide
  // whether it is listed.
  system.windows = {{7, GetParam().window}};
  const auto targets = ListCaptureTargets(system, 99);
  EXPECT_EQ(targets.size(), GetParam().listed ? 1u : 0u);
  EXPECT_EQ(system.asked, GetParam().asked);
}

// The order in which the rules are asked.
const std::vector<std::string> kAllQuestions = {"visible 7", "minimized 7", "tool 7",
                                                "cloaked 7", "title 7",     "rect 7"};

// The first `count` questions, e.g. 2 gives "visible 7", "minimized 7".
std::vector<std::string> FirstQuestions(size_t count) {
  return {kAllQuestions.begin(), kAllQuestions.begin() + static_cast<long>(count)};
}

// Each failing case stops after the question it fails. An empty title fails at the fifth question.
// An unusable rect fails only at the last one, so all six are asked.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowRuleTest,
    ::testing::Values(WindowRuleCase{"ordinary", {}, true, kAllQuestions},
                      WindowRuleCase{"hidden", {.visible = false}, false, FirstQuestions(1)},
                      WindowRuleCase{"minimised", {.minimized = true}, false, FirstQuestions(2)},
                      WindowRuleCase{"tool", {.tool = true}, false, FirstQuestions(3)},
                      WindowRuleCase{"cloaked", {.cloaked = true}, false, FirstQuestions(4)},
                      WindowRuleCase{"untitled", {.title = ""}, false, FirstQuestions(5)},
                      WindowRuleCase{
                          "too_small_or_unreadable", {.usable = false}, false, kAllQuestions}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureTargetsTest, WindowsFollowMonitorsTopFirstAndTheHostWindowIsNeverAsked) {
  TableEnumeration system;
  system.monitors = {{1, "screen", {0, 0, 1920, 1080}, true}};
  // Window 30's rect {10, 20, 42, 52} gives 32 by 32. Window 32 starts off screen at -50 and is
  // 750 - (-50) = 800 wide.
  system.windows = {{30, {.title = "编辑器", .rect = {10, 20, 42, 52}}},
                    {31, {.title = "Host"}},
                    {32, {.title = "Terminal", .rect = {-50, 100, 750, 600}}}};
  const auto targets = ListCaptureTargets(system, 31);
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].type, "monitor");
  EXPECT_EQ(targets[1].type, "window");
  EXPECT_EQ(targets[1].id, 30);
  EXPECT_EQ(targets[1].title, "编辑器");
  EXPECT_EQ(targets[1].width, 32);
  EXPECT_EQ(targets[1].height, 32);
  EXPECT_EQ(targets[2].id, 32);
  EXPECT_EQ(targets[2].left, -50);
  EXPECT_EQ(targets[2].width, 800);
  for (const std::string& question : system.asked) {
    // No logged question names window 31, so the host window is skipped before any rule is
    // applied.
    EXPECT_EQ(question.find(" 31"), std::string::npos) << question;
  }
}

}  // namespace
}  // namespace veltrano::desktop
