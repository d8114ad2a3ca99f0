// A small HTTP client for the studio server tests: one request per call over loopback,
// with the reply's status, headers (names in lower case) and body, through libcurl on Linux
// and over a plain connection on Windows, where no libcurl is built; and a raw connection
// for what a well-behaved client never does (send half a request, stay silent, hold a
// socket open).
#pragma once

#ifndef _WIN32
#include <curl/curl.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/studio/loopback_socket.h"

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

#ifndef _WIN32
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
#endif

// One TCP connection to the server, driven byte by byte.
class RawConnection {
 public:
  explicit RawConnection(int port) : _fd(newTcpSocket()) {
    sockaddr_in address = loopbackAddress(port);
    if (_fd == kNoSocket ||
        ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (_fd != kNoSocket) closeSocket(_fd);
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
  }
  ~RawConnection() { closeSocket(_fd); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the server has closed the connection.
  bool send(const std::string& bytes) {
    return sendSome(_fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
  }

  // Whatever the server sends until it closes the connection, or until `timeout` passes
  // without a byte; `closed` tells which.
  std::string readAll(std::chrono::milliseconds timeout, bool* closed = nullptr) {
    std::string text;
    char buffer[65536];
    while (true) {
      if (!waitReadable(_fd, static_cast<int>(timeout.count()))) {
        if (closed != nullptr) *closed = false;
        return text;
      }
      const long count = receiveSome(_fd, buffer, sizeof buffer);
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
      if (!waitReadable(_fd, static_cast<int>(timeout.count()))) return text;
      const long count = receiveSome(_fd, buffer, sizeof buffer);
      if (count <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // The bytes that arrive next: empty once the server has closed the connection, none when
  // `timeout` passes without a byte.
  std::optional<std::string> receive(std::chrono::milliseconds timeout) {
    if (!waitReadable(_fd, static_cast<int>(timeout.count()))) return std::nullopt;
    char buffer[65536];
    const long count = receiveSome(_fd, buffer, sizeof buffer);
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
  Socket _fd;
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

#ifdef _WIN32
// The request written out by hand, as libcurl would send it: a Host and an Accept header
// unless the test removes ("Name:") or replaces them, the body's length and type, and
// "Connection: close" so the reply ends with the connection.
inline HttpReply sendHttp(int port, const HttpRequest& request) {
  std::vector<std::string> headers = {"Host: 127.0.0.1:" + std::to_string(port), "Accept: */*"};
  const auto nameOf = [](const std::string& header) {
    std::string name = header.substr(0, header.find(':'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  };
  std::vector<std::string> given = request.headers;
  if (request.body) {
    given.push_back("Content-Type: video/mp4");
    given.push_back("Content-Length: " + std::to_string(request.body->size()));
  }
  // A given header replaces a default one of its name; given ones are all sent, twice when
  // given twice.
  for (const std::string& header : given) {
    std::erase_if(headers, [&](const std::string& kept) {
      return (kept.starts_with("Host:") || kept.starts_with("Accept:")) &&
             nameOf(kept) == nameOf(header);
    });
  }
  for (const std::string& header : given) {
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos && header.find_first_not_of(' ', colon + 1) != std::string::npos) {
      headers.push_back(header);
    }
  }
  headers.push_back("Connection: close");
  std::string text = request.method + " " + request.path + " HTTP/1.1\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  text += "\r\n";
  if (request.body) text += *request.body;

  RawConnection connection(port);
  if (!connection.send(text)) throw std::runtime_error("HTTP request failed: cannot send");
  bool closed = false;
  std::string raw = connection.readAll(std::chrono::seconds(30), &closed);
  if (!closed) throw std::runtime_error("HTTP request failed: no reply within 30 s");
  // Interim replies (100 Continue) come before the one that answers.
  while (raw.rfind("HTTP/1.1 1", 0) == 0 && raw.find("\r\n\r\n") != std::string::npos) {
    raw.erase(0, raw.find("\r\n\r\n") + 4);
  }
  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) throw std::runtime_error("HTTP request failed: no reply");
  HttpReply reply;
  reply.status = statusOf(raw);
  std::size_t lineStart = raw.find("\r\n") + 2;
  while (lineStart < headEnd) {
    const std::size_t lineEnd = raw.find("\r\n", lineStart);
    const std::string line = raw.substr(lineStart, lineEnd - lineStart);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers[nameOf(line)] = value;
    }
    lineStart = lineEnd + 2;
  }
  std::string body = raw.substr(headEnd + 4);
  if (request.method == "HEAD") body.clear();
  if (reply.header("transfer-encoding") == "chunked") {
    std::string whole;
    std::size_t at = 0;
    while (at < body.size()) {
      const std::size_t sizeEnd = body.find("\r\n", at);
      if (sizeEnd == std::string::npos) break;
      const std::size_t chunk = std::strtoull(body.c_str() + at, nullptr, 16);
      if (chunk == 0) break;
      whole += body.substr(sizeEnd + 2, chunk);
      at = sizeEnd + 2 + chunk + 2;
    }
    body = std::move(whole);
  }
  reply.body = std::move(body);
  return reply;
}
#endif

}  // namespace veltrano::studio::testing
