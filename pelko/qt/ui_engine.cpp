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
}

UiEngine::~UiEngine() = default;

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
  QWidget* view = entry(&context_);
  if (view == nullptr) {
    error = "UI module returned no view: " + path.string();
    return nullptr;
  }
  return view;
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
  return controller;
}

ViewController::~ViewController() {
  frame_watcher_.reset();
  // The module's objects live under its view and use the messenger until they are gone.
  delete view_.data();
  engine_.reset();
}

NativeWindow ViewController::NativeView() {
  return static_cast<NativeWindow>(view_->winId());
}

void ViewController::OnNextFrame(std::function<void()> callback) {
  frame_watcher_->Add(std::move(callback));
}

void ViewController::ForceRedraw() {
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
