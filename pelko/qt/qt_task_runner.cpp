#include "pelko/qt/qt_task_runner.h"

#include <QMetaObject>
#include <QTimer>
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

void QtTaskRunner::PostDelayedTask(Task task, std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) {
    PostTask(std::move(task));
    return;
  }
  // The timer is made on the runner's thread, whichever thread posts: a timer belongs to
  // the thread that starts it. Owned by the context, it dies unfired with the runner.
  QObject* context = &context_;
  QMetaObject::invokeMethod(
      context,
      [context, delay, task = std::move(task)]() {
        QTimer::singleShot(delay, context, [task]() { task(); });
      },
      Qt::QueuedConnection);
}

}  // namespace pelko
