/*
 * Tests the desktop update code: how version texts are read and compared with the running version,
 * how a package install is recognised from a path or from the host, and the full update check
 * against a real loopback HTTP server. For the check, each UpdateCheckTest points the download
 * base environment variable at its own ManifestServer, and check() starts checkDesktopUpdate on a
 * test-driven QueuedTaskRunner and turns the loop until the task ends. The server runs on its own
 * thread and shares only its scripted response and recorded request lines with the test, behind a
 * mutex. Proxy variables are cleared once per suite so requests go straight to loopback.
 */
#include <gtest/gtest.h>

#include <ostream>


#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelko/in_process_messenger.h"
#include "pelko/method_channel.h"
#include "studio/shell/method_channel_capture_backend.h"
#include "studio/async/worker_pool.h"
#include "studio/update/desktop_update.h"
#include "tests/studio/shell/test_loop.h"
#include "tests/studio/posix_shims.h"
#include "tests/studio/loopback_socket.h"

namespace veltrano::studio {
namespace {


// Each case pairs a text with the numbers expected from it: a leading v or V and surrounding
// spaces are dropped, anything after - or + is cut off, and a part that is not a plain number
// reads as 0, e.g. "1.x.7" gives {1, 0, 7} and the overflowing "99999999999999999999.1" gives {0,
// 1}.
TEST(SemverPartsTest, ReadsTheNumbersOfAVersionText) {
  const std::vector<std::pair<const char*, std::vector<std::int64_t>>> cases = {
      {"1.0.6", {1, 0, 6}},
      {" v1.0.7 ", {1, 0, 7}},
      {"V2", {2}},
      {"1.0.7-beta.2", {1, 0, 7}},
      {"1.0.6+build5", {1, 0, 6}},
      {"1+b-c", {1}},
      {"1.x.7", {1, 0, 7}},
      {"1..2", {1, 0, 2}},
      {"", {0}},
      {"vv1", {0}},
      {"1. 2 .3", {1, 2, 3}},
      {"7abc.1", {0, 1}},
      {"99999999999999999999.1", {0, 1}},
  };
  for (const auto& [text, parts] : cases) {
    EXPECT_EQ(_parseSemverParts(text), parts) << '"' << text << '"';
  }
}

TEST(NewerVersionTest, ComparesWithTheRunningVersionPositionByPosition) {
  // Every expectation below is relative to this version, so the cases are only meaningful while it
  // holds.
  ASSERT_EQ(kDesktopAppVersion, "1.0.6");
  const std::vector<std::pair<const char*, bool>> cases = {
      {"1.0.7", true},      {"v1.0.7", true},        {"V1.0.7", true},
      {" 1.0.7 \t", true},  {"1.0.6", false},        {"1.0.6.0", false},
      {"1.0", false},       {"1.0.6.1", true},       {"1.1", true},
      {"1.0.5", false},     {"0.9.9", false},        {"1.0.7-beta.2", true},
      {"1.0.6-rc1", false}, {"1.0.6+build5", false}, {"1.x.7", true},
      {"2", true},          {"1.0.10", true},        {"", false},
      {"garbage", false},
  };
  for (const auto& [version, newer] : cases) {
    EXPECT_EQ(isNewerVersion(version), newer) << '"' << version << '"';
  }
}

TEST(PackagedPathTest, APathInAWindowsAppsFolderInAnyCaseIsPackaged) {
  // WindowsApps must be a whole folder name in any case and with either slash; "WindowsAppsBackup"
  // or a file named windowsapps.exe does not count.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"C:\\Program Files\\WindowsApps\\Veltrano_1.0.6.0_x64__k\\quorvel_desktop.exe", true},
      {"c:\\program files\\windowsapps\\v\\quorvel_desktop.exe", true},
      {"C:\\PROGRAM FILES\\WINDOWSAPPS\\V\\QUORVEL_DESKTOP.EXE", true},
      {"C:/Program Files/WindowsApps/V/quorvel_desktop.exe", true},
      {"/opt/WindowsApps/bin/quorvel_desktop", true},
      {"C:\\Program Files\\Veltrano\\quorvel_desktop.exe", false},
      {"C:\\WindowsAppsBackup\\quorvel_desktop.exe", false},
      {"C:\\Users\\u\\windowsapps.exe", false},
      {"", false},
  };
  for (const auto& [path, packaged] : cases) {
    EXPECT_EQ(isPackagedMsixPath(path), packaged) << path;
  }
  EXPECT_FALSE(runningExecutablePath().empty());
  EXPECT_NE(runningExecutablePath().find("studio_update_test"), std::string::npos)
      << runningExecutablePath();
  // The test binary runs from the build folder, which holds no WindowsApps component.
  EXPECT_FALSE(isPackagedMsixExecutable()) << "the test program is not installed as a package";
}

// The packaging question at start asks the host only when the path does not answer it.
class PackagedInstallationTest : public ::testing::Test {
 protected:
  // The fake host records each method asked and answers every call with the current hostPackaged
  // value, so a test can flip the answer between checks.
  PackagedInstallationTest() {
    host.SetMethodCallHandler(
        [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
          asked.push_back(call.method);
          result->Success(pelko::EncodableMap{{"isPackaged", hostPackaged}});
        });
  }

