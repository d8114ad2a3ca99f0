#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelko/in_process_messenger.h"
#include "pelko/method_channel.h"
#include "pelko/qt/qt_task_runner.h"
#include "studio/shell/method_channel_capture_backend.h"
#include "studio/update/desktop_update.h"
#include "tests/studio/shell/qt_test_loop.h"

namespace veltrano::studio {
namespace {

using testing::awaitTask;
using testing::testApplication;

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
    EXPECT_EQ(isPackagedMsixPath(QString::fromUtf8(path)), packaged) << path;
  }
  testApplication();
  EXPECT_FALSE(isPackagedMsixExecutable()) << "the test program is not installed as a package";
}

struct ApplicationFirst {
  ApplicationFirst() { testApplication(); }
};

// The packaging question at start asks the host only when the path does not answer it.
class PackagedInstallationTest : public ::testing::Test, private ApplicationFirst {
 protected:
  PackagedInstallationTest() {
    host.SetMethodCallHandler(
        [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
          asked.push_back(call.method);
          result->Success(pelko::EncodableMap{{"isPackaged", hostPackaged}});
        });
  }

  pelko::QtTaskRunner hostRunner;
  pelko::QtTaskRunner uiRunner;
  pelko::InProcessMessengerPair pair{hostRunner, uiRunner};
  pelko::MethodChannel host{pair.HostEnd(), "quorvel/capture"};
  MethodChannelCaptureBackend client{pair.UiEnd()};
  bool hostPackaged = false;
  std::vector<std::string> asked;
};

TEST_F(PackagedInstallationTest, APackagedPathSkipsTheHost) {
  const auto outcome = awaitTask(isPackagedInstallation(
      client, QStringLiteral("C:\\Program Files\\windowsAPPS\\V\\quorvel_desktop.exe")));
  ASSERT_TRUE(outcome.value.has_value());
  EXPECT_TRUE(*outcome.value);
  EXPECT_TRUE(asked.empty());
}

TEST_F(PackagedInstallationTest, OtherwiseTheHostDecides) {
  const QString path = QStringLiteral("C:\\Program Files\\Veltrano\\quorvel_desktop.exe");
  EXPECT_EQ(awaitTask(isPackagedInstallation(client, path)).value, false);
  hostPackaged = true;
  EXPECT_EQ(awaitTask(isPackagedInstallation(client, path)).value, true);
  EXPECT_EQ(asked, (std::vector<std::string>{"getCapabilities", "getCapabilities"}));
}

// A loopback HTTP server on the test's loop that answers every request with one scripted
// response, or never answers at all.
class ManifestServer {
 public:
  ManifestServer() {
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          _requests[socket] += socket->readAll();
          const QByteArray& request = _requests[socket];
          if (!request.contains("\r\n\r\n")) return;
          requestLines.push_back(request.left(request.indexOf("\r\n")).toStdString());
          if (!_response) return;  // keep the connection open and say nothing
          socket->write(*_response);
          socket->disconnectFromHost();
        });
      }
    });
  }

  quint16 port() const { return _server.serverPort(); }
  void answer(std::optional<QByteArray> response) { _response = std::move(response); }

  std::vector<std::string> requestLines;

 private:
  QTcpServer _server;
  std::optional<QByteArray> _response;
  std::map<QTcpSocket*, QByteArray> _requests;
};

QByteArray http(int status, const QByteArray& body, const QByteArray& reason = "OK") {
  return "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

constexpr const char* kWebsite = "https://site.example";

class UpdateCheckTest : public ::testing::Test, private ApplicationFirst {
 protected:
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

  // Runs one check and counts the loop's timer ticks while it runs.
  std::optional<DesktopUpdateInfo> check() {
    QTimer ticker;
    ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
    ticker.start(20);
    const auto outcome = awaitTask(checkDesktopUpdate());
    EXPECT_TRUE(outcome.finished) << "the check must return";
    EXPECT_FALSE(outcome.error) << "the check must never fail";
    return outcome.value.value_or(std::nullopt);
  }

  ManifestServer server;
  int ticks = 0;
};

struct ManifestCase {
  const char* name;
  QByteArray response;
  std::optional<DesktopUpdateInfo> expected;
};

void PrintTo(const ManifestCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdateManifestTest : public UpdateCheckTest,
                           public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(UpdateManifestTest, GivesAnUpdateOnlyForANewerVersion) {
  server.answer(GetParam().response);
  EXPECT_EQ(check(), GetParam().expected);
  ASSERT_EQ(server.requestLines.size(), 1u);
  // Each platform asks for its own manifest.
#if defined(_WIN32)
  EXPECT_EQ(server.requestLines[0], "GET /windows/latest.json HTTP/1.1");
#else
  EXPECT_EQ(server.requestLines[0], "GET /linux/latest.json HTTP/1.1");
#endif
}

const std::string kDownloadPage = std::string(kWebsite) + "/download";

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
  server.answer(std::nullopt);
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(server.requestLines.size(), 1u) << "the request should have reached the server";
  EXPECT_GT(ticks, 0) << "the loop must keep running while the check waits";
}

TEST_F(UpdateCheckTest, ANetworkFailureGivesNone) {
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  pointAt("http://127.0.0.1:" + std::to_string(closedPort));
  EXPECT_EQ(check(), std::nullopt);

  pointAt("ftp://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_TRUE(server.requestLines.empty());
}

}  // namespace
}  // namespace veltrano::studio
