/*
 * Holds each key's latest JSON text under one mutex with a change counter shared by all keys, and
 * turns it into Server-Sent Events for each open Stream. publish stamps a changed key with the
 * next counter value and wakes readers through _changed; Stream::read compares those stamps with
 * the ones it has sent, composes events into its outbox and hands them out in caller-sized pieces.
 * Streams count themselves in and out for waitForStreamsToEnd, and close makes reads return
 * kEnded.
 */
#include "studio/server/app_state_feed.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

namespace veltrano::studio {

namespace {

// Keys go verbatim into an "event:" line, so only characters that cannot break that line are
// taken; an empty key is refused.
bool isEventName(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
  });
}

}  // namespace

AppStateFeed::AppStateFeed(std::chrono::milliseconds keepAlive) : _keepAlive(keepAlive) {}

void AppStateFeed::publish(std::string_view key, std::string_view jsonText) {
  if (!isEventName(key)) {
    throw std::invalid_argument("app state key \"" + std::string(key) + "\" is not an event name");
  }
  // An event's data ends at a line break, so the text must be one line; and the page parses
  // it, so it must be JSON.
  if (jsonText.find_first_of("\r\n") != std::string_view::npos) {
    throw std::invalid_argument("app state \"" + std::string(key) + "\" spans several lines");
  }
  if (!nlohmann::json::accept(jsonText.begin(), jsonText.end())) {
    throw std::invalid_argument("app state \"" + std::string(key) + "\" is not JSON");
  }
  {
    std::lock_guard lock(_mutex);
    auto entry = _entries.find(key);
    if (entry == _entries.end()) {
      entry = _entries.emplace(std::string(key), Entry{}).first;
    } else if (entry->second.text == jsonText) {
      return;
    }
    entry->second.text.assign(jsonText);
    // One counter for all keys, so versions order changes across keys; read sorts by them.
    entry->second.version = ++_lastVersion;
  }
  _changed.notify_all();
}

std::string AppStateFeed::latest(std::string_view key) const {
  std::lock_guard lock(_mutex);
  const auto entry = _entries.find(key);
  return entry == _entries.end() ? std::string() : entry->second.text;
}

std::unique_ptr<AppStateFeed::Stream> AppStateFeed::openStream() {
  return std::unique_ptr<Stream>(new Stream(*this));
}

bool AppStateFeed::waitForStreamsToEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(_mutex);
  return _streamEnded.wait_for(lock, timeout, [this] { return _streamCount == 0; });
}

void AppStateFeed::close() {
  {
    std::lock_guard lock(_mutex);
    _closed = true;
  }
  _changed.notify_all();
}

void AppStateFeed::reopen() {
  std::lock_guard lock(_mutex);
  _closed = false;
}

AppStateFeed::Stream::Stream(AppStateFeed& feed) : _feed(feed), _lastSent(Clock::now()) {
  std::lock_guard lock(_feed._mutex);
  ++_feed._streamCount;
}

AppStateFeed::Stream::~Stream() {
  {
    std::lock_guard lock(_feed._mutex);
    --_feed._streamCount;
  }
  _feed._streamEnded.notify_all();
}

std::size_t AppStateFeed::Stream::read(char* buffer, std::size_t capacity) {
  std::unique_lock lock(_feed._mutex);
  while (true) {
    // Checked before the outbox, so after close() any unread part of the outbox is not delivered.
    if (_feed._closed) return kEnded;
    if (_outboxOffset < _outbox.size()) {
      const std::size_t count = std::min(capacity, _outbox.size() - _outboxOffset);
      std::copy_n(_outbox.data() + _outboxOffset, count, buffer);
      _outboxOffset += count;
      return count;
    }
    _outbox.clear();
    _outboxOffset = 0;

    // Every key whose text this stream has not seen, oldest change first.
    std::vector<std::pair<std::uint64_t, const std::string*>> news;
    for (const auto& [key, entry] : _feed._entries) {
      const auto sent = _sentVersions.find(key);
      // On a stream's first read _sentVersions is empty, so every key is news: that is the
      // snapshot.
      if (sent == _sentVersions.end() || sent->second < entry.version) {
        news.emplace_back(entry.version, &key);
      }
    }
    // Versions are unique, so the sort orders by version alone and never compares the pointers,
    // which stay valid while the lock is held.
    std::sort(news.begin(), news.end());
    for (const auto& [version, key] : news) {
      const Entry& entry = _feed._entries.find(*key)->second;
      _outbox += "event: " + *key + "\ndata: " + entry.text + "\n\n";
      _sentVersions[*key] = version;
    }
    if (_outbox.empty() && Clock::now() - _lastSent >= _feed._keepAlive) {
      _outbox = ": keep-alive\n\n";
    }
    if (!_outbox.empty()) {
      _lastSent = Clock::now();
      continue;
    }
    // Wakes on publish or close, or at the keep-alive deadline: with a 20 s keepAlive and no news,
    // the loop wakes 20 s after the last send and composes the comment; spurious wakeups just
    // rescan.
    _feed._changed.wait_until(lock, _lastSent + _feed._keepAlive);
  }
}

}  // namespace veltrano::studio
