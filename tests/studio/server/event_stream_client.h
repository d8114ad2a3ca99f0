// A page's EventSource done by hand over a raw loopback connection, for tests that read
// the studio server's stream of the app's state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/studio/server/http_client.h"

namespace veltrano::studio::testing {

struct StreamItem {
  std::string event;
  std::string data;
  std::optional<std::string> comment;

  bool operator==(const StreamItem&) const = default;
};

inline StreamItem event(std::string name, std::string data) {
  return {std::move(name), std::move(data), std::nullopt};
}

inline std::ostream& operator<<(std::ostream& out, const StreamItem& item) {
  if (item.comment) return out << "comment:" << *item.comment;
  return out << item.event << " " << item.data;
}

// What a page's EventSource does, by hand: the request, the head of the reply, then the
// chunked body cut into events.
class EventStreamClient {
 public:
  EventStreamClient(int port, const std::string& target,
                    const std::vector<std::string>& headers = {})
      : _connection(port) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port) + "\r\nAccept: text/event-stream\r\n";
    for (const std::string& header : headers) request += header + "\r\n";
    _connection.send(request + "\r\n");
  }

  // Status line and headers, as sent.
  const std::string& head() {
    while (!_headDone && receiveMore()) {
    }
    return _head;
  }

  // The next event or comment; none once the stream has ended.
  std::optional<StreamItem> next() {
    while (true) {
      if (std::optional<StreamItem> item = take()) return item;
      if (_lastChunk || _closed) return std::nullopt;
      receiveMore();
    }
  }

  // The next event, past any keep-alive comments.
  std::optional<StreamItem> nextEvent() {
    while (std::optional<StreamItem> item = next()) {
      if (!item->comment) return item;
    }
    return std::nullopt;
  }

  // Every byte of the body so far, chunking removed.
  const std::string& body() const { return _wholeBody; }
  // Whether the body ended with its last chunk (rather than a dropped connection).
  bool endedCleanly() const { return _lastChunk; }

 private:
  bool receiveMore() {
    const std::optional<std::string> bytes = _connection.receive(std::chrono::seconds(20));
    if (!bytes) throw std::runtime_error("the event stream stayed silent");
    if (bytes->empty()) {
      _closed = true;
      return false;
    }
    _raw += *bytes;
    parse();
    return true;
  }

  void parse() {
    if (!_headDone) {
      const std::size_t end = _raw.find("\r\n\r\n");
      if (end == std::string::npos) return;
      _head = _raw.substr(0, end);
      _raw.erase(0, end + 4);
      _headDone = true;
    }
    while (!_lastChunk) {
      const std::size_t lineEnd = _raw.find("\r\n");
      if (lineEnd == std::string::npos) return;
      const std::size_t size = std::stoul(_raw.substr(0, lineEnd), nullptr, 16);
      if (_raw.size() < lineEnd + 2 + size + 2) return;
      _body += _raw.substr(lineEnd + 2, size);
      _wholeBody += _raw.substr(lineEnd + 2, size);
      _raw.erase(0, lineEnd + 2 + size + 2);
      _lastChunk = size == 0;
    }
  }

  std::optional<StreamItem> take() {
    const std::size_t end = _body.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    const std::string block = _body.substr(0, end);
    _body.erase(0, end + 2);
    StreamItem item;
    std::size_t start = 0;
    while (start <= block.size()) {
      const std::size_t lineEnd = std::min(block.find('\n', start), block.size());
      const std::string line = block.substr(start, lineEnd - start);
      if (line.starts_with(":")) {
        item.comment = line.substr(1);
      } else if (line.starts_with("event: ")) {
        item.event = line.substr(7);
      } else if (line.starts_with("data: ")) {
        item.data += line.substr(6);
      } else {
        ADD_FAILURE() << "unexpected line in the event stream: " << line;
      }
      start = lineEnd + 1;
    }
    return item;
  }

  RawConnection _connection;
  std::string _raw;
  bool _headDone = false;
  std::string _head;
  std::string _body;  // not yet cut into events
  std::string _wholeBody;
  bool _lastChunk = false;
  bool _closed = false;
};


}  // namespace veltrano::studio::testing
