// The recording workflow of the home page's state, driven through the real capture client
// over an in-process channel whose host end answers from a script. Everything but the
// host runs for real: session folders and project files on disk (under a temporary
// HOME), the studio server on loopback, the off-thread file work.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelko/in_process_messenger.h"
#include "pelko/method_channel.h"
#include "pelko/task_runner.h"
#include "studio/async/worker_pool.h"
#include "studio/data/kettu_storage.h"
#include "studio/settings/studio_settings.h"
#include "studio/shell/desktop_links.h"
#include "studio/shell/method_channel_capture_backend.h"
#include "studio/shell/studio_home_page_state.h"
#include "tests/studio/data/temporary_folder.h"
#include "tests/studio/data/test_video.h"
#include "tests/studio/server/event_stream_client.h"
#include "tests/studio/server/http_client.h"
#include "tests/studio/shell/scripted_host.h"
#include "tests/studio/shell/test_loop.h"
#include "tests/studio/posix_shims.h"

namespace veltrano::studio {
namespace {

namespace fs = std::filesystem;

using pelko::EncodableValue;
using pelko::MethodCall;
using pelko::MethodReply;
using pelko::MethodResult;

// The one loop of the test: host and UI ends of the channel, the workflow's timers and the
// ends of its file work all run on it, as they run on the UI thread of the program. Its
// clock moves only while a test waits for something (see runUntil below).
pelko::QueuedTaskRunner& loop() {
  static pelko::QueuedTaskRunner runner;
  return runner;
}

// A countdown step and a poll period; the clock is the test's own, so nothing waits for
// them in real time.
constexpr std::chrono::milliseconds kCountdownStep{1000};
constexpr std::chrono::milliseconds kPollInterval{250};

// Runs the loop until `done` holds, letting the clock move a poll period whenever nothing
// is queued, as time passes while the program waits.
bool runLoopUntil(const std::function<bool()>& done) {
  return testing::runUntil(loop(), done, kPollInterval);
}

// Lets `span` of the clock pass, step by step, running all that comes due on the way and
// the file work it starts.
void letTimePass(std::chrono::milliseconds span) {
  for (std::chrono::milliseconds passed{0}; passed < span; passed += kPollInterval) {
    loop().AdvanceTime(kPollInterval);
    loop().RunUntilIdle();
    async::WorkerPool::shared().waitUntilIdle();
    loop().RunUntilIdle();
  }
}

// ---- the host end ----

using testing::fail;
using testing::i32;
using testing::i64;
using testing::list;
using testing::map;
using testing::ok;
using testing::Scripted;

// The scripted host, whose desktop actions the tests send and wait for on the loop.
class ScriptedHost : public testing::ScriptedHost {
 public:
  using testing::ScriptedHost::ScriptedHost;
  using testing::ScriptedHost::sendAction;