  pelko::QueuedTaskRunner runner;
  // Both ends of the messenger share one runner, so a host reply is delivered only when awaitTask
  // turns that loop.
  pelko::InProcessMessengerPair pair{runner, runner};
  pelko::MethodChannel host{pair.HostEnd(), "quorvel/capture"};
  MethodChannelCaptureBackend client{pair.UiEnd()};
  bool hostPackaged = false;
  std::vector<std::string> asked;
};

TEST_F(PackagedInstallationTest, APackagedPathSkipsTheHost) {
  const auto outcome = testing::awaitTask(
      runner,
      isPackagedInstallation(client, "C:\\Program Files\\windowsAPPS\\V\\quorvel_desktop.exe"));
  ASSERT_TRUE(outcome.value.has_value());
  EXPECT_TRUE(*outcome.value);
  EXPECT_TRUE(asked.empty());
}

TEST_F(PackagedInstallationTest, OtherwiseTheHostDecides) {
  const std::string path = "C:\\Program Files\\Veltrano\\quorvel_desktop.exe";
  EXPECT_EQ(testing::awaitTask(runner, isPackagedInstallation(client, path)).value, false);
  hostPackaged = true;
  EXPECT_EQ(testing::awaitTask(runner, isPackagedInstallation(client, path)).value, true);
  // One question per check: the answer is not remembered between calls.
  EXPECT_EQ(asked, (std::vector<std::string>{"getCapabilities", "getCapabilities"}));
}

// A loopback HTTP server on a thread of its own that answers every request with one
// scripted response, or never answers at all (the connection stays open, silent).
class ManifestServer {
 public:
  // Binding port 0 lets the system pick a free port, and getsockname reads it back; if any step
  // fails the port stays 0, no thread starts, and UpdateCheckTest's SetUp stops the test.
  ManifestServer() {
    _listener = testing::newTcpSocket();
    sockaddr_in address = testing::loopbackAddress(0);
    testing::SocketLength length = sizeof address;
    if (_listener == testing::kNoSocket || ::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(_listener, 8) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { serve(); });
  }
  // The thread is joined before any socket closes so serve() never uses a closed one; accepted
  // connections are closed only here, which keeps a silent connection open for the whole test.
  ~ManifestServer() {
    _stopping = true;
    if (_thread.joinable()) _thread.join();
    for (testing::Socket socket : _open) testing::closeSocket(socket);
    if (_listener != testing::kNoSocket) testing::closeSocket(_listener);
  }

  int port() const { return _port; }
  void answer(std::optional<std::string> response) {
    std::lock_guard lock(_mutex);
    _response = std::move(response);
  }
  std::vector<std::string> requestLines() const {
    std::lock_guard lock(_mutex);
    return _requestLines;
  }

