#include "pelko/qt/webengine/qt_web_view_plugin.h"

#include <unistd.h>

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace pelko {

namespace {

// Every step answers later on the loop, never inside the call; not at all once `alive` is
// false (the view went).
void AnswerLater(const std::shared_ptr<bool>& alive, WebView::Done done, std::string error) {
  QTimer::singleShot(0, [alive, done = std::move(done), error = std::move(error)] {
    if (*alive && done) done(error);
  });
}

// A page that never opens a window of its own: Qt asks newWindowRequested first, and a
// request nobody takes into a page comes to createWindow, which refuses it.
class NoNewWindowPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The missing-runtime state, drawn with widgets: warning symbol, bold title, the error
// small and grey, the two buttons. Children carry object names a test can find them by.
QWidget* MakeMissingRuntimeNotice(const MissingRuntimeNotice& notice, const QColor& background,
                                  const std::shared_ptr<bool>& alive) {
  auto* page = new QWidget();
  page->setObjectName("pelkoMissingRuntime");
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, background);
  // Light text on a dark page, dark on a light one.
  const bool dark = background.lightnessF() < 0.5;
  palette.setColor(QPalette::WindowText, dark ? QColor(0xE5, 0xE7, 0xEB) : QColor(0x11, 0x18, 0x27));
  page->setPalette(palette);

  auto* column = new QVBoxLayout(page);
  column->addStretch(1);

  auto* symbol = new QLabel(page);
  symbol->setObjectName("pelkoMissingRuntimeSymbol");
  const QIcon warning = page->style()->standardIcon(QStyle::SP_MessageBoxWarning);
  symbol->setPixmap(warning.pixmap(48, 48));
  symbol->setAlignment(Qt::AlignHCenter);
  column->addWidget(symbol);

  auto* title = new QLabel(FromUtf8(notice.title), page);
  title->setObjectName("pelkoMissingRuntimeTitle");
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignHCenter);
  title->setWordWrap(true);
  column->addWidget(title);

  auto* detail = new QLabel(FromUtf8(notice.detail), page);
  detail->setObjectName("pelkoMissingRuntimeDetail");
  QFont detailFont = detail->font();
  detailFont.setPointSizeF(detailFont.pointSizeF() * 0.85);
  detail->setFont(detailFont);
  QPalette detailPalette = detail->palette();
  detailPalette.setColor(QPalette::WindowText, QColor(0x8A, 0x8F, 0x98));
  detail->setPalette(detailPalette);
  detail->setAlignment(Qt::AlignHCenter);
  detail->setWordWrap(true);
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(detail);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  const auto addButton = [&](const char* name, const std::string& label,
                             const std::function<void()>& action) {
    auto* button = new QPushButton(FromUtf8(label), page);
    button->setObjectName(name);
    QObject::connect(button, &QPushButton::clicked, page, [alive, action] {
      if (*alive && action) action();
    });
    buttons->addWidget(button);
    return button;
  };
  addButton("pelkoMissingRuntimePrimary", notice.primaryLabel, notice.onPrimary)->setDefault(true);
  addButton("pelkoMissingRuntimeSecondary", notice.secondaryLabel, notice.onSecondary);
  buttons->addStretch(1);
  column->addSpacing(12);
  column->addLayout(buttons);
  column->addStretch(1);
  return page;
}

class QtWebView : public WebView {
 public:
  QtWebView(QPointer<ModuleArea> area, std::function<bool()> runtimePresent)
      : area_(std::move(area)), runtime_present_(std::move(runtimePresent)) {}

  ~QtWebView() override {
    *alive_ = false;
    delete notice_.data();
    delete view_.data();
  }

  void Initialize(Done done) override {
    if (runtime_present_ && !runtime_present_()) {
      return AnswerLater(alive_, std::move(done), QtWebViewProvider::kMissingRuntimeError);
    }
    if (area_ == nullptr) return AnswerLater(alive_, std::move(done), "the module has no area");
    if (view_ == nullptr) {
      view_ = new QWebEngineView();
      page_ = new NoNewWindowPage(view_);
      // The page's first colour is the area's, so nothing white shows before a load.
      page_->setBackgroundColor(background_.isValid() ? background_ : area_->Background());
      QObject::connect(page_, &QWebEnginePage::newWindowRequested, view_,
                       [this](QWebEngineNewWindowRequest& request) {
                         // Not opened in any page: it goes to the module.
                         if (new_window_handler_) {
                           new_window_handler_(request.requestedUrl().toString().toStdString());
                         }
                       });
      view_->setPage(page_);
      area_->Push(view_);
    }
    AnswerLater(alive_, std::move(done), "");
  }

  void SetBackgroundColor(uint32_t argb, Done done) override {
    background_ = QColor::fromRgba(argb);
    if (page_ != nullptr) page_->setBackgroundColor(background_);
    if (area_ != nullptr) area_->SetBackground(background_);
    AnswerLater(alive_, std::move(done), "");
  }

  void LoadUrl(const std::string& url, Done done) override {
    if (page_ == nullptr) return AnswerLater(alive_, std::move(done), "web view not initialised");
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid() || target.isRelative()) {
      return AnswerLater(alive_, std::move(done), "invalid address: " + url);
    }
    page_->load(target);
    AnswerLater(alive_, std::move(done), "");
  }

  void Reload() override {
    if (page_ != nullptr) page_->triggerAction(QWebEnginePage::Reload);
  }

  void SetNewWindowHandler(NewWindowHandler handler) override {
    new_window_handler_ = std::move(handler);
  }

  void ShowMissingRuntime(MissingRuntimeNotice notice) override {
    // The buttons' actions are copied into their connections.
    if (area_ == nullptr) return;
    delete notice_.data();
    const QColor background = background_.isValid() ? background_ : area_->Background();
    notice_ = MakeMissingRuntimeNotice(notice, background, alive_);
    if (view_ != nullptr) view_->hide();
    area_->Push(notice_);
  }

 private:
  QPointer<ModuleArea> area_;
  std::function<bool()> runtime_present_;
  QPointer<QWebEngineView> view_;
  NoNewWindowPage* page_ = nullptr;
  QPointer<QWidget> notice_;
  QColor background_;
  NewWindowHandler new_window_handler_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

QtWebViewProvider::QtWebViewProvider(ModuleArea* area, std::function<bool()> runtimePresent)
    : area_(area), runtime_present_(std::move(runtimePresent)) {}

std::unique_ptr<WebView> QtWebViewProvider::CreateWebView() {
  return std::make_unique<QtWebView>(area_, runtime_present_);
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