  // Sends a desktop action as the tray menu or a hotkey does and waits for the UI's answer.
  MethodReply sendAction(const std::string& action) {
    // Shared with the reply handler: an answer later than the limit must land somewhere.
    auto answer = std::make_shared<std::optional<MethodReply>>();
    sendAction(action, [answer](const MethodReply& r) { *answer = r; });
    EXPECT_TRUE(runLoopUntil([&] { return answer->has_value(); })) << action;
    return answer->value_or(MethodReply::Failure({"NO_ANSWER", "", {}}));
  }
};

// ---- the storage's off-thread steps, held on demand ----

// Making a session folder and writing a project file both read the storage's clock, the
// first before it makes the folder, the second after the file is in place. While the gate
// is closed the clock does not return, so the step stays under way until it opens.
class StorageGate {
 public:
  std::chrono::system_clock::time_point now() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    opened_.wait(lock, [this] { return open_; });
    return std::chrono::system_clock::now();
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    arrived_ = 0;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // How many steps have reached the clock since the gate was last closed.
  int arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
  int arrived_ = 0;
};

async::Task<std::optional<DesktopUpdateInfo>> noUpdate(int& checks) {
  ++checks;
  co_return std::nullopt;
}

// Long enough for a countdown of three steps to have run many times over.
constexpr std::chrono::milliseconds kLongerThanACountdown = kCountdownStep * 3 * 5;

// Where the sessions root is found: the home folder, by its system's name.
#ifdef _WIN32
constexpr char kHomeVariable[] = "USERPROFILE";
#else
constexpr char kHomeVariable[] = "HOME";
#endif

class StudioHomePageStateTest : public ::testing::Test {
 protected:
  StudioHomePageStateTest() {
    const char* home = std::getenv(kHomeVariable);
    if (home != nullptr) formerHome = home;
    ::setenv(kHomeVariable, temporary.path().string().c_str(), 1);

    host.script["listTargets"] = ScriptedHost::always(ok(list({
        map({{"type", "monitor"},
             {"id", i32(1)},
             {"title", "显示器 1 (1920x1080) [主]"},
             {"width", i32(1920)},
             {"height", i32(1080)}}),
        map({{"type", "window"},
             {"id", i64(0x3a00007)},
             {"title", "编辑器 — 草稿.txt"},
             {"width", i32(1280)},
             {"height", i32(720)}}),
    })));
    host.script["getCapabilities"] = ScriptedHost::always(ok(map({{"isPackaged", false}})));
    host.script["updateTrayState"] = ScriptedHost::always(ok());
    // A started engine writes its video where it was told.
    host.script["startRecording"] = [](const MethodCall& call) {
      const EncodableValue* output = call.arguments.Find("outputVideoPath");
      if (output != nullptr && output->Is<std::string>()) {
        testing::writeFile(fs::path(output->As<std::string>()), "video");
      }
      return ok();
    };
    // The engine's pause is its own state: the polls report it back as the page set it.
    host.script["getStatus"] = [this](const MethodCall&) {
      return ok(map({{"isRecording", true},
                     {"isPaused", enginePaused},
                     {"elapsedMs", i64(1500)},
                     {"frameCount", i32(90)},
                     {"mouseEventCount", i32(12)},
                     {"backend", "xshm"}}));
    };
    host.script["pauseRecording"] = [this](const MethodCall&) {
      enginePaused = true;
      return ok(true);
    };
    host.script["resumeRecording"] = [this](const MethodCall&) {
      enginePaused = false;
      return ok(true);
    };
    host.script["stopRecording"] = [this](const MethodCall&) {
      return ok(map({{"videoPath", videoPath().string()},
                     {"width", i32(1280)},
                     {"height", i32(720)},
                     {"fps", i32(60)},
                     {"durationUs", i64(2'000'000)},
                     {"frameCount", i64(120)},
                     {"backend", "xshm"},
                     {"events", list({
                                    map({{"tUs", i64(0)}, {"xNorm", 0.5}, {"yNorm", 0.5}}),
                                    map({{"tUs", i64(800'000)},
                                         {"xNorm", 0.25},
                                         {"yNorm", 0.75},
                                         {"type", "down"},
                                         {"button", i32(0)}}),
                                    map({{"tUs", i64(850'000)},
                                         {"xNorm", 0.25},
                                         {"yNorm", 0.75},
                                         {"type", "up"},
                                         {"button", i32(0)}}),
                                })}}));
    };
    host.script["restoreFromTray"] = ScriptedHost::always(ok());
    host.script["minimizeToTray"] = ScriptedHost::always(ok());
  }

  // Every operation the page began runs to its end before the channel goes: an operation
  // still waiting for a reply when the loop stops would never be resumed nor freed.
  void TearDown() override {
    gate->open();
    state.reset();
    host.answerAll();
    for (int round = 0; round < 2; ++round) {
      host.sendAction("flush");
      // No file work may outlive the folder it works in.
      async::WorkerPool::shared().waitUntilIdle();
    }
    host.sendAction("flush");
  }

  ~StudioHomePageStateTest() override {
    gate->open();
    state.reset();
    async::WorkerPool::shared().waitUntilIdle();
    // What is left on the loop belongs to this test's channel, which is going.
    loop().RunUntilIdle();
    if (formerHome) {
      ::setenv(kHomeVariable, formerHome->c_str(), 1);
    } else {
      ::unsetenv(kHomeVariable);
    }
  }

  void makeState(DesktopLocale locale = DesktopLocale::zh) {
    StudioHomePageServices services;
    services.checkUpdate = [this](pelko::TaskRunner&) { return noUpdate(updateChecks); };
    services.isPackagedExecutable = [] { return false; };
    services.serverOptions.frontendDistCandidates = std::vector<fs::path>{};
    services.storage = KettuStorage([gate = gate] { return gate->now(); });
    services.countdownStep = kCountdownStep;
    services.statusPollInterval = kPollInterval;
    services.log = [this](const std::string& line) { logLines.push_back(line); };
    services.onPageReady = [this] { ++pagesReady; };
    services.earlierRootDirs = [roots = earlierRoots] { return roots; };
    state = std::make_unique<StudioHomePageState>(client, loop(), std::move(services));
    state->changed = [this] { ++changes; };
    state->_locale = locale;
    ASSERT_EQ(state->_rootDir, root()) << "sessions must go under the temporary HOME";
  }

  // Start-up has run to its end: targets listed, server listening, the update step done
  // and the host told the tray state.
  void startUp() {
    state->startUp();
    ASSERT_TRUE(runLoopUntil([&] {
      return state->_selectedTarget && !state->_loadingTargets && state->_server &&
             updateChecks == 1 && host.countOf("updateTrayState") == 1;
    }));
  }

  // A recording runs, started without a countdown, and the host knows it from the tray.
  void startRecording() {
    state->setCountdownEnabled(false);
    state->requestStartRecording();
    ASSERT_TRUE(runLoopUntil([&] {
      return state->_isRecording && trayStates().size() >= 2 &&
             trayStates().back() == trayState(true, false, state->_locale);
    }));
  }

  fs::path root() const { return temporary.path() / "Documents" / "Quorvel"; }
  // Where earlier versions recorded, listed beside root() (none unless a test sets them).
  std::vector<fs::path> earlierRoots;

  // The video path of the last start the host received.
  fs::path videoPath() const {
    const std::vector<MethodCall> starts = host.callsTo("startRecording");
    if (starts.empty()) return {};
    const EncodableValue* output = starts.back().arguments.Find("outputVideoPath");
    return output != nullptr && output->Is<std::string>() ? fs::path(output->As<std::string>())
                                                          : fs::path();
  }

  std::vector<fs::path> sessionFolders() const {
    std::vector<fs::path> folders;
    std::error_code ignored;
    if (!fs::exists(root(), ignored)) return folders;
    for (const auto& entry : fs::directory_iterator(root())) folders.push_back(entry.path());
    return folders;
  }

  static EncodableValue trayState(bool recording, bool paused, DesktopLocale locale) {
    return map({{"isRecording", recording},
                {"isPaused", paused},
                {"locale", std::string(desktopLocaleName(locale))}});
  }
  std::vector<EncodableValue> trayStates() const {
    std::vector<EncodableValue> states;
    for (const MethodCall& call : host.callsTo("updateTrayState")) states.push_back(call.arguments);
    return states;
  }

  static std::string namesOf(const std::vector<MethodCall>& calls, size_t from) {
    std::string names;
    for (size_t i = from; i < calls.size(); ++i) names += calls[i].method + " ";
    return names;
  }

  testing::TemporaryFolder temporary;
  std::optional<std::string> formerHome;
  std::shared_ptr<StorageGate> gate = std::make_shared<StorageGate>();
  pelko::InProcessMessengerPair pair{loop(), loop()};
  ScriptedHost host{pair.HostEnd()};
  MethodChannelCaptureBackend client{pair.UiEnd()};
  bool enginePaused = false;
  int updateChecks = 0;
  std::vector<std::string> logLines;
  int pagesReady = 0;
  int changes = 0;
  std::unique_ptr<StudioHomePageState> state;
};

// ---- countdown ----

TEST_F(StudioHomePageStateTest, CountdownShowsThreeTwoOneThenStartsTheEngine) {
  makeState();
  startUp();
  std::vector<int> shown;
  state->changed = [&] {
    if (shown.empty() || shown.back() != state->_countdown) shown.push_back(state->_countdown);
  };

  state->requestStartRecording();
  EXPECT_EQ(state->_countdown, 3);
  EXPECT_TRUE(state->busy());
  EXPECT_TRUE(state->countdownTimerActive());
  EXPECT_EQ(host.countOf("startRecording"), 0u) << "the engine starts only at the third step";

  ASSERT_TRUE(runLoopUntil([&] { return state->_isRecording; }));
  EXPECT_EQ(shown, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_FALSE(state->countdownTimerActive());
  EXPECT_EQ(host.countOf("startRecording"), 1u);
  // The tray hears of the recording once it runs, never during the countdown.
  ASSERT_TRUE(runLoopUntil([&] { return trayStates().size() == 2; }));
  EXPECT_EQ(trayStates().back(), trayState(true, false, DesktopLocale::zh));
  size_t startIndex = 0;
  size_t trayIndex = 0;
  for (size_t i = 0; i < host.received.size(); ++i) {
    if (host.received[i].method == "startRecording") startIndex = i;
    if (host.received[i].method == "updateTrayState") trayIndex = i;
  }
  EXPECT_GT(trayIndex, startIndex);
}

TEST_F(StudioHomePageStateTest, CancelledCountdownStartsNothing) {
  makeState();
  startUp();
  state->requestStartRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_countdown == 2; }));

  state->cancelCountdown();
  EXPECT_EQ(state->_countdown, 0);
  EXPECT_FALSE(state->countdownTimerActive());
  EXPECT_FALSE(state->busy());

  letTimePass(kLongerThanACountdown);
  EXPECT_EQ(host.countOf("startRecording"), 0u) << "a cancelled countdown started the engine";
  EXPECT_FALSE(state->_isRecording);
  EXPECT_EQ(state->_countdown, 0);
  EXPECT_TRUE(sessionFolders().empty()) << "a cancelled countdown made a session folder";
  EXPECT_EQ(trayStates().size(), 1u) << "only start-up tells the tray anything";
  EXPECT_FALSE(state->_notice.has_value());
}

TEST_F(StudioHomePageStateTest, ToggleRecordFromTheHostDuringTheCountdownCancelsIt) {
  makeState();
  startUp();
  state->setTab(DesktopTab::about);

  // From idle, the action shows the recorder and starts the countdown...
  EXPECT_EQ(host.sendAction("toggleRecord").kind, MethodReply::Kind::kSuccess);
  EXPECT_EQ(state->_tab, DesktopTab::workbench);
  EXPECT_EQ(state->_countdown, 3);
  ASSERT_TRUE(state->countdownTimerActive());

  // ...and during it, cancels it, again from another tab.
  state->setTab(DesktopTab::about);
  host.sendAction("toggleRecord");
  EXPECT_EQ(state->_tab, DesktopTab::workbench);
  EXPECT_EQ(state->_countdown, 0);
  EXPECT_FALSE(state->countdownTimerActive());
  EXPECT_FALSE(state->busy());
  letTimePass(kLongerThanACountdown);
  EXPECT_EQ(host.countOf("startRecording"), 0u) << "the cancelled countdown started the engine";
  EXPECT_TRUE(sessionFolders().empty());

  // Pausing has nothing to act on while idle.
  host.sendAction("togglePause");
  EXPECT_EQ(host.countOf("pauseRecording"), 0u);
  EXPECT_EQ(host.countOf("resumeRecording"), 0u);

  // The next toggle counts down again and records once; the one after stops it.
  host.sendAction("toggleRecord");
  EXPECT_EQ(state->_countdown, 3);
  ASSERT_TRUE(runLoopUntil([&] { return state->_isRecording; }));
  host.sendAction("toggleRecord");
  ASSERT_TRUE(runLoopUntil([&] { return !state->_isRecording && !state->_sessions.empty(); }));
  EXPECT_EQ(host.countOf("startRecording"), 1u);
  EXPECT_EQ(host.countOf("stopRecording"), 1u);
  EXPECT_EQ(sessionFolders().size(), 1u);
}

// ---- a start the host refuses ----

struct StartFailureCase {
  const char* name;
  DesktopLocale locale;
  const char* banner;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StudioHomePageStartFailureTest : public StudioHomePageStateTest,
                                       public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StudioHomePageStartFailureTest, ShowsTheHostsErrorAndStaysIdle) {
  host.script["startRecording"] = ScriptedHost::always(fail("START_FAILED", "录制已在进行中"));
  makeState(GetParam().locale);
  startUp();
  state->setCountdownEnabled(false);

  state->requestStartRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_notice.has_value(); }));

