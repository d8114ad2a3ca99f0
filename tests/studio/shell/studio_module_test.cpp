// The UI module as the engine drives it: the real capture client and workflow (its server
// on loopback) on a test loop, with the engine's side (the registrar, the web view
// provider and the first-frame report) played by fakes that record what the module asks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelko/encodable_value.h"
#include "pelko/in_process_messenger.h"
#include "pelko/method_channel.h"
#include "pelko/task_runner.h"
#include "pelko/web_view_plugin.h"
#include "studio/async/worker_pool.h"
#include "studio/shell/desktop_copy.h"
#include "studio/shell/desktop_links.h"
#include "studio/shell/studio_module.h"
#include "tests/studio/data/temporary_folder.h"
#include "tests/studio/shell/test_loop.h"
#include "tests/studio/loopback_socket.h"

namespace veltrano::studio {
namespace {

using pelko::EncodableValue;
using pelko::MethodCall;
using pelko::MethodResult;

pelko::QueuedTaskRunner& loop() {
  static pelko::QueuedTaskRunner runner;
  return runner;
}

// Whether something listens on 127.0.0.1:`port`.
bool acceptsConnections(int port) {
  const testing::Socket socket = testing::newTcpSocket();
  if (socket == testing::kNoSocket) return false;
  sockaddr_in address = testing::loopbackAddress(port);
  const bool connected =
      ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  testing::closeSocket(socket);
  return connected;
}

bool runLoopUntil(const std::function<bool()>& done) {
  return testing::runUntil(loop(), done, std::chrono::milliseconds(250));
}

// What the module asked of its view, in order.
struct ViewScript {
  std::vector<std::string> calls;
  std::optional<std::uint32_t> background;
  std::string loadedUrl;
  // The step that fails, and its reason ("Initialize", "SetBackgroundColor", "LoadUrl").
  std::string failingStep;
  std::string failure = "the runtime is not installed";
  pelko::WebView::NewWindowHandler newWindowHandler;
  std::optional<pelko::MissingRuntimeNotice> notice;
  bool destroyed = false;
  std::function<void()> onDestroy;
  // Called with each step's name as the module asks for it.
  std::function<void(const std::string&)> onStep;
};

// A view that answers each step later on the loop, as the engine's does.
class FakeWebView : public pelko::WebView {
 public:
  explicit FakeWebView(std::shared_ptr<ViewScript> script) : script_(std::move(script)) {}
  ~FakeWebView() override {
    *alive_ = false;
    script_->destroyed = true;
    if (script_->onDestroy) script_->onDestroy();
  }

  void Initialize(Done done) override { step("Initialize", std::move(done)); }
  void SetBackgroundColor(uint32_t argb, Done done) override {
    script_->background = argb;
    step("SetBackgroundColor", std::move(done));
  }
  void LoadUrl(const std::string& url, Done done) override {
    script_->loadedUrl = url;
    step("LoadUrl", std::move(done));
  }
  void Reload() override { script_->calls.push_back("Reload"); }
  void SetNewWindowHandler(NewWindowHandler handler) override {
    script_->calls.push_back("SetNewWindowHandler");
    script_->newWindowHandler = std::move(handler);
  }
  void ShowMissingRuntime(pelko::MissingRuntimeNotice notice) override {
    script_->calls.push_back("ShowMissingRuntime");
    script_->notice = std::move(notice);
  }

 private:
  void step(const std::string& name, Done done) {
    script_->calls.push_back(name);
    if (script_->onStep) script_->onStep(name);
    const std::string error = script_->failingStep == name ? script_->failure : "";
    loop().PostTask([alive = alive_, done = std::move(done), error] {
      if (*alive) done(error);
    });
  }