 private:
  // Polls in short rounds so the destructor's flag is seen; a round's length times nothing.
  void serve() {
    while (!_stopping) {
      // A 20 ms wait keeps the loop checking _stopping; without it accept would block and the
      // destructor's join could hang.
      if (!testing::waitReadable(_listener, 20)) continue;
      const testing::Socket socket = ::accept(_listener, nullptr, nullptr);
      if (socket == testing::kNoSocket) continue;
      _open.push_back(socket);
      std::string request;
      char buffer[4096];
      // Only the head is read, up to the blank line; the requests in these tests carry no body.
      while (!_stopping && request.find("\r\n\r\n") == std::string::npos) {
        if (!testing::waitReadable(socket, 20)) continue;
        const long got = testing::receiveSome(socket, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      // A request cut off by the peer or by stopping is dropped without being recorded.
      if (request.find("\r\n\r\n") == std::string::npos) continue;
      std::optional<std::string> response;
      {
        std::lock_guard lock(_mutex);
        _requestLines.push_back(request.substr(0, request.find("\r\n")));
        // The response is copied under the lock so answer() may change it while this thread sends.
        response = _response;
      }
      if (!response) continue;  // keep the connection open and say nothing
      size_t sent = 0;
      while (sent < response->size()) {
        const long wrote =
            testing::sendSome(socket, response->data() + sent, response->size() - sent);
        if (wrote <= 0) break;
        sent += static_cast<size_t>(wrote);
      }
      ::shutdown(socket, testing::kShutWrite);
    }
  }

  testing::Socket _listener = testing::kNoSocket;
  int _port = 0;
  std::thread _thread;
  std::atomic<bool> _stopping{false};
  std::vector<testing::Socket> _open;
  mutable std::mutex _mutex;
  std::optional<std::string> _response;
  std::vector<std::string> _requestLines;
};

// Content-Length is taken from the body, so a reply made here is always complete; CutShort builds
// its own header to lie about the length.
std::string http(int status, const std::string& body, const std::string& reason = "OK") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

constexpr const char* kWebsite = "https://site.example";

class UpdateCheckTest : public ::testing::Test {
 protected:
  // A proxy set in the environment could route the loopback request elsewhere and change what the
  // server sees.
  static void SetUpTestSuite() {
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(proxy);
    }
  }

  void SetUp() override {
    ASSERT_NE(server.port(), 0);
    pointAt("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    setenv("VELTRANO_WEBSITE_URL", kWebsite, 1);
  }

  void TearDown() override {
    unsetenv("VELTRANO_DOWNLOAD_BASE_URL");
    unsetenv("VELTRANO_WEBSITE_URL");
  }

  static void pointAt(const std::string& base) {
    setenv("VELTRANO_DOWNLOAD_BASE_URL", base.c_str(), 1);
  }

  // Runs one check. The check must hand the loop back at once and leave it running while
  // the worker waits for the server: a task posted after the check began runs before its end.
  std::optional<DesktopUpdateInfo> check() {
    // watch starts the task at once; if it had already finished here, the check ran to its end on
    // the caller's thread.
    auto outcome = testing::watch(checkDesktopUpdate(runner));
    returnedAtOnce = !outcome->finished;
    ranMeanwhile = false;
    // Posted after the check started, this task sees the check still unfinished only if the check
    // gave the loop back while it waited.
    runner.PostTask([&] { ranMeanwhile = !outcome->finished; });
    testing::runUntil(runner, [&] { return outcome->finished; });
    EXPECT_TRUE(outcome->finished) << "the check must return";
    EXPECT_FALSE(outcome->error) << "the check must never fail";
    // Nothing of the check may be left running once it has answered.
    async::WorkerPool::shared().waitUntilIdle();
    // When the task never finished, value is empty and the result is simply no update.
    return outcome->value.value_or(std::nullopt);
  }

  pelko::QueuedTaskRunner runner;
  ManifestServer server;
  bool returnedAtOnce = false;
  bool ranMeanwhile = false;
};

struct ManifestCase {
  const char* name;
  std::string response;
  std::optional<DesktopUpdateInfo> expected;
};

// Lets GoogleTest print a case by its name instead of its raw bytes.
void PrintTo(const ManifestCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdateManifestTest : public UpdateCheckTest,
                           public ::testing::WithParamInterface<ManifestCase> {};

// A single request line per check shows there are no retries, whatever the response.
TEST_P(UpdateManifestTest, GivesAnUpdateOnlyForANewerVersion) {
  server.answer(GetParam().response);
  EXPECT_EQ(check(), GetParam().expected);
  EXPECT_TRUE(returnedAtOnce) << "the check blocked its caller";
  const std::vector<std::string> requestLines = server.requestLines();
  ASSERT_EQ(requestLines.size(), 1u);
  // Each platform asks for its own manifest.
#if defined(_WIN32)
  EXPECT_EQ(requestLines[0], "GET /windows/latest.json HTTP/1.1");
#else
  EXPECT_EQ(requestLines[0], "GET /linux/latest.json HTTP/1.1");
#endif
}

const std::string kDownloadPage = std::string(kWebsite) + "/download";

// The version is trimmed but otherwise kept as sent ("v1.1" stays "v1.1"); with no usable
// installer_url the offer points at the website's download page; bad status, bad JSON, wrong
// types, invalid UTF-8 or a body shorter than its Content-Length all give no update.
INSTANTIATE_TEST_SUITE_P(
    Manifests, UpdateManifestTest,
    ::testing::Values(
        ManifestCase{"Newer",
                     http(200, R"({"version": " 1.0.7 ", "installer_url": " https://dl.example/)"
                               R"(Veltrano-1.0.7.exe ", "notes": [1, 2]})"),
                     DesktopUpdateInfo{"1.0.7", "https://dl.example/Veltrano-1.0.7.exe"}},
        ManifestCase{"NewerWithoutInstaller", http(200, R"({"version": "v1.1"})"),
                     DesktopUpdateInfo{"v1.1", kDownloadPage}},
        ManifestCase{"NewerWithNullInstaller",
                     http(200, R"({"version": "2.0.0", "installer_url": null})"),
                     DesktopUpdateInfo{"2.0.0", kDownloadPage}},
        ManifestCase{"NewerWithEmptyInstaller",
                     http(200, R"({"version": "2.0.0", "installer_url": "  "})"),
                     DesktopUpdateInfo{"2.0.0", kDownloadPage}},
        ManifestCase{"Older", http(200, R"({"version": "1.0.5", "installer_url": "https://x"})"),
                     std::nullopt},
        ManifestCase{"Same", http(200, R"({"version": "1.0.6"})"), std::nullopt},
        ManifestCase{"EmptyVersion", http(200, R"({"version": "", "installer_url": "https://x"})"),
                     std::nullopt},
        ManifestCase{"NullVersion", http(200, R"({"version": null})"), std::nullopt},
        ManifestCase{"NoVersion", http(200, R"({"installer_url": "https://x"})"), std::nullopt},
        ManifestCase{"NotFound", http(404, R"({"version": "9.9.9"})", "Not Found"), std::nullopt},
        ManifestCase{"ServerError", http(500, R"({"version": "9.9.9"})", "Oops"), std::nullopt},
        ManifestCase{"NotJson", http(200, "<html>latest</html>"), std::nullopt},
        ManifestCase{"JsonList", http(200, R"(["9.9.9"])"), std::nullopt},
        ManifestCase{"NumericVersion", http(200, R"({"version": 107})"), std::nullopt},
        ManifestCase{"NumericInstaller", http(200, R"({"version": "9.9.9", "installer_url": 5})"),
                     std::nullopt},
        ManifestCase{"NotUtf8", http(200, "{\"version\": \"9.9.9\xff\"}"), std::nullopt},
        ManifestCase{"CutShort",
                     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"
                     R"({"version": "9.9.9"})",
                     std::nullopt}),
    [](const ::testing::TestParamInfo<ManifestCase>& info) { return info.param.name; });

TEST_F(UpdateCheckTest, AServerThatNeverAnswersGivesNoneWhileTheLoopRuns) {
  // No response is set, so the server takes the request and then stays silent until the test ends.
  server.answer(std::nullopt);
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(server.requestLines().size(), 1u) << "the request should have reached the server";
  EXPECT_TRUE(returnedAtOnce);
  EXPECT_TRUE(ranMeanwhile) << "the loop must keep running while the check waits";
}

TEST_F(UpdateCheckTest, ANetworkFailureGivesNone) {
  int closedPort = 0;
  {
    // The probe frees its port on destruction, giving a port nothing is expected to be listening
    // on.
    ManifestServer probe;
    ASSERT_NE(probe.port(), 0);
    closedPort = probe.port();
  }
  pointAt("http://127.0.0.1:" + std::to_string(closedPort));
  EXPECT_EQ(check(), std::nullopt);

  pointAt("ftp://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_TRUE(server.requestLines().empty());
}

}  // namespace
}  // namespace veltrano::studio