  EXPECT_EQ(state->_notice, std::optional<std::string>(GetParam().banner));
  EXPECT_FALSE(state->_isRecording);
  EXPECT_FALSE(state->busy());
  EXPECT_FALSE(state->pollTimerActive());
  EXPECT_EQ(host.countOf("startRecording"), 1u);
  host.sendAction("flush");
  EXPECT_EQ(trayStates().size(), 1u) << "a failed start sends no tray update";
  EXPECT_EQ(host.countOf("getStatus"), 0u);
  // The folder made for the attempt stays, empty, and is where the host was to write.
  const std::vector<fs::path> folders = sessionFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::is_empty(folders[0]));
  EXPECT_EQ(videoPath().parent_path(), folders[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, StudioHomePageStartFailureTest,
    ::testing::Values(StartFailureCase{"Chinese", DesktopLocale::zh,
                                       "启动采集失败: START_FAILED: 录制已在进行中"},
                      StartFailureCase{"English", DesktopLocale::en,
                                       "Failed to start capture: START_FAILED: 录制已在进行中"}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) { return info.param.name; });

// ---- the page going away while something waits ----

enum class Moment {
  listingTargets,
  makingTheSessionFolder,
  starting,
  polling,
  pausing,
  stopping,
  writingTheProjectFile,
  restoringTheWindow,
};

struct GoingAwayCase {
  const char* name;
  Moment moment;
  // The host call left waiting, or none when the wait is on the disk.
  const char* heldMethod;
  // Whether the recording is already stopped, so its project file must still be written.
  bool projectFileExpected;
};

void PrintTo(const GoingAwayCase& c, std::ostream* os) {
  *os << c.name;
}

class StudioHomePageGoingAwayTest : public StudioHomePageStateTest,
                                    public ::testing::WithParamInterface<GoingAwayCase> {
 protected:
  // Drives the page to the case's moment and leaves it waiting there.
  void bringToTheMoment() {
    const GoingAwayCase& c = GetParam();
    const bool onTheDisk = c.heldMethod == nullptr;
    if (!onTheDisk) host.held.insert(c.heldMethod);
    makeState();
    if (c.moment == Moment::listingTargets) {
      state->startUp();
    } else {
      startUp();
    }
    if (c.moment == Moment::makingTheSessionFolder) {
      gate->close();
      state->setCountdownEnabled(false);
      state->requestStartRecording();
    } else if (c.moment == Moment::starting) {
      state->setCountdownEnabled(false);
      state->requestStartRecording();
    } else if (c.moment != Moment::listingTargets) {
      startRecording();
      if (c.moment == Moment::pausing) state->togglePauseResume();
      if (c.moment == Moment::writingTheProjectFile) gate->close();
      if (c.moment >= Moment::stopping) state->stopRecording();
    }
    if (onTheDisk) {
      ASSERT_TRUE(runLoopUntil([&] { return gate->arrived() > 0; }));
    } else {
      ASSERT_TRUE(runLoopUntil([&] { return host.isHolding(c.heldMethod); }));
    }
  }
};

TEST_P(StudioHomePageGoingAwayTest, NothingReachesTheHostAfterThePageIsGone) {
  const GoingAwayCase& c = GetParam();
  bringToTheMoment();
  if (HasFatalFailure()) return;
  const fs::path sessionDir = videoPath().parent_path();

  state.reset();
  // Whatever the page sent before it went has arrived once this answer is back.
  EXPECT_EQ(host.sendAction("toggleRecord").kind, MethodReply::Kind::kNotImplemented)
      << "the page left its action handler behind";
  const size_t callsBefore = host.received.size();

  if (c.heldMethod != nullptr) {
    ASSERT_TRUE(host.answerHeld(c.heldMethod));
  } else {
    gate->open();
  }
  if (c.projectFileExpected) {
    ASSERT_TRUE(runLoopUntil([&] { return fs::exists(sessionDir / "project.kettu"); }))
        << "a recording stopped as the page went is lost";
  }
  async::WorkerPool::shared().waitUntilIdle();
  host.sendAction("flush");
  EXPECT_EQ(host.received.size(), callsBefore)
      << "called after the page was gone: " << namesOf(host.received, callsBefore);

  if (c.projectFileExpected) {
    const std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(root());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].sessionDir, sessionDir);
    EXPECT_EQ(sessions[0].width, 1280);
    EXPECT_EQ(sessions[0].clickCount, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StudioHomePageGoingAwayTest,
    ::testing::Values(
        GoingAwayCase{"ListingTargets", Moment::listingTargets, "listTargets", false},
        GoingAwayCase{"MakingTheSessionFolder", Moment::makingTheSessionFolder, nullptr, false},
        GoingAwayCase{"Starting", Moment::starting, "startRecording", false},
        GoingAwayCase{"Polling", Moment::polling, "getStatus", false},
        GoingAwayCase{"Pausing", Moment::pausing, "pauseRecording", false},
        GoingAwayCase{"Stopping", Moment::stopping, "stopRecording", true},
        GoingAwayCase{"WritingTheProjectFile", Moment::writingTheProjectFile, nullptr, true},
        GoingAwayCase{"RestoringTheWindow", Moment::restoringTheWindow, "restoreFromTray", true}),
    [](const ::testing::TestParamInfo<GoingAwayCase>& info) { return info.param.name; });

// ---- language ----

TEST_F(StudioHomePageStateTest, LanguageChangeWhileRecordingTellsTheTrayInTheNewLanguage) {
  makeState(DesktopLocale::zh);
  startUp();
  EXPECT_EQ(trayStates().front(), trayState(false, false, DesktopLocale::zh));
  startRecording();

  state->setLocale(DesktopLocale::en);
  ASSERT_TRUE(runLoopUntil(
      [&] { return trayStates().back() == trayState(true, false, DesktopLocale::en); }));

  host.sendAction("togglePause");
  ASSERT_TRUE(runLoopUntil(
      [&] { return trayStates().back() == trayState(true, true, DesktopLocale::en); }));
  EXPECT_EQ(host.countOf("pauseRecording"), 1u);

  state->setLocale(DesktopLocale::zh);
  ASSERT_TRUE(runLoopUntil(
      [&] { return trayStates().back() == trayState(true, true, DesktopLocale::zh); }));
  EXPECT_EQ(trayStates().size(), 5u) << "one tray update per change, none from the polls";
}

// ---- pause and resume take the host's answer ----

struct RefusalCase {
  const char* name;
  // The engine's state before the toggle; the host refuses to change it.
  bool enginePausedBefore;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class StudioHomePageRefusalTest : public StudioHomePageStateTest,
                                  public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StudioHomePageRefusalTest, ARefusedToggleLeavesPageAndTrayAtTheEnginesState) {
  host.script["pauseRecording"] = ScriptedHost::always(ok(false));
  host.script["resumeRecording"] = ScriptedHost::always(ok(false));
  makeState(DesktopLocale::en);
  startUp();
  startRecording();
  enginePaused = GetParam().enginePausedBefore;
  state->_isPaused = GetParam().enginePausedBefore;
  const size_t traysBefore = trayStates().size();

  host.sendAction("togglePause");
  ASSERT_TRUE(runLoopUntil([&] { return trayStates().size() > traysBefore; }));
  EXPECT_EQ(state->_isPaused, GetParam().enginePausedBefore) << "flipped against the host";
  EXPECT_EQ(trayStates().back(), trayState(true, GetParam().enginePausedBefore, DesktopLocale::en));
}

INSTANTIATE_TEST_SUITE_P(Toggles, StudioHomePageRefusalTest,
                         ::testing::Values(RefusalCase{"PauseRefused", false},
                                           RefusalCase{"ResumeRefused", true}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return info.param.name;
                         });

// ---- the stop's saving ----

TEST_F(StudioHomePageStateTest, WhileTheHostSavesThePageShowsHowFarItIs) {
  double progress = -1.0;
  makeState(DesktopLocale::en);
  startUp();
  startRecording();
  host.script["getStatus"] = [&progress](const MethodCall&) {
    return ok(map({{"isRecording", false}, {"isStopping", true}, {"stopProgress", progress}}));
  };
  host.held.insert("stopRecording");
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return host.isHolding("stopRecording"); }));
  EXPECT_TRUE(state->_isStopping);
  EXPECT_TRUE(state->_isRecording);

  // Unknown first, then the host's figure as the polls bring it.
  EXPECT_EQ(state->_stopProgress, -1.0);
  progress = 0.42;
  ASSERT_TRUE(runLoopUntil([&] { return state->_stopProgress == 0.42; }));
  EXPECT_TRUE(state->pollTimerActive());

  host.answerAll();
  ASSERT_TRUE(runLoopUntil([&] { return !state->_isStopping && !state->_sessions.empty(); }));
  EXPECT_FALSE(state->pollTimerActive());
  EXPECT_FALSE(state->_isRecording);
}

TEST_F(StudioHomePageStateTest, TheHostsStopActionSavesARecordingAndAnswersWhenIdle) {
  makeState();
  startUp();

  // Idle: nothing starts, and the host hears at once that nothing records.
  const size_t traysBefore = trayStates().size();
  host.sendAction("stopRecording");
  ASSERT_TRUE(runLoopUntil([&] { return trayStates().size() > traysBefore; }));
  EXPECT_EQ(trayStates().back(), trayState(false, false, DesktopLocale::zh));
  EXPECT_EQ(host.countOf("startRecording"), 0u);

  // Recording: the usual stop runs to the project file, then the host hears it is over.
  startRecording();
  const fs::path sessionDir = videoPath().parent_path();
  host.sendAction("stopRecording");
  ASSERT_TRUE(runLoopUntil([&] {
    return !state->_isRecording &&
           trayStates().back() == trayState(false, false, DesktopLocale::zh);
  }));
  EXPECT_TRUE(fs::exists(sessionDir / "project.kettu"));
  EXPECT_EQ(host.countOf("stopRecording"), 1u);

  // A second one, sent while idle again, starts nothing.
  host.sendAction("stopRecording");
  host.sendAction("flush");
  EXPECT_EQ(host.countOf("startRecording"), 1u);
}

// ---- an export running in the editor ----

TEST_F(StudioHomePageStateTest, AnExportRunningInTheEditorIsNeverThrownAwayWithoutAsking) {
  makeState(DesktopLocale::en);
  startUp();
  startRecording();
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_editorSession != nullptr; }));
  const std::shared_ptr<const KettuSessionSummary> exporting = state->_editorSession;

  // The editor's page opens an export, which arrives in parts from now on.
  const int port = state->_server->port();
  const testing::HttpReply opened = testing::sendHttp(
      port, {"POST", "/api/sessions/" + exporting->sessionId() + "/export-parts",
             {"X-Export-Filename: demo.mp4"}, std::nullopt});
  ASSERT_EQ(opened.status, 201) << opened.body;

  // A new recording that would open the editor leaves the exporting page where it is.
  startRecording();
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_sessions.size() == 2; }));
  EXPECT_EQ(state->_editorSession, exporting);
  EXPECT_EQ(state->_notice, state->_t().recordingSavedWhileExporting);

  // Back asks first; staying keeps the page, leaving closes it.
  state->closeEditor();
  EXPECT_TRUE(state->_leaveExportPending);
  EXPECT_EQ(state->_editorSession, exporting);
  state->answerLeaveExport(false);
  EXPECT_FALSE(state->_leaveExportPending);
  EXPECT_EQ(state->_editorSession, exporting);
  state->closeEditor();
  ASSERT_TRUE(state->_leaveExportPending);
  state->answerLeaveExport(true);
  EXPECT_FALSE(state->_leaveExportPending);
  EXPECT_EQ(state->_editorSession, nullptr);
  // An answer nobody asked for changes nothing.
  state->openInEditor(exporting);
  state->answerLeaveExport(true);
  EXPECT_EQ(state->_editorSession, exporting);

  // Without an export, Back asks nothing.
  state->openInEditor(exporting);
  const std::string uploadId = nlohmann::json::parse(opened.body).value("uploadId", "");
  ASSERT_EQ(testing::sendHttp(port, {"DELETE",
                                     "/api/sessions/" + exporting->sessionId() +
                                         "/export-parts/" + uploadId,
                                     {}, std::nullopt})
                .status,
            204);
  state->closeEditor();
  EXPECT_FALSE(state->_leaveExportPending) << "nothing to ask without an export";
  EXPECT_EQ(state->_editorSession, nullptr);
}

