// A UI module that is still a Qt Widgets program: it exports only the Qt Widgets entry,
// which the engine falls back to. Its root widget's property "receivedArguments" holds
// each argument's bytes, in order.
// TODO(transition): delete with pelko/qt/ui_module.h.
#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QWidget>

#include "pelko/qt/ui_module.h"

PELKO_UI_MODULE_EXPORT QWidget* PelkoQtWidgetModuleMain(const pelko::UiModuleContext* context) {
  auto* view = new QWidget();
  QList<QByteArray> received;
  for (const std::string& argument : context->arguments) {
    received.append(QByteArray(argument.data(), static_cast<qsizetype>(argument.size())));
  }
  view->setProperty("receivedArguments", QVariant::fromValue(received));
  return view;
}
