// The QtWebEngine plug-in behind the toolkit-free web view interface, driven by a
// toolkit-free stand-in module (test_modules/module_web_view.cpp) in a real window on an X
// display, with its page from a loopback server of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelko/method_channel.h"
#include "pelko/qt/ui_engine.h"
#include "pelko/qt/webengine/qt_web_view_plugin.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;

QApplication& App() {
  static int argc = 1;
  static char name[] = "pelko_web_view_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    PrepareWebEngineProcess();
    return new QApplication(argc, argv);
  }();
  return *app;
}

bool RunLoopUntil(const std::function<bool()>& done, int milliseconds = 60000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  poll.start(5);
  loop.exec();
  return done();
}

// An HTTP/1.0 server on 127.0.0.1 that answers "/" with `page` and every other path with
// an empty 204, and keeps each path it was asked for, in order.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string page) : page_(std::move(page)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 16);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> Paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  bool Heard(const std::string& path) const {
    for (const std::string& heard : Paths()) {
      if (heard == path) return true;
    }
    return false;
  }

 private:
  void Serve() {
    while (!stopping_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(connection, buffer, sizeof(buffer));
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      const size_t start = request.find(' ');
      const size_t end = request.find(' ', start + 1);
      const std::string path = start == std::string::npos || end == std::string::npos
                                   ? std::string()
                                   : request.substr(start + 1, end - start - 1);
      std::string response;
      if (path == "/") {
        response = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                   "Cache-Control: no-store\r\nContent-Length: " +
                   std::to_string(page_.size()) + "\r\n\r\n" + page_;
      } else {
        response = "HTTP/1.0 204 No Content\r\nCache-Control: no-store\r\n\r\n";
      }
      if (!path.empty()) {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
      }
      [[maybe_unused]] const ssize_t sent = ::write(connection, response.data(), response.size());
      ::close(connection);
    }
  }

  std::string page_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

// The page tells the server how it sees itself on load, then, once it has painted (two
// animation frames: the first runs before the paint), says so and asks for a new window.
constexpr const char* kPage = R"(<!doctype html>
<html><head><style>html,body{margin:0;height:100%;background:#3a1f5c;color:#fff}</style></head>
<body><h1>Veltrano page</h1><script>
fetch('/loaded?visibility=' + document.visibilityState);
requestAnimationFrame(() => requestAnimationFrame(() => {
  fetch('/drawn').then(() => {
    window.open('https://example.invalid/docs?from=page', '_blank');
  });
}));
</script></body></html>)";

constexpr uint32_t kBackground = 0xFF3A1F5C;

// The host's side: a top-level window holding the engine's view, the plug-in registered
// as the host does, and the module's test channel.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X display";
    ASSERT_TRUE(temporary_.isValid());
    const fs::path data = fs::path(temporary_.path().toStdString()) / "data";
    fs::create_directories(data);
    fs::copy_file(VELTRANO_MODULE_WEB_VIEW, data / "app.so");
    project_ = UiProject::InDataFolder(data, {});
  }

  // Makes the window and the engine; `runtimePresent` is what the plug-in is told.
  void Start(bool runtimePresent) {
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 600);
    std::string error;
    controller_ = ViewController::Create(800, 600, project_, error);
    ASSERT_NE(controller_, nullptr) << error;
    controller_->Engine().RegisterPlugin(
        WebViewProvider::kName,
        std::make_unique<QtWebViewProvider>(controller_->Engine().Area(),
                                            [runtimePresent] { return runtimePresent; }));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_->View());
    channel_ = std::make_unique<MethodChannel>(controller_->Messenger(), "test/web_view");
    channel_->SetMethodCallHandler([this](const MethodCall& call,
                                          std::unique_ptr<MethodResult> result) {
      calls_.push_back(call.method + " " + Text(call.arguments));
      result->Success();
    });
  }

  void TearDown() override {
    channel_.reset();
    controller_.reset();
    window_.reset();
  }

  static std::string Text(const EncodableValue& arguments) {
    for (const char* key : {"url", "which"}) {
      if (const EncodableValue* value = arguments.Find(key); value && value->Is<std::string>()) {
        return value->As<std::string>();
      }
    }
    return "";
  }

  // Asks the module to show `url`; returns its reply once it comes.
  std::optional<MethodReply> Show(const std::string& url) {
    std::optional<MethodReply> reply;
    channel_->InvokeMethod(
        "show", EncodableMap{{"url", url}, {"background", static_cast<int64_t>(kBackground)}},
        [&](const MethodReply& r) { reply = r; });
    if (!RunLoopUntil([&] { return reply.has_value(); })) return std::nullopt;
    return reply;
  }

  void Ask(const std::string& method) {
    bool answered = false;
    channel_->InvokeMethod(method, EncodableValue(), [&](const MethodReply&) { answered = true; });
    ASSERT_TRUE(RunLoopUntil([&] { return answered; }));
  }

  int CallsOf(const std::string& line) const {
    int count = 0;
    for (const std::string& call : calls_) count += call == line ? 1 : 0;
    return count;
  }

  QTemporaryDir temporary_;
  UiProject project_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<ViewController> controller_;
  std::unique_ptr<MethodChannel> channel_;
  std::vector<std::string> calls_;
};