// ---- the library of earlier sessions ----

// Sessions recorded where an earlier version put them (~/Documents/Quorvel, before the
// desktop's own documents folder was used) are listed with the others, newest first, and
// reach the studio server; they stay where they are.
TEST_F(StudioHomePageStateTest, SessionsOfAnEarlierRootAreListedBesideTheOthers) {
  const KettuStorage storage;
  const auto writeSession = [&](const fs::path& folder) {
    fs::create_directories(folder);
    testing::writeFile(folder / "recording.mp4", "video");
    StoppedCapture capture;
    capture.videoPath = (folder / "recording.mp4").string();
    capture.durationUs = 2'000'000;
    storage.finalizeKettuBundle(capture, "显示器 1", MotionPresetId::saas, folder / "project.kettu",
                                folder);
    return folder;
  };
  const fs::path earlierRoot = temporary.path() / "home" / "Documents" / "Quorvel";
  earlierRoots = {earlierRoot};
  const fs::path oldest = writeSession(earlierRoot / "session-20240101-090000");
  const fs::path middle = writeSession(root() / "session-20240102-090000");
  const fs::path newest = writeSession(earlierRoot / "session-20240103-090000");
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(oldest / "recording.mp4", base);
  fs::last_write_time(middle / "recording.mp4", base + std::chrono::minutes(1));
  fs::last_write_time(newest / "recording.mp4", base + std::chrono::minutes(2));

  makeState();
  startUp();
  ASSERT_TRUE(runLoopUntil([&] { return state->_sessions.size() >= 3; }));
  ASSERT_EQ(state->_sessions.size(), 3u);
  EXPECT_EQ(state->_sessions[0]->sessionDir, newest);
  EXPECT_EQ(state->_sessions[1]->sessionDir, middle);
  EXPECT_EQ(state->_sessions[2]->sessionDir, oldest);
  EXPECT_EQ(state->_rootDir, root()) << "new sessions still go to the documents folder";
  EXPECT_TRUE(fs::exists(oldest / "project.kettu")) << "nothing is moved";
}

TEST_F(StudioHomePageStateTest, ABrokenEarlierSessionDoesNotStopTheOthersFromLoading) {
  // Two sessions written by the real project writer, one whose project file was cut off
  // half way (a crash while it was written) and one whose project file is empty.
  const KettuStorage storage;
  const auto writeSession = [&](const std::string& name) {
    const fs::path folder = root() / name;
    fs::create_directories(folder);
    testing::writeFile(folder / "recording.mp4", "video");
    StoppedCapture capture;
    capture.videoPath = (folder / "recording.mp4").string();
    capture.width = 1280;
    capture.height = 720;
    capture.durationUs = 3'000'000;
    capture.events = {{0, 0.5, 0.5, "move", 0}, {1'000'000, 0.2, 0.3, "down", 0}};
    storage.finalizeKettuBundle(capture, "显示器 1", MotionPresetId::saas, folder / "project.kettu",
                                folder);
    return folder;
  };
  const fs::path older = writeSession("session-20240105-090000");
  const fs::path cut = writeSession("session-20240106-090000");
  const fs::path empty = writeSession("session-20240107-090000");
  const fs::path newer = writeSession("session-20240108-090000");
  const std::string whole = testing::readFile(cut / "project.kettu");
  testing::writeFile(cut / "project.kettu", whole.substr(0, whole.size() / 2));
  testing::writeFile(empty / "project.kettu", "");
  // The broken ones carry the newest videos, so they would be listed first.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(older / "recording.mp4", base);
  fs::last_write_time(newer / "recording.mp4", base + std::chrono::minutes(1));
  fs::last_write_time(cut / "recording.mp4", base + std::chrono::minutes(2));
  fs::last_write_time(empty / "recording.mp4", base + std::chrono::minutes(3));

  makeState();
  startUp();
  ASSERT_TRUE(runLoopUntil([&] { return state->_sessions.size() >= 2; }));
  ASSERT_EQ(state->_sessions.size(), 2u);
  EXPECT_EQ(state->_sessions[0]->sessionDir, newer);
  EXPECT_EQ(state->_sessions[1]->sessionDir, older);
  EXPECT_EQ(state->_sessions[0]->clickCount, 1);

  // Both readable sessions reach the studio server, the broken ones do not.
  const int port = state->_server->port();
  for (const fs::path& folder : {older, newer}) {
    const std::string id = folder.filename().string();
    const testing::HttpReply reply =
        testing::sendHttp(port, {"GET", "/api/sessions/" + id + "/project.kettu", {}, {}});
    EXPECT_EQ(reply.status, 200) << id;
    EXPECT_EQ(reply.body, testing::readFile(folder / "project.kettu")) << id;
  }
  for (const fs::path& folder : {cut, empty}) {
    const std::string id = folder.filename().string();
    EXPECT_EQ(
        testing::sendHttp(port, {"GET", "/api/sessions/" + id + "/project.kettu", {}, {}}).status,
        404)
        << id;
  }

  // A new recording goes to the front of the list.
  startRecording();
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_sessions.size() == 3; }));
  EXPECT_EQ(state->_sessions[0]->sessionDir, videoPath().parent_path());
  EXPECT_EQ(state->_sessions[1]->sessionDir, newer);
  EXPECT_EQ(state->_sessions[2]->sessionDir, older);
}

// ---- a recording that ends by itself before the stop ----

struct EndedEarlyCase {
  const char* name;
  DesktopLocale locale;
  const char* code;  // the host's "lastErrorCode"
  const char* whileRecording;
  const char* onceSaved;
};

void PrintTo(const EndedEarlyCase& c, std::ostream* os) {
  *os << c.name;
}

class StudioHomePageEndedEarlyTest : public StudioHomePageStateTest,
                                     public ::testing::WithParamInterface<EndedEarlyCase> {};

TEST_P(StudioHomePageEndedEarlyTest, IsSaidWhileRecordingAndOnceSaved) {
  const EndedEarlyCase& c = GetParam();
  makeState(c.locale);
  startUp();
  startRecording();
  const std::string hostText = "无法写入视频文件";
  host.script["getStatus"] = [&](const MethodCall&) {
    return ok(map({{"isRecording", true},
                   {"isPaused", false},
                   {"elapsedMs", i64(4000)},
                   {"frameCount", i32(90)},
                   {"mouseEventCount", i32(3)},
                   {"backend", "x11"},
                   {"lastError", hostText},
                   {"lastErrorCode", c.code}}));
  };
  ASSERT_TRUE(runLoopUntil([&] { return state->_notice.has_value(); }));
  EXPECT_EQ(*state->_notice, c.whileRecording);
  EXPECT_TRUE(state->_isRecording) << "the user stops, and keeps what was recorded";

  // The stop brings the recording cut where it ended, and the page says so.
  host.script["stopRecording"] = [&](const MethodCall&) {
    return ok(map({{"videoPath", videoPath().string()},
                   {"width", i32(1280)},
                   {"height", i32(720)},
                   {"fps", i32(30)},
                   {"durationUs", i64(3'000'000)},
                   {"frameCount", i64(90)},
                   {"backend", "x11"},
                   {"events", list({})},
                   {"lastError", hostText},
                   {"lastErrorCode", c.code}}));
  };
  state->_notice.reset();
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_sessions.size() == 1 && !state->_isStopping; }));
  ASSERT_TRUE(state->_notice.has_value());
  EXPECT_EQ(*state->_notice, c.onceSaved);
  EXPECT_EQ(state->_sessions[0]->durationUs, 3'000'000);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StudioHomePageEndedEarlyTest,
    ::testing::Values(
        EndedEarlyCase{"ScreenLostEnglish", DesktopLocale::en, "sourceLost",
                       "Recording has stopped capturing: 无法写入视频文件. Stop the recording to "
                       "keep what was recorded.",
                       "Saved what was recorded until it stopped: 无法写入视频文件"},
        // A host that names no kind is worded like a lost screen, with its own text.
        EndedEarlyCase{"NoCodeChinese", DesktopLocale::zh, "",
                       "录制已中断: 无法写入视频文件。请停止录制以保存已录内容。",
                       "已保存中断前的录制内容: 无法写入视频文件"},
        EndedEarlyCase{"DiskFullEnglish", DesktopLocale::en, "fileFailed",
                       "The disk is full or cannot be written; recording has stopped. Stop the "
                       "recording to keep what was written.",
                       "Saved what was recorded until the disk filled up."},
        EndedEarlyCase{"DiskFullChinese", DesktopLocale::zh, "fileFailed",
                       "磁盘已满或无法写入，录制已停止。请停止录制以保存已写入的部分。",
                       "已保存磁盘写满前的录制内容"}),
    [](const ::testing::TestParamInfo<EndedEarlyCase>& info) { return info.param.name; });