  std::shared_ptr<ViewScript> script_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FakeProvider : public pelko::WebViewProvider {
 public:
  explicit FakeProvider(std::shared_ptr<ViewScript> script) : script_(std::move(script)) {}
  std::unique_ptr<pelko::WebView> CreateWebView() override {
    ++made;
    return std::make_unique<FakeWebView>(script_);
  }
  int made = 0;

 private:
  std::shared_ptr<ViewScript> script_;
};

class FakeEngine : public pelko::PluginRegistrar, public pelko::UiHost {
 public:
  pelko::Plugin* PluginNamed(const std::string& name) override {
    return name == pelko::WebViewProvider::kName ? provider : nullptr;
  }
  void ReportFirstFrame() override { ++firstFrameReports; }
  pelko::Plugin* provider = nullptr;
  int firstFrameReports = 0;
};

// The host's end of the capture channel: records every call and answers each with success.
class RecordingHost {
 public:
  explicit RecordingHost(pelko::BinaryMessenger& messenger) : channel_(messenger, "quorvel/capture") {
    channel_.SetMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      received.push_back(call);
      if (call.method == "listTargets") {
        result->Success(EncodableValue(pelko::EncodableList{}));
      } else {
        result->Success(EncodableValue(true));
      }
    });
  }
  // The addresses the UI asked the host to open, in order.
  std::vector<std::string> openedUrls() const {
    std::vector<std::string> urls;
    for (const MethodCall& call : received) {
      if (call.method != "openExternalUrl") continue;
      const EncodableValue* url = call.arguments.Find("url");
      if (url != nullptr && url->Is<std::string>()) urls.push_back(url->As<std::string>());
    }
    return urls;
  }
  std::vector<MethodCall> received;

 private:
  pelko::MethodChannel channel_;
};

class StudioModuleTest : public ::testing::Test {
 protected:
  StudioModuleTest() : messengers(loop(), loop()), host(messengers.HostEnd()) {
    context.messenger = &messengers.UiEnd();
    context.registrar = &engine;
    context.uiRunner = &loop();
    context.host = &engine;
    engine.provider = &provider;
  }

  ~StudioModuleTest() override {
    module.reset();
    async::WorkerPool::shared().waitUntilIdle();
    loop().RunUntilIdle();
  }

  void makeModule() {
    StudioHomePageServices services;
    services.checkUpdate = [](pelko::TaskRunner&) -> async::Task<std::optional<DesktopUpdateInfo>> {
      co_return std::nullopt;
    };
    services.isPackagedExecutable = [] { return false; };
    services.rootDir = [root = folder.path()] { return root; };
    services.serverOptions.frontendDistCandidates = std::vector<std::filesystem::path>{};
    services.log = [this](const std::string& line) { logLines.push_back(line); };
    module = std::make_unique<StudioModule>(context, std::move(services));
    module->state()._locale = DesktopLocale::en;
  }

  std::string appUrl() { return module->state()._server->appUrl(); }

