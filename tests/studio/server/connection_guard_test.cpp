// The connection guard against real sockets: each connection is one end of a socket pair,
// and the test plays the client on the other end, which reads the end of the stream once
// the guard has shut its connection down.
#include "studio/server/connection_guard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace veltrano::studio {
namespace {

using namespace std::chrono_literals;

// Far beyond any deadline the tests use, so that a slow machine cannot make a check of
// something that must happen fail; checks of something that must not happen wait a fixed
// multiple of the deadline.
constexpr auto kGenerous = 10s;
constexpr auto kNoDeadline = std::chrono::hours(1);

class SocketPair {
 public:
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    server = fds[0];
    client = fds[1];
  }
  ~SocketPair() {
    ::close(server);
    ::close(client);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  // Whether the client reads the end of the stream within `timeout`. The server end never
  // writes, so anything readable is the end.
  bool clientSeesEnd(std::chrono::milliseconds timeout) const {
    pollfd entry{client, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char byte;
    return ::recv(client, &byte, 1, MSG_DONTWAIT) == 0;
  }

  bool clientSends(char byte) const { return ::send(client, &byte, 1, MSG_NOSIGNAL) == 1; }

  int server = -1;
  int client = -1;
};

TEST(ConnectionGuardTest, AHeadNotWholeInTimeIsClosedHoweverTheClientTrickles) {
  ConnectionGuard guard(200ms, 16);
  SocketPair pair;
  ConnectionGuard::Connection* connection = guard.opened(pair.server);
  // A byte every 20 ms, far more often than the deadline, which must still come.
  bool closed = false;
  for (const auto giveUp = std::chrono::steady_clock::now() + kGenerous;
       !closed && std::chrono::steady_clock::now() < giveUp;) {
    ASSERT_TRUE(pair.clientSends('a'));
    closed = pair.clientSeesEnd(20ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(guard.waitingCount(), 0u);
  guard.closed(connection);
}

TEST(ConnectionGuardTest, WhenTooManyWaitTheOneWaitingLongestIsClosed) {
  ConnectionGuard guard(kNoDeadline, 2);
  std::vector<SocketPair> pairs(6);
  std::vector<ConnectionGuard::Connection*> connections;
  const auto open = [&](int i) { connections.push_back(guard.opened(pairs[i].server)); };
  const auto closedOnes = [&] {
    std::vector<int> closed;
    for (int i = 0; i < static_cast<int>(connections.size()); ++i) {
      if (pairs[i].clientSeesEnd(0ms)) closed.push_back(i);
    }
    return closed;
  };

  open(0);
  open(1);
  EXPECT_EQ(closedOnes(), std::vector<int>{});
  open(2);  // makes room by closing 0
  EXPECT_EQ(closedOnes(), std::vector<int>{0});

  guard.requestStarted(connections[1]);  // 1 no longer waits and counts no more
  open(3);
  EXPECT_EQ(closedOnes(), std::vector<int>{0});
  open(4);  // waiting: 2, 3, 4; the longest waiting is 2, not 1 in its request
  EXPECT_EQ(closedOnes(), (std::vector<int>{0, 2}));

  // After its reply, 1 waits again from now: it is the newest, and 3 goes.
  guard.requestEnded(connections[1]);
  EXPECT_EQ(closedOnes(), (std::vector<int>{0, 2, 3}));
  open(5);
  EXPECT_EQ(closedOnes(), (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(guard.waitingCount(), 2u);

  for (ConnectionGuard::Connection* connection : connections) guard.closed(connection);
}

TEST(ConnectionGuardTest, AConnectionInARequestIsNeverClosed) {
  ConnectionGuard guard(100ms, 1);
  SocketPair busy;
  ConnectionGuard::Connection* inRequest = guard.opened(busy.server);
  guard.requestStarted(inRequest);
  // Neither its deadline passing many times over nor newcomers beyond the limit touch it.
  SocketPair first, second;
  ConnectionGuard::Connection* firstConnection = guard.opened(first.server);
  ConnectionGuard::Connection* secondConnection = guard.opened(second.server);
  EXPECT_TRUE(first.clientSeesEnd(0ms));
  EXPECT_FALSE(busy.clientSeesEnd(1s));
  EXPECT_TRUE(second.clientSeesEnd(kGenerous));  // its own deadline

  // Once its reply is out it waits like any other, deadline included.
  guard.requestEnded(inRequest);
  EXPECT_TRUE(busy.clientSeesEnd(kGenerous));
  for (auto* connection : {inRequest, firstConnection, secondConnection}) {
    guard.closed(connection);
  }
}

TEST(ConnectionGuardTest, ASocketIsNeverTouchedAfterItsConnectionClosed) {
  // The server closes a socket after telling the guard; the number may then belong to a new
  // file at once, which neither a deadline nor a crowd may shut down.
  ConnectionGuard guard(100ms, 1);
  SocketPair reused;
  guard.closed(guard.opened(reused.server));
  SocketPair later;
  ConnectionGuard::Connection* laterConnection = guard.opened(later.server);
  EXPECT_TRUE(later.clientSeesEnd(kGenerous));
  EXPECT_FALSE(reused.clientSeesEnd(500ms));
  guard.closed(laterConnection);
}

TEST(ConnectionGuardTest, ConnectionsComeAndGoFromManyThreadsAtOnce) {
  // The server's event threads and the guard's own watcher share every record.
  ConnectionGuard guard(1ms, 4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&guard] {
      for (int i = 0; i < 200; ++i) {
        SocketPair pair;
        ConnectionGuard::Connection* connection = guard.opened(pair.server);
        guard.requestStarted(connection);
        guard.requestEnded(connection);
        if (i % 3 == 0) std::this_thread::sleep_for(1ms);
        guard.closed(connection);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(guard.waitingCount(), 0u);
}

}  // namespace
}  // namespace veltrano::studio
