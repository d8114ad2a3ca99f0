// Byte messages on named channels between the host and the UI module.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelko {

// Receives the answer to a sent message. An empty answer means nobody handled it.
using BinaryReply = std::function<void(std::vector<uint8_t> reply)>;

// Handles a message that arrived on a channel. `reply` answers it; only its first call
// counts, and a reply dropped without being called answers with the empty reply, so every
// sender that asked for an answer gets exactly one.
using BinaryMessageHandler = std::function<void(std::vector<uint8_t> message, BinaryReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends `message` to the other end's handler for `channel`. Delivery happens later on
  // the receiver's loop, never inside this call; `reply`, when given, later runs on this
  // end's loop with the answer.
  virtual void Send(const std::string& channel, std::vector<uint8_t> message,
                    BinaryReply reply = nullptr) = 0;

  // Runs `reply` later on this end's loop with `answer`, as an answer that arrived from the
  // other end would run: for an answer known without asking, such as the failure of a call
  // that could not be encoded. Never runs it inside this call.
  virtual void ReplyLater(BinaryReply reply, std::vector<uint8_t> answer) = 0;

  // Installs the handler for messages arriving on `channel`; nullptr removes it.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace pelko
