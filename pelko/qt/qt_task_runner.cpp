#include "pelko/qt/qt_task_runner.h"

#include <QMetaObject>
#include <utility>

namespace pelko {

QtTaskRunner::QtTaskRunner() = default;

QtTaskRunner::~QtTaskRunner() = default;

void QtTaskRunner::PostTask(Task task) {
  // A queued invocation is a posted event, so the task never runs inside this call, even
  // when posted from the loop's own thread.
  QMetaObject::invokeMethod(
      &context_, [task = std::move(task)]() { task(); }, Qt::QueuedConnection);
}

}  // namespace pelko
