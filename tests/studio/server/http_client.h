// A small HTTP client for the studio server tests: one request per call over loopback,
// through libcurl, with the reply's status, headers (names in lower case) and body; and a
// raw connection for what a well-behaved client never does (send half a request, stay
// silent, hold a socket open).
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrano::studio::testing {

struct HttpRequest {
  std::string method = "GET";
  std::string path = "/";            // sent exactly as given, ".." and escapes included
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes one curl would send
  std::optional<std::string> body;
};

struct HttpReply {
  long status = 0;
  std::map<std::string, std::string> headers;
  std::string body;

  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

inline HttpReply sendHttp(int port, const HttpRequest& request) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  HttpReply reply;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + request.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_slist* headers = nullptr;
  std::vector<std::string> all = request.headers;
  if (request.body) all.push_back("Content-Type: video/mp4");
  for (const std::string& header : all) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char* data, size_t size, size_t count, void* target) -> size_t {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* target) {
        std::string line(data, size * count);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
            value.pop_back();
          }
          (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
        }
        return size * count;
      });
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) {
    throw std::runtime_error(std::string("HTTP request failed: ") + curl_easy_strerror(result));
  }
  return reply;
}

// One TCP connection to the server, driven byte by byte.
class RawConnection {
 public:
  explicit RawConnection(int port) : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (_fd < 0 || ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (_fd >= 0) ::close(_fd);
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
  }
  ~RawConnection() { ::close(_fd); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the server has closed the connection.
  bool send(const std::string& bytes) {
    return ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Whatever the server sends until it closes the connection, or until `timeout` passes
  // without a byte; `closed` tells which.
  std::string readAll(std::chrono::milliseconds timeout, bool* closed = nullptr) {
    std::string text;
    char buffer[65536];
    while (true) {
      pollfd entry{_fd, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
        if (closed != nullptr) *closed = false;
        return text;
      }
      const ssize_t count = ::recv(_fd, buffer, sizeof buffer, 0);
      if (count <= 0) {
        if (closed != nullptr) *closed = true;
        return text;
      }
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // One reply: its head and as many body bytes as its Content-Length gives; less when the
  // server closes the connection first or `timeout` passes without a byte.
  std::string readReply(std::chrono::milliseconds timeout) {
    std::string text;
    char buffer[65536];
    while (true) {
      const std::size_t headEnd = text.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::string head = text.substr(0, headEnd);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t length = head.find("\r\ncontent-length:");
        const std::size_t bodyBytes = length == std::string::npos
                                          ? 0
                                          : std::strtoull(head.c_str() + length + 17, nullptr, 10);
        if (text.size() >= headEnd + 4 + bodyBytes) return text;
      }
      pollfd entry{_fd, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return text;
      const ssize_t count = ::recv(_fd, buffer, sizeof buffer, 0);
      if (count <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // The bytes that arrive next: empty once the server has closed the connection, none when
  // `timeout` passes without a byte.
  std::optional<std::string> receive(std::chrono::milliseconds timeout) {
    pollfd entry{_fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t count = ::recv(_fd, buffer, sizeof buffer, 0);
    if (count <= 0) return std::string();
    return std::string(buffer, static_cast<std::size_t>(count));
  }

  // Whether the server has closed the connection without sending anything more, looking
  // for up to `timeout`.
  bool closedByServer(std::chrono::milliseconds timeout) {
    bool closed = false;
    readAll(timeout, &closed);
    return closed;
  }

 private:
  int _fd;
};

// The status of a raw reply's status line ("HTTP/1.1 400 Bad Request"), or 0.
inline long statusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return 0;
  return std::strtol(reply.c_str() + 9, nullptr, 10);
}

// The body of a raw reply: what follows the blank line after the head.
inline std::string bodyOf(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace veltrano::studio::testing