// Recordings whose program ended before their project files were written come back at
// start-up: the page lists them and says how many (the scan counts only those it recovered
// itself, so a later start says nothing); one that cannot be recovered stays on disk as it
// was and goes to the log.
// Recovery makes and reads videos with FFmpeg, which the Windows build has none of.
#ifndef _WIN32
TEST_F(StudioHomePageStateTest, RecoveredRecordingsAreListedAndCountedOnce) {
  const std::string journal =
      "veltrano-cursor-journal 1\nS 1280 720 30\nE 1000 move 0 0.5 0.5\n"
      "E 500000 down 0 0.2 0.3\nM 2000000 60\n";
  const auto unfinished = [&](const std::string& name, const std::string& text) {
    const fs::path folder = root() / name;
    fs::create_directories(folder);
    // A video that plays longer than the journal ran: recovery keeps only what plays.
    testing::writeTestVideo(folder / "recording.mp4", 3);
    testing::writeFile(folder / "cursor.journal", text);
    return folder;
  };
  unfinished("session-20240105-090000", journal);
  unfinished("session-20240106-090000", journal);
  const fs::path broken = unfinished("session-20240107-090000", "garbage\n");

  makeState(DesktopLocale::en);
  startUp();
  ASSERT_TRUE(runLoopUntil([&] { return state->_sessions.size() == 2; }));
  ASSERT_TRUE(state->_notice.has_value());
  EXPECT_EQ(*state->_notice, desktopCopyByLocale().at(DesktopLocale::en).recordingsRecovered(2));
  EXPECT_EQ(state->_recoveredCount, 2);
  EXPECT_EQ(nlohmann::json::parse(state->appStateJson("app"))["recoveredCount"], 2);
  EXPECT_TRUE(nlohmann::json::parse(state->appStateJson("sessions"))[0]["recovered"].get<bool>());
  EXPECT_EQ(*state->_notice, "Recovered 2 recordings that were interrupted before they were saved");
  EXPECT_EQ(state->_sessions[0]->durationUs, 2'000'000);
  EXPECT_EQ(state->_sessions[0]->clickCount, 1);
  EXPECT_EQ(testing::readFile(broken / "cursor.journal"), "garbage\n");
  EXPECT_FALSE(fs::exists(broken / "project.kettu"));
  EXPECT_EQ(desktopCopyByLocale().at(DesktopLocale::zh).recordingsRecovered(1),
            "已恢复 1 个在保存前意外中断的录制");
  EXPECT_EQ(desktopCopyByLocale().at(DesktopLocale::en).recordingsRecovered(1),
            "Recovered 1 recording that was interrupted before it was saved");
  EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                      "Studio: the recording in " + broken.string() +
                          " could not be recovered: not a cursor journal"),
            logLines.end());
}
#endif

// ---- the app state as the page receives it ----

using nlohmann::json;

struct ShapeCase {
  std::string key;
  std::string pointer;
  json expected;
};

TEST_F(StudioHomePageStateTest, EachKeyOfTheAppStateHasTheShapeThePageReads) {
  makeState(DesktopLocale::zh);
  startUp();
  startRecording();
  const fs::path sessionDir = videoPath().parent_path();
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_editorSession != nullptr; }));
  state->_notice = "注意";
  state->_update = DesktopUpdateInfo{"1.0.7", "https://dl.example/v.exe"};
  state->_lastExportPath = sessionDir / "export.mp4";

  const std::map<std::string, std::string> texts = state->appStateJson();
  std::set<std::string> keys;
  std::map<std::string, json> values;
  for (const auto& [key, text] : texts) {
    keys.insert(key);
    EXPECT_EQ(text.find('\n'), std::string::npos) << key << " must be one line";
    EXPECT_EQ(state->appStateJson(key), text) << key;
    values[key] = json::parse(text);
  }
  EXPECT_EQ(keys, (std::set<std::string>{"app", "recorder", "banners", "sessions", "editor"}));
  EXPECT_EQ(state->appStateJson("nothing"), "");

  const int port = state->_server->port();
  const std::string id = sessionDir.filename().string();
  const std::string sessionUrl = "http://127.0.0.1:" + std::to_string(port) + "/api/sessions/" + id;
  const std::vector<ShapeCase> cases = {
      {"app", "/version", "1.0.6"},
      {"app", "/locale", "zh"},
      {"app", "/tab", "workbench"},
      {"app", "/isPackaged", false},
      {"app", "/links/website", websiteUrl(DesktopLocale::zh)},
      {"app", "/links/webStudio", webStudioUrl(DesktopLocale::zh)},
      {"app", "/links/features", websiteUrl(DesktopLocale::zh, "features")},
      {"app", "/links/download", websiteUrl(DesktopLocale::zh, "download")},
      {"app", "/links/terms", websiteUrl(DesktopLocale::zh, "terms")},
      {"app", "/links/privacy", websiteUrl(DesktopLocale::zh, "privacy")},
      {"app", "/links/support", "mailto:" + studioSettings().supportEmail},
      {"app", "/websiteDomain", websiteDomain()},
      {"app", "/supportMail", studioSettings().supportEmail},
      {"app", "/rootDir", root().string()},
      {"app", "/serverAddress", "127.0.0.1:" + std::to_string(port)},
      {"app", "/recoveredCount", 0},
#ifdef _WIN32
      {"app", "/platform", "windows"},
#else
      {"app", "/platform", "linux"},
#endif
      {"recorder", "/targets/0",
       {{"type", "monitor"},
        {"id", 1},
        {"title", "显示器 1 (1920x1080) [主]"},
        {"width", 1920},
        {"height", 1080}}},
      {"recorder", "/targets/1/id", 0x3a00007},
      {"recorder", "/selectedTargetId", 1},
      {"recorder", "/loadingTargets", false},
      {"recorder", "/preset", "saas"},
      {"recorder", "/fps", 60},
      {"recorder", "/countdownEnabled", false},
      {"recorder", "/hideToTrayWhileRecording", false},
      {"recorder", "/openEditorWhenDone", true},
      {"recorder", "/isRecording", false},
      {"recorder", "/isPaused", false},
      {"recorder", "/isStopping", false},
      {"recorder", "/stopProgress", -1.0},
      {"recorder", "/countdown", 0},
      {"recorder", "/busy", false},
      {"recorder", "/status/isRecording", true},
      {"recorder", "/status/elapsedMs", 0},
      {"recorder", "/status/backend", kPrimaryFrameSourceName},
      {"recorder", "/status/lastError", ""},
      {"recorder", "/status/lastErrorCode", ""},
      {"recorder", "/status/writer", ""},
      {"banners", "", {{"notice", "注意"}, {"update", {{"version", "1.0.7"}, {"downloadUrl", "https://dl.example/v.exe"}}}}},
      {"sessions", "/0/sessionId", id},
      {"sessions", "/0/sessionDir", sessionDir.string()},
      {"sessions", "/0/kettuPath", (sessionDir / "project.kettu").string()},
      {"sessions", "/0/width", 1280},
      {"sessions", "/0/height", 720},
      {"sessions", "/0/durationUs", 2'000'000},
      {"sessions", "/0/clickCount", 1},
      {"sessions", "/0/recovered", false},
      {"editor", "/sessionId", id},
      {"editor", "/sessionUrl", sessionUrl},
      {"editor", "/editorUrl", state->editorUrlFor(state->_editorSession)},
      {"editor", "/lastExportPath", (sessionDir / "export.mp4").string()},
      {"editor", "/leaveExportPending", false},
  };
  for (const ShapeCase& c : cases) {
    const json& value = values[c.key].at(json::json_pointer(c.pointer));
    EXPECT_EQ(value, c.expected) << c.key << c.pointer;
    // Whole numbers go as integers, never as 1.0.
    if (c.expected.is_number_integer()) {
      EXPECT_TRUE(value.is_number_integer()) << c.key << c.pointer;
    }
  }
  ASSERT_EQ(values["sessions"].size(), 1u);
  EXPECT_TRUE(values["sessions"][0]["createdAtMs"].is_number_integer());
  EXPECT_EQ(values["sessions"][0].size(), 13u) << values["sessions"][0].dump();
  EXPECT_EQ(values["recorder"]["status"].size(), 9u);

  // With nothing open and nothing to say, the optional values are null.
  state->closeEditor();
  state->dismissNotice();
  state->dismissUpdate();
  EXPECT_EQ(json::parse(state->appStateJson("banners")),
            json::parse(R"({"notice": null, "update": null})"));
  const json editor = json::parse(state->appStateJson("editor"));
  EXPECT_TRUE(editor["sessionId"].is_null());
  EXPECT_TRUE(editor["editorUrl"].is_null());
  EXPECT_TRUE(editor["sessionUrl"].is_null());
}

