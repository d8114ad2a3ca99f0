// Keeps connections that ask nothing of the studio server from holding it.
//
// A connection waits for a request head from the moment it opens, and again after each
// reply while it is kept alive. One that waits longer than the head timeout is closed,
// however slowly it trickles bytes, and when more connections wait at once than the guard
// allows, the one that has waited longest is closed to make room for the newcomer. A
// connection in the middle of a request (reading its body, sending its reply) is never
// touched here. So a local process, or a web page that found the port, can neither starve
// the editor by holding idle sockets nor by sending one byte a second.
//
// Closing means shutting the socket down; the server's own thread then sees the end of
// the stream and releases the connection as if the client had left. All operations may
// be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <thread>

namespace veltrano::studio {

class ConnectionGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // The guard's record of one connection, from opened() to closed().
  class Connection;
  // A socket as the system names it: a descriptor, or a Winsock SOCKET on Windows.
#ifdef _WIN32
  using Socket = std::uintptr_t;
#else
  using Socket = int;
#endif

  // `maxWaiting` is at least 1. Every connection must be closed() before the guard goes.
  ConnectionGuard(std::chrono::milliseconds headTimeout, std::size_t maxWaiting);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // A new connection on socket `fd`, waiting from now. The socket must stay open until
  // closed() is called for it.
  Connection* opened(Socket fd);
  // Its request head has arrived whole.
  void requestStarted(Connection* connection);
  // Its reply is done (or the request was dropped); it waits for the next head from now,
  // and makes room like a newcomer when too many wait.
  void requestEnded(Connection* connection);
  // The connection is gone; its socket is never touched again.
  void closed(Connection* connection);

  // How many connections wait for a head right now.
  std::size_t waitingCount() const;

 private:
  void startWaiting(Connection& connection);
  void shutDown(Connection& connection);
  void watch(std::stop_token stop);

  const std::chrono::milliseconds _headTimeout;
  const std::size_t _maxWaiting;

  mutable std::mutex _mutex;
  std::condition_variable_any _wake;
  // The waiting connections, longest waiting first: each joins at the back when it starts
  // waiting, and the clock is read under the lock, so the order is that of their times.
  std::list<Connection*> _waiting;
  std::jthread _watcher;  // last: it starts once everything above exists
};

}  // namespace veltrano::studio
