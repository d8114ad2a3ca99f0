// The studio server under load, for run_studio_server_bench.sh.
//
//   studio_server_bench serve <video file>
//     Serves the file as the recording of the session "bench", prints "port: N" and keeps
//     serving until its standard input closes; the script points a load generator at it.
//   studio_server_bench export <bytes> <session folder>
//     Posts an export of that many bytes to a server in this process from a client with a
//     small fixed buffer, and prints how much the process's peak resident memory grew and
//     how fast the export arrived.
//   studio_server_bench connections <count> <session folder>
//     Holds <count> connections that never send a request, then <count> that send their
//     request head one byte per second, and times fresh GETs of the project file while
//     each crowd is held; prints the median, 95th percentile and slowest GET, how many
//     failed and how many of the crowd the server closed meanwhile.
//   studio_server_bench events <streams> <changes>
//     Opens <streams> state streams of the app, publishes <changes> changes one after the
//     other, each once every stream has the one before, and prints how long a change takes
//     to reach the last stream (median, 95th percentile, slowest); then how long stop()
//     takes with all the streams open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "studio/server/local_studio_server.h"

namespace {

using veltrano::studio::KettuSessionSummary;
using veltrano::studio::LocalStudioServer;
using veltrano::studio::LocalStudioServerOptions;
namespace fs = std::filesystem;

std::shared_ptr<const KettuSessionSummary> benchSession(const fs::path& folder,
                                                        const fs::path& video) {
  auto summary = std::make_shared<KettuSessionSummary>();
  summary->sessionDir = folder;
  summary->videoPath = video;
  summary->kettuPath = folder / "project.kettu";
  return summary;
}

LocalStudioServerOptions noFrontend() {
  LocalStudioServerOptions options;
  options.frontendDistCandidates = std::vector<fs::path>{};
  return options;
}

int serve(const fs::path& video) {
  LocalStudioServer server(nullptr, noFrontend());
  server.registerSession(benchSession(video.parent_path() / "bench", video));
  server.start();
  std::cout << "port: " << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

// Kilobytes of a "VmRSS:" or "VmHWM:" line of /proc/self/status.
long statusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  throw std::runtime_error("no " + key + " in /proc/self/status");
}

void sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

int postExport(std::int64_t bytes, const fs::path& folder) {
  fs::create_directories(folder);
  LocalStudioServer server(nullptr, noFrontend());
  server.registerSession(benchSession(folder, folder / "recording.mp4"));
  server.start();

  std::vector<char> chunk(64 * 1024, 'v');
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect");
  }

  // Peak memory counts from here: the server is up and the client holds its buffer.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long baselineKiB = statusKiB("VmRSS:");
  const auto started = std::chrono::steady_clock::now();

