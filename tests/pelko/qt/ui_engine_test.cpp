#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSize>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pelko/method_channel.h"
#include "pelko/qt/ui_engine.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;

// Widgets need an application object; the off-screen platform keeps the test off any
// display, so it runs as a unit test anywhere.
QApplication& App() {
  static int argc = 1;
  static char name[] = "pelko_ui_engine_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the loop until `done` holds or ten seconds pass; returns whether `done` held.
bool RunLoopUntil(const std::function<bool()>& done) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  poll.start(1);
  loop.exec();
  return done();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// A data folder of its own for each test, holding whatever the case puts at data/app.so.
class UiEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(temporary.isValid());
    dataFolder = fs::path(temporary.path().toStdString()) / "data";
    fs::create_directories(dataFolder);
  }

  // The built test module at `built`, copied to where the program keeps its module.
  void InstallModule(const char* built) { fs::copy_file(built, dataFolder / "app.so"); }

  QTemporaryDir temporary;
  fs::path dataFolder;
};

// ---- a module the engine cannot use ----

struct BrokenModuleCase {
  const char* name;
  // Puts the case's file (or nothing) at data/app.so.
  std::function<void(const fs::path& dataFolder)> prepare;
  // A phrase of the reason that tells this failure from the others.
  const char* reason;
};

void PrintTo(const BrokenModuleCase& c, std::ostream* os) {
  *os << c.name;
}

class UiEngineBrokenModuleTest : public UiEngineTest,
                                 public ::testing::WithParamInterface<BrokenModuleCase> {};

TEST_P(UiEngineBrokenModuleTest, RunGivesNoViewAndOneLineNamingTheModule) {
  GetParam().prepare(dataFolder);
  const fs::path modulePath = dataFolder / "app.so";

  UiEngine engine(UiProject::InDataFolder(dataFolder, {"--flag"}));
  std::string error;
  EXPECT_EQ(engine.Run(error), nullptr);
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  EXPECT_NE(error.find(modulePath.string()), std::string::npos) << error;
  EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << "not one line: " << error;

  // The controller the host uses reports the same and leaves nothing half made.
  std::string controllerError;
  EXPECT_EQ(
      ViewController::Create(1280, 720, UiProject::InDataFolder(dataFolder, {}), controllerError),
      nullptr);
  EXPECT_EQ(controllerError, error);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, UiEngineBrokenModuleTest,
    ::testing::Values(
        BrokenModuleCase{"Missing", [](const fs::path&) {}, "not found"},
        BrokenModuleCase{"FolderInItsPlace",
                         [](const fs::path& data) { fs::create_directory(data / "app.so"); },
                         "not found"},
        BrokenModuleCase{"EmptyFile", [](const fs::path& data) { WriteFile(data / "app.so", ""); },
                         "could not be loaded"},
        BrokenModuleCase{"NotALibrary",
                         [](const fs::path& data) {
                           WriteFile(data / "app.so", "#!/bin/sh\necho not a library\n");
                         },
                         "could not be loaded"},
        BrokenModuleCase{"WithoutTheEntryPoint",
                         [](const fs::path& data) {
                           fs::copy_file(VELTRANO_MODULE_WITHOUT_ENTRY, data / "app.so");
                         },
                         "no entry point PelkoUiModuleMain"},
        // Found at load time, not when the module first calls it: a lookup that fails
        // later ends the whole process.
        BrokenModuleCase{"CallsAFunctionNothingProvides",
                         [](const fs::path& data) {
                           fs::copy_file(VELTRANO_MODULE_WITH_MISSING_FUNCTION, data / "app.so");
                         },
                         "could not be loaded"},
        BrokenModuleCase{"EntryReturnsNoView",
                         [](const fs::path& data) {
                           fs::copy_file(VELTRANO_MODULE_WITHOUT_VIEW, data / "app.so");
                         },
                         "returned no view"}),
    [](const ::testing::TestParamInfo<BrokenModuleCase>& info) { return info.param.name; });

// ---- a module that works ----

// Arguments pass through as bytes: Chinese text, spaces, an empty argument, a repeat and
// characters outside the basic plane, each exactly once and in the order given.
const std::vector<std::string> kArguments = {
    "--lang=zh-CN", "录制 会话 1", "C:\\用户\\视频\\演示 (2).mp4", "", "🎬 片头", "录制 会话 1",
    "--",           "末尾"};


