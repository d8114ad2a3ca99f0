#include "pelko/qt/webengine/qt_web_view_plugin.h"

#include <unistd.h>

#include <QColor>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace pelko {

namespace {

// New-window requests come to createWindow(); answering nullptr refuses them.
class PopupRefusingPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  bool refuse_popups = false;

 protected:
  QWebEnginePage* createWindow(WebWindowType type) override {
    if (refuse_popups) return nullptr;
    return QWebEnginePage::createWindow(type);
  }
};

class QtWebViewController : public WebViewController {
 public:
  explicit QtWebViewController(std::function<bool()> runtimePresent)
      : runtime_present_(std::move(runtimePresent)) {}

  ~QtWebViewController() override {
    alive_ = false;
    delete view_.data();
  }

  void Initialize(Done done) override {
    if (runtime_present_ && !runtime_present_()) {
      Later(std::move(done), "QtWebEngine runtime not found (QtWebEngineProcess is missing)");
      return;
    }
    if (view_ == nullptr) {
      view_ = new QWebEngineView();
      page_ = new PopupRefusingPage(view_);
      view_->setPage(page_);
    }
    Later(std::move(done), "");
  }

  void SetBackgroundColor(uint32_t argb, Done done) override {
    if (page_ == nullptr) return Later(std::move(done), "web view not initialised");
    page_->setBackgroundColor(QColor::fromRgba(argb));
    Later(std::move(done), "");
  }

  void RefusePopupWindows(Done done) override {
    if (page_ == nullptr) return Later(std::move(done), "web view not initialised");
    page_->refuse_popups = true;
    Later(std::move(done), "");
  }

  // Completes once the navigation has begun. What the address then gives (a page, a
  // server's error page, an address nobody answers) is shown by the view itself, as a
  // browser would; only an address that cannot be navigated to fails the step.
  void LoadUrl(const std::string& url, Done done) override {
    if (page_ == nullptr) return Later(std::move(done), "web view not initialised");
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid() || target.isRelative()) {
      return Later(std::move(done), "invalid address: " + url);
    }
    page_->load(target);
    Later(std::move(done), "");
  }

  void Reload() override {
    if (page_ != nullptr) page_->triggerAction(QWebEnginePage::Reload);
  }

  QWidget* Widget() override { return view_; }

 private:
  // Every step answers later on the loop, never inside the call.
  void Later(Done done, std::string error) {
    auto alive = alive_token_;
    QTimer::singleShot(0, [alive, done = std::move(done), error = std::move(error)] {
      if (*alive && done) done(error);
    });
  }

  std::function<bool()> runtime_present_;
  QPointer<QWebEngineView> view_;
  PopupRefusingPage* page_ = nullptr;
  std::shared_ptr<bool> alive_token_ = std::make_shared<bool>(true);
  bool& alive_ = *alive_token_;
};

}  // namespace

QtWebViewPlugin::QtWebViewPlugin(std::function<bool()> runtimePresent)
    : runtime_present_(std::move(runtimePresent)) {}

std::unique_ptr<WebViewController> QtWebViewPlugin::CreateController() {
  return std::make_unique<QtWebViewController>(runtime_present_);
}

bool PrepareWebEngineProcess() {
  // QtWebEngine shares OpenGL contexts with the widgets; it must be said before the
  // application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // A web view needs its top-level window composed through OpenGL. Added to a window made
  // for plain raster painting, it makes Qt destroy and re-create that window: it blinks
  // off and on and comes back as another X window. Composing every window that way from
  // the start keeps the window the user sees the same one. A value the user set wins.
  if (qEnvironmentVariableIsEmpty("QT_WIDGETS_RHI")) {
    qputenv("QT_WIDGETS_RHI", "1");
  }
  if (geteuid() == 0) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
  }
  return false;
}

}  // namespace pelko