TEST_F(StudioHomePageStateTest, ThePagesIntentsReachTheStateAndItsChangesReachTheStream) {
  makeState(DesktopLocale::en);
  startUp();
  ASSERT_TRUE(runLoopUntil([&] { return state->_server != nullptr; }));
  const int port = state->_server->port();
  const std::string appUrl = state->_server->appUrl();
  const std::string token = appUrl.substr(appUrl.find("#token=") + 7);
  testing::EventStreamClient stream(port, "/api/app/events?token=" + token);

  // The snapshot on connect is the state as it is.
  std::map<std::string, std::string> snapshot;
  while (snapshot.size() < 5) {
    const std::optional<testing::StreamItem> item = stream.nextEvent();
    ASSERT_TRUE(item.has_value());
    snapshot[item->event] = item->data;
  }
  EXPECT_EQ(snapshot, state->appStateJson());
  EXPECT_EQ(json::parse(snapshot["recorder"])["fps"], 60);

  // An intent the server accepted is carried out on the loop; the change then streams.
  const testing::HttpReply reply = testing::sendHttp(
      port, {"POST", "/api/app/intent", {"X-Veltrano-Token: " + token},
             std::string(R"({"intent":"setFps","fps":30})")});
  ASSERT_EQ(reply.status, 204) << reply.body;
  ASSERT_TRUE(runLoopUntil([&] { return state->_fps == 30; }));
  std::optional<testing::StreamItem> change = stream.nextEvent();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->event, "recorder");
  EXPECT_EQ(json::parse(change->data)["fps"], 30);
  EXPECT_EQ(change->data, state->appStateJson("recorder"));
}

TEST_F(StudioHomePageStateTest, ARecordingUnderWayShowsInTheRecorderKey) {
  makeState(DesktopLocale::en);
  startUp();
  state->requestStartRecording();
  json recorder = json::parse(state->appStateJson("recorder"));
  EXPECT_EQ(recorder["countdown"], 3);
  EXPECT_EQ(recorder["busy"], true);
  ASSERT_TRUE(runLoopUntil([&] { return state->_status.frameCount == 90; }));
  recorder = json::parse(state->appStateJson("recorder"));
  EXPECT_EQ(recorder["isRecording"], true);
  EXPECT_EQ(recorder["countdown"], 0);
  EXPECT_EQ(recorder["status"]["frameCount"], 90);
  EXPECT_EQ(recorder["status"]["mouseEventCount"], 12);
  EXPECT_EQ(recorder["status"]["elapsedMs"], 1500);
}

// Text from the host that is not UTF-8 must not cost the page its whole state.
TEST_F(StudioHomePageStateTest, TextThatIsNotUtf8StillMakesValidJson) {
  makeState(DesktopLocale::en);
  startUp();
  state->_notice = std::string("bad \xff byte");
  const json banners = json::parse(state->appStateJson("banners"));
  EXPECT_EQ(banners["notice"], "bad \xEF\xBF\xBD byte");
}

// ---- the page's intents ----

struct IntentCase {
  const char* name;
  const char* fields;
  std::function<bool(const StudioHomePageState&)> holds;
};

TEST_F(StudioHomePageStateTest, EachSettingIntentChangesItsStateAndRedraws) {
  makeState(DesktopLocale::zh);
  startUp();
  const std::vector<IntentCase> cases = {
      {"selectTarget", R"({"id": 60817415})",
       [](const auto& s) { return s._selectedTarget && s._selectedTarget->id == 0x3a00007; }},
      {"setPreset", R"({"preset": "game"})",
       [](const auto& s) { return s._preset == MotionPresetId::game; }},
      {"setPreset", R"({"preset": "app"})",
       [](const auto& s) { return s._preset == MotionPresetId::app; }},
      {"setFps", R"({"fps": 30})", [](const auto& s) { return s._fps == 30; }},
      {"setCountdownEnabled", R"({"on": false})",
       [](const auto& s) { return !s._countdownEnabled; }},
      {"setHideToTrayWhileRecording", R"({"on": true})",
       [](const auto& s) { return s._hideToTrayWhileRecording; }},
      {"setOpenEditorWhenDone", R"({"on": false})",
       [](const auto& s) { return !s._openEditorWhenDone; }},
      {"setTab", R"({"tab": "about"})", [](const auto& s) { return s._tab == DesktopTab::about; }},
      {"setTab", R"({"tab": "workbench"})",
       [](const auto& s) { return s._tab == DesktopTab::workbench; }},
      {"setLocale", R"({"locale": "en"})",
       [](const auto& s) { return s._locale == DesktopLocale::en; }},
      {"dismissNotice", "{}", [](const auto& s) { return !s._notice.has_value(); }},
  };
  state->_notice = "x";
  for (const IntentCase& c : cases) {
    const int before = changes;
    EXPECT_TRUE(state->applyIntent(c.name, json::parse(c.fields))) << c.name;
    EXPECT_TRUE(c.holds(*state)) << c.name << " " << c.fields;
    EXPECT_GT(changes, before) << c.name << " did not redraw";
  }
  // The language goes to the tray as well.
  ASSERT_TRUE(runLoopUntil(
      [&] { return trayStates().back() == trayState(false, false, DesktopLocale::en); }));

  // Fields that do not fit (the server lets none through) change nothing.
  const std::string recorder = state->appStateJson("recorder");
  EXPECT_FALSE(state->applyIntent("setFps", json::object()));
  EXPECT_FALSE(state->applyIntent("selectTarget", json::parse(R"({"id": "one"})")));
  EXPECT_EQ(state->appStateJson("recorder"), recorder);

  const int before = changes;
  EXPECT_FALSE(state->applyIntent("launchRockets", json::object()));
  EXPECT_EQ(changes, before);
  EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Studio: unknown intent launchRockets"),
            logLines.end());
}

TEST_F(StudioHomePageStateTest, TheRecordingsSettingsAreLockedWhileBusy) {
  makeState(DesktopLocale::en);
  startUp();
  state->requestStartRecording();
  ASSERT_TRUE(state->busy());
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"selectTarget", R"({"id": 60817415})"},
      {"setPreset", R"({"preset": "game"})"},
      {"setFps", R"({"fps": 30})"},
      {"setCountdownEnabled", R"({"on": false})"},
      {"setHideToTrayWhileRecording", R"({"on": true})"},
      {"setOpenEditorWhenDone", R"({"on": false})"},
      {"refreshTargets", "{}"},
      {"setMicrophone", R"({"on": true, "id": ""})"},
      {"setSystemAudio", R"({"on": true})"},
  };
  const std::string before = state->appStateJson("recorder");
  for (const auto& [name, fields] : refused) {
    EXPECT_TRUE(state->applyIntent(name, json::parse(fields))) << name;
  }
  EXPECT_EQ(state->appStateJson("recorder"), before);
  host.sendAction("flush");
  EXPECT_EQ(host.countOf("listTargets"), 1u) << "only start-up lists the targets";

  // The tab and the language are the page's, not the recording's.
  state->applyIntent("setTab", json::parse(R"({"tab": "about"})"));
  EXPECT_EQ(state->_tab, DesktopTab::about);
  state->cancelCountdown();
  state->applyIntent("setFps", json::parse(R"({"fps": 30})"));
  EXPECT_EQ(state->_fps, 30);
}

TEST_F(StudioHomePageStateTest, RecordingIntentsDriveTheWholeRecording) {
  makeState(DesktopLocale::en);
  startUp();
  state->applyIntent("setCountdownEnabled", json::parse(R"({"on": true})"));
  state->applyIntent("startRecording", json::object());
  EXPECT_EQ(state->_countdown, 3);
  state->applyIntent("cancelCountdown", json::object());
  EXPECT_EQ(state->_countdown, 0);
  EXPECT_FALSE(state->countdownTimerActive());

  // Pause and stop mean nothing while idle.
  state->applyIntent("togglePause", json::object());
  state->applyIntent("stopRecording", json::object());
  host.sendAction("flush");
  EXPECT_EQ(host.countOf("pauseRecording"), 0u);
  EXPECT_EQ(host.countOf("stopRecording"), 0u);

  state->applyIntent("setCountdownEnabled", json::parse(R"({"on": false})"));
  state->applyIntent("startRecording", json::object());
  ASSERT_TRUE(runLoopUntil([&] { return state->_isRecording; }));
  state->applyIntent("togglePause", json::object());
  ASSERT_TRUE(runLoopUntil([&] { return state->_isPaused; }));
  state->applyIntent("stopRecording", json::object());
  ASSERT_TRUE(runLoopUntil([&] { return !state->_isRecording && state->_sessions.size() == 1; }));
  EXPECT_EQ(host.countOf("startRecording"), 1u);
  EXPECT_EQ(host.countOf("stopRecording"), 1u);

  // Back to the recorder, then the listed session again by its name.
  const std::string id = state->_sessions[0]->sessionId();
  state->applyIntent("closeEditor", json::object());
  EXPECT_EQ(state->_editorSession, nullptr);
  state->applyIntent("openSession", {{"sessionId", id}});
  ASSERT_NE(state->_editorSession, nullptr);
  EXPECT_EQ(state->_editorSession->sessionId(), id);
  state->applyIntent("closeEditor", json::object());
  state->applyIntent("openSession", {{"sessionId", "session-that-is-not-listed"}});
  EXPECT_EQ(state->_editorSession, nullptr);
  EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                      "Studio: no listed session session-that-is-not-listed to open"),
            logLines.end());

  state->applyIntent("refreshTargets", json::object());
  ASSERT_TRUE(runLoopUntil([&] { return host.countOf("listTargets") == 2; }));
  state->applyIntent("minimizeToTray", json::object());
  ASSERT_TRUE(runLoopUntil([&] { return host.countOf("minimizeToTray") == 1; }));
  state->applyIntent("pageReady", json::object());
  EXPECT_EQ(pagesReady, 1);
}

