// A UI module that keeps what its entry received, for the engine's tests to read back:
//   - the view's property "receivedArguments" holds each argument's bytes, in order;
//   - "hadRegistrar" says whether a registrar came with the call;
//   - on its messenger, the channel "test/module" answers "arguments" with the arguments
//     as a list of texts, so a call from the host end proves the messenger is the UI end
//     of the engine's pair.
#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QWidget>

#include <memory>

#include "pelko/method_channel.h"
#include "pelko/qt/ui_module.h"

namespace {

class RecordingView : public QWidget {
 public:
  RecordingView(pelko::BinaryMessenger& messenger, std::vector<std::string> arguments)
      : channel_(messenger, "test/module"), arguments_(std::move(arguments)) {
    channel_.SetMethodCallHandler(
        [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
          if (call.method != "arguments") {
            result->NotImplemented();
            return;
          }
          pelko::EncodableList list;
          for (const std::string& argument : arguments_) list.emplace_back(argument);
          result->Success(pelko::EncodableValue(std::move(list)));
        });
  }

 private:
  pelko::MethodChannel channel_;
  std::vector<std::string> arguments_;
};

}  // namespace

PELKO_UI_MODULE_EXPORT QWidget* PelkoUiModuleMain(const pelko::UiModuleContext* context) {
  if (context == nullptr || context->messenger == nullptr) return nullptr;
  auto* view = new RecordingView(*context->messenger, context->arguments);
  QList<QByteArray> received;
  for (const std::string& argument : context->arguments) {
    received.append(QByteArray(argument.data(), static_cast<qsizetype>(argument.size())));
  }
  view->setProperty("receivedArguments", QVariant::fromValue(received));
  view->setProperty("hadRegistrar", context->registrar != nullptr);
  return view;
}
