// The workflow's state as the studio's page sees it: the latest JSON text of each key
// ("app", "recorder", "sessions", ...), and the streams of Server-Sent Events that carry it
// to the open pages.
//
// The workflow publishes on its own thread; every stream is read on the server thread of
// its connection, which waits here for news. A stream first gets every key (a snapshot),
// then each key again whenever its text changes, in the order the changes were made; a
// page that falls behind gets only the latest text of each key, never a backlog. When
// nothing changes for a while, a comment keeps proxies and the page's watchdog content.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace veltrano::studio {

class AppStateFeed {
 public:
  using Clock = std::chrono::steady_clock;

  // One page's view of the feed: what it has been sent so far.
  class Stream {
   public:
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // What read() gives once the stream has ended.
    static constexpr std::size_t kEnded = static_cast<std::size_t>(-1);

    // Copies up to `capacity` bytes of the stream into `buffer`, waiting until there is
    // something to send: news, or a keep-alive comment once `keepAlive` has passed without
    // one. Gives kEnded once the feed is closed.
    std::size_t read(char* buffer, std::size_t capacity);

   private:
    friend class AppStateFeed;
    explicit Stream(AppStateFeed& feed);
    AppStateFeed& _feed;
    std::map<std::string, std::uint64_t, std::less<>> _sentVersions;
    std::string _outbox;  // composed and not yet read
    std::size_t _outboxOffset = 0;
    Clock::time_point _lastSent;
  };

  explicit AppStateFeed(std::chrono::milliseconds keepAlive);
  AppStateFeed(const AppStateFeed&) = delete;
  AppStateFeed& operator=(const AppStateFeed&) = delete;

  // Stores `jsonText` as the value of `key` and wakes every stream, unless the key already
  // holds exactly this text. Raises std::invalid_argument for a key that is not a plain
  // event name (letters, digits, "_", "-", ".") or a text that is not one line of JSON.
  void publish(std::string_view key, std::string_view jsonText);

  // The latest text of a key, or empty when it was never published.
  std::string latest(std::string_view key) const;

  // A new stream, starting with the snapshot. The feed must outlive it.
  std::unique_ptr<Stream> openStream();

  // Ends every stream at its next read, and every stream opened from now until reopen():
  // the server closes the feed before it stops, so that no connection thread is left
  // waiting for news.
  void close();
  void reopen();

  // Waits until every stream is gone (its connection has sent the stream's end), or until
  // `timeout` has passed; whether they all went.
  bool waitForStreamsToEnd(std::chrono::milliseconds timeout);

 private:
  struct Entry {
    std::string text;
    std::uint64_t version = 0;
  };

  const std::chrono::milliseconds _keepAlive;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::condition_variable _streamEnded;
  std::size_t _streamCount = 0;
  std::map<std::string, Entry, std::less<>> _entries;
  std::uint64_t _lastVersion = 0;
  bool _closed = false;
};

}  // namespace veltrano::studio