TEST_F(StudioHomePageStateTest, ThePathIsCopiedByTheHostOnlyWhenThePageCouldNot) {
  host.script["copyToClipboard"] = ScriptedHost::always(ok());
  makeState(DesktopLocale::en);
  startUp();
  startRecording();
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_sessions.size() == 1; }));
  const std::shared_ptr<const KettuSessionSummary> session = state->_sessions[0];
  const DesktopCopy& t = state->_t();

  state->_notice.reset();
  state->applyIntent("copyPath", {{"sessionId", session->sessionId()}, {"copied", true}});
  ASSERT_TRUE(runLoopUntil([&] { return state->_notice.has_value(); }));
  EXPECT_EQ(*state->_notice, t.pathCopied);
  host.sendAction("flush");
  EXPECT_EQ(host.countOf("copyToClipboard"), 0u) << "the page had copied it already";

  state->_notice.reset();
  state->applyIntent("copyPath", {{"sessionId", session->sessionId()}, {"copied", false}});
  ASSERT_TRUE(runLoopUntil([&] { return state->_notice.has_value(); }));
  EXPECT_EQ(*state->_notice, t.pathCopied);
  ASSERT_EQ(host.countOf("copyToClipboard"), 1u);
  EXPECT_EQ(host.callsTo("copyToClipboard")[0].arguments,
            map({{"text", session->sessionDir.string()}}));

  // A host that cannot copy: the failure is the notice.
  host.script["copyToClipboard"] = ScriptedHost::always(fail("CLIPBOARD_BUSY", "held elsewhere"));
  state->_notice.reset();
  state->copyPath(session->sessionId(), false);
  ASSERT_TRUE(runLoopUntil([&] { return state->_notice.has_value(); }));
  EXPECT_EQ(*state->_notice, t.copyPathFailed("CLIPBOARD_BUSY: held elsewhere"));
  EXPECT_EQ(*state->_notice, "Could not copy the path: CLIPBOARD_BUSY: held elsewhere");
}

struct LinkCase {
  const char* link;
  std::function<std::string(const StudioHomePageState&)> url;  // empty: nothing opens
};

TEST_F(StudioHomePageStateTest, LinksAreResolvedByTheirNamesAndUnknownNamesOpenNothing) {
  host.script["openExternalUrl"] = ScriptedHost::always(ok());
  host.script["revealInExplorer"] = ScriptedHost::always(ok());
  makeState(DesktopLocale::zh);
  startUp();
  startRecording();
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_editorSession != nullptr; }));
  state->_update = DesktopUpdateInfo{"1.0.7", "https://dl.example/v.exe"};

  const std::vector<LinkCase> cases = {
      {"website", [](const auto&) { return websiteUrl(DesktopLocale::zh); }},
      {"webStudio", [](const auto&) { return webStudioUrl(DesktopLocale::zh); }},
      {"features", [](const auto&) { return websiteUrl(DesktopLocale::zh, "features"); }},
      {"download", [](const auto&) { return websiteUrl(DesktopLocale::zh, "download"); }},
      {"terms", [](const auto&) { return websiteUrl(DesktopLocale::zh, "terms"); }},
      {"privacy", [](const auto&) { return websiteUrl(DesktopLocale::zh, "privacy"); }},
      {"support", [](const auto&) { return "mailto:" + studioSettings().supportEmail; }},
      {"installWebview", [](const auto&) { return webViewRuntimeDownloadUrl(); }},
      {"updateDownload", [](const auto&) { return std::string("https://dl.example/v.exe"); }},
      {"editorInBrowser",
       [](const auto& s) {
         return const_cast<StudioHomePageState&>(s).editorUrlFor(s._editorSession);
       }},
      {"nowhere", nullptr},
  };
  for (const LinkCase& c : cases) {
    const size_t before = host.countOf("openExternalUrl");
    EXPECT_TRUE(state->applyIntent("openLink", {{"link", c.link}}));
    host.sendAction("flush");
    if (!c.url) {
      EXPECT_EQ(host.countOf("openExternalUrl"), before) << c.link;
      continue;
    }
    ASSERT_EQ(host.countOf("openExternalUrl"), before + 1) << c.link;
    EXPECT_EQ(host.callsTo("openExternalUrl").back().arguments, map({{"url", c.url(*state)}}))
        << c.link;
  }
  EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Studio: no address behind the link nowhere"),
            logLines.end());

  // Links with nothing behind them now open nothing either.
  state->dismissUpdate();
  state->closeEditor();
  const size_t before = host.countOf("openExternalUrl");
  state->openLink("updateDownload");
  state->openLink("editorInBrowser");
  host.sendAction("flush");
  EXPECT_EQ(host.countOf("openExternalUrl"), before);

  // The folder of a session and of the last export are shown by the host.
  const std::shared_ptr<const KettuSessionSummary> session = state->_sessions[0];
  state->applyIntent("revealExport", json::object());
  host.sendAction("flush");
  EXPECT_EQ(host.countOf("revealInExplorer"), 0u) << "nothing exported yet";
  state->applyIntent("openFolder", {{"sessionId", session->sessionId()}});
  state->_lastExportPath = session->sessionDir / "export.mp4";
  state->applyIntent("revealExport", json::object());
  host.sendAction("flush");
  const std::vector<MethodCall> reveals = host.callsTo("revealInExplorer");
  ASSERT_EQ(reveals.size(), 2u);
  EXPECT_EQ(reveals[0].arguments, map({{"path", session->kettuPath.string()}}));
  EXPECT_EQ(reveals[1].arguments, map({{"path", (session->sessionDir / "export.mp4").string()}}));
}

// The host may close while a call is pending: the call is never answered, and every frame
// waiting on it (here the stop's, which holds a copy of the storage, and those of start-up)
// is freed with the channel. Under LeakSanitizer a frame left behind is a leak.
TEST(StudioHomePageStateLifetime, AStateGoneWhileTheHostNeverAnswersLeavesNoFrameBehind) {
  testing::TemporaryFolder temporary;
  auto marker = std::make_shared<int>(0);
  pelko::QueuedTaskRunner runner;
  auto pair = std::make_unique<pelko::InProcessMessengerPair>(runner, runner);
  std::vector<std::unique_ptr<MethodResult>> kept;
  std::vector<std::string> methods;
  {
    pelko::MethodChannel host(pair->HostEnd(), "quorvel/capture");
    host.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      methods.push_back(call.method);
      kept.push_back(std::move(result));
    });
    MethodChannelCaptureBackend client(pair->UiEnd());
    int checks = 0;
    StudioHomePageServices services;
    services.rootDir = [&] { return temporary.path() / "Quorvel"; };
    services.checkUpdate = [&checks](pelko::TaskRunner&) { return noUpdate(checks); };
    services.isPackagedExecutable = [] { return false; };
    services.serverOptions.frontendDistCandidates = std::vector<fs::path>{};
    services.storage = KettuStorage([marker] { return std::chrono::system_clock::now(); });
    auto state = std::make_unique<StudioHomePageState>(client, runner, std::move(services));
    const long held = marker.use_count();

    state->startUp();
    state->stopRecording();
    ASSERT_TRUE(testing::runUntil(runner, [&] {
      return std::find(methods.begin(), methods.end(), "stopRecording") != methods.end();
    }));
    EXPECT_GT(marker.use_count(), held) << "the waiting stop should hold its storage";
    state.reset();
    async::WorkerPool::shared().waitUntilIdle();
    runner.RunUntilIdle();
  }
  // The channel closes, then the host lets go of every call unanswered.
  pair.reset();
  kept.clear();
  runner.RunUntilIdle();
  EXPECT_EQ(marker.use_count(), 1) << "a frame of the stop was left behind";
}

// ---- sound ----

EncodableValue twoMicrophonesAndAMonitor() {
  return map({{"serverAvailable", true},
              {"error", ""},
              {"inputs", list({map({{"id", "virtmic"},
                                    {"name", "Virtual Mic"},
                                    {"isMonitor", false},
                                    {"isDefault", true}}),
                               map({{"id", "usb-mic"},
                                    {"name", "USB 麦克风"},
                                    {"isMonitor", false},
                                    {"isDefault", false}}),
                               map({{"id", "out.monitor"},
                                    {"name", "Monitor of out"},
                                    {"isMonitor", true},
                                    {"isDefault", false}})})}});
}

json soundOf(const StudioHomePageState& state) {
  return json::parse(state.appStateJson("recorder"))["sound"];
}

TEST_F(StudioHomePageStateTest, TheSoundChoiceIsRememberedAcrossStarts) {
  host.script["listAudioInputs"] = ScriptedHost::always(ok(twoMicrophonesAndAMonitor()));
  makeState(DesktopLocale::en);
  startUp();
  ASSERT_TRUE(runLoopUntil([&] { return state->_audioInputsListed; }));
  // The picker lists the microphones only: the system audio is its own switch.
  const json listed = soundOf(*state);
  EXPECT_EQ(listed["serverAvailable"], true);
  EXPECT_EQ(listed["microphones"],
            json::parse(R"([{"id": "virtmic", "name": "Virtual Mic", "isDefault": true},
                            {"id": "usb-mic", "name": "USB 麦克风", "isDefault": false}])"));
  EXPECT_EQ(listed["microphone"], false);
  EXPECT_EQ(listed["systemAudio"], false);

  EXPECT_TRUE(state->applyIntent("setMicrophone", json::parse(R"({"on": true, "id": "usb-mic"})")));
  EXPECT_TRUE(state->applyIntent("setSystemAudio", json::parse(R"({"on": true})")));
  const json chosen = soundOf(*state);
  EXPECT_EQ(chosen["microphone"], true);
  EXPECT_EQ(chosen["microphoneId"], "usb-mic");
  EXPECT_EQ(chosen["microphoneName"], "USB 麦克风");
  EXPECT_EQ(chosen["systemAudio"], true);
  EXPECT_EQ(chosen["microphoneMissing"], false);
  async::WorkerPool::shared().waitUntilIdle();
  loop().RunUntilIdle();
  async::WorkerPool::shared().waitUntilIdle();

  // The next start of the program finds the same choice.
  state.reset();
  makeState(DesktopLocale::en);
  EXPECT_EQ(state->_sound, (SoundSettings{true, "usb-mic", "USB 麦克风", true}));

  // Switching the microphone off keeps which one it was, for when it is switched on again.
  state->setMicrophone(false, "ignored");
  async::WorkerPool::shared().waitUntilIdle();
  loop().RunUntilIdle();
  async::WorkerPool::shared().waitUntilIdle();
  EXPECT_EQ(loadSoundSettings(root() / kRecorderSettingsFileName),
            (SoundSettings{false, "usb-mic", "USB 麦克风", true}));
}

