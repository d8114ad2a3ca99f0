// The studio server under load, for run_studio_server_bench.sh.
//
//   studio_server_bench serve <video file>
//     Serves the file as the recording of the session "bench", prints "port: N" and keeps
//     serving until its standard input closes; the script points a load generator at it.
//   studio_server_bench export <bytes> <session folder>
//     Posts an export of that many bytes to a server in this process from a client with a
//     small fixed buffer, and prints how much the process's peak resident memory grew and
//     how fast the export arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3) return serve(argv[2]);
    if (mode == "export" && argc == 4) return postExport(std::stoll(argv[2]), argv[3]);
    std::cerr << "usage: studio_server_bench serve <video> | export <bytes> <session folder>\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "studio_server_bench: " << error.what() << "\n";
    return 1;
  }
}
