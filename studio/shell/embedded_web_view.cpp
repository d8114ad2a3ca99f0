/*
 * Adapts the web view plug-in's callback API to awaitable tasks. Each step builds a StepSignal
 * through startStep, which hands the controller a Done callback that emits finished with the error
 * text. awaitStep then waits for that signal and throws EmbeddedWebViewError when the text is not
 * empty. PluginWebView creates its controller from the registered plug-in in initialize, and every
 * other awaited step throws before starting when that has not happened.
 */
#include "studio/shell/embedded_web_view.h"

#include <QCoroSignal>
#include <QObject>

#include "pelko/qt/web_view_plugin.h"

namespace veltrano::studio {

namespace {

// Turns one callback step into a signal that a coroutine can await.
class StepSignal : public QObject {
  Q_OBJECT
 public:
 signals:
  // Carries the step's error text; an empty text means the step succeeded.
  void finished(QString error);
};

// Every step is started by a plain function and only awaited in a coroutine: GCC 12
// destroys lambdas built inside a coroutine body twice.
std::shared_ptr<StepSignal> startStep(
    const std::function<void(pelko::WebViewController::Done)>& start) {
  auto signal = std::make_shared<StepSignal>();
  std::weak_ptr<StepSignal> weak = signal;
  // The callback holds only a weak pointer: once the awaiting side has dropped the signal, a late
  // answer emits nothing.
  start([weak](const std::string& error) {
    if (auto alive = weak.lock()) emit alive->finished(QString::fromStdString(error));
  });
  return signal;
}

QCoro::Task<> awaitStep(std::shared_ptr<StepSignal> signal) {
  const QString error = co_await qCoro(signal.get(), &StepSignal::finished);
  if (!error.isEmpty()) throw EmbeddedWebViewError(error.toStdString());
}

class PluginWebView : public EmbeddedWebView {
 public:
  explicit PluginWebView(pelko::PluginRegistrar* registrar) : registrar_(registrar) {}

  QCoro::Task<> initialize() override {
    std::shared_ptr<StepSignal> step = beginInitialize();
    co_await awaitStep(std::move(step));
  }

  QCoro::Task<> setBackgroundColor(std::uint32_t argb) override {
    std::shared_ptr<StepSignal> step = beginBackground(argb);
    co_await awaitStep(std::move(step));
  }

  QCoro::Task<> refusePopupWindows() override {
    std::shared_ptr<StepSignal> step = beginRefusePopups();
    co_await awaitStep(std::move(step));
  }

  QCoro::Task<> load(std::string url) override {
    std::shared_ptr<StepSignal> step = beginLoad(url);
    co_await awaitStep(std::move(step));
  }

  void loadLater(std::string url) override {
    // Fire and forget: the load's outcome is dropped, and before initialize these calls do
    // nothing.
    if (controller_) controller_->LoadUrl(url, [](const std::string&) {});
  }

  void reload() override {
    if (controller_) controller_->Reload();
  }

  QWidget* widget() override { return controller_ ? controller_->Widget() : nullptr; }

 private:
  std::shared_ptr<StepSignal> begin(const std::function<void(pelko::WebViewController::Done)>& run) {
    // Thrown inside the calling coroutine, so the task fails with this text just as a failed step
    // would.
    if (!controller_) throw EmbeddedWebViewError("the web view is not initialised");
    return startStep(run);
  }

  std::shared_ptr<StepSignal> beginInitialize() {
    // A null registrar is handled like a registry without the plug-in.
    pelko::Plugin* plugin =
        registrar_ == nullptr ? nullptr : registrar_->PluginNamed(pelko::WebViewPlugin::kName);
    if (plugin == nullptr) {
      throw EmbeddedWebViewError("the embedded web view is not available in this program");
    }
    // The registry's name is the contract for the plug-in's type.
    controller_ = static_cast<pelko::WebViewPlugin*>(plugin)->CreateController();
    // controller_ is set before begin is called, so begin's check passes.
    return begin([this](pelko::WebViewController::Done done) {
      controller_->Initialize(std::move(done));
    });
  }

  std::shared_ptr<StepSignal> beginBackground(std::uint32_t argb) {
    return begin([this, argb](pelko::WebViewController::Done done) {
      controller_->SetBackgroundColor(argb, std::move(done));
    });
  }

  std::shared_ptr<StepSignal> beginRefusePopups() {
    return begin([this](pelko::WebViewController::Done done) {
      controller_->RefusePopupWindows(std::move(done));
    });
  }

  std::shared_ptr<StepSignal> beginLoad(const std::string& url) {
    return begin([this, url](pelko::WebViewController::Done done) {
      controller_->LoadUrl(url, std::move(done));
    });
  }

  pelko::PluginRegistrar* registrar_;
  std::unique_ptr<pelko::WebViewController> controller_;
};

}  // namespace

// Creating never fails; a missing registrar or plug-in only shows when initialize runs.
std::unique_ptr<EmbeddedWebView> makeEmbeddedWebView(pelko::PluginRegistrar* registrar) {
  return std::make_unique<PluginWebView>(registrar);
}

}  // namespace veltrano::studio

#include "embedded_web_view.moc"