  const std::string head = "POST /api/sessions/" + folder.filename().string() +
                           "/export HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                           "\r\nX-Export-Filename: bench.mp4\r\nContent-Type: video/mp4\r\n"
                           "Content-Length: " +
                           std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
  sendAll(fd, head.data(), head.size());
  for (std::int64_t left = bytes; left > 0;) {
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(left, chunk.size()));
    sendAll(fd, chunk.data(), size);
    left -= static_cast<std::int64_t>(size);
  }
  std::string reply;
  for (ssize_t count; (count = ::recv(fd, chunk.data(), chunk.size(), 0)) > 0;) {
    reply.append(chunk.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long peakKiB = statusKiB("VmHWM:");
  server.stop();

  if (reply.rfind("HTTP/1.1 200", 0) != 0 ||
      fs::file_size(folder / "bench.mp4") != static_cast<std::uintmax_t>(bytes)) {
    std::cerr << "export failed: " << reply.substr(0, reply.find("\r\n")) << "\n";
    return 1;
  }
  fs::remove(folder / "bench.mp4");
  std::printf("studio_server.export_rss_growth: %.1f MiB\n", (peakKiB - baselineKiB) / 1024.0);
  std::printf("studio_server.export_throughput: %.0f MiB/s\n",
              static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds);
  return 0;
}

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Milliseconds for one GET of the project file over a new connection, or none when it is
// refused, cut off or not answered with 200 within five seconds.
std::optional<double> timedGet(int port, const std::string& path) {
  const auto started = std::chrono::steady_clock::now();
  const int fd = connectLoopback(port);
  if (fd < 0) return std::nullopt;
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::string reply;
  bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
  const auto deadline = started + std::chrono::seconds(5);
  char buffer[4096];
  while (sent) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  if (reply.rfind("HTTP/1.1 200", 0) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
      .count();
}

// How many of `fds` the server has closed (readable with nothing left to read).
int closedByServer(const std::vector<int>& fds) {
  int closed = 0;
  for (const int fd : fds) {
    pollfd entry{fd, POLLIN, 0};
    char byte;
    if (::poll(&entry, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) ++closed;
  }
  return closed;
}

// Holds `count` connections, idle or trickling their head, and times GETs meanwhile.
// Slow clients send one byte of an endless head every second, each on its own clock: a
// tenth of them at every tenth of a second. Timing starts once the server has had a
// second to take the whole crowd in, and ends well before its head deadline.
void measureUnderCrowd(int port, int count, bool slow, const std::string& path) {
  const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(4096, 'a');
  std::vector<int> crowd;
  for (int i = 0; i < count; ++i) {
    const int fd = connectLoopback(port);
    if (fd < 0) continue;
    crowd.push_back(fd);
    if (slow) ::send(fd, head.data(), 16, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  constexpr auto kStep = std::chrono::milliseconds(100);
  constexpr int kSettleSteps = 10;
  constexpr int kGets = 40;
  std::vector<double> times;
  int failed = 0;
  std::size_t sentBytes = 16;
  auto next = std::chrono::steady_clock::now();
  for (int step = 0; step < kSettleSteps + kGets; ++step) {
    if (slow) {
      // This tenth's byte, then the next byte once every tenth has had its turn.
      for (std::size_t i = static_cast<std::size_t>(step % 10); i < crowd.size(); i += 10) {
        ::send(crowd[i], head.data() + sentBytes % head.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      if (step % 10 == 9) ++sentBytes;
    }
    if (step >= kSettleSteps) {
      if (const std::optional<double> ms = timedGet(port, path)) {
        times.push_back(*ms);
      } else {
        ++failed;
      }
    }
    next += kStep;
    std::this_thread::sleep_until(next);
  }
  const int closed = closedByServer(crowd);
  for (const int fd : crowd) ::close(fd);

  const std::string name =
      std::string("studio_server.get_under_") + (slow ? "slow_" : "idle_") + std::to_string(count);
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    std::printf("%s: %.1f ms\n", name.c_str(), times[times.size() / 2]);
    std::printf("%s_p95: %.1f ms\n", name.c_str(), times[times.size() * 95 / 100]);
    std::printf("%s_max: %.1f ms\n", name.c_str(), times.back());
  }
  std::printf("%s_failed: %d of %d\n", name.c_str(), failed, kGets);
  std::printf("%s_crowd_closed_by_server: %d of %zu\n", name.c_str(), closed, crowd.size());
  std::fflush(stdout);
}

int holdConnections(int count, const fs::path& folder) {
  // Both ends of every connection live in this process.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  fs::create_directories(folder);
  std::ofstream(folder / "project.kettu") << R"({"version":1})";
  LocalStudioServer server(nullptr, noFrontend());
  server.registerSession(benchSession(folder, folder / "recording.mp4"));
  server.start();
  const std::string path = "/api/sessions/" + folder.filename().string() + "/project.kettu";
  if (!timedGet(server.port(), path)) {
    std::cerr << "the project file is not served\n";
    return 1;
  }
  measureUnderCrowd(server.port(), count, false, path);
  measureUnderCrowd(server.port(), count, true, path);
  server.stop();
  return 0;
}

// Whether a stream's bytes so far hold `marker`; keeps only what a later marker can span.
bool sawMarker(std::string& received, const std::string& marker) {
  if (received.find(marker) != std::string::npos) {
    received.clear();
    return true;
  }
  if (received.size() > marker.size()) received.erase(0, received.size() - marker.size());
  return false;
}

int fanOutEvents(int streams, int changes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  LocalStudioServer server(nullptr, noFrontend());
  server.start();
  server.publishAppState("recorder", R"({"change":-1})");
  const std::string head = "GET /api/app/events?token=" + server.appToken() +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                           "\r\nAccept: text/event-stream\r\n\r\n";
  std::vector<pollfd> fds;
  for (int i = 0; i < streams; ++i) {
    const int fd = connectLoopback(server.port());
    if (fd < 0) throw std::runtime_error("cannot open state stream " + std::to_string(i + 1));
    sendAll(fd, head.data(), head.size());
    fds.push_back({fd, POLLIN, 0});
  }
  std::vector<std::string> received(fds.size());
  std::vector<double> times;
  char buffer[16384];
  // Change -1 is the snapshot every stream starts with; it is not timed.
  for (int change = -1; change < changes; ++change) {
    const std::string text = R"({"change":)" + std::to_string(change) + "}";
    const auto published = std::chrono::steady_clock::now();
    if (change >= 0) server.publishAppState("recorder", text);
    const std::string marker = "data: " + text + "\n\n";
    std::vector<bool> done(fds.size(), false);
    std::size_t left = fds.size();
    while (left > 0) {
      if (::poll(fds.data(), fds.size(), 10000) <= 0) {
        std::cerr << "a change did not reach every stream\n";
        return 1;
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t count = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
          std::cerr << "the server closed a stream\n";
          return 1;
        }
        received[i].append(buffer, static_cast<std::size_t>(count));
        if (!done[i] && sawMarker(received[i], marker)) {
          done[i] = true;
          --left;
        }
      }
    }
    if (change >= 0) {
      times.push_back(std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - published)
                          .count());
    }
  }
  const auto stopping = std::chrono::steady_clock::now();
  server.stop();
  const double stopMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping)
          .count();
  for (const pollfd& entry : fds) ::close(entry.fd);

  const std::string name = "studio_server.app_event_to_" + std::to_string(streams) + "_streams";
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    std::printf("%s: %.2f ms\n", name.c_str(), times[times.size() / 2]);
    std::printf("%s_p95: %.2f ms\n", name.c_str(), times[times.size() * 95 / 100]);
    std::printf("%s_max: %.2f ms\n", name.c_str(), times.back());
  }
  std::printf("studio_server.stop_with_%d_streams: %.1f ms\n", streams, stopMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3) return serve(argv[2]);
    if (mode == "export" && argc == 4) return postExport(std::stoll(argv[2]), argv[3]);
    if (mode == "connections" && argc == 4) return holdConnections(std::stoi(argv[2]), argv[3]);
    if (mode == "events" && argc == 4) return fanOutEvents(std::stoi(argv[2]), std::stoi(argv[3]));
    std::cerr << "usage: studio_server_bench serve <video> | export <bytes> <session folder> |"
                 " connections <count> <session folder> | events <streams> <changes>\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "studio_server_bench: " << error.what() << "\n";
    return 1;
  }
}
