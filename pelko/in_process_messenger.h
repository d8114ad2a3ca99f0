// The two ends of the channel layer when host and UI module share one process: every
// message is handed to the receiving end's task runner and every reply to the sending
// end's, so neither side ever sees a call or an answer arrive inside its own send.
#pragma once

#include <memory>

#include "pelko/binary_messenger.h"
#include "pelko/task_runner.h"

namespace pelko {

class InProcessMessengerPair {
 public:
  // Both runners must outlive the pair. Work still queued when the pair is destroyed
  // does nothing when it runs.
  InProcessMessengerPair(TaskRunner& hostRunner, TaskRunner& uiRunner);
  ~InProcessMessengerPair();

  InProcessMessengerPair(const InProcessMessengerPair&) = delete;
  InProcessMessengerPair& operator=(const InProcessMessengerPair&) = delete;

  BinaryMessenger& HostEnd();
  BinaryMessenger& UiEnd();

  struct Link;

 private:
  std::shared_ptr<Link> link_;
};

}  // namespace pelko