TEST_F(WebViewTest, ThePageShowsInTheWindowItsPaintIsTheFirstFrameAndPopupsGoToTheModule) {
  LoopbackServer server(kPage);
  ASSERT_NO_FATAL_FAILURE(Start(true));

  // As the host does: the window shows at the view's first frame.
  int frames = 0;
  int reports = 0;
  controller_->OnNextFrame([&] {
    ++frames;
    window_->show();
  });
  controller_->OnFirstFrameReported([&] { ++reports; });
  controller_->ForceRedraw();
  const int topLevelsBefore = static_cast<int>(QApplication::topLevelWidgets().size());

  const std::optional<MethodReply> shown = Show(server.Url("/"));
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->kind, MethodReply::Kind::kSuccess) << shown->error.message;
  // The colour came before the load: the area and the page already have it.
  EXPECT_EQ(controller_->Engine().Area()->Background(), QColor::fromRgba(kBackground));
  auto* view = controller_->Engine().Area()->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->page()->backgroundColor(), QColor::fromRgba(kBackground));

  // The area in the page's colour was the first frame: the window shows without waiting
  // for the page, which could not draw in a hidden window.
  ASSERT_TRUE(RunLoopUntil([&] { return frames > 0; }));
  EXPECT_EQ(reports, 0);

  // The page draws once shown, and says so; the module reports it.
  ASSERT_TRUE(RunLoopUntil([&] { return server.Heard("/drawn"); })) << server.Paths().size();
  Ask("pageDrawn");
  ASSERT_TRUE(RunLoopUntil([&] { return reports > 0; }));
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(reports, 1);

  // window.open reached the module's handler with its address, and opened no view.
  const std::string popup = "newWindow https://example.invalid/docs?from=page";
  ASSERT_TRUE(RunLoopUntil([&] { return CallsOf(popup) > 0; }));
  EXPECT_EQ(CallsOf(popup), 1);
  EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), topLevelsBefore);
  EXPECT_EQ(controller_->Engine().Area()->findChildren<QWebEngineView*>().size(), 1);
}

TEST_F(WebViewTest, AHiddenWindowsPageSeesItselfHiddenSoItCannotDrawBeforeTheWindowShows) {
  LoopbackServer server(kPage);
  ASSERT_NO_FATAL_FAILURE(Start(true));
  const std::optional<MethodReply> shown = Show(server.Url("/"));
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->kind, MethodReply::Kind::kSuccess) << shown->error.message;
  // The page's script runs, but Chromium has it hidden: no animation frame, no paint.
  ASSERT_TRUE(RunLoopUntil([&] { return server.Heard("/loaded?visibility=hidden"); }));
  // Shown, it draws.
  window_->show();
  ASSERT_TRUE(RunLoopUntil([&] { return server.Heard("/drawn"); }));
}

TEST_F(WebViewTest, AMissingRuntimeFailsTheStartAndShowsTheNoticeWhoseButtonsCallBack) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  window_->show();
  const std::optional<MethodReply> shown = Show("http://127.0.0.1:9/");
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->kind, MethodReply::Kind::kError);
  EXPECT_EQ(shown->error.code, "INIT_FAILED");
  EXPECT_EQ(shown->error.message, QtWebViewProvider::kMissingRuntimeError);

  ModuleArea* area = controller_->Engine().Area();
  EXPECT_EQ(area->findChild<QWebEngineView*>(), nullptr) << "no web view without a runtime";
  auto* title = area->findChild<QLabel*>("pelkoMissingRuntimeTitle");
  auto* detail = area->findChild<QLabel*>("pelkoMissingRuntimeDetail");
  auto* symbol = area->findChild<QLabel*>("pelkoMissingRuntimeSymbol");
  auto* primary = area->findChild<QPushButton*>("pelkoMissingRuntimePrimary");
  auto* secondary = area->findChild<QPushButton*>("pelkoMissingRuntimeSecondary");
  ASSERT_TRUE(title && detail && symbol && primary && secondary);
  EXPECT_TRUE(title->isVisible());
  EXPECT_EQ(title->text(), "The web runtime is missing");
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(detail->text().toStdString(), QtWebViewProvider::kMissingRuntimeError);
  EXPECT_LT(detail->font().pointSizeF(), title->font().pointSizeF());
  EXPECT_FALSE(detail->font().bold());
  // Grey: hardly any colour of its own, and not the title's colour.
  const QColor grey = detail->palette().color(QPalette::WindowText);
  EXPECT_LT(grey.hsvSaturation(), 40);
  EXPECT_NE(grey, title->palette().color(QPalette::WindowText));
  EXPECT_FALSE(symbol->pixmap().isNull());
  EXPECT_EQ(primary->text(), "Download");
  EXPECT_EQ(secondary->text(), "Open in browser");

  secondary->click();
  primary->click();
  ASSERT_TRUE(RunLoopUntil([&] { return calls_.size() >= 2; }));
  EXPECT_EQ(calls_, (std::vector<std::string>{"button secondary", "button primary"}));

  // For the eye: saved where VELTRANO_SCREENSHOT_DIR points, when it does.
  const QByteArray folder = qgetenv("VELTRANO_SCREENSHOT_DIR");
  if (!folder.isEmpty()) {
    window_->grab().save(QString::fromLocal8Bit(folder) + "/missing_runtime.png");
  }
}

}  // namespace
}  // namespace pelko
