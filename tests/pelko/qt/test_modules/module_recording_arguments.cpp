// A toolkit-free UI module that answers, on the channel "test/module", what its entry
// received, so a call from the host end also proves the messenger is the UI end of the
// engine's pair:
//   "arguments"        the arguments as a list of texts, in order;
//   "context"          {"registrar", "uiRunner", "host"}: whether each was given;
//   "later"            answered from a task posted on the UI task runner;
//   "reportFirstFrame" reports the first frame to the engine.
// When destroyed it calls "destroyed" on the host end: the messenger must still carry it.
#include <memory>
#include <string>
#include <vector>

#include "pelko/method_channel.h"
#include "pelko/ui_module_context.h"

namespace {

class RecordingModule : public pelko::UiModule {
 public:
  explicit RecordingModule(const pelko::UiModuleContext& context)
      : context_(context), channel_(*context.messenger, "test/module") {
    channel_.SetMethodCallHandler(
        [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
          Handle(call, std::move(result));
        });
  }

  ~RecordingModule() override { channel_.InvokeMethod("destroyed"); }

 private:
  void Handle(const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
    if (call.method == "arguments") {
      pelko::EncodableList list;
      for (const std::string& argument : context_.arguments) list.emplace_back(argument);
      result->Success(pelko::EncodableValue(std::move(list)));
    } else if (call.method == "context") {
      result->Success(pelko::EncodableMap{{"registrar", context_.registrar != nullptr},
                                          {"uiRunner", context_.uiRunner != nullptr},
                                          {"host", context_.host != nullptr}});
    } else if (call.method == "later") {
      std::shared_ptr<pelko::MethodResult> held(result.release());
      context_.uiRunner->PostTask([held] { held->Success("from the runner"); });
    } else if (call.method == "reportFirstFrame") {
      context_.host->ReportFirstFrame();
      result->Success(true);
    } else {
      result->NotImplemented();
    }
  }

  pelko::UiModuleContext context_;
  pelko::MethodChannel channel_;
};

}  // namespace

PELKO_UI_MODULE_EXPORT pelko::UiModule* PelkoUiModuleMain(const pelko::UiModuleContext* context) {
  if (context == nullptr || context->messenger == nullptr) return nullptr;
  return new RecordingModule(*context);
}
