#include "studio/server/connection_guard.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <memory>

namespace veltrano::studio {

class ConnectionGuard::Connection {
 public:
  explicit Connection(Socket socketFd) : fd(socketFd) {}

  const Socket fd;
  bool isShutDown = false;
  bool isWaiting = false;
  Clock::time_point waitingSince;
  std::list<Connection*>::iterator position;  // in _waiting while isWaiting
};

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds headTimeout, std::size_t maxWaiting)
    : _headTimeout(headTimeout),
      _maxWaiting(std::max<std::size_t>(maxWaiting, 1)),
      _watcher([this](std::stop_token stop) { watch(std::move(stop)); }) {}

ConnectionGuard::~ConnectionGuard() {
  _watcher.request_stop();
  _watcher.join();
}

ConnectionGuard::Connection* ConnectionGuard::opened(Socket fd) {
  auto connection = std::make_unique<Connection>(fd);
  std::lock_guard lock(_mutex);
  startWaiting(*connection);
  return connection.release();
}

void ConnectionGuard::requestStarted(Connection* connection) {
  if (connection == nullptr) return;
  std::lock_guard lock(_mutex);
  if (connection->isWaiting) {
    _waiting.erase(connection->position);
    connection->isWaiting = false;
  }
}

void ConnectionGuard::requestEnded(Connection* connection) {
  if (connection == nullptr) return;
  std::lock_guard lock(_mutex);
  // A request refused before its head was whole leaves the connection waiting as it was,
  // with its first deadline.
  if (connection->isWaiting || connection->isShutDown) return;
  startWaiting(*connection);
}

void ConnectionGuard::closed(Connection* connection) {
  if (connection == nullptr) return;
  {
    std::lock_guard lock(_mutex);
    if (connection->isWaiting) _waiting.erase(connection->position);
  }
  delete connection;
}

std::size_t ConnectionGuard::waitingCount() const {
  std::lock_guard lock(_mutex);
  return _waiting.size();
}

// Called with the lock held. The newcomer joins at the back, so it is never the one that
// makes room.
void ConnectionGuard::startWaiting(Connection& connection) {
  connection.position = _waiting.insert(_waiting.end(), &connection);
  connection.isWaiting = true;
  connection.waitingSince = Clock::now();
  while (_waiting.size() > _maxWaiting) shutDown(*_waiting.front());
}

// Called with the lock held, so closed() cannot run meanwhile and the socket is still the
// connection's own.
void ConnectionGuard::shutDown(Connection& connection) {
  if (connection.isWaiting) {
    _waiting.erase(connection.position);
    connection.isWaiting = false;
  }
  if (!connection.isShutDown) {
#ifdef _WIN32
    ::shutdown(connection.fd, SD_BOTH);
#else
    ::shutdown(connection.fd, SHUT_RDWR);
#endif
    connection.isShutDown = true;
  }
}

void ConnectionGuard::watch(std::stop_token stop) {
  // Deadlines are kept to within a quarter of the timeout; nothing depends on more.
  const auto tick = std::clamp<std::chrono::milliseconds>(
      _headTimeout / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  std::unique_lock lock(_mutex);
  while (!stop.stop_requested()) {
    _wake.wait_for(lock, stop, tick, [] { return false; });
    const Clock::time_point now = Clock::now();
    while (!_waiting.empty() && now - _waiting.front()->waitingSince >= _headTimeout) {
      shutDown(*_waiting.front());
    }
  }
}

}  // namespace veltrano::studio