  testing::TemporaryFolder folder;
  pelko::InProcessMessengerPair messengers;
  RecordingHost host;
  std::shared_ptr<ViewScript> view = std::make_shared<ViewScript>();
  FakeProvider provider{view};
  FakeEngine engine;
  pelko::UiModuleContext context;
  std::vector<std::string> logLines;
  std::unique_ptr<StudioModule> module;
};

TEST_F(StudioModuleTest, TheViewStartsBesideTheServerAndLoadsTheAppOnThePagesBackground) {
  std::optional<bool> serverRanAtInitialize;
  view->onStep = [&](const std::string& step) {
    if (step == "Initialize") serverRanAtInitialize = module->state()._server != nullptr;
  };
  makeModule();
  // Plug-ins are registered after the entry: the view is asked for on the loop.
  EXPECT_EQ(provider.made, 0);
  ASSERT_TRUE(runLoopUntil([&] { return !view->loadedUrl.empty(); }));
  loop().RunUntilIdle();
  // The engine started without waiting for the server, and the app was loaded once it ran.
  ASSERT_TRUE(serverRanAtInitialize.has_value());
  EXPECT_FALSE(*serverRanAtInitialize);
  EXPECT_EQ(provider.made, 1);
  EXPECT_EQ(view->calls, (std::vector<std::string>{"SetNewWindowHandler", "Initialize",
                                                   "SetBackgroundColor", "LoadUrl"}));
  EXPECT_EQ(view->background, 0xFF090C12u);
  EXPECT_EQ(view->loadedUrl, appUrl());
  EXPECT_EQ(view->loadedUrl.rfind("http://127.0.0.1:", 0), 0u) << view->loadedUrl;
  EXPECT_NE(view->loadedUrl.find("/index.html#token="), std::string::npos) << view->loadedUrl;
  EXPECT_FALSE(view->notice);
  // Later changes of the state make no second view.
  module->state().setFps(30);
  loop().RunUntilIdle();
  EXPECT_EQ(provider.made, 1);
  // Loading is not drawing: the window's first frame is the page's to report.
  EXPECT_EQ(engine.firstFrameReports, 0);
  ASSERT_TRUE(module->state().applyIntent("pageReady", nlohmann::json::object()));
  EXPECT_EQ(engine.firstFrameReports, 1);
}

TEST_F(StudioModuleTest, ANewWindowRequestGoesToTheHostsBrowserAndNeverToAView) {
  makeModule();
  ASSERT_TRUE(runLoopUntil([&] { return !view->loadedUrl.empty(); }));
  ASSERT_TRUE(view->newWindowHandler);
  view->newWindowHandler("https://example.com/help?a=1&b=2");
  ASSERT_TRUE(runLoopUntil([&] { return !host.openedUrls().empty(); }));
  EXPECT_EQ(host.openedUrls(), std::vector<std::string>{"https://example.com/help?a=1&b=2"});
  EXPECT_EQ(provider.made, 1);
}

TEST_F(StudioModuleTest, AViewThatCannotStartShowsTheMissingRuntimeStateWithWaysOut) {
  const DesktopCopy& english = desktopCopyByLocale().at(DesktopLocale::en);
  for (const std::string step : {"Initialize", "SetBackgroundColor", "LoadUrl"}) {
    SCOPED_TRACE(step);
    module.reset();
    loop().RunUntilIdle();
    *view = ViewScript{};
    view->failingStep = step;
    host.received.clear();
    engine.firstFrameReports = 0;
    makeModule();
    ASSERT_TRUE(runLoopUntil([&] { return view->notice.has_value(); }));
    loop().RunUntilIdle();
    // Nothing is loaded after the failing step.
    if (step == "Initialize") {
      EXPECT_TRUE(view->loadedUrl.empty());
    }
    EXPECT_EQ(view->calls.back(), "ShowMissingRuntime");
    // Drawn on the page's own colour, never a white one.
    EXPECT_EQ(view->background, 0xFF090C12u);
    EXPECT_EQ(view->notice->title, english.webviewInitFailed);
    EXPECT_NE(view->notice->detail.find(view->failure), std::string::npos)
        << view->notice->detail;
    EXPECT_EQ(view->notice->primaryLabel, english.installWebview);
    EXPECT_EQ(view->notice->secondaryLabel, english.useSystemBrowser);
    // The native state is what the window shows: it may be shown now.
    EXPECT_EQ(engine.firstFrameReports, 1);
    bool logged = false;
    for (const std::string& line : logLines) {
      logged = logged || line.find(view->failure) != std::string::npos;
    }
    EXPECT_TRUE(logged) << "the reason is not in the log";

    // Install: the runtime's download page. Use the browser: the app itself, token and all,
    // even when chosen before the server has finished starting.
    view->notice->onPrimary();
    view->notice->onSecondary();
    ASSERT_TRUE(runLoopUntil([&] { return host.openedUrls().size() == 2; }));
    EXPECT_EQ(host.openedUrls(),
              (std::vector<std::string>{webViewRuntimeDownloadUrl(), appUrl()}));
  }
}

TEST_F(StudioModuleTest, WithoutAWebViewProviderTheModuleSaysSoAndKeepsWorking) {
  engine.provider = nullptr;
  makeModule();
  ASSERT_TRUE(runLoopUntil([&] { return module->state()._server != nullptr; }));
  loop().RunUntilIdle();
  EXPECT_EQ(module->webView(), nullptr);
  bool logged = false;
  for (const std::string& line : logLines) {
    logged = logged || line.find(pelko::WebViewProvider::kName) != std::string::npos;
  }
  EXPECT_TRUE(logged);
  // The workflow runs on: the page's intents still reach the host.
  ASSERT_TRUE(module->state().applyIntent("openLink", {{"link", "website"}}));
  ASSERT_TRUE(runLoopUntil([&] { return !host.openedUrls().empty(); }));
}

TEST_F(StudioModuleTest, DestroyingTheModuleTakesTheViewBeforeTheServerStops) {
  makeModule();
  ASSERT_TRUE(runLoopUntil([&] { return !view->loadedUrl.empty(); }));
  const int port = module->state()._server->port();
  ASSERT_NE(port, 0);
  std::optional<bool> serverAnsweredWhenViewWent;
  view->onDestroy = [&] { serverAnsweredWhenViewWent = acceptsConnections(port); };
  module.reset();
  ASSERT_TRUE(serverAnsweredWhenViewWent.has_value()) << "the view was never destroyed";
  EXPECT_TRUE(*serverAnsweredWhenViewWent) << "the server stopped before the view went";
  // And the state took the server with it.
  EXPECT_FALSE(acceptsConnections(port));
}

}  // namespace
}  // namespace veltrano::studio
