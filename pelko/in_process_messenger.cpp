/*
 * Two BinaryMessenger ends share one Link that the pair owns through a shared_ptr. Send posts a
 * task to the receiving end's runner; when it runs, it looks up the handler and gives it a reply
 * backed by a shared ReplyState, which posts the answer to the sender's runner. Queued tasks hold
 * only a weak_ptr to the Link, so once the pair is destroyed they return without touching it. Each
 * end's handler map has its own mutex, so installing a handler and looking one up from different
 * threads do not race.
 */
#include "pelko/in_process_messenger.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace pelko {
namespace {

enum class Side { kHost, kUi };

Side Other(Side side) {
  return side == Side::kHost ? Side::kUi : Side::kHost;
}

}  // namespace

class InProcessEnd : public BinaryMessenger {
 public:
  InProcessEnd(InProcessMessengerPair::Link& link, Side side, TaskRunner& runner)
      : link_(link), side_(side), runner_(runner) {}

  void Send(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply) override;
  void ReplyLater(BinaryReply reply, std::vector<uint8_t> answer) override;
  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    std::lock_guard lock(mutex_);
    if (handler) {
      handlers_[channel] = std::move(handler);
    } else {
      handlers_.erase(channel);
    }
  }

  // Returns a copy, so the handler runs after the lock is released and may install or remove
  // handlers itself without deadlocking.
  BinaryMessageHandler HandlerFor(const std::string& channel) const {
    std::lock_guard lock(mutex_);
    const auto found = handlers_.find(channel);
    return found == handlers_.end() ? BinaryMessageHandler() : found->second;
  }

  TaskRunner& Runner() { return runner_; }

 private:
  InProcessMessengerPair::Link& link_;
  Side side_;
  TaskRunner& runner_;
  mutable std::mutex mutex_;
  std::map<std::string, BinaryMessageHandler> handlers_;
};

// Built by make_shared in the pair, so weak_from_this gives tasks a weak_ptr that expires with the
// pair.
struct InProcessMessengerPair::Link : std::enable_shared_from_this<Link> {
  Link(TaskRunner& hostRunner, TaskRunner& uiRunner)
      : host(*this, Side::kHost, hostRunner), ui(*this, Side::kUi, uiRunner) {}

  InProcessEnd& EndFor(Side side) { return side == Side::kHost ? host : ui; }

  InProcessEnd host;
  InProcessEnd ui;
};

namespace {

// One pending answer. Whoever answers first wins; if the handler lets go of the reply
// without answering, the sender still hears back (with the empty reply) instead of
// waiting forever.
class ReplyState {
 public:
  ReplyState(std::weak_ptr<InProcessMessengerPair::Link> link, TaskRunner& senderRunner,
             BinaryReply reply)
      : link_(std::move(link)), sender_runner_(senderRunner), reply_(std::move(reply)) {}
  // A handler that drops its reply without calling it still answers the sender, with the empty
  // reply.
  ~ReplyState() { Answer({}); }

  void Answer(std::vector<uint8_t> bytes) {
    // The exchange lets only the first answer through, even if two threads race; later calls,
    // including the destructor's, do nothing.
    if (answered_.exchange(true)) return;
    if (!reply_) return;
    sender_runner_.PostTask(
        [link = link_, reply = std::move(reply_), bytes = std::move(bytes)]() mutable {
          // An expired link means the pair is gone, so the sender's reply is dropped unrun.
          if (link.expired()) return;
          reply(std::move(bytes));
        });
  }

 private:
  std::weak_ptr<InProcessMessengerPair::Link> link_;
  TaskRunner& sender_runner_;
  BinaryReply reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void InProcessEnd::Send(const std::string& channel, std::vector<uint8_t> message,
                        BinaryReply reply) {
  std::weak_ptr<InProcessMessengerPair::Link> weak = link_.weak_from_this();
  const Side receiverSide = Other(side_);
  TaskRunner& senderRunner = runner_;
  link_.EndFor(receiverSide)
      .Runner()
      .PostTask([weak, receiverSide, channel, message = std::move(message),
                 reply = std::move(reply), &senderRunner]() mutable {
        auto link = weak.lock();
        if (!link) return;
        // The lookup happens at delivery, not at Send, so a handler installed in between still
        // gets the message.
        BinaryMessageHandler handler = link->EndFor(receiverSide).HandlerFor(channel);
        auto state = std::make_shared<ReplyState>(weak, senderRunner, std::move(reply));
        // The answer function may be copied; the state's destructor, and with it any default
        // answer, runs when the last copy is gone.
        BinaryReply answer = [state](std::vector<uint8_t> bytes) {
          state->Answer(std::move(bytes));
        };
        if (!handler) {
          answer({});
          return;
        }
        handler(std::move(message), std::move(answer));
      });
}

void InProcessEnd::ReplyLater(BinaryReply reply, std::vector<uint8_t> answer) {
  if (!reply) return;
  std::weak_ptr<InProcessMessengerPair::Link> weak = link_.weak_from_this();
  runner_.PostTask([weak, reply = std::move(reply), answer = std::move(answer)]() mutable {
    if (weak.expired()) return;
    reply(std::move(answer));
  });
}

InProcessMessengerPair::InProcessMessengerPair(TaskRunner& hostRunner, TaskRunner& uiRunner)
    : link_(std::make_shared<Link>(hostRunner, uiRunner)) {}

InProcessMessengerPair::~InProcessMessengerPair() = default;

BinaryMessenger& InProcessMessengerPair::HostEnd() {
  return link_->host;
}
BinaryMessenger& InProcessMessengerPair::UiEnd() {
  return link_->ui;
}

}  // namespace pelko