// Calls `method` on the module's test channel and runs the loop until the answer comes.
std::optional<MethodReply> Ask(BinaryMessenger& messenger, const std::string& method) {
  MethodChannel host(messenger, "test/module");
  std::optional<MethodReply> reply;
  host.InvokeMethod(method, EncodableValue(), [&](const MethodReply& r) { reply = r; });
  if (!RunLoopUntil([&] { return reply.has_value(); })) return std::nullopt;
  return reply;
}

EncodableValue AsList(const std::vector<std::string>& texts) {
  EncodableList list;
  for (const std::string& text : texts) list.emplace_back(text);
  return EncodableValue(list);
}

TEST_F(UiEngineTest, ArgumentsReachTheEntryUnchangedAndInOrderWithEverythingElseItNeeds) {
  InstallModule(VELTRANO_MODULE_RECORDING_ARGUMENTS);
  UiEngine engine(UiProject::InDataFolder(dataFolder, kArguments));
  std::string error;
  std::unique_ptr<QWidget> view(engine.Run(error));
  ASSERT_NE(view, nullptr) << error;
  EXPECT_TRUE(error.empty()) << error;
  // A toolkit-free module's view is the engine's area for it.
  EXPECT_EQ(view.get(), engine.Area());
  EXPECT_NE(engine.Module(), nullptr);

  // Answered by the module through the engine's messenger pair: the messenger it got is
  // the other end of the host's.
  const std::optional<MethodReply> arguments = Ask(engine.Messenger(), "arguments");
  ASSERT_TRUE(arguments.has_value());
  ASSERT_EQ(arguments->kind, MethodReply::Kind::kSuccess);
  EXPECT_EQ(arguments->value, AsList(kArguments));

  const std::optional<MethodReply> context = Ask(engine.Messenger(), "context");
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->value, EncodableValue(EncodableMap{
                                {"registrar", true}, {"uiRunner", true}, {"host", true}}));
  // The runner it got runs its tasks on the loop.
  const std::optional<MethodReply> later = Ask(engine.Messenger(), "later");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->value, EncodableValue("from the runner"));
}

TEST_F(UiEngineTest, AProgramFolderWithChineseTextAndSpacesStillFindsItsModule) {
  const fs::path installed = fs::path(temporary.path().toStdString()) / "录屏 工具 (测试)" / "data";
  fs::create_directories(installed);
  UiEngine missing(UiProject::InDataFolder(installed, {}));
  std::string error;
  EXPECT_EQ(missing.Run(error), nullptr);
  EXPECT_NE(error.find((installed / "app.so").string()), std::string::npos)
      << "the reason must name the path as it is: " << error;

  fs::copy_file(VELTRANO_MODULE_RECORDING_ARGUMENTS, installed / "app.so");
  UiEngine engine(UiProject::InDataFolder(installed, kArguments));
  error.clear();
  std::unique_ptr<QWidget> view(engine.Run(error));
  ASSERT_NE(view, nullptr) << error;
  const std::optional<MethodReply> arguments = Ask(engine.Messenger(), "arguments");
  ASSERT_TRUE(arguments.has_value());
  EXPECT_EQ(arguments->value, AsList(kArguments));
}

TEST_F(UiEngineTest, TheModuleIsDestroyedBeforeItsMessengerGoes) {
  InstallModule(VELTRANO_MODULE_RECORDING_ARGUMENTS);
  std::string error;
  std::unique_ptr<ViewController> controller =
      ViewController::Create(640, 480, UiProject::InDataFolder(dataFolder, {}), error);
  ASSERT_NE(controller, nullptr) << error;
  // The host end outlives the controller here, so the module's last call can arrive.
  MethodChannel host(controller->Messenger(), "test/module");
  int destroyed = 0;
  host.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "destroyed") ++destroyed;
    result->Success();
  });
  // The module's destructor sends its call; the messenger still takes it.
  controller->Engine().DestroyModule();
  ASSERT_TRUE(RunLoopUntil([&] { return destroyed > 0; }));
  EXPECT_EQ(destroyed, 1);
  EXPECT_NE(controller->View(), nullptr) << "the area outlives the module";
}

