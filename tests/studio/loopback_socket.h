// The few socket calls the studio tests make to loopback servers and clients, the same on
// Linux and Windows (Winsock): a socket type, closing, waiting for bytes, sending.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <stdexcept>

namespace veltrano::studio::testing {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kShutWrite = SD_SEND;
inline constexpr int kShutBoth = SD_BOTH;
using SocketLength = int;

// Winsock needs starting once per process before its first call.
inline void startSockets() {
  static const bool started = [] {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    return true;
  }();
  (void)started;
}
inline void closeSocket(Socket socket) { ::closesocket(socket); }
// Whether `socket` has bytes (or its end) to read within `timeoutMs`.
inline bool waitReadable(Socket socket, int timeoutMs) {
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  return ::WSAPoll(&entry, 1, timeoutMs) > 0;
}
inline long sendSome(Socket socket, const char* data, std::size_t size) {
  return ::send(socket, data, static_cast<int>(size), 0);
}
inline long receiveSome(Socket socket, char* data, std::size_t size) {
  return ::recv(socket, data, static_cast<int>(size), 0);
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kShutWrite = SHUT_WR;
inline constexpr int kShutBoth = SHUT_RDWR;
using SocketLength = socklen_t;

inline void startSockets() {}
inline void closeSocket(Socket socket) { ::close(socket); }
inline bool waitReadable(Socket socket, int timeoutMs) {
  pollfd entry{socket, POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) > 0;
}
inline long sendSome(Socket socket, const char* data, std::size_t size) {
  return ::send(socket, data, size, MSG_NOSIGNAL);
}
inline long receiveSome(Socket socket, char* data, std::size_t size) {
  return ::recv(socket, data, size, 0);
}
#endif

// A TCP socket, none when the system gives none.
inline Socket newTcpSocket() {
  startSockets();
#ifdef _WIN32
  return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace veltrano::studio::testing
