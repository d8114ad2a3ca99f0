#include "pelko/qt/ui_engine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLibrary>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace pelko {

namespace {

QString PathText(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

UiProject UiProject::BesideExecutable(std::vector<std::string> arguments) {
  const std::filesystem::path exeDir =
      QCoreApplication::applicationDirPath().toStdString();
  return InDataFolder(exeDir / "data", std::move(arguments));
}

UiEngine::UiEngine(UiProject project)
    : project_(std::move(project)), messengers_(host_runner_, ui_runner_) {
  context_.messenger = &messengers_.UiEnd();
  context_.registrar = this;
  context_.arguments = project_.arguments;
  context_.uiRunner = &ui_runner_;
  context_.host = this;
}

UiEngine::~UiEngine() { module_.reset(); }

void UiEngine::ReportFirstFrame() {
  if (first_frame_reported_) return;
  first_frame_reported_ = true;
  if (first_frame_listener_) first_frame_listener_();
}

QWidget* UiEngine::Run(std::string& error) {
  const std::filesystem::path& path = project_.modulePath;
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    error = "UI module not found: " + path.string();
    return nullptr;
  }
  QLibrary library(PathText(path));
  // Every symbol is bound now: a module built against a function this program lacks is
  // refused here with the name, instead of ending the process when it first calls it.
  library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library.load()) {
    error = "UI module could not be loaded: " + library.errorString().toStdString();
    return nullptr;
  }
  auto entry = reinterpret_cast<UiModuleEntry>(library.resolve(kUiModuleEntryName));
  if (entry == nullptr) {
    error = "UI module has no entry point " + std::string(kUiModuleEntryName) + ": " +
            path.string();
    return nullptr;
  }
  // The area exists before the entry runs, so the module's first look-up of the web view
  // already finds where its views go.
  auto area = std::make_unique<ModuleArea>();
  area_ = area.get();
  module_.reset(entry(&context_));
  if (module_ == nullptr) {
    error = "UI module returned no view: " + path.string();
    return nullptr;
  }
  return area.release();
}

void UiEngine::RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin) {
  plugins_[name] = std::move(plugin);
}

Plugin* UiEngine::PluginNamed(const std::string& name) {
  const auto found = plugins_.find(name);
  return found == plugins_.end() ? nullptr : found->second.get();
}

// Watches the view's paint events and runs the waiting callbacks once the paint is done.
class ViewController::FrameWatcher : public QObject {
 public:
  explicit FrameWatcher(QWidget* view) : view_(view) { view->installEventFilter(this); }

  void Add(std::function<void()> callback) { waiting_.push_back(std::move(callback)); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::Paint && !waiting_.empty() &&
        !scheduled_) {
      // The filter sees the event before the widget paints; run the callbacks after.
      scheduled_ = true;
      QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        std::vector<std::function<void()>> callbacks;
        callbacks.swap(waiting_);
        for (auto& callback : callbacks) callback();
      });
    }
    return false;
  }

 private:
  QPointer<QWidget> view_;
  std::vector<std::function<void()>> waiting_;
  bool scheduled_ = false;
};

std::unique_ptr<ViewController> ViewController::Create(int width, int height, UiProject project,
                                                       std::string& error) {
  std::unique_ptr<ViewController> controller(new ViewController());
  controller->engine_ = std::make_unique<UiEngine>(std::move(project));
  controller->view_ = controller->engine_->Run(error);
  if (controller->view_ == nullptr) return nullptr;
  controller->view_->resize(width, height);
  controller->frame_watcher_ = std::make_unique<FrameWatcher>(controller->view_);
  if (ModuleArea* area = controller->engine_->Area()) {
    ViewController* self = controller.get();
    area->SetBackgroundListener([self] { self->FirstFrameReady(); });
    controller->engine_->SetFirstFrameListener([self] {
      self->FirstFrameReady();
      std::vector<std::function<void()>> callbacks;
      callbacks.swap(self->reported_waiters_);
      for (auto& callback : callbacks) callback();
    });
  }
  return controller;
}

ViewController::~ViewController() {
  *alive_ = false;
  frame_watcher_.reset();
  if (ModuleArea* area = engine_->Area()) area->SetBackgroundListener(nullptr);
  engine_->SetFirstFrameListener(nullptr);
  // The module goes first: its web views live in its area.
  engine_->DestroyModule();
  delete view_.data();
  engine_.reset();
}

void ViewController::FirstFrameReady() {
  if (first_frame_ready_) return;
  first_frame_ready_ = true;
  // Later on the loop: the colour was set or the report made inside the module's own call.
  // Nothing is rendered off screen for it: the area's first paint on screen is its
  // background colour, and a web view inside renders nothing while hidden anyway.
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, [this, alive] {
    if (alive.expired()) return;
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(first_frame_waiters_);
    for (auto& callback : callbacks) callback();
  });
}

void ViewController::OnFirstFrameReported(std::function<void()> callback) {
  if (engine_->FirstFrameReported()) {
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, [alive, callback = std::move(callback)] {
      if (!alive.expired()) callback();
    });
    return;
  }
  reported_waiters_.push_back(std::move(callback));
}

NativeWindow ViewController::NativeView() {
  return static_cast<NativeWindow>(view_->winId());
}

void ViewController::OnNextFrame(std::function<void()> callback) {
  if (engine_->Area() != nullptr && !first_frame_ready_) {
    first_frame_waiters_.push_back(std::move(callback));
    return;
  }
  frame_watcher_->Add(std::move(callback));
}

void ViewController::ForceRedraw() {
  if (view_ == nullptr) return;
  if (engine_->Area() != nullptr && !first_frame_ready_) {
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(kFirstFrameFallbackMs, [this, alive] {
      if (!alive.expired()) FirstFrameReady();
    });
    return;
  }
  if (view_->isVisible()) {
    view_->repaint();
    return;
  }
  QPixmap frame(view_->size());
  view_->render(&frame);
}

void ViewController::ReloadSystemFonts() {
  const QFont systemFont = QGuiApplication::font();
  QApplication::setFont(systemFont);
  view_->setFont(systemFont);
  view_->update();
}

double ViewController::MonitorDpi(const QScreen* screen) {
  if (screen == nullptr) return 96.0;
  return screen->logicalDotsPerInch() * screen->devicePixelRatio();
}

}  // namespace pelko