TEST_F(StudioHomePageStateTest, ADamagedSettingsFileStartsWithoutSoundAndSaysSoInTheLog) {
  fs::create_directories(root());
  testing::writeFile(root() / kRecorderSettingsFileName, "{\"sound\": ");
  makeState(DesktopLocale::en);
  EXPECT_EQ(state->_sound, SoundSettings{});
  EXPECT_NE(std::find_if(logLines.begin(), logLines.end(),
                         [](const std::string& line) {
                           return line.find("sound settings start afresh") != std::string::npos;
                         }),
            logLines.end());
}

TEST_F(StudioHomePageStateTest, AChosenMicrophoneThatIsGoneGivesWayToTheDefault) {
  // Shared with the script, which the host may still run after the test's body.
  auto usbPlugged = std::make_shared<bool>(true);
  host.script["listAudioInputs"] = [usbPlugged](const MethodCall&) {
    if (*usbPlugged) return ok(twoMicrophonesAndAMonitor());
    return ok(map({{"serverAvailable", true},
                   {"inputs", list({map({{"id", "virtmic"}, {"name", "Virtual Mic"},
                                         {"isDefault", true}})})}}));
  };
  makeState(DesktopLocale::en);
  startUp();
  state->setMicrophone(true, "usb-mic");
  state->setSystemAudio(true);

  // Unplugged since it was chosen: the listing before the start finds it gone.
  *usbPlugged = false;
  startRecording();
  const std::vector<MethodCall> starts = host.callsTo("startRecording");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(*starts[0].arguments.Find("microphone"), EncodableValue(true));
  EXPECT_EQ(*starts[0].arguments.Find("microphoneId"), EncodableValue(""));
  EXPECT_EQ(*starts[0].arguments.Find("systemAudio"), EncodableValue(true));
  const json sound = soundOf(*state);
  EXPECT_EQ(sound["microphoneMissing"], true);
  // The choice itself is kept: plugged in again, the microphone is used again.
  EXPECT_EQ(sound["microphoneId"], "usb-mic");
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return !state->_isRecording && state->_sessions.size() == 1; }));

  *usbPlugged = true;
  EXPECT_TRUE(state->applyIntent("refreshAudioInputs", json::object()));
  ASSERT_TRUE(runLoopUntil([&] { return !state->microphoneMissing(); }));
  EXPECT_EQ(state->audioChoice(), (AudioChoice{true, "usb-mic", true}));

  // Without a sound server nothing can be judged missing: the host reports what it finds.
  host.script["listAudioInputs"] = ScriptedHost::always(
      ok(map({{"serverAvailable", false}, {"error", "Connection refused"}})));
  state->refreshAudioInputs();
  ASSERT_TRUE(runLoopUntil([&] { return !state->_audioInputs.serverAvailable; }));
  EXPECT_FALSE(state->microphoneMissing());
  EXPECT_EQ(soundOf(*state)["inputsError"], "Connection refused");
}

TEST_F(StudioHomePageStateTest, AHostWithoutSoundListsNoServerAndRecordsWithoutSound) {
  makeState(DesktopLocale::en);
  startUp();
  ASSERT_TRUE(runLoopUntil([&] { return state->_audioInputsListed; }));
  EXPECT_EQ(soundOf(*state)["serverAvailable"], false);
  startRecording();
  const MethodCall start = host.callsTo("startRecording").back();
  EXPECT_EQ(*start.arguments.Find("microphone"), EncodableValue(false));
  EXPECT_EQ(*start.arguments.Find("systemAudio"), EncodableValue(false));
}

TEST_F(StudioHomePageStateTest, WhileRecordingTheSourcesLevelsReachThePage) {
  auto level = std::make_shared<double>(0.25);
  host.script["getStatus"] = [level](const MethodCall&) {
    return ok(map({{"isRecording", true},
                   {"elapsedMs", i64(1000)},
                   {"audio", list({map({{"kind", "microphone"},
                                        {"state", "capturing"},
                                        {"peak", *level}}),
                                   map({{"kind", "system"},
                                        {"state", "serverUnavailable"},
                                        {"peak", 0.0}})})}}));
  };
  makeState(DesktopLocale::en);
  startUp();
  state->setMicrophone(true, "");
  state->setSystemAudio(true);
  startRecording();
  ASSERT_TRUE(runLoopUntil([&] { return !state->_status.audio.empty(); }));
  EXPECT_EQ(soundOf(*state)["sources"],
            json::parse(R"([{"kind": "microphone", "state": "capturing", "peak": 0.25},
                            {"kind": "system", "state": "serverUnavailable", "peak": 0.0}])"));
  *level = 0.75;
  ASSERT_TRUE(runLoopUntil([&] { return soundOf(*state)["sources"][0]["peak"] == 0.75; }));

  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return !state->_isRecording && state->_sessions.size() == 1; }));
  EXPECT_EQ(soundOf(*state)["sources"], json::array()) << "meters only while recording";
}

TEST_F(StudioHomePageStateTest, SourcesThatEndedEarlyAreNewsOfASavedRecordingInItsLanguage) {
  auto micGone = std::make_shared<bool>(false);
  host.script["getStatus"] = [micGone](const MethodCall&) {
    return ok(map({{"isRecording", true},
                   {"elapsedMs", i64(*micGone ? 83'400 : 40'000)},
                   {"audio", list({map({{"kind", "microphone"},
                                        {"state", *micGone ? "deviceGone" : "capturing"}}),
                                   map({{"kind", "system"}, {"state", "noDevice"}})})}}));
  };
  const auto stopWithSound = host.script["stopRecording"];
  host.script["stopRecording"] = [stopWithSound](const MethodCall& call) {
    Scripted answer = stopWithSound(call);
    pelko::EncodableMap stopped = answer.value.As<pelko::EncodableMap>();
    stopped["audioTracks"] = list({map({{"kind", "microphone"},
                                        {"stream", i32(1)},
                                        {"deviceId", "usb-mic"},
                                        {"state", "deviceGone"},
                                        {"detail", "No such entity"}}),
                                   map({{"kind", "system"},
                                        {"stream", i32(-1)},
                                        {"state", "noDevice"},
                                        {"detail", "No such entity"}})});
    return ok(EncodableValue(std::move(stopped)));
  };
  makeState(DesktopLocale::zh);
  startUp();
  state->setMicrophone(true, "");
  state->setSystemAudio(true);
  state->setOpenEditorWhenDone(false);
  startRecording();
  ASSERT_TRUE(runLoopUntil([&] { return state->_status.elapsedMs == 40'000; }));
  *micGone = true;
  ASSERT_TRUE(runLoopUntil([&] { return state->_status.elapsedMs == 83'400; }));
  state->setLocale(DesktopLocale::en);
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return !state->_isRecording && state->_sessions.size() == 1; }));

  // Saved as any recording, with what happened to the sound said after it.
  ASSERT_TRUE(state->_notice.has_value());
  const DesktopCopy& en = desktopCopyByLocale().at(DesktopLocale::en);
  EXPECT_EQ(*state->_notice, en.recordingSaved(1280, 720, 1) + " " +
                                 en.soundSourceLost("microphone", "deviceGone", 83'400) + " " +
                                 en.soundSourceLost("system", "noDevice", -1));
  EXPECT_NE(state->_notice->find("disconnected at 1:23"), std::string::npos) << *state->_notice;
  // The project file lists both sources.
  const json project = json::parse(testing::readFile(state->_sessions[0]->kettuPath));
  EXPECT_EQ(project["audioTracks"],
            json::parse(R"([{"kind": "microphone", "stream": 1, "device": "usb-mic", "state": "deviceGone"},
                            {"kind": "system", "stream": -1, "device": "", "state": "noDevice"}])"));
}

TEST_F(StudioHomePageStateTest, ARecordingWithoutSoundWritesNoSoundIntoItsProject) {
  makeState(DesktopLocale::en);
  startUp();
  startRecording();
  state->stopRecording();
  ASSERT_TRUE(runLoopUntil([&] { return !state->_isRecording && state->_sessions.size() == 1; }));
  const json project = json::parse(testing::readFile(state->_sessions[0]->kettuPath));
  EXPECT_FALSE(project.contains("audioTracks"));
  EXPECT_EQ(state->_notice, std::nullopt);
}

}  // namespace
}  // namespace veltrano::studio