TEST_F(UiEngineTest, TheFirstFrameOfAHiddenViewWaitsForTheModulesReportOrItsPagesColour) {
  InstallModule(VELTRANO_MODULE_RECORDING_ARGUMENTS);
  std::string error;
  std::unique_ptr<ViewController> controller =
      ViewController::Create(1280, 720, UiProject::InDataFolder(dataFolder, kArguments), error);
  ASSERT_NE(controller, nullptr) << error;
  ASSERT_NE(controller->View(), nullptr);
  EXPECT_EQ(controller->View()->size(), QSize(1280, 720));
  EXPECT_FALSE(controller->View()->isVisible());

  int frames = 0;
  int reports = 0;
  controller->OnNextFrame([&] { ++frames; });
  controller->OnFirstFrameReported([&] { ++reports; });
  controller->ForceRedraw();
  // The area itself drew, but not the module's screen: no frame yet. (Everything queued
  // runs; the fallback's timer is seconds away.)
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(reports, 0);

  const std::optional<MethodReply> reported =
      Ask(controller->Messenger(), "reportFirstFrame");
  ASSERT_TRUE(reported.has_value());
  ASSERT_TRUE(RunLoopUntil([&] { return frames > 0 && reports > 0; }));
  // A second report is not a second first frame.
  ASSERT_TRUE(Ask(controller->Messenger(), "reportFirstFrame").has_value());
  int late = 0;
  controller->OnFirstFrameReported([&] { ++late; });
  ASSERT_TRUE(RunLoopUntil([&] { return late > 0; }));
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(late, 1);
}

TEST_F(UiEngineTest, TheAreaTakingThePagesColourIsTheFirstFrame) {
  InstallModule(VELTRANO_MODULE_RECORDING_ARGUMENTS);
  std::string error;
  std::unique_ptr<ViewController> controller =
      ViewController::Create(640, 480, UiProject::InDataFolder(dataFolder, {}), error);
  ASSERT_NE(controller, nullptr) << error;
  int frames = 0;
  int reports = 0;
  controller->OnNextFrame([&] { ++frames; });
  controller->OnFirstFrameReported([&] { ++reports; });
  controller->ForceRedraw();
  // What the web view does when the module gives it the page's colour.
  controller->Engine().Area()->SetBackground(QColor(0x09, 0x0C, 0x12));
  EXPECT_EQ(frames, 0) << "counted inside the call";
  ASSERT_TRUE(RunLoopUntil([&] { return frames > 0; }));
  EXPECT_EQ(reports, 0) << "the module reported nothing";
  EXPECT_EQ(controller->Engine().Area()->Background(), QColor(0x09, 0x0C, 0x12));
}

TEST_F(UiEngineTest, AModuleThatNeverReportsStillGetsItsFirstFrameAfterTheFallback) {
  InstallModule(VELTRANO_MODULE_RECORDING_ARGUMENTS);
  std::string error;
  std::unique_ptr<ViewController> controller =
      ViewController::Create(640, 480, UiProject::InDataFolder(dataFolder, {}), error);
  ASSERT_NE(controller, nullptr) << error;
  int frames = 0;
  controller->OnNextFrame([&] { ++frames; });
  controller->ForceRedraw();
  ASSERT_TRUE(RunLoopUntil([&] { return frames > 0; }));
  EXPECT_EQ(frames, 1);
  EXPECT_FALSE(controller->Engine().FirstFrameReported());
}

TEST_F(UiEngineTest, AViewDeletedWithTheHostsWindowLeavesTheControllerSafeToDestroy) {
  InstallModule(VELTRANO_MODULE_RECORDING_ARGUMENTS);
  std::string error;
  std::unique_ptr<ViewController> controller =
      ViewController::Create(640, 480, UiProject::InDataFolder(dataFolder, {}), error);
  ASSERT_NE(controller, nullptr) << error;
  auto window = std::make_unique<QWidget>();
  controller->View()->setParent(window.get());
  window.reset();
  EXPECT_EQ(controller->View(), nullptr);
  controller.reset();
}

}  // namespace
}  // namespace pelko
