// The studio server, started for real on 127.0.0.1 and asked over HTTP.
#include "studio/server/local_studio_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "studio/data/project_file.h"
#include "studio/data/utf8_path.h"
#include "studio/server/frontend_files.h"
#include "studio/server/project_shape.h"
#include "tests/studio/server/http_client.h"
#include "tests/studio/posix_shims.h"

namespace veltrano::studio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::HttpReply;
using testing::HttpRequest;
using testing::RawConnection;
using testing::sendHttp;
using ::testing::StartsWith;

// The web studio's origin, set as settings.webStudioUrl in startServer. Tests send it as an
// allowed Origin and expect it as the base of the fallback page's link.
constexpr char kWebStudio[] = "https://studio.example.test";
// The main session's folder name under sessions/. It is also its id in /api/sessions/<id>/… paths,
// since tests address the session by this name.
constexpr char kSessionId[] = "session-20250303-090507";
// Each session's project file holds this text followed by a space and the session's name, so a
// served body shows which session answered.
constexpr char kProject[] = R"({"version":1,"label":"demo"})";
// The body of dist/index.html. Tests expect it wherever a path falls back to the single-page app's
// entry page.
constexpr char kIndex[] = "<html>index</html>";

// Binary mode keeps byte-for-byte comparisons exact; a missing file gives an empty string, because
// the failed stream yields no characters.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are created first, so a session folder or dist/assets needs no separate setup;
// binary mode writes the bytes as given.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// 1000 bytes that differ from their neighbours, so a wrong offset shows.
std::string videoBytes() {
  // With i % 251 the pattern repeats only every 251 bytes: byte 100 holds 100 and byte 300 holds
  // 49. A range that is off by one therefore shows up as a mismatch.
  std::string bytes(1000, '\0');
  for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Files in a session folder other than the recording and the project file.
std::vector<std::string> extraFiles(const fs::path& folder) {
  // Converted through pathToUtf8 so that non-ASCII export names compare as UTF-8 text on every
  // platform.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = pathToUtf8(entry.path().filename());
    if (name != "recording.mp4" && name != "project.kettu") names.push_back(name);
  }
  // Sorted, so tests compare against sorted expected lists.
  std::sort(names.begin(), names.end());
  return names;
}

// What the server's saved-callback received, plus the thread it ran on, so a test can check that
// the callback ran off the test's thread.
struct SavedExport {
  std::string sessionId;
  fs::path savedPath;
  std::thread::id thread;
};

// Runs a real server on loopback over a temporary root. The root holds a dist frontend, a secret
// file outside dist and two registered sessions, and the fixture records every log line and every
// saved-callback under one mutex.
class StudioServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "studio-server-XXXXXX").string();
    // Same mkdtemp pattern as above: the string is rewritten in place, and a null return stops the
    // test before any path is used.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    _root = pattern;
    _dist = _root / "dist";
    writeFile(_dist / "index.html", kIndex);
    writeFile(_dist / "settings.html", "<html>settings</html>");
    writeFile(_dist / "assets" / "app.JS", "console.log(1)");
    // The secret sits beside dist, not inside it; tests check that its text "private" appears in
    // no reply.
    writeFile(_root / "secret.txt", "private");
#ifndef _WIN32
    // A link inside dist pointing out of it; a static request for it has to be refused rather than
    // followed.
    fs::create_symlink(_root / "secret.txt", _dist / "leak.txt");
#endif

    // The main session's recording gets videoBytes for the range tests. The second session's id
    // contains a space, which the routing and editor URL tests reach as %20.
    _session = makeSession(kSessionId, videoBytes());
    _spacedSession = makeSession("my session", "spaced video");
  }

  void TearDown() override {
    // The server is destroyed first, and the folder it serves is removed only after that.
    _server.reset();
    std::error_code ignored;
    fs::remove_all(_root, ignored);
  }

  // Sets only sessionDir, videoPath and kettuPath, and writes both files. The name becomes the
  // folder name, which is also what tests use as the session's id.
  std::shared_ptr<const KettuSessionSummary> makeSession(const std::string& name,
                                                         const std::string& video) {
    auto summary = std::make_shared<KettuSessionSummary>();
    summary->sessionDir = _root / "sessions" / name;
    summary->videoPath = summary->sessionDir / "recording.mp4";
    summary->kettuPath = summary->sessionDir / "project.kettu";
    writeFile(summary->videoPath, video);
    writeFile(summary->kettuPath, std::string(kProject) + " " + name);
    return summary;
  }

  // The default candidates put a missing folder ahead of _dist, so frontend resolution has to skip
  // the first. `adjust` runs last and can override any option set here. Both sessions are
  // registered before start, and the returned reference is the fixture's own _server.
  LocalStudioServer& startServer(
      std::optional<std::vector<fs::path>> candidates = {},
      const std::function<void(LocalStudioServerOptions&)>& adjust = {}) {
    LocalStudioServerOptions options;
    options.settings.webStudioUrl = kWebStudio;
    options.frontendDistCandidates =
        candidates ? *candidates : std::vector<fs::path>{_root / "nothing", _dist};
    // The log callback runs on server threads, so it appends under the same mutex that logLines()
    // reads under.
    options.log = [this](const std::string& line) {
      std::lock_guard lock(_exportsMutex);
      _logLines.push_back(line);
    };
    if (adjust) adjust(options);
    // The saved-callback records the export before running _whenSaved. A test whose hook throws or
    // blocks therefore still finds the export recorded.
    _server = std::make_unique<LocalStudioServer>(
        [this](const std::string& sessionId, const fs::path& savedPath) {
          {
            std::lock_guard lock(_exportsMutex);
            _exports.push_back({sessionId, savedPath, std::this_thread::get_id()});
          }
          if (_whenSaved) _whenSaved();
        },
        options);
    // Registered before start, so the sessions are known from the first request.
    _server->registerSessions({_session, _spacedSession});
    _server->start();
    return *_server;
  }

  // Lets a test pass only an options adjustment and keep the default frontend candidates.
  LocalStudioServer& startServer(const std::function<void(LocalStudioServerOptions&)>& adjust) {
    return startServer(std::nullopt, adjust);
  }

  // A GET with no body; any given headers, such as Range, Origin or Host, are sent as they are.
  HttpReply get(const std::string& path, std::vector<std::string> headers = {}) {
    return sendHttp(_server->port(), {"GET", path, std::move(headers), std::nullopt});
  }

  // Returns a copy taken under the lock, so the caller gets a snapshot while server threads may
  // still append.
  std::vector<SavedExport> exports() {
    std::lock_guard lock(_exportsMutex);
    return _exports;
  }

  // Same snapshot pattern as exports(); log lines share _exportsMutex.
  std::vector<std::string> logLines() {
    std::lock_guard lock(_exportsMutex);
    return _logLines;
  }

  fs::path _root;
  fs::path _dist;
  std::shared_ptr<const KettuSessionSummary> _session;
  std::shared_ptr<const KettuSessionSummary> _spacedSession;
  std::unique_ptr<LocalStudioServer> _server;
  std::mutex _exportsMutex;
  std::vector<SavedExport> _exports;
  std::vector<std::string> _logLines;
  // Run by the saved-callback after it has noted the export, on the server's thread.
  std::function<void()> _whenSaved;
};

// The id is inserted as given, so callers pass already-escaped ids such as "my%20session" or
// "..%2F…".
std::string sessionPath(const std::string& id, const std::string& action) {
  return "/api/sessions/" + id + "/" + action;
}

// ---------------------------------------------------------------------------------------
// Routing

struct RouteCase {
  std::string method;
  std::string path;
  // The expected status; for 404 replies the test also checks the plain-text content type.
  long status;
  std::string body;  // exact, or the start of the body when `bodyIsPrefix`
  bool bodyIsPrefix = false;
};

// Covers routing only. Each row sends one request and compares status and body exactly, or against
// kIndex where a path falls back to the single-page app.
TEST_F(StudioServerTest, RoutesByMethodAndDecodedSegments) {
  startServer();
  const std::string project = std::string(kProject) + " " + kSessionId;
  // OPTIONS gets 204 for any path, even an unknown session. An unknown id gives 404 "Session not
  // found" for every method. On a known session, only GET of project.kettu or recording.mp4 is a
  // session route; a query string is ignored. Path segments are percent-decoded before matching,
  // so %20 reaches the spaced session and "/%61pi/…" reaches the api route.
  const std::vector<RouteCase> cases = {
      {"OPTIONS", "/anything/at/all", 204, ""},
      {"OPTIONS", sessionPath("nosuch", "export"), 204, ""},
      {"GET", sessionPath("nosuch", "project.kettu"), 404, "Session not found"},
      {"POST", sessionPath("nosuch", "anything"), 404, "Session not found"},
      {"PUT", sessionPath("nosuch", "project.kettu"), 404, "Session not found"},
      {"GET", sessionPath("nosuch", "recording.mp4"), 404, "Session not found"},
      {"GET", sessionPath(kSessionId, "project.kettu"), 200, project},
      {"GET", sessionPath(kSessionId, "project.kettu") + "?t=1", 200, project},
      // Another method or action on a known session is a static path of the single-page app.
      {"POST", sessionPath(kSessionId, "project.kettu"), 200, kIndex},
      {"GET", sessionPath(kSessionId, "export"), 200, kIndex},
      {"PUT", sessionPath(kSessionId, "recording.mp4"), 200, kIndex},
      {"GET", sessionPath(kSessionId, "unknown"), 200, kIndex},
      {"GET", sessionPath(kSessionId, "project.kettu") + "/", 200, kIndex},
      {"GET", "/api/sessions/my%20session/project.kettu", 200,
       std::string(kProject) + " my session"},
      {"GET", "/api/sessions/my%20session/recording.mp4", 200, "spaced video"},
      {"GET", "/%61pi/sessions/my%20session/project.kettu", 200,
       std::string(kProject) + " my session"},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    HttpRequest request{c.method, c.path, {}, std::nullopt};
    // Only POST rows carry a body. The others go out without one, as the client sends a body only
    // when one is given.
    if (c.method == "POST") request.body = "body";
    const HttpReply reply = sendHttp(_server->port(), request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // A missing session is answered in UTF-8 plain text, whatever method asked.
    if (c.status == 404) {
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

// Serving the project file, and the difference between a missing file and a missing session.
TEST_F(StudioServerTest, ServesTheProjectFileUncachedAndMissingOnesAsNotFound) {
  startServer();
  const HttpReply reply = get(sessionPath(kSessionId, "project.kettu"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
  // no-store keeps a browser from reusing an older project file after the editor has saved a newer
  // one.
  EXPECT_EQ(reply.header("cache-control"), "no-store");

  // The session stays registered while its files are deleted. That gives 404 with an empty body,
  // unlike the "Session not found" text for an unknown id.
  fs::remove(_session->kettuPath);
  fs::remove(_session->videoPath);
  const HttpReply noProject = get(sessionPath(kSessionId, "project.kettu"));
  EXPECT_EQ(noProject.status, 404);
  EXPECT_EQ(noProject.body, "");
  const HttpReply noVideo = get(sessionPath(kSessionId, "recording.mp4"));
  EXPECT_EQ(noVideo.status, 404);
  EXPECT_EQ(noVideo.body, "");
}

// ---------------------------------------------------------------------------------------
// Video byte ranges

struct RangeCase {
  std::optional<std::string> range;
  long status;
  // Expected only on 206 replies; on 200 the header is absent and header() returns an empty
  // string.
  std::string contentRange;  // empty for a whole-file reply
  int first;                 // first byte sent
  int count;                 // number of bytes sent
};

// Traced against the 1000-byte video. "5000-" clamps its start to 999 and sends one byte. "-500"
// is the last 500 bytes (500-999), and "-5000" clamps to the whole file. "300-100" has its end
// raised to its start, giving one byte. "x-10" reads the start as 0 and sends 0-10, 11 bytes. A
// unit other than bytes is ignored, giving 200 and the whole file.
TEST_F(StudioServerTest, SendsOneClampedRangeOfTheVideoAndNeverRefusesOne) {
  startServer();
  const std::string video = videoBytes();
  const std::vector<RangeCase> cases = {
      {std::nullopt, 200, "", 0, 1000},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=5000-", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=-500", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=300-100", 206, "bytes 300-300/1000", 300, 1},
      {"bytes=x-10", 206, "bytes 0-10/1000", 0, 11},
      // A list of ranges is cut at dashes, not commas: one range from its start to the end.
      {"bytes=10-20,30-40", 206, "bytes 10-999/1000", 10, 990},
      {"bytes=500-600,0-10", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=0-0,-1", 206, "bytes 0-999/1000", 0, 1000},
      {"items=0-10", 200, "", 0, 1000},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no range)"));
    std::vector<std::string> headers;
    if (c.range) headers.push_back("Range: " + *c.range);
    const HttpReply reply = get(sessionPath(kSessionId, "recording.mp4"), headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-type"), "video/mp4");
    EXPECT_EQ(reply.header("accept-ranges"), "bytes");
    // Compares the header directly: for 200 rows the empty string stands for "no such header".
    EXPECT_EQ(reply.header("content-range"), c.contentRange);
    EXPECT_EQ(reply.header("content-length"), std::to_string(c.count));
    // EXPECT_TRUE on the comparison reports a mismatch without printing both binary bodies in
    // full.
    EXPECT_TRUE(reply.body == video.substr(c.first, c.count));
  }
}

// Checks that a ranged reply leaves the connection open for the next request rather than closing
// it.
TEST_F(StudioServerTest, ConsecutiveRangeReadsShareOneConnection) {
  startServer();
#ifdef _WIN32
  // Three ranges asked one after the other on one connection, each answered on it.
  testing::RawConnection connection(_server->port());
  // The hand-written request has no "Connection: close", so the server may keep the connection.
  // readReply stops at the reply's Content-Length rather than waiting for a close, which lets the
  // next request go out on the same socket.
  const std::string request = "GET " + sessionPath(kSessionId, "recording.mp4") +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(_server->port()) +
                              "\r\nRange: bytes=0-99\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(connection.send(request));
    const std::string reply = connection.readReply(std::chrono::seconds(10));
    // The first 200 characters are enough to show what came back when the status is wrong.
    EXPECT_EQ(testing::statusOf(reply), 206) << reply.substr(0, 200);
    EXPECT_EQ(testing::bodyOf(reply), videoBytes().substr(0, 100));
  }
#else
  // One easy handle reused for three transfers: libcurl reuses its connection only if the server
  // left it open.
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(_server->port()) +
                          sessionPath(kSessionId, "recording.mp4");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // CURLOPT_RANGE sends "Range: bytes=0-99" on each transfer.
  curl_easy_setopt(curl, CURLOPT_RANGE, "0-99");
  // Discards the body; only the connection count matters here.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  std::vector<long> newConnections;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long connects = -1;
    // CURLINFO_NUM_CONNECTS counts the new connections the last transfer made: 1 for the first,
    // then 0 while the first connection is reused.
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    newConnections.push_back(connects);
  }
  curl_easy_cleanup(curl);
  EXPECT_EQ(newConnections, (std::vector<long>{1, 0, 0}));
#endif
}

// A range over a zero-byte recording is answered as a 500 server error in plain text, while the
// whole-file request succeeds with Content-Length 0.
TEST_F(StudioServerTest, AnEmptyVideoCannotServeARange) {
  auto empty = makeSession("empty", "");
  startServer();
  // Registered after start, so this also checks that sessions can be added to a running server.
  _server->registerSession(empty);
  const HttpReply ranged = get(sessionPath("empty", "recording.mp4"), {"Range: bytes=0-"});
  EXPECT_EQ(ranged.status, 500);
  EXPECT_THAT(ranged.body, StartsWith("Server error: "));
  EXPECT_EQ(ranged.header("content-type"), "text/plain; charset=utf-8");
  const HttpReply whole = get(sessionPath("empty", "recording.mp4"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-length"), "0");
}

// ---------------------------------------------------------------------------------------
// Static frontend

struct StaticCase {
  std::string path;
  long status;
  std::string body;
  std::string contentType;
};

// Every file is served with a type chosen by its ending, whatever the case of the ending. A path
// with no file behind it falls back to index.html.
TEST_F(StudioServerTest, ServesTheFrontendWithPageFallbacksAndTypesByEnding) {
  // The endings come in mixed case (.Css, .SVG, .HTML, beside .JS below). .woff2 is absent from
  // the server's table and gets application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"m.mjs", "application/javascript; charset=utf-8"},
      {"s.Css", "text/css; charset=utf-8"},
      {"d.json", "application/json; charset=utf-8"},
      {"i.SVG", "image/svg+xml"},
      {"p.png", "image/png"},
      {"w.wasm", "application/wasm"},
      {"font.woff2", "application/octet-stream"},
      {"page.HTML", "text/html; charset=utf-8"},
  };
  // "/settings" finds settings.html by a retry with ".html" added, and a query string is dropped
  // before lookup. An unknown route, and a path naming a folder ("/assets"), both load the entry
  // page.
  std::vector<StaticCase> cases = {
      {"/", 200, kIndex, "text/html; charset=utf-8"},
      {"/settings", 200, "<html>settings</html>", "text/html; charset=utf-8"},
      {"/settings.html?x=1", 200, "<html>settings</html>", "text/html; charset=utf-8"},
      {"/no/such/route", 200, kIndex, "text/html; charset=utf-8"},
      {"/assets", 200, kIndex, "text/html; charset=utf-8"},
      {"/assets/app.JS", 200, "console.log(1)", "application/javascript; charset=utf-8"},
  };
  // Each file goes into dist before the server starts, and each becomes its own expected case with
  // its content type.
  for (const auto& [name, type] : files) {
    writeFile(_dist / name, "content of " + name);
    cases.push_back({"/" + name, 200, "content of " + name, type});
  }
  startServer();
  for (const StaticCase& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = get(c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("content-type"), c.contentType);
  }
}

// Symbolic links need a privilege on Windows that a user does not have by default.
#ifndef _WIN32
TEST_F(StudioServerTest, NothingOutsideTheFrontendFolderIsServed) {
  // A page.html outside dist, so that "/../page" would reach it through the ".html" retry if that
  // retry were not checked too.
  writeFile(_root / "page.html", "outside page");
  // A link inside dist to the whole root: following it would expose secret.txt as
  // "/up/secret.txt".
  fs::create_symlink(_root, _dist / "up");
  startServer();
  // Escaping dist, whether through ".." or through a link, gives 403 with an empty body. Percent
  // escapes are not decoded on static paths. "/assets/../index.html" resolves inside dist and is
  // served.
  const std::vector<StaticCase> cases = {
      {"/../secret.txt", 403, "", ""},
      {"/assets/../../secret.txt", 403, "", ""},
      {"/../page", 403, "", ""},  // the ".html" retry is guarded too
      {"/leak.txt", 403, "", ""},
      {"/up/secret.txt", 403, "", ""},
      // Escapes are not decoded: these name files that do not exist, so the entry page loads.
      {"/%2e%2e/secret.txt", 200, kIndex, "text/html; charset=utf-8"},
      {"/..%2fsecret.txt", 200, kIndex, "text/html; charset=utf-8"},
      {"/assets/../index.html", 200, kIndex, "text/html; charset=utf-8"},
  };
  for (const StaticCase& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = get(c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Whatever the status, the secret's text must not appear in any reply.
    EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("private")));
  }
}

// When the entry page itself is a link to a file outside dist, both the fallback for an unknown
// route and "/" are refused with 403.
TEST_F(StudioServerTest, AnEntryPageLinkedFromOutsideIsRefused) {
  fs::remove(_dist / "index.html");
  writeFile(_root / "outside-index.html", "outside index");
  fs::create_symlink(_root / "outside-index.html", _dist / "index.html");
  startServer();
  EXPECT_EQ(get("/no/such/route").status, 403);
  EXPECT_EQ(get("/").status, 403);
}

#endif

// Returns the first href value on the page, with each "&amp;" turned back into "&". Erasing the
// four characters after the '&' does that: in "a&amp;b" the '&' is at 1, and erasing 4 from index
// 2 leaves "a&b".
std::string linkOf(const std::string& page) {
  const std::string marker = "href=\"";
  const std::size_t begin = page.find(marker);
  if (begin == std::string::npos) return {};
  std::string link = page.substr(begin + marker.size());
  link.resize(link.find('"'));
  for (std::size_t at; (at = link.find("&amp;")) != std::string::npos;) link.erase(at + 1, 4);
  return link;
}

// With no frontend found, every static path gets a 503 page linking to the web studio, while the
// session routes keep working.
TEST_F(StudioServerTest, WithoutFrontendFilesAFallbackPageLinksToTheWebStudio) {
  // The only candidate is missing, so the server runs without a frontend folder.
  startServer(std::vector<fs::path>{_root / "nothing"});
  EXPECT_EQ(_server->frontendDistDir(), std::nullopt);
  struct FallbackCase {
    std::string path;
    std::string link;
  };
  // A query on studio.html is carried to the web studio's /studio with its escapes unchanged. "/"
  // and an empty sessionUrl give the bare /studio link.
  const std::vector<FallbackCase> cases = {
      {"/studio.html?embedded=1&sessionUrl=x",
       std::string(kWebStudio) + "/studio?embedded=1&sessionUrl=x"},
      {"/studio.html?embedded=1&sessionUrl=http%3A%2F%2F127.0.0.1%3A5%2Fapi%2Fsessions%2Fa%20b",
       std::string(kWebStudio) +
           "/studio?embedded=1&sessionUrl=http%3A%2F%2F127.0.0.1%3A5%2Fapi%2Fsessions%2Fa%20b"},
      {"/", std::string(kWebStudio) + "/studio"},
      {"/studio.html?sessionUrl=", std::string(kWebStudio) + "/studio"},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = get(c.path);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(linkOf(reply.body), c.link);
    // The rest checks the page's language, charset, title and the fixed texts it shows, byte for
    // byte.
    EXPECT_THAT(reply.body, HasSubstr("<html lang=\"zh-CN\">"));
    EXPECT_THAT(reply.body, HasSubstr("<meta charset=\"utf-8\">"));
    EXPECT_THAT(reply.body, HasSubstr("<title>Veltrano Studio</title>"));
    EXPECT_THAT(reply.body, HasSubstr("未找到本地编辑器静态资源（studio_dist）"));
    EXPECT_THAT(reply.body,
                HasSubstr("当前安装包或运行目录缺少内置前端产物 <code>studio_dist</code> "
                          "（开发模式下也可在 <code>frontend</code> 目录运行 "
                          "<code>npm run build</code> ）。"));
    EXPECT_THAT(
        reply.body,
        HasSubstr("你可以重新下载最新版客户端，或直接通过在线精修工作台加载本次本地录制文件："));
    EXPECT_THAT(reply.body, HasSubstr(">使用在线精修工作台打开</a>"));
  }
  // The session routes do not depend on the frontend.
  EXPECT_EQ(get(sessionPath(kSessionId, "recording.mp4")).status, 200);
}

// ---------------------------------------------------------------------------------------
// Exports

HttpRequest exportRequest(const std::string& id, const std::string& body,
                          std::vector<std::string> headers = {}) {
  // A POST to the session's export route. The client adds "Content-Type: video/mp4" to any request
  // with a body.
  return {"POST", sessionPath(id, "export"), std::move(headers), body};
}

struct ExportCase {
  // Percent-encoded as a browser would send it; nullopt sends no header at all.
  std::optional<std::string> header;  // X-Export-Filename as sent
  std::string savedName;
};

// Each export is written into the session folder under a name derived from X-Export-Filename. It
// is answered with its savedPath, announced through the saved-callback once, and the recording is
// never overwritten.
TEST_F(StudioServerTest, StoresExportsUnderSafeNamesAndAnnouncesEachOnce) {
  startServer();
  // The header is percent-decoded, then '/', ':', '\' and NUL each become '_': "a%3Ab%2Fc" gives
  // "a_b_c.mp4". ".mp4" is appended unless the name already ends in it, in any case. No header or
  // an empty one gives the default name. "recording.mp4" is diverted to "recording-export.mp4",
  // and a device name gets a leading '_'. 251 characters plus ".mp4" make 255, the longest
  // accepted.
  const std::vector<ExportCase> cases = {
      {"a%3Ab%2Fc", "a_b_c.mp4"},
      {"Demo.MP4", "Demo.MP4"},
      {std::nullopt, "quorvel-export.mp4"},
      {"", "quorvel-export.mp4"},  // replaces the one before
      {"%E6%88%90%E5%93%81", "成品.mp4"},
      {"..%2F..%2Fescape.mp4", ".._.._escape.mp4"},
      {"%2E%2E", "...mp4"},
      {"..%5Cx%00y", ".._x_y.mp4"},
      {"recording.mp4", "recording-export.mp4"},  // never replaces the recording itself
      {"NUL.mp4", "_NUL.mp4"},
      {std::string(251, 'n') + ".mp4", std::string(251, 'n') + ".mp4"},  // the longest name
  };
  // Each body names its index, so the file left at a name shows which request wrote it last.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ExportCase& c = cases[i];
    SCOPED_TRACE(c.header.value_or("(no header)"));
    const std::string body = "export number " + std::to_string(i);
    std::vector<std::string> headers;
    if (c.header) headers.push_back("X-Export-Filename: " + *c.header);
    const HttpReply reply = sendHttp(_server->port(), exportRequest(kSessionId, body, headers));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    const fs::path expected = _session->sessionDir / pathFromUtf8(c.savedName);
    EXPECT_EQ(reply.body, nlohmann::json({{"savedPath", pathToUtf8(expected)}}).dump());
    EXPECT_EQ(readFile(expected), body);
    const std::vector<SavedExport> saved = exports();
    // One announcement per export: after case i the callback has run exactly i + 1 times.
    ASSERT_EQ(saved.size(), i + 1);
    EXPECT_EQ(saved.back().sessionId, kSessionId);
    EXPECT_EQ(saved.back().savedPath, expected);
    // The callback ran on a server thread, not on the test's thread.
    EXPECT_NE(saved.back().thread, std::this_thread::get_id());
  }
  // After all the exports, including the one named "recording.mp4", the recording still holds its
  // original bytes.
  EXPECT_EQ(readFile(_session->videoPath), videoBytes());
  EXPECT_EQ(extraFiles(_session->sessionDir),
            (std::vector<std::string>{"...mp4", ".._.._escape.mp4", ".._x_y.mp4", "Demo.MP4",
                                      "_NUL.mp4", "a_b_c.mp4", std::string(251, 'n') + ".mp4",
                                      "quorvel-export.mp4", "recording-export.mp4", "成品.mp4"}));
  // Case 3 (an empty header) reused case 2's default name, so the file holds the later body.
  EXPECT_EQ(readFile(_session->sessionDir / "quorvel-export.mp4"), "export number 3");
  // The ".." names stayed inside the session folder: nothing landed in sessions/ itself.
  EXPECT_FALSE(fs::exists(_root / "sessions" / "escape.mp4"));
}

// A session whose folder does not exist makes the export fail with 500. The folder is not created,
// and nothing is announced.
TEST_F(StudioServerTest, AnExportThatCannotBeStoredIsAnErrorAndLeavesNoFile) {
  auto homeless = std::make_shared<KettuSessionSummary>();
  homeless->sessionDir = _root / "sessions" / "gone";
  homeless->videoPath = homeless->sessionDir / "recording.mp4";
  startServer();
  _server->registerSession(homeless);
  struct FailureCase {
    std::string id;
    std::vector<std::string> headers;
  };
  // One case for now; the loop and trace format take more rows of id and headers.
  const std::vector<FailureCase> cases = {
      {"gone", {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.id + (c.headers.empty() ? "" : " " + c.headers.front()));
    const HttpReply reply = sendHttp(_server->port(), exportRequest(c.id, "data", c.headers));
    EXPECT_EQ(reply.status, 500);
    EXPECT_THAT(reply.body, StartsWith("Server error: "));
  }
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  EXPECT_FALSE(fs::exists(homeless->sessionDir));
  EXPECT_TRUE(exports().empty());
}

// Windows device names (COM0, LPT0, the same with the listed non-ASCII digits, CONIN$, CONOUT$
// with trailing spaces, AUX with dots) get a leading '_'. A '~' followed by digits at the end of
// the stem becomes '_'. The near misses at the end are kept exactly.
TEST_F(StudioServerTest, WindowsDeviceAndShortNamesNeverReachTheDiskAsGiven) {
  startServer();
  const std::vector<ExportCase> cases = {
      {"COM0.mp4", "_COM0.mp4"},
      {"lpt0", "_lpt0.mp4"},
      {"COM%C2%B9.mp4", "_COM\u00b9.mp4"},
      {"com%C2%B2", "_com\u00b2.mp4"},
      {"LPT%C2%B3.MP4", "_LPT\u00b3.MP4"},
      {"lpt%C2%B9.tar.mp4", "_lpt\u00b9.tar.mp4"},
      {"CONIN%24.mp4", "_CONIN$.mp4"},
      {"conout%24%20%20.final.mp4", "_conout$  .final.mp4"},
      {"Aux..mp4", "_Aux..mp4"},
      {"RECORD~1.MP4", "RECORD_1.MP4"},
      {"record~12", "record_12.mp4"},
      {"take~two~3.mp4", "take~two_3.mp4"},
      // Near misses stay as they are.
      {"COM10.mp4", "COM10.mp4"},
      {"CONIN.mp4", "CONIN.mp4"},
      {"com%C2%B4.mp4", "com\u00b4.mp4"},
      {"tilde~.mp4", "tilde~.mp4"},
  };
  // Collected in the loop and sorted, to compare against everything the loop left in the folder.
  std::vector<std::string> expectedFiles;
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(*c.header);
    const HttpReply reply = sendHttp(
        _server->port(), exportRequest(kSessionId, "video", {"X-Export-Filename: " + *c.header}));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const fs::path expected = _session->sessionDir / pathFromUtf8(c.savedName);
    EXPECT_EQ(reply.body, nlohmann::json({{"savedPath", pathToUtf8(expected)}}).dump());
    EXPECT_EQ(readFile(expected), "video");
    expectedFiles.push_back(c.savedName);
  }
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(extraFiles(_session->sessionDir), expectedFiles);
  EXPECT_EQ(readFile(_session->videoPath), videoBytes());
}

// Only the last extension counts. ".gif" in any case is kept; any other name gets ".mp4" appended,
// so "clip.gif.txt" becomes "clip.gif.txt.mp4". "recording.gif" is allowed because only
// "recording.mp4" is diverted. The other rules (slashes, device names, '~' plus digits, 255-byte
// limit) apply to GIF names too.
TEST_F(StudioServerTest, AnimatedGifExportsKeepTheirExtensionAndOtherNamesBecomeMp4) {
  startServer();
  const std::vector<ExportCase> cases = {
      {"demo.gif", "demo.gif"},
      {"Loop.GIF", "Loop.GIF"},
      {"%E5%8A%A8%E5%9B%BE.gif", "动图.gif"},
      {"clip.gif.txt", "clip.gif.txt.mp4"},  // only the last extension counts
      {"clip.gifx", "clip.gifx.mp4"},
      {"clip.mp4.gif", "clip.mp4.gif"},
      {"gif", "gif.mp4"},
      {"a%2F..%2Fb.gif", "a_.._b.gif"},
      {"NUL.gif", "_NUL.gif"},
      {"RECORD~1.GIF", "RECORD_1.GIF"},
      {"recording.gif", "recording.gif"},  // beside the recording, not over it
      {std::string(251, 'g') + ".gif", std::string(251, 'g') + ".gif"},
  };
  std::vector<std::string> expectedFiles;
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(*c.header);
    const HttpReply reply = sendHttp(
        _server->port(), exportRequest(kSessionId, "GIF89a", {"X-Export-Filename: " + *c.header}));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const fs::path expected = _session->sessionDir / pathFromUtf8(c.savedName);
    EXPECT_EQ(reply.body, nlohmann::json({{"savedPath", pathToUtf8(expected)}}).dump());
    EXPECT_EQ(readFile(expected), "GIF89a");
    expectedFiles.push_back(c.savedName);
  }
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(extraFiles(_session->sessionDir), expectedFiles);
  EXPECT_EQ(readFile(_session->videoPath), videoBytes());
  // One byte too long with either extension is refused.
  for (const std::string extension : {".gif", ".mp4"}) {
    // 252 characters plus a 4-byte extension make 256, one over the 255 accepted with either
    // extension, and each is refused with 400.
    const HttpReply reply = sendHttp(
        _server->port(), exportRequest(kSessionId, "x",
                                       {"X-Export-Filename: " + std::string(252, 'g') + extension}));
    EXPECT_EQ(reply.status, 400) << extension;
  }
  // The refused names left no file behind.
  EXPECT_EQ(extraFiles(_session->sessionDir), expectedFiles);
}

// A name that is too long (10000 characters, or 256 bytes), a bad escape ("%zz"), bytes that are
// not UTF-8, or the header given twice gets 400 as soon as the head arrives. Nothing is written
// and nothing announced.
TEST_F(StudioServerTest, ABadExportNameIsRefusedFromTheHeadBeforeAnyBody) {
  startServer();
  const std::vector<std::string> nameHeaders = {
      "X-Export-Filename: " + std::string(10000, 'a'),
      "X-Export-Filename: " + std::string(252, 'a') + ".mp4",  // one byte too long
      "X-Export-Filename: %zz.mp4",
      "X-Export-Filename: %FF%FE.mp4",
      "X-Export-Filename: one.mp4\r\nx-export-filename: two.mp4",
  };
  for (const std::string& nameHeader : nameHeaders) {
    SCOPED_TRACE(nameHeader.substr(0, 60));
    // Announces 50 MiB and sends none of it: the answer must not wait for the body.
    RawConnection connection(_server->port());
    // The last header string carries CRLF, so the second X-Export-Filename arrives as a separate,
    // lower-case header line of the same name.
    ASSERT_TRUE(connection.send("POST " + sessionPath(kSessionId, "export") +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(_server->port()) +
                                "\r\n" + nameHeader + "\r\nContent-Length: 52428800\r\n\r\n"));
    // readReply returns once the head and its Content-Length of body have arrived. A server that
    // waited for the announced body would leave this to time out after 10 s, failing the status
    // check.
    const std::string reply = connection.readReply(std::chrono::seconds(10));
    EXPECT_EQ(testing::statusOf(reply), 400) << reply.substr(0, 200);
    EXPECT_THAT(testing::bodyOf(reply), StartsWith("Bad request: X-Export-Filename "));
  }
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  EXPECT_TRUE(exports().empty());
}

// Sends the head of an export that announces more body than it sends, then leaves the
// socket open so the server is still waiting when the test acts.
testing::Socket startCutShortExport(int port) {
  // A bare socket rather than a RawConnection, so the descriptor outlives this function; the
  // caller has to close it. Only 5000 of the announced 1,000,000 bytes are sent, which leaves the
  // server mid-body with a part file in the folder.
  const testing::Socket fd = testing::newTcpSocket();
  sockaddr_in address = testing::loopbackAddress(port);
  if (fd == testing::kNoSocket ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect");
  }
  const std::string head = "POST /api/sessions/" + std::string(kSessionId) +
                           "/export HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nX-Export-Filename: cut.mp4\r\nContent-Length: 1000000\r\n\r\n" +
                           std::string(5000, 'x');
  // A short send throws, so a test never waits on an upload whose head did not fully go out.
  if (testing::sendSome(fd, head.data(), head.size()) != static_cast<long>(head.size())) {
    throw std::runtime_error("cannot send");
  }
  return fd;
}

// Waits, within a bound, until the session folder holds the partial upload or no longer does.
bool waitForPartialUpload(const fs::path& folder, bool present) {
  // Polls every 10 ms up to 500 times, about five seconds. It returns true as soon as the folder's
  // state matches `present`, false if it never does.
  for (int i = 0; i < 500; ++i) {
    if (extraFiles(folder).empty() != present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A body left unfinished leaves no file, whether the client drops the connection or the server is
// stopped.
TEST_F(StudioServerTest, AnUploadCutShortLeavesNoFile) {
  startServer();
  // The client goes away in the middle of the body.
  testing::Socket fd = startCutShortExport(_server->port());
  // Waiting for the part file to appear makes sure the close comes in the middle of the body, not
  // before it starts.
  ASSERT_TRUE(waitForPartialUpload(_session->sessionDir, true));
  testing::closeSocket(fd);
  EXPECT_TRUE(waitForPartialUpload(_session->sessionDir, false));

  // The server stops in the middle of the body.
  fd = startCutShortExport(_server->port());
  ASSERT_TRUE(waitForPartialUpload(_session->sessionDir, true));
  // Stopped while the upload still waits for body bytes; the folder is checked without any waiting
  // right after, so the part file is already gone when stop returns.
  _server->stop();
  testing::closeSocket(fd);
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  EXPECT_TRUE(exports().empty());
}

// The saved-callback throws after the export is recorded. The client still gets 200 with the
// savedPath, the file is kept, and the failure goes to the log.
TEST_F(StudioServerTest, AStoredExportIsAnsweredAsStoredWhenAnnouncingItFails) {
  _whenSaved = [] { throw std::runtime_error("the page went away"); };
  startServer();
  const HttpReply reply = sendHttp(
      _server->port(), exportRequest(kSessionId, "final cut", {"X-Export-Filename: cut.mp4"}));
  const fs::path saved = _session->sessionDir / "cut.mp4";
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, nlohmann::json({{"savedPath", pathToUtf8(saved)}}).dump());
  EXPECT_EQ(readFile(saved), "final cut");
  EXPECT_EQ(exports().size(), 1u);
  const std::vector<std::string> log = logLines();
  // Exactly one line: nothing else in this run writes to the log, and that line names both the
  // saved path and the callback's message.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr(pathToUtf8(saved)));
  EXPECT_THAT(log[0], HasSubstr("the page went away"));
  // The connection stays usable.
  EXPECT_EQ(get(sessionPath(kSessionId, "recording.mp4")).status, 200);
}

// stop blocks while a saved-callback is still running on an upload's thread. Once released, the
// export is complete on disk, and the server can start again.
TEST_F(StudioServerTest, StopWaitsForAnExportBeingStored) {
  std::promise<void> entered;
  std::promise<void> release;
  // A shared_future, because the std::function the callback lives in has to be copyable and a
  // plain future is move-only. `entered` is captured by reference for the same reason.
  std::shared_future<void> released = release.get_future().share();
  _whenSaved = [&entered, released] {
    // Signals that the callback is running on the server's thread, then blocks it until the test
    // releases it.
    entered.set_value();
    released.wait();
  };
  startServer();
  // The client runs on its own thread because sendHttp blocks until a reply that cannot come while
  // the callback is held.
  std::thread client([port = _server->port()] {
    try {
      sendHttp(port, exportRequest(kSessionId, "late", {"X-Export-Filename: late.mp4"}));
    } catch (const std::runtime_error&) {
      // The server may close the connection before the reply: only the file counts here.
    }
  });
  // Stopping only after the callback has started makes stop overlap the running callback.
  entered.get_future().wait();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    _server->stop();
    stopped = true;
  });
  // For 200 ms, stop has to stay blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(stopped);  // the upload's thread still runs the callback
  release.set_value();
  stopper.join();
  client.join();
  // After stop the port reads 0 again.
  EXPECT_EQ(_server->port(), 0);
  EXPECT_EQ(readFile(_session->sessionDir / "late.mp4"), "late");
  EXPECT_EQ(extraFiles(_session->sessionDir), std::vector<std::string>{"late.mp4"});
  // The same object starts again after a stop that waited on a callback.
  _server->start();
  EXPECT_EQ(get(sessionPath(kSessionId, "project.kettu")).status, 200);
}

// Leftover part files whose names fit the server's pattern are removed when the server starts and
// when a session is registered; other files stay.
TEST_F(StudioServerTest, PartFilesLeftByACrashGoWhenTheServerStartsOrTheSessionIsRegistered) {
  const std::string abandoned = ".export-0123456789abcdef.part";
  startServer();
  // Stopped first, so the files appear while no server runs.
  _server->stop();
  writeFile(_session->sessionDir / abandoned, "half an export");
  // This name lacks the sixteen hex digits, so the cleaning leaves it.
  writeFile(_session->sessionDir / ".export-notes.part", "not the server's");
  _server->start();
  EXPECT_EQ(extraFiles(_session->sessionDir), std::vector<std::string>{".export-notes.part"});
  // The cleaning at start wrote at least one log line naming the session folder.
  EXPECT_THAT(logLines(), ::testing::Contains(HasSubstr(pathToUtf8(_session->sessionDir))));

  auto later = makeSession("session-later", "video");
  writeFile(later->sessionDir / abandoned, "half an export");
  // Registering a new session cleans its folder too, with no restart.
  _server->registerSession(later);
  EXPECT_TRUE(extraFiles(later->sessionDir).empty());
}

// A part file still held by an open upload survives the cleaning that registering its session
// again runs.
TEST_F(StudioServerTest, AnUploadUnderWayIsNeverTakenForAnAbandonedOne) {
  startServer();
  const testing::Socket fd = startCutShortExport(_server->port());
  ASSERT_TRUE(waitForPartialUpload(_session->sessionDir, true));
  const std::vector<std::string> parts = extraFiles(_session->sessionDir);
  // Registering the same session again triggers the cleaning on its folder.
  _server->registerSession(_session);
  EXPECT_EQ(extraFiles(_session->sessionDir), parts);
  testing::closeSocket(fd);
  EXPECT_TRUE(waitForPartialUpload(_session->sessionDir, false));
}

// ---------------------------------------------------------------------------------------
// Who may ask

struct OriginCase {
  std::string origin;  // empty: no Origin header
  bool allowed;
};

TEST_F(StudioServerTest, CrossOriginHeadersGoOnlyToTheStudiosOwnOrigins) {
  startServer();
  const std::string port = std::to_string(_server->port());
  const std::vector<OriginCase> cases = {
      {"", false},
      {kWebStudio, true},
      {"https://STUDIO.example.test", true},
      {"http://127.0.0.1:" + port, true},
      {"http://localhost:" + port, true},
      {"https://evil.example", false},
      {"http://127.0.0.1:1", false},
      {"null", false},
      {"https://studio.example.test.evil.example", false},
  };
  // The const std::string copies each literal, so method + … and method == "OPTIONS" work on
  // strings.
  for (const std::string method : {"OPTIONS", "GET"}) {
    for (const OriginCase& c : cases) {
      SCOPED_TRACE(method + " from " + c.origin);
      std::vector<std::string> headers;
      if (!c.origin.empty()) headers.push_back("Origin: " + c.origin);
      const HttpReply reply = sendHttp(
          _server->port(), {method, sessionPath(kSessionId, "project.kettu"), headers, {}});
      EXPECT_EQ(reply.status, method == "OPTIONS" ? 204 : 200);
      // Present on every reply here, also without an Origin header and for refused origins.
      EXPECT_EQ(reply.header("vary"), "Origin");
      if (c.allowed) {
        EXPECT_EQ(reply.header("access-control-allow-origin"), c.origin);
        // The method list includes PUT and PATCH, which the project saves below need.
        EXPECT_EQ(reply.header("access-control-allow-methods"),
                  "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        EXPECT_EQ(reply.header("access-control-allow-headers"),
                  "Content-Type, Range, X-Export-Filename, If-Match, X-Part-Offset, "
                  "X-Export-Length");
        EXPECT_EQ(reply.header("access-control-allow-private-network"), "true");
        EXPECT_EQ(reply.header("access-control-expose-headers"),
                  "Content-Range, Content-Length, Accept-Ranges, ETag");
      } else {
        // A refused origin gets none of the five CORS headers.
        for (const char* name :
             {"access-control-allow-origin", "access-control-allow-methods",
              "access-control-allow-headers", "access-control-allow-private-network",
              "access-control-expose-headers"}) {
          EXPECT_FALSE(reply.hasHeader(name)) << name;
        }
      }
    }
  }
}

TEST_F(StudioServerTest, RequestsForAnotherHostAreRefused) {
  startServer();
  const std::string port = std::to_string(_server->port());
  const std::vector<std::pair<std::string, long>> cases = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},
      {"LocalHost:" + port, 200}, {"rebound.evil.example:" + port, 403},
      {"127.0.0.1:1", 403},       {"127.0.0.1", 403},
  };
  for (const auto& [host, status] : cases) {
    SCOPED_TRACE(host);
    // The same Host check runs on a session route and on the static entry page.
    for (const std::string& path : {sessionPath(kSessionId, "recording.mp4"), std::string("/")}) {
      const HttpReply reply = get(path, {"Host: " + host});
      EXPECT_EQ(reply.status, status);
      if (status == 403) {
        EXPECT_EQ(reply.body, "");
      }
    }
    const HttpReply options =
        sendHttp(_server->port(), {"OPTIONS", "/", {"Host: " + host}, std::nullopt});
    // An OPTIONS from an accepted host is 204, otherwise 403.
    EXPECT_EQ(options.status, status == 200 ? 204 : 403);
  }
}

// A foreign Origin on an export gets 403 before anything is written or announced. The web studio
// and the server's own page may post.
TEST_F(StudioServerTest, ExportsArePostedOnlyFromTheStudiosOwnOrigins) {
  startServer();
  const std::string own = "http://127.0.0.1:" + std::to_string(_server->port());
  const HttpReply refused = sendHttp(
      _server->port(), exportRequest(kSessionId, "hostile",
                                     {"Origin: https://evil.example", "X-Export-Filename: x.mp4"}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  EXPECT_TRUE(exports().empty());

  const HttpReply fromWebStudio =
      sendHttp(_server->port(),
               exportRequest(kSessionId, "web",
                             {std::string("Origin: ") + kWebStudio, "X-Export-Filename: web.mp4"}));
  EXPECT_EQ(fromWebStudio.status, 200);
  // An accepted export reply carries the allowing header for the web studio.
  EXPECT_EQ(fromWebStudio.header("access-control-allow-origin"), kWebStudio);
  const HttpReply fromOwnPage =
      sendHttp(_server->port(),
               exportRequest(kSessionId, "own", {"Origin: " + own, "X-Export-Filename: own.mp4"}));
  EXPECT_EQ(fromOwnPage.status, 200);
  EXPECT_EQ(readFile(_session->sessionDir / "web.mp4"), "web");
  EXPECT_EQ(readFile(_session->sessionDir / "own.mp4"), "own");
  EXPECT_EQ(exports().size(), 2u);
}

// ---------------------------------------------------------------------------------------
// Saving the project file

// A project file as the program writes it, with `label` to tell versions apart.
std::string projectText(const std::string& label) {
  // A valid project built with buildProjectSpecJson. Its duration of 2,000,000 µs is the
  // recording's end that the trim and speed refusals below are measured against.
  StoppedCapture capture;
  capture.width = 1280;
  capture.height = 720;
  capture.fps = 30;
  capture.durationUs = 2'000'000;
  capture.events = {{0, 0.25, 0.5, "move", 0}, {40'000, 0.5, 0.5, "down", 0}};
  const ZoomSegment segment{"edited-1", 0, 1'000'000, 0.5, 0.5, 2.0, 300, 400, "user", {}};
  return buildProjectSpecJson(capture, label, MotionPresetId::saas, {&segment, 1});
}

// The caller's headers come first, then the JSON content type.
HttpRequest projectPut(const std::string& body, std::vector<std::string> headers = {}) {
  headers.push_back("Content-Type: application/json");
  return {"PUT", sessionPath(kSessionId, "project.kettu"), std::move(headers), body};
}

// The file's identity on its volume: a replacement renamed into place has another one.
std::uint64_t inodeOf(const fs::path& path) {
#ifdef _WIN32
  // Opened with no access rights, only to read the file's index; share flags let it open while
  // others hold the file.
  const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // 0 when the file cannot be opened or described, the same value as a failed stat.
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  // The volume's file index is split in two 32-bit halves; shifting the high half by 32 and OR-ing
  // the low one gives the whole number.
  return known ? (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
#else
  struct stat info {};
  // st_ino, or 0 when stat fails.
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
#endif
}

// Each PUT is answered with 204, and the new text is then served and on disk. The old file's inode
// changes, its old reader still sees the old bytes, no temporary file stays, and the other session
// is untouched.
TEST_F(StudioServerTest, APutProjectFileReplacesTheOldOneWholeAndIsServedFromThen) {
  startServer();
  const std::string own = "http://127.0.0.1:" + std::to_string(_server->port());
  const std::string old = readFile(_session->kettuPath);
  const std::uint64_t oldInode = inodeOf(_session->kettuPath);
  // Windows renames over a file a reader holds only with POSIX semantics (Windows 10 and
  // later), which Wine lacks: there the old file is not held open while it is replaced.
#ifndef _WIN32
  std::ifstream readerOfTheOldFile(_session->kettuPath, std::ios::binary);
#else
  // With nothing holding it, the old file's number would be free for one of the files that
  // replace it; a second name for it, outside the session, keeps the number taken.
  const fs::path keeper = _session->sessionDir.parent_path() / "old-project-kept";
  // Without the hard link the old file's index would be free to be reused, which could make the
  // inode check pass by chance.
  ASSERT_TRUE(CreateHardLinkW(keeper.c_str(), _session->kettuPath.c_str(), nullptr));
#endif

  // Saved with no Origin, from the server's own page, and from the web studio; each of the three
  // is accepted.
  const std::vector<std::vector<std::string>> origins = {
      {}, {"Origin: " + own}, {std::string("Origin: ") + kWebStudio}};
  for (std::size_t i = 0; i < origins.size(); ++i) {
    SCOPED_TRACE(origins[i].empty() ? "(no origin)" : origins[i][0]);
    const std::string text = projectText("edit " + std::to_string(i));
    const HttpReply reply = sendHttp(_server->port(), projectPut(text, origins[i]));
    EXPECT_EQ(reply.status, 204) << reply.body;
    if (!origins[i].empty()) {
      // substr(8) cuts "Origin: " (eight characters) off the header, leaving the origin the reply
      // has to echo.
      EXPECT_EQ(reply.header("access-control-allow-origin"), origins[i][0].substr(8));
    }
    const HttpReply served = get(sessionPath(kSessionId, "project.kettu"));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, text);
    EXPECT_EQ(readFile(_session->kettuPath), text);
  }
  // Renamed over the old file rather than written into it: whoever had the old one open
  // still reads it whole, and no temporary file is left.
  EXPECT_NE(inodeOf(_session->kettuPath), oldInode);
#ifndef _WIN32
  // The stream opened before the first PUT still reads the old text whole, so the file was
  // replaced by rename, not written over.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(readerOfTheOldFile), {}), old);
#endif
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  // The other session's project file is untouched by saves to this one.
  EXPECT_EQ(readFile(_spacedSession->kettuPath), std::string(kProject) + " my session");
}

// Each bad body gets 400 with a message naming the problem, and the old file stays, with the same
// bytes and the same inode.
TEST_F(StudioServerTest, AProjectFileOfTheWrongShapeIsRefusedAndTheOldOneKept) {
  startServer();
  const std::string old = readFile(_session->kettuPath);
  const std::uint64_t oldInode = inodeOf(_session->kettuPath);
  nlohmann::json zoomsOut = nlohmann::json::parse(projectText("x"));
  zoomsOut["zoomSegments"][0]["scale"] = 0.5;
  std::string notUtf8 = projectText("x");
  // Swaps the 12-character label member for one whose value is not valid UTF-8, leaving the rest
  // valid JSON.
  notUtf8.replace(notUtf8.find("\"label\": \"x\""), 12, "\"label\": \"\xC3(\"");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Bad request: not UTF-8 JSON"},
      {"not json", "Bad request: not UTF-8 JSON"},
      {notUtf8, "Bad request: not UTF-8 JSON"},
      {R"({"version":1})", "Bad request: source: missing"},
      {zoomsOut.dump(), "Bad request: zoomSegments[0].scale: below 1"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body.substr(0, 40));
    const HttpReply reply = sendHttp(_server->port(), projectPut(body));
    EXPECT_EQ(reply.status, 400);
    EXPECT_THAT(reply.body, StartsWith(error));
    EXPECT_EQ(readFile(_session->kettuPath), old);
    EXPECT_EQ(inodeOf(_session->kettuPath), oldInode);
  }
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
}

// With projectFileMaxBytes equal to the text's size, the text fits exactly and one byte more is
// refused, either when announced in the head or when a chunked body outgrows the limit.
TEST_F(StudioServerTest, AProjectFileOverTheLimitIsRefused) {
  const std::string text = projectText("at the limit");
  startServer(
      [&](LocalStudioServerOptions& options) { options.projectFileMaxBytes = text.size(); });
  const std::string old = readFile(_session->kettuPath);
  const std::string port = std::to_string(_server->port());
  const std::string head = "PUT " + sessionPath(kSessionId, "project.kettu") +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n";

  // Announced too large: refused from the head, before any of the body.
  RawConnection announced(_server->port());
  // Content-Length one over the limit: 413 comes back without any body being sent.
  ASSERT_TRUE(
      announced.send(head + "Content-Length: " + std::to_string(text.size() + 1) + "\r\n\r\n"));
  const std::string early = announced.readReply(std::chrono::seconds(10));
  EXPECT_EQ(testing::statusOf(early), 413) << early.substr(0, 200);
  EXPECT_THAT(testing::bodyOf(early), StartsWith("Payload too large: "));

  // Sent in chunks without a length: refused once it outgrows the limit.
  const std::string tooLong = text + " ";
  // Chunked with no Content-Length, so the size is only known as bytes arrive.
  RawConnection chunked(_server->port());
  char size[32];
  // The chunk size is written in hex, as chunked encoding requires.
  std::snprintf(size, sizeof size, "%zx", tooLong.size());
  ASSERT_TRUE(chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + tooLong +
                           "\r\n0\r\n\r\n"));
  const std::string late = chunked.readReply(std::chrono::seconds(10));
  EXPECT_EQ(testing::statusOf(late), 413) << late.substr(0, 200);
  // Neither refused save touched the file.
  EXPECT_EQ(readFile(_session->kettuPath), old);

  // Up to the limit is fine.
  EXPECT_EQ(sendHttp(_server->port(), projectPut(text)).status, 204);
  EXPECT_EQ(readFile(_session->kettuPath), text);
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
}

// A foreign Origin, "null", the right host on another port, or a foreign Host gives 403 with no
// CORS header, and the file stays.
TEST_F(StudioServerTest, ProjectFilesAreReplacedOnlyFromTheStudiosOwnOrigins) {
  startServer();
  const std::string port = std::to_string(_server->port());
  const std::string old = readFile(_session->kettuPath);
  const std::string text = projectText("hostile");
  const std::vector<std::vector<std::string>> refused = {
      {"Origin: https://evil.example"},
      {"Origin: null"},
      {"Origin: http://127.0.0.1:1"},
      {"Host: rebound.evil.example:" + port},
  };
  for (const std::vector<std::string>& headers : refused) {
    SCOPED_TRACE(headers[0]);
    const HttpReply reply = sendHttp(_server->port(), projectPut(text, headers));
    EXPECT_EQ(reply.status, 403);
    EXPECT_FALSE(reply.hasHeader("access-control-allow-origin"));
  }
  EXPECT_EQ(readFile(_session->kettuPath), old);

  // The web studio's preflight is answered with PUT among the methods, and the replies it
  // reads expose the headers of a range.
  const HttpReply preflight =
      sendHttp(_server->port(),
               {"OPTIONS",
                sessionPath(kSessionId, "project.kettu"),
                {std::string("Origin: ") + kWebStudio, "Access-Control-Request-Method: PUT"},
                std::nullopt});
  // The preflight for a PUT from the web studio is answered with 204 and a method list holding
  // PUT.
  EXPECT_EQ(preflight.status, 204);
  EXPECT_THAT(preflight.header("access-control-allow-methods"), HasSubstr("PUT"));
  const HttpReply range = get(sessionPath(kSessionId, "recording.mp4"),
                              {std::string("Origin: ") + kWebStudio, "Range: bytes=0-9"});
  EXPECT_EQ(range.status, 206);
  // A ranged reply to the web studio exposes Content-Range and the other headers it has to read.
  EXPECT_EQ(range.header("access-control-expose-headers"),
            "Content-Range, Content-Length, Accept-Ranges, ETag");
}

// ---------------------------------------------------------------------------------------
// Exports sent in parts

std::string uploadPath(const std::string& uploadId = {}) {
  // The upload collection, or one upload under it when an id is given.
  return sessionPath(kSessionId, "export-parts") + (uploadId.empty() ? "" : "/" + uploadId);
}

// Opens an upload with a name and no body; expects 201 and returns the JSON's uploadId, or "" when
// it is missing.
std::string startUpload(int port, const std::string& name) {
  const HttpReply reply =
      sendHttp(port, {"POST", uploadPath(), {"X-Export-Filename: " + name}, std::nullopt});
  EXPECT_EQ(reply.status, 201) << reply.body;
  return nlohmann::json::parse(reply.body).value("uploadId", "");
}

// Writes `bytes` at the given offset of the upload's file, passed in X-Part-Offset.
HttpReply putPart(int port, const std::string& uploadId, std::uint64_t offset,
                  const std::string& bytes) {
  return sendHttp(port, {"PUT", uploadPath(uploadId), {"X-Part-Offset: " + std::to_string(offset)},
                         bytes});
}

// Asks the server to store the upload, stating its full length in X-Export-Length.
HttpReply commitUpload(int port, const std::string& uploadId, std::uint64_t length) {
  return sendHttp(port, {"POST", uploadPath(uploadId),
                         {"X-Export-Length: " + std::to_string(length)}, std::nullopt});
}

TEST_F(StudioServerTest, AnExportSentInPartsIsStoredOnlyOnceEveryPartArrivedWhole) {
  startServer();
  const int port = _server->port();
  EXPECT_FALSE(_server->exportInProgress());
  const std::string id = startUpload(port, "parts.mp4");
  // The upload id has 16 characters.
  ASSERT_EQ(id.size(), 16u);
  EXPECT_TRUE(_server->exportInProgress()) << "the shell asks before taking the editor away";
  // The muxer writes its data in order and comes back to the start to fill in a size.
  EXPECT_EQ(putPart(port, id, 0, "????").status, 204);
  EXPECT_EQ(putPart(port, id, 4, "middle-").status, 204);
  EXPECT_EQ(putPart(port, id, 11, "end").status, 204);
  EXPECT_EQ(putPart(port, id, 0, "head").status, 204);
  // Only the upload's part file is in the folder so far; nothing is announced before the commit.
  EXPECT_EQ(extraFiles(_session->sessionDir).size(), 1u) << "only the part file so far";
  EXPECT_TRUE(exports().empty());

  // Committed only at the length the parts make.
  const HttpReply shorter = commitUpload(port, id, 13);
  EXPECT_EQ(shorter.status, 409);
  EXPECT_THAT(shorter.body, HasSubstr("holds 14 bytes, not 13"));
  EXPECT_FALSE(fs::exists(_session->sessionDir / "parts.mp4"));

  const HttpReply stored = commitUpload(port, id, 14);
  ASSERT_EQ(stored.status, 200) << stored.body;
  const fs::path saved = _session->sessionDir / "parts.mp4";
  EXPECT_EQ(nlohmann::json::parse(stored.body)["savedPath"], pathToUtf8(saved));
  EXPECT_EQ(readFile(saved), "headmiddle-end");
  // After the commit no upload is in progress.
  EXPECT_FALSE(_server->exportInProgress());
  EXPECT_EQ(extraFiles(_session->sessionDir), std::vector<std::string>{"parts.mp4"});
  ASSERT_EQ(exports().size(), 1u);
  EXPECT_EQ(exports()[0].savedPath, saved);
  // A finished upload takes nothing more.
  EXPECT_EQ(putPart(port, id, 14, "more").status, 404);
}

// Each way an upload can end without a commit leaves no file: a DELETE, a part whose connection
// dropped, an idle timeout, or a stop.
TEST_F(StudioServerTest, AnExportInPartsThatIsCancelledCutShortOrAbandonedLeavesNoFile) {
  startServer({}, [](LocalStudioServerOptions& options) {
    // Long enough that a slow machine (Wine under load) sends the next request in time.
    options.exportUploadIdleTimeout = std::chrono::seconds(2);
  });
  const int port = _server->port();

  // Cancelled.
  const std::string cancelled = startUpload(port, "cancelled.mp4");
  // Writes some bytes first so the cancel has a part file to remove.
  EXPECT_EQ(putPart(port, cancelled, 0, "some bytes").status, 204);
  // DELETE of an open upload gives 204, after which the upload no longer exists.
  EXPECT_EQ(sendHttp(port, {"DELETE", uploadPath(cancelled), {}, std::nullopt}).status, 204);
  EXPECT_FALSE(_server->exportInProgress());
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  EXPECT_EQ(putPart(port, cancelled, 10, "more").status, 404);

  // A part cut short: the page went away in the middle of sending it.
  const std::string cut = startUpload(port, "cut.mp4");
  {
    // Announces 100 bytes, sends ten and closes the connection at the end of this block, so the
    // part is cut short.
    RawConnection connection(port);
    ASSERT_TRUE(connection.send("PUT " + uploadPath(cut) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) +
                                "\r\nX-Part-Offset: 0\r\nContent-Length: 100\r\n\r\nonly ten.."));
  }
  // Polls for up to ten seconds because the server learns of the cut only once the close reaches
  // it; until then the commit may be answered otherwise.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  HttpReply refused;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Even at the ten bytes that did arrive, the commit is refused with 409, naming the upload as
    // lost.
    refused = commitUpload(port, cut, 10);
  } while (refused.status != 409 && std::chrono::steady_clock::now() < giveUp);
  EXPECT_EQ(refused.status, 409);
  EXPECT_THAT(refused.body, HasSubstr("lost"));
  EXPECT_FALSE(fs::exists(_session->sessionDir / "cut.mp4"));

  // Abandoned: nothing more arrives, and the part files go once the server is asked
  // anything after the timeout.
  const std::string abandoned = startUpload(port, "abandoned.mp4");
  EXPECT_EQ(putPart(port, abandoned, 0, "half an export").status, 204);
  // 2300 ms is past the two-second idle timeout; the next request, whatever it asks, removes the
  // upload's file.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(get(sessionPath(kSessionId, "project.kettu")).status, 200);
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  // The expired upload is gone, so a further part gets 404.
  EXPECT_EQ(putPart(port, abandoned, 14, "rest").status, 404);

  // Open when the server stops.
  const std::string open = startUpload(port, "open.mp4");
  // Writes bytes into this last upload and leaves it open when the server stops.
  EXPECT_EQ(putPart(port, open, 0, "bytes").status, 204);
  _server->stop();
  // stop removes the open upload's file and announces nothing.
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  EXPECT_TRUE(exports().empty());
}

// ---------------------------------------------------------------------------------------
// Saving an edit

// A project file as the program writes it, followed by a key it does not know yet.
std::string projectWithUnknownKey() {
  // Inserts laterKey just before the final "\n}", so it relies on the program's file ending that
  // way.
  std::string text = projectText("edited");
  text.insert(text.rfind("\n}"), ",\n  \"laterKey\": {\n    \"kept\": [\n      1\n    ]\n  }");
  return text;
}

// The caller gives If-Match, or leaves it out; the JSON content type is appended.
HttpRequest editPatch(const std::string& body, std::vector<std::string> headers) {
  headers.push_back("Content-Type: application/json");
  return {"PATCH", sessionPath(kSessionId, "project.kettu"), std::move(headers), body};
}

// An edit with one zoom segment and a trim. targetX has six decimals so the test can see it
// written with five.
constexpr char kZoomEdit[] = R"({"zoomSegments": [{"id": "manual-1", "startUs": 500000,
    "endUs": 1500000, "targetX": 0.333333, "targetY": 0.5, "scale": 2, "easeInMs": 360,
    "easeOutMs": 480, "source": "manual", "keyframes": []}],
  "trim": {"startUs": 100000, "endUs": 1900000}})";

// The text of one top-level member's value as it stands in a project file.
std::string memberText(const std::string& text, const std::string& key) {
  // Finds a top-level member by its two-space indent and runs to the next top-level member or to
  // the final "\n}". A trailing comma is dropped, so a member compares equal whether it stands
  // last or not.
  const std::size_t start = text.find("\n  \"" + key + "\": ");
  if (start == std::string::npos) return {};
  // With no later member, find gives npos and min picks the closing brace.
  std::size_t end = std::min(text.find("\n  \"", start + 1), text.rfind("\n}"));
  if (text[end - 1] == ',') --end;
  return text.substr(start, end - start);
}

// A PATCH replaces only the members it names; the others, unknown ones included, stay byte for
// byte. New members go after the existing ones, and the reply's ETag is the one the file is then
// served with.
TEST_F(StudioServerTest, AnEditReplacesItsPartsAndKeepsTheTrackAndUnknownKeysByteForByte) {
  const std::string original = projectWithUnknownKey();
  // Precondition: the hand-built original is itself of a valid shape.
  ASSERT_EQ(projectShapeError(original), std::nullopt);
  writeFile(_session->kettuPath, original);
  startServer();
  const HttpReply before = get(sessionPath(kSessionId, "project.kettu"));
  // An ETag is needed for the If-Match of the edit.
  ASSERT_FALSE(before.header("etag").empty());

  const HttpReply saved =
      sendHttp(_server->port(), editPatch(kZoomEdit, {"If-Match: " + before.header("etag")}));
  ASSERT_EQ(saved.status, 204) << saved.body;
  EXPECT_FALSE(saved.header("etag").empty());
  EXPECT_NE(saved.header("etag"), before.header("etag"));

  const std::string edited = readFile(_session->kettuPath);
  EXPECT_EQ(projectShapeError(edited), std::nullopt);
  // Every member the edit did not name is compared as text, not as parsed JSON.
  for (const char* kept : {"version", "source", "cursorEvents", "style", "cursorPhysics",
                           "laterKey"}) {
    EXPECT_EQ(memberText(edited, kept), memberText(original, kept)) << kept;
  }
  // The new part comes after every key that was there, so older readers find theirs.
  EXPECT_GT(edited.find("\"trim\""), edited.find("\"laterKey\""));
  const nlohmann::json parsed = nlohmann::json::parse(edited);
  EXPECT_EQ(parsed["trim"], nlohmann::json::parse(R"({"startUs": 100000, "endUs": 1900000})"));
  ASSERT_EQ(parsed["zoomSegments"].size(), 1u);
  EXPECT_EQ(parsed["zoomSegments"][0]["id"], "manual-1");
  // Written as the program writes: positions with five decimals, the scale as a double.
  EXPECT_THAT(edited, HasSubstr("\"targetX\": 0.33333,"));
  // 0.333333 is written 0.33333, and the scale 2 is written 2.0.
  EXPECT_THAT(edited, HasSubstr("\"scale\": 2.0,"));

  // The served file carries the version the edit answered with, and a second edit on it
  // replaces the trim where it now stands instead of adding another.
  const HttpReply served = get(sessionPath(kSessionId, "project.kettu"));
  // What is served afterwards is exactly what is on disk, and it carries the ETag the edit
  // answered with.
  EXPECT_EQ(served.body, edited);
  EXPECT_EQ(served.header("etag"), saved.header("etag"));
  const HttpReply again = sendHttp(
      _server->port(), editPatch(R"({"trim": {"startUs": 0, "endUs": 2000000}})",
                                 {"If-Match: " + served.header("etag")}));
  ASSERT_EQ(again.status, 204) << again.body;
  const std::string twice = readFile(_session->kettuPath);
  EXPECT_EQ(nlohmann::json::parse(twice)["trim"]["startUs"], 0);
  // find equal to rfind: the second edit replaced trim where it stood, and only one "trim" is in
  // the file.
  EXPECT_EQ(twice.find("\"trim\""), twice.rfind("\"trim\""));
  EXPECT_EQ(memberText(twice, "zoomSegments"), memberText(edited, "zoomSegments"));
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
}

// Edits that add cuts, speeds and splits put them after the trim and in that order, whatever order
// the request named them in. A later edit replaces a member where it stands.
TEST_F(StudioServerTest, CutsSpeedsAndSplitsAreAddedAfterTheTrimAndReplacedWhereTheyStand) {
  const std::string original = projectWithUnknownKey();
  writeFile(_session->kettuPath, original);
  startServer();
  const std::string tag = get(sessionPath(kSessionId, "project.kettu")).header("etag");
  const HttpReply saved = sendHttp(
      _server->port(),
      editPatch(R"({"splits": [300000], "speeds": [{"startUs": 1000000, "endUs": 1500000,
                  "factor": 2}], "cuts": [{"startUs": 200000, "endUs": 400000}],
                  "trim": {"startUs": 0, "endUs": 1800000}})",
                {"If-Match: " + tag}));
  ASSERT_EQ(saved.status, 204) << saved.body;
  const std::string edited = readFile(_session->kettuPath);
  EXPECT_EQ(projectShapeError(edited), std::nullopt);
  for (const char* kept : {"version", "source", "cursorEvents", "zoomSegments", "style",
                           "cursorPhysics", "laterKey"}) {
    EXPECT_EQ(memberText(edited, kept), memberText(original, kept)) << kept;
  }
  // Added in the file's own order whatever order the edit named them in.
  const std::size_t trim = edited.find("\"trim\"");
  const std::size_t cuts = edited.find("\"cuts\"");
  const std::size_t speeds = edited.find("\"speeds\"");
  const std::size_t splits = edited.find("\"splits\"");
  EXPECT_LT(edited.find("\"laterKey\""), trim);
  EXPECT_LT(trim, cuts);
  EXPECT_LT(cuts, speeds);
  EXPECT_LT(speeds, splits);
  // A speed factor of 2 is written as 2.0.
  EXPECT_THAT(edited, HasSubstr("\"factor\": 2.0"));  // a double, as the format has it
  const nlohmann::json parsed = nlohmann::json::parse(edited);
  EXPECT_EQ(parsed["cuts"], nlohmann::json::parse(R"([{"startUs": 200000, "endUs": 400000}])"));
  EXPECT_EQ(parsed["splits"], nlohmann::json::parse("[300000]"));

  // Undoing every cut sends an empty list: it replaces the list where it stands.
  const HttpReply cleared = sendHttp(
      _server->port(), editPatch(R"({"cuts": []})", {"If-Match: " + saved.header("etag")}));
  // An empty cuts list is a valid edit that replaces the list.
  ASSERT_EQ(cleared.status, 204) << cleared.body;
  const std::string after = readFile(_session->kettuPath);
  EXPECT_THAT(after, HasSubstr("\"cuts\": []"));
  EXPECT_EQ(after.find("\"cuts\""), after.rfind("\"cuts\""));
  // The cleared edit left the speeds text as the first edit wrote it.
  EXPECT_EQ(memberText(after, "speeds"), memberText(edited, "speeds"));
}

// audioMix is placed after cuts, and a volume of 1 is written as 1.0; cursorEvents stays as it
// was.
TEST_F(StudioServerTest, SoundLevelsAreAddedLastWithTheirVolumesAsDoubles) {
  const std::string original = projectWithUnknownKey();
  writeFile(_session->kettuPath, original);
  startServer();
  const std::string tag = get(sessionPath(kSessionId, "project.kettu")).header("etag");
  const HttpReply saved = sendHttp(
      _server->port(),
      editPatch(R"({"audioMix": [{"stream": 1, "volume": 1, "muted": true},
                  {"stream": 2, "volume": 0.5, "muted": false}],
                  "cuts": [{"startUs": 200000, "endUs": 400000}]})",
                {"If-Match: " + tag}));
  ASSERT_EQ(saved.status, 204) << saved.body;
  const std::string edited = readFile(_session->kettuPath);
  EXPECT_EQ(projectShapeError(edited), std::nullopt);
  EXPECT_LT(edited.find("\"cuts\""), edited.find("\"audioMix\""));
  EXPECT_THAT(edited, HasSubstr("\"volume\": 1.0"));  // JavaScript's 1 is the format's 1.0
  EXPECT_EQ(memberText(edited, "cursorEvents"), memberText(original, "cursorEvents"));
  // The second stream's entry is stored with the same values it was sent with.
  EXPECT_EQ(nlohmann::json::parse(edited)["audioMix"][1],
            nlohmann::json::parse(R"({"stream": 2, "volume": 0.5, "muted": false})"));
}

// If-Match decides who wins. The first edit on a version succeeds; a second on the same version
// gets 412, with the current ETag in the reply. A PATCH without If-Match gets 428, and a PUT with
// a stale If-Match gets 412, while a PUT with no If-Match still replaces the file.
TEST_F(StudioServerTest, AnEditMadeOnAnOlderVersionIsRefusedAndTheNewerFileKept) {
  writeFile(_session->kettuPath, projectText("shared"));
  startServer();
  const std::string firstRead = get(sessionPath(kSessionId, "project.kettu")).header("etag");

  // Two editors read the same version; the first to save wins, the second is told the
  // version it has to start from.
  const HttpReply first = sendHttp(
      _server->port(), editPatch(R"({"trim": {"startUs": 0, "endUs": 1000000}})",
                                 {"If-Match: " + firstRead}));
  ASSERT_EQ(first.status, 204) << first.body;
  const std::string afterFirst = readFile(_session->kettuPath);
  const HttpReply second = sendHttp(
      _server->port(), editPatch(R"({"trim": {"startUs": 0, "endUs": 1500000}})",
                                 {"If-Match: " + firstRead}));
  EXPECT_EQ(second.status, 412);
  EXPECT_THAT(second.body, StartsWith("Precondition failed"));
  // The refused reply carries the ETag of the first save, the version the editor has to reload.
  EXPECT_EQ(second.header("etag"), first.header("etag"));
  EXPECT_EQ(readFile(_session->kettuPath), afterFirst);

  // An edit that names no version is refused, and so is a whole file saved on an old one;
  // a whole file saved without If-Match replaces it as it always did.
  EXPECT_EQ(sendHttp(_server->port(), editPatch(R"({"trim": {"startUs": 0, "endUs": 5}})", {}))
                .status,
            428);
  // A whole-file save on the old version is refused too, and the file stays as the first edit left
  // it.
  EXPECT_EQ(sendHttp(_server->port(), projectPut(projectText("old"), {"If-Match: " + firstRead}))
                .status,
            412);
  EXPECT_EQ(readFile(_session->kettuPath), afterFirst);
  const HttpReply whole = sendHttp(_server->port(), projectPut(projectText("whole")));
  EXPECT_EQ(whole.status, 204);
  // A whole-file save's ETag matches what a following GET reports.
  EXPECT_EQ(whole.header("etag"), get(sessionPath(kSessionId, "project.kettu")).header("etag"));
}

// Each bad edit gets 400 with the first problem named and the file untouched. The recording ends
// at 2,000,000 µs, so a trim end of 2000001 is past it. The second cut starts at 800000, before
// the first ends at 900000. A cut over 0–2000000 leaves nothing to play, and factor 8 or volume 3
// is out of range.
TEST_F(StudioServerTest, AnEditOfTheWrongShapeIsRefusedAndTheFileKept) {
  writeFile(_session->kettuPath, projectText("kept"));
  startServer();
  const std::string old = readFile(_session->kettuPath);
  const std::string tag = get(sessionPath(kSessionId, "project.kettu")).header("etag");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "Bad request: the edits are not JSON"},
      {"[]", "Bad request: the edits are not a JSON object"},
      {R"({"cursorEvents": []})", "Bad request: unknown part \"cursorEvents\""},
      {R"({"trim": {"startUs": 0, "endUs": 1}, "trim": {"startUs": 0, "endUs": 2}})",
       "Bad request: the part \"trim\" is named twice"},
      {R"({"trim": {"startUs": 0, "endUs": 2000001}})",
       "Bad request: trim.endUs: after the recording's end"},
      {R"({"trim": {"startUs": 5, "endUs": 5}})", "Bad request: trim.endUs: not after startUs"},
      {R"({"zoomSegments": [{"id": "z"}]})", "Bad request: zoomSegments[0].startUs: missing"},
      {R"({"style": {"presetId": "x"}})", "Bad request: style.paddingPct: missing"},
      {R"({"cuts": [{"startUs": 500000, "endUs": 900000}, {"startUs": 800000, "endUs": 1000000}]})",
       "Bad request: cuts[1].startUs: before the end of the one ahead of it"},
      {R"({"cuts": [{"startUs": 0, "endUs": 2000000}]})",
       "Bad request: cuts: nothing of the recording is left to play"},
      {R"({"speeds": [{"startUs": 0, "endUs": 1000000, "factor": 8}]})",
       "Bad request: speeds[0].factor: outside 0.25 to 4"},
      {R"({"speeds": [{"startUs": 0, "endUs": 2500000, "factor": 2}]})",
       "Bad request: speeds[0].endUs: after the recording's end"},
      {R"({"splits": [700000, 700000]})", "Bad request: splits[1]: not after the one ahead of it"},
      {R"({"audioMix": [{"stream": 1, "volume": 3, "muted": false}]})",
       "Bad request: audioMix[0].volume: outside 0 to 2"},
      {R"({"audioMix": [{"stream": 1, "volume": 1}]})",
       "Bad request: audioMix[0]: not just a stream, a volume and muted"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    const HttpReply reply = sendHttp(_server->port(), editPatch(body, {"If-Match: " + tag}));
    EXPECT_EQ(reply.status, 400);
    EXPECT_THAT(reply.body, StartsWith(error));
    EXPECT_EQ(readFile(_session->kettuPath), old);
  }
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
}

// Edited style and cursor members keep the program's keys in their order, and a new key is added
// last. A cursor picture has to be named as a stored picture of this session; a relative path
// pointing outside it is refused.
TEST_F(StudioServerTest, AStyleAndCursorEditKeepsTheProgramsKeysFirstAndNamesOnlyTheSessionsPictures) {
  writeFile(_session->kettuPath, projectText("styled"));
  startServer();
  const std::string tag = get(sessionPath(kSessionId, "project.kettu")).header("etag");
  nlohmann::ordered_json project = nlohmann::ordered_json::parse(readFile(_session->kettuPath));
  nlohmann::ordered_json style = project["style"];
  style["backgroundType"] = "solid";
  style["backgroundColor"] = "#10e020";
  nlohmann::ordered_json physics = project["cursorPhysics"];
  physics["look"] = "image";
  physics["cursorImage"] = "image-0123456789abcdef.png";
  physics["hotSpotX"] = 0.123456789;
  physics["hotSpotY"] = 1;
  const nlohmann::ordered_json edit = {{"style", style}, {"cursorPhysics", physics}};
  const HttpReply saved = sendHttp(_server->port(), editPatch(edit.dump(), {"If-Match: " + tag}));
  ASSERT_EQ(saved.status, 204) << saved.body;
  const std::string text = readFile(_session->kettuPath);
  const nlohmann::ordered_json written = nlohmann::ordered_json::parse(text);
  std::vector<std::string> styleKeys;
  for (const auto& [key, value] : written["style"].items()) styleKeys.push_back(key);
  EXPECT_EQ(styleKeys.back(), "backgroundColor");
  // One key more than before: backgroundColor is new, while backgroundType already existed and was
  // changed in place.
  EXPECT_EQ(styleKeys.size(), project["style"].size() + 1);
  // Written as the program writes positions: five decimals, and 1 as a double.
  EXPECT_THAT(text, HasSubstr("\"hotSpotX\": 0.12346"));
  // 0.123456789 rounds to 0.12346 in five decimals, and 1 is written 1.0.
  EXPECT_THAT(text, HasSubstr("\"hotSpotY\": 1.0"));

  // A picture named outside the session folder never reaches the file.
  const std::string newer = saved.header("etag");
  // The same picture name behind "../" points outside the session and is refused.
  physics["cursorImage"] = "../image-0123456789abcdef.png";
  const HttpReply refused = sendHttp(
      _server->port(),
      editPatch(nlohmann::ordered_json{{"cursorPhysics", physics}}.dump(), {"If-Match: " + newer}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.body,
              HasSubstr("cursorPhysics.cursorImage: not the name of a picture of the session"));
  // The refused edit left the file as the accepted one wrote it.
  EXPECT_EQ(readFile(_session->kettuPath), text);
}

// The program's file for a long, busy recording outgrows what a whole-file save may send;
// an edit sends only what changed, so it saves whatever the track's length.
TEST_F(StudioServerTest, AnEditOfAProjectLargerThanAWholeFileSaveMaySendIsSaved) {
  // With projectFileMaxBytes at half the file, a whole-file PUT gets 413. A PATCH sends only the
  // zoom edit and is saved, with cursorEvents kept as it was.
  const std::string original = projectText("long");
  writeFile(_session->kettuPath, original);
  startServer({}, [&](LocalStudioServerOptions& options) {
    options.projectFileMaxBytes = original.size() / 2;
  });
  EXPECT_EQ(sendHttp(_server->port(), projectPut(original)).status, 413);
  const std::string tag = get(sessionPath(kSessionId, "project.kettu")).header("etag");
  const HttpReply saved = sendHttp(_server->port(), editPatch(kZoomEdit, {"If-Match: " + tag}));
  EXPECT_EQ(saved.status, 204) << saved.body;
  EXPECT_EQ(memberText(readFile(_session->kettuPath), "cursorEvents"),
            memberText(original, "cursorEvents"));
}

// A file size limit stands for a full disk; Windows has none to set.
#ifndef _WIN32
// Makes every file the process writes stop growing at `bytes`, with writes past it failing
// rather than killing the process, for as long as it lives.
class FileSizeLimit {
 public:
  // Saves the current RLIMIT_FSIZE and SIGXFSZ handler, ignores SIGXFSZ so that writes past the
  // limit fail with an error instead of ending the process, and lowers only the soft limit. The
  // limit is process-wide, so the server's threads meet it too.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &_saved);
    // std::signal returns the previous handler, kept for the destructor to restore.
    _savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = _saved;
    limited.rlim_cur = bytes;
    // applied() reports false if setrlimit refused, and the test stops instead of expecting a
    // failure that cannot come.
    _applied = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &_saved);
    std::signal(SIGXFSZ, _savedSignal);
  }
  // Whether the lowered limit took effect.
  bool applied() const { return _applied; }

 private:
  // The limit as it was before, restored in the destructor.
  rlimit _saved{};
  void (*_savedSignal)(int) = nullptr;
  bool _applied = false;
};

// ---------------------------------------------------------------------------------------
// Pictures the user picks for a session

// The smallest files each format's check looks at: a signature and what must follow it.
std::string pngBytes() {
  // The length 29 is given explicitly because the bytes contain NULs, which would end a C string;
  // "pixels" follows as the rest of the file.
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29) +
         "pixels";
}

// Posts raw bytes to the session's images route; the caller's headers come first.
HttpRequest imagePost(const std::string& body, std::vector<std::string> headers = {}) {
  headers.push_back("Content-Type: application/octet-stream");
  return {"POST", sessionPath(kSessionId, "images"), std::move(headers), body};
}

// Each accepted picture is answered with 201 and a name that starts with "image-" and ends with
// its format's extension. The file is stored under that name and read back with an image/ type.
// Posting the same bytes again gives the same name, and no second file.
TEST_F(StudioServerTest, APictureIsStoredUnderTheNameOfItsContentAndReadBack) {
  startServer();
  const std::vector<std::pair<std::string, std::string>> pictures = {
      {pngBytes(), ".png"},
      {std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), ".jpg"},
      {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), ".webp"},
  };
  std::vector<std::string> names;
  for (const auto& [bytes, extension] : pictures) {
    SCOPED_TRACE(extension);
    const HttpReply stored = sendHttp(_server->port(), imagePost(bytes));
    ASSERT_EQ(stored.status, 201) << stored.body;
    const std::string name = nlohmann::json::parse(stored.body)["name"].get<std::string>();
    EXPECT_THAT(name, StartsWith("image-"));
    EXPECT_TRUE(name.ends_with(extension)) << name;
    EXPECT_EQ(readFile(_session->sessionDir / name), bytes);
    const HttpReply read = get(sessionPath(kSessionId, "images/" + name));
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, bytes);
    EXPECT_THAT(read.header("content-type"), StartsWith("image/"));
    names.push_back(name);
  }
  // The same picture again is the same file, whatever it was called on the user's disk.
  const HttpReply again = sendHttp(_server->port(), imagePost(pngBytes()));
  // Same content, same name: the second post adds no file.
  ASSERT_EQ(again.status, 201);
  EXPECT_EQ(nlohmann::json::parse(again.body)["name"], names[0]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(extraFiles(_session->sessionDir), names);
}

// With imageMaxBytes equal to the PNG's size, one byte more gets 413. Text, an empty body, the
// signature alone, or a project file gets 415, and none leaves a file.
TEST_F(StudioServerTest, PicturesTooLargeOrNotPicturesAreRefusedAndLeaveNoFile) {
  const std::string png = pngBytes();
  startServer([&](LocalStudioServerOptions& options) { options.imageMaxBytes = png.size(); });
  struct Refusal {
    std::string name;
    std::string body;
    long status;
    std::string text;
  };
  // The signature-only case takes just the first 8 bytes of the PNG.
  const std::vector<Refusal> refusals = {
      {"too large", png + "x", 413, "Payload too large: "},
      {"text named like a picture", "hello, this is not a picture", 415, "Unsupported media type: "},
      {"empty", "", 415, "Unsupported media type: "},
      {"a signature cut short", png.substr(0, 8), 415, "Unsupported media type: "},
      {"a project file", kProject, 415, "Unsupported media type: "},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const HttpReply reply = sendHttp(_server->port(), imagePost(r.body));
    EXPECT_EQ(reply.status, r.status) << reply.body;
    EXPECT_THAT(reply.body, StartsWith(r.text));
  }
  // Announced too large: refused from the head, before any of the body.
  RawConnection announced(_server->port());
  // A Content-Length of 100,000,000 is refused from the head alone.
  ASSERT_TRUE(announced.send("POST " + sessionPath(kSessionId, "images") +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(_server->port()) +
                             "\r\nContent-Length: 100000000\r\n\r\n"));
  EXPECT_EQ(testing::statusOf(announced.readReply(std::chrono::seconds(10))), 413);
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  // Up to the limit is fine.
  EXPECT_EQ(sendHttp(_server->port(), imagePost(png)).status, 201);
}

// Pictures are read only by the exact stored name within their own session: project files, the
// recording, ".." escapes, other endings, a changed case, or another session give 404. Storing
// from a foreign origin gets 403, and PUT on a picture gets 405.
TEST_F(StudioServerTest, OnlyPicturesByTheirStoredNamesAreReadAndOnlyOwnOriginsStoreThem) {
  startServer();
  const std::string name =
      nlohmann::json::parse(sendHttp(_server->port(), imagePost(pngBytes())).body)["name"];
  writeFile(_session->sessionDir / "image-0000000000000000.txt", "not served");
  const std::vector<std::string> tricks = {
      "project.kettu",
      "recording.mp4",
      "..%2F..%2Fsecret.txt",
      "%2E%2E",
      "image-0000000000000000.txt",
      "IMAGE-" + name.substr(6),
      name + "%2F..%2Fproject.kettu",
      "..%2F" + std::string(kSessionId) + "%2F" + name,
  };
  for (const std::string& trick : tricks) {
    SCOPED_TRACE(trick);
    const HttpReply reply = get(sessionPath(kSessionId, "images/" + trick));
    EXPECT_EQ(reply.status, 404) << reply.body;
    EXPECT_EQ(reply.body.find("pixels"), std::string::npos);
  }
  // A picture of one session is not found through another.
  EXPECT_EQ(get(sessionPath("my%20session", "images/" + name)).status, 404);
  // An unknown session id gives 404 for a picture name that exists elsewhere.
  EXPECT_EQ(get(sessionPath("no-such-session", "images/" + name)).status, 404);
  // Storing writes into the session folder: a page of another site may not.
  EXPECT_EQ(
      sendHttp(_server->port(), imagePost(pngBytes(), {"Origin: https://elsewhere.example"})).status,
      403);
  // Pictures are added by POST to the collection; PUT on one gets 405.
  EXPECT_EQ(sendHttp(_server->port(), {"PUT", sessionPath(kSessionId, "images/" + name), {}, "x"}).status, 405);
}

// ---------------------------------------------------------------------------------------
// A session's poster

std::string webpBytes() { return std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + "poster"; }
// Each is its format's signature followed by "poster", so a served body shows which was stored;
// the length is explicit because of the NULs.
std::string jpegBytes() { return std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10) + "poster"; }

// PUT to a session's poster route, by default the main session's.
HttpRequest posterPut(const std::string& body, std::vector<std::string> headers = {},
                      const std::string& sessionId = kSessionId) {
  headers.push_back("Content-Type: application/octet-stream");
  return {"PUT", sessionPath(sessionId, "poster"), std::move(headers), body};
}

// Each format gets its own session and server. Before any poster, the route gives 404 with
// no-store. A PUT gives 201 and the fixed file name; then GET and HEAD give 200. Any second PUT,
// in either format, gets 409 and leaves the first file.
TEST_F(StudioServerTest, APosterIsStoredOnceUnderItsFixedNameAndServed) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string file;
    std::string contentType;
  };
  const std::vector<Case> cases = {
      {"webp", webpBytes(), "poster.webp", "image/webp"},
      {"jpeg", jpegBytes(), "poster.jpg", "image/jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing _session before startServer makes the server register this case's session; its id
    // comes from sessionId().
    _session = makeSession(std::string(kSessionId) + "-" + c.name, videoBytes());
    const std::string id = _session->sessionId();
    startServer();
    // None yet: not found, and not kept by the browser, so the one made next is seen.
    const HttpReply before = get(sessionPath(id, "poster"));
    EXPECT_EQ(before.status, 404);
    // no-store on the 404, so a poster made later is not hidden by a browser's cached miss.
    EXPECT_EQ(before.header("cache-control"), "no-store");

    const HttpReply stored = sendHttp(_server->port(), posterPut(c.bytes, {}, id));
    ASSERT_EQ(stored.status, 201) << stored.body;
    EXPECT_EQ(nlohmann::json::parse(stored.body)["name"], c.file);
    EXPECT_EQ(readFile(_session->sessionDir / c.file), c.bytes);
    EXPECT_EQ(extraFiles(_session->sessionDir), std::vector<std::string>{c.file});

    const HttpReply read = get(sessionPath(id, "poster"));
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, c.bytes);
    EXPECT_EQ(read.header("content-type"), c.contentType);
    const HttpReply head = sendHttp(_server->port(), {"HEAD", sessionPath(id, "poster"), {}, std::nullopt});
    EXPECT_EQ(head.status, 200);

    // Made once: a second one, of either format, is refused and the first kept.
    for (const std::string& other : {webpBytes() + "2", jpegBytes() + "2"}) {
      const HttpReply again = sendHttp(_server->port(), posterPut(other, {}, id));
      EXPECT_EQ(again.status, 409) << again.body;
    }
    EXPECT_EQ(readFile(_session->sessionDir / c.file), c.bytes);
    EXPECT_EQ(extraFiles(_session->sessionDir), std::vector<std::string>{c.file});
    // The server is destroyed before the next case starts its own.
    _server.reset();
  }
}

TEST_F(StudioServerTest, PostersOfTheWrongKindOrSizeOrSessionAreRefusedAndLeaveNoFile) {
  // A limit of the first poster's size, which the wrong kinds below all fit under.
  const std::string webp = webpBytes() + std::string(40, 'p');
  // posterMaxBytes equals this WebP's size, so the larger refusal is one byte over while the wrong
  // kinds all fit.
  startServer([&](LocalStudioServerOptions& options) { options.posterMaxBytes = webp.size(); });
  struct Refusal {
    std::string name;
    HttpRequest request;
    long status;
    std::string text;
  };
  // Besides size and kind, an unknown session or one named through "..%2F" gives 404, a foreign
  // origin 403, POST or DELETE 405, and a path below "poster" 404 "No poster".
  const std::vector<Refusal> refusals = {
      {"too large", posterPut(webp + "x"), 413, "Payload too large: a poster"},
      {"a PNG", posterPut(pngBytes()), 415, "Unsupported media type: "},
      {"text", posterPut("hello, this is not a picture"), 415, "Unsupported media type: "},
      {"empty", posterPut(""), 415, "Unsupported media type: "},
      {"a RIFF that is not WebP", posterPut(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), 415,
       "Unsupported media type: "},
      {"no such session", posterPut(webp, {}, "no-such-session"), 404, "Session not found"},
      {"a session id with a path in it", posterPut(webp, {}, "..%2F" + std::string(kSessionId)), 404,
       "Session not found"},
      {"another site", posterPut(webp, {"Origin: https://elsewhere.example"}), 403, ""},
      {"POST", {"POST", sessionPath(kSessionId, "poster"), {}, webp}, 405, "Method not allowed"},
      {"DELETE", {"DELETE", sessionPath(kSessionId, "poster"), {}, std::nullopt}, 405,
       "Method not allowed"},
      {"a name below the poster", {"PUT", sessionPath(kSessionId, "poster/x.webp"), {}, webp}, 404,
       "No poster"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const HttpReply reply = sendHttp(_server->port(), r.request);
    EXPECT_EQ(reply.status, r.status) << reply.body;
    EXPECT_THAT(reply.body, StartsWith(r.text));
  }
  // Announced too large: refused from the head, before any of the body.
  RawConnection announced(_server->port());
  ASSERT_TRUE(announced.send("PUT " + sessionPath(kSessionId, "poster") +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(_server->port()) +
                             "\r\nContent-Length: 100000000\r\n\r\n"));
  EXPECT_EQ(testing::statusOf(announced.readReply(std::chrono::seconds(10))), 413);
  // No refusal left a file in either session.
  EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  EXPECT_TRUE(extraFiles(_spacedSession->sessionDir).empty());
  // Up to the limit, from the studio's own page, is fine.
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(_server->port());
  // The WebP at exactly the limit, from the server's own page, is accepted.
  EXPECT_EQ(sendHttp(_server->port(), posterPut(webp, {own})).status, 201);
}

// Only "poster" itself serves the poster: none of these paths returns its bytes, the secret, the
// project text, or an image/webp type.
TEST_F(StudioServerTest, OnlyThePosterIsServedThroughThePosterRoute) {
  startServer();
  ASSERT_EQ(sendHttp(_server->port(), posterPut(webpBytes())).status, 201);
  const std::vector<std::string> tricks = {
      "poster/..",
      "poster%2F..%2Fproject.kettu",
      "poster/recording.mp4",
      "poster/poster.webp",
      "poster.webp",
      "poster%2F..%2F..%2F..%2Fsecret.txt",
      "POSTER",
  };
  for (const std::string& trick : tricks) {
    SCOPED_TRACE(trick);
    const HttpReply reply = get(sessionPath(kSessionId, trick));
    // Whatever answers (not found, or the page's entry for a path that is no route), it is
    // none of the session's files nor one outside it.
    EXPECT_EQ(reply.body.find("WEBP"), std::string::npos) << reply.status;
    EXPECT_EQ(reply.body.find("private"), std::string::npos) << reply.status;
    EXPECT_EQ(reply.body.find(kProject), std::string::npos) << reply.status;
    EXPECT_NE(reply.header("content-type"), "image/webp");
  }
  // One session's poster is not another's.
  EXPECT_EQ(get(sessionPath("my%20session", "poster")).status, 404);
  // An unknown session's poster is 404.
  EXPECT_EQ(get(sessionPath("no-such-session", "poster")).status, 404);
  // The poster route itself still serves the stored bytes.
  EXPECT_EQ(get(sessionPath(kSessionId, "poster")).body, webpBytes());
}

// With the file-size limit at half the old project's size, an edit and a whole-file save both fail
// with 500. The old file stays, with the same inode, and no temporary file is left.
TEST_F(StudioServerTest, ASaveThatCannotBeWrittenKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const std::string old = projectText("before the full disk");
  writeFile(_session->kettuPath, old);
  startServer();
  const std::uint64_t oldInode = inodeOf(_session->kettuPath);
  const std::string tag = get(sessionPath(kSessionId, "project.kettu")).header("etag");
  std::string bigger = projectText("a label long enough to make the file outgrow the limit");
  const std::vector<std::pair<std::string, HttpRequest>> saves = {
      {"edit", editPatch(kZoomEdit, {"If-Match: " + tag})},
      {"whole file", projectPut(bigger)},
  };
  for (const auto& [name, request] : saves) {
    SCOPED_TRACE(name);
    HttpReply reply;
    {
      // The disk is full for any file past half of the old one's size.
      const FileSizeLimit limit(old.size() / 2);
      // The limit lives only for this block, so it is lifted before the checks and the next save.
      ASSERT_TRUE(limit.applied());
      reply = sendHttp(_server->port(), request);
    }
    EXPECT_EQ(reply.status, 500);
    EXPECT_THAT(reply.body, StartsWith("Server error: "));
    EXPECT_EQ(readFile(_session->kettuPath), old);
    EXPECT_EQ(inodeOf(_session->kettuPath), oldInode);
    EXPECT_TRUE(extraFiles(_session->sessionDir).empty());
  }
  // The version did not move, so the same edit goes through once there is room.
  EXPECT_EQ(sendHttp(_server->port(), editPatch(kZoomEdit, {"If-Match: " + tag})).status, 204);
}

#endif

// ---------------------------------------------------------------------------------------
// Crowds of connections

// Hundreds of connections need the descriptor limit raised, which is a POSIX call; Windows
// runs the guard's deadline test below.
#ifndef _WIN32
// Both ends of every connection live in the test, so it asks for as many descriptors as it
// may have; returns how many that is.
rlim_t raiseDescriptorLimit() {
  // Falls back to 256 if the limit cannot be read. Otherwise the soft limit is raised to the hard
  // one and then read again, so the value returned is what took effect.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// A GET of the project file, asked again while the server refuses new connections: right
// after a crowd arrived, the connections it closed to make room still count against its
// limit until their threads have ended.
HttpReply getOnceThereIsRoom(int port, const std::string& path) {
  // Retries every 20 ms for up to ten seconds while connecting or sending fails, then rethrows the
  // last failure.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    try {
      return sendHttp(port, {"GET", path, {}, std::nullopt});
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() > giveUp) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// Hundreds of idle connections and forty whose heads never finish must not keep a new client out.
// With a connection limit of 64, room is made by closing the oldest.
TEST_F(StudioServerTest, CrowdsOfIdleAndTricklingConnectionsDoNotLockOthersOut) {
  const rlim_t descriptors = raiseDescriptorLimit();
  constexpr int kTrickling = 40;
  // Both ends of each connection count here, hence the halving after keeping 200 in reserve: 1024
  // descriptors give (824 / 2) − 40 = 372, capped at 300; 400 or fewer give 60.
  const int idleCount = static_cast<int>(
      std::min<rlim_t>(300, descriptors > 400 ? (descriptors - 200) / 2 - kTrickling : 60));
  // The server's own limit taken from the descriptors, and one far below the crowd, so that
  // the crowd has to make room.
  for (const unsigned maxConnections : {0u, 64u}) {
    // Case 0 has the server take its limit from the descriptors; 64 is far below the crowd.
    SCOPED_TRACE("maxConnections " + std::to_string(maxConnections));
    startServer(
        [&](LocalStudioServerOptions& options) { options.maxConnections = maxConnections; });
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < idleCount; ++i) {
      idle.push_back(std::make_unique<RawConnection>(_server->port()));
    }
    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (int i = 0; i < kTrickling; ++i) {
      trickling.push_back(std::make_unique<RawConnection>(_server->port()));
      // A head with no end: the request is never complete.
      trickling.back()->send("GET / HTTP/1.1\r\nX-Slow: a");
    }
    for (int round = 0; round < 3; ++round) {
      const HttpReply reply =
          getOnceThereIsRoom(_server->port(), sessionPath(kSessionId, "project.kettu"));
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, std::string(kProject) + " " + kSessionId);
      // One more byte from each trickler after every round, so they keep sending without
      // finishing.
      for (auto& connection : trickling) connection->send("a");
    }
    // Only with a limit set does the server have to make room, so only then is the first idle
    // connection checked for being closed.
    if (maxConnections != 0) {
      // Room was made by closing the connection that had waited longest.
      EXPECT_TRUE(idle.front()->closedByServer(std::chrono::seconds(10)));
    }
    // Destroyed before the next limit's server starts; the connections still open are closed with
    // their vectors at the end of the iteration.
    _server.reset();
  }
}

#endif

TEST_F(StudioServerTest, AHeadTrickledPastItsDeadlineIsClosedButASlowBodyIsNot) {
  // A 300 ms deadline for the head: a head that has not arrived in full by then closes its
  // connection, even while bytes keep coming.
  startServer([](LocalStudioServerOptions& options) {
    options.requestHeadTimeout = std::chrono::milliseconds(300);
  });
  const std::string port = std::to_string(_server->port());

  // A byte every 30 ms, ten times within each deadline.
  RawConnection trickler(_server->port());
  ASSERT_TRUE(trickler.send("GET / HTTP/1.1\r\nX-Slow: "));
  bool closed = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!closed && std::chrono::steady_clock::now() < giveUp) {
    // Each turn sends one byte and waits up to 30 ms for a close; a failed send counts as closed
    // too.
    closed = !trickler.send("a") || trickler.closedByServer(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(closed);

  // An export whose body takes five deadlines to arrive is in a request all along.
  RawConnection uploader(_server->port());
  // Ten body bytes, one every 150 ms, take 1.5 s, five head deadlines, and the upload still
  // completes.
  ASSERT_TRUE(uploader.send("POST " + sessionPath(kSessionId, "export") +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                            "\r\nX-Export-Filename: slow.mp4\r\nContent-Length: 10\r\n\r\n"));
  for (const char byte : std::string("0123456789")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(uploader.send(std::string(1, byte)));
  }
  const std::string reply = uploader.readReply(std::chrono::seconds(10));
  // The body's slowness did not count against the head deadline.
  EXPECT_EQ(testing::statusOf(reply), 200) << reply.substr(0, 200);
  EXPECT_EQ(readFile(_session->sessionDir / "slow.mp4"), "0123456789");
  // Kept alive after its reply, it waits for a head again, with the same deadline.
  EXPECT_TRUE(uploader.closedByServer(std::chrono::seconds(10)));
}

// ---------------------------------------------------------------------------------------
// Lifecycle and editor address

TEST_F(StudioServerTest, PortIsZeroWhileStoppedAndTheRegistrySurvivesARestart) {
  // No saved-callback and default options. The port is 0 until start; stop before start is
  // harmless; a second start keeps the port. After stop the port is 0 again and connecting fails,
  // and the registry survives into the next start.
  LocalStudioServer server(nullptr, {});
  EXPECT_EQ(server.port(), 0);
  server.stop();
  server.registerSession(_session);
  server.start();
  const int port = server.port();
  EXPECT_GT(port, 0);
  server.start();
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(sendHttp(port, {"GET", sessionPath(kSessionId, "project.kettu"), {}, {}}).status, 200);
  server.stop();
  EXPECT_EQ(server.port(), 0);
  EXPECT_THROW(sendHttp(port, {"GET", "/", {}, {}}), std::runtime_error);
  server.stop();
  server.start();
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(
      sendHttp(server.port(), {"GET", sessionPath(kSessionId, "project.kettu"), {}, {}}).status,
      200);
}

// Asking for a session's editor URL registers it. The session address goes into sessionUrl
// percent-encoded, with the port of the moment, 0 before start.
TEST_F(StudioServerTest, EditorUrlRegistersTheSessionAndEncodesItsAddress) {
  LocalStudioServer server(nullptr, {});
  // A copy in a new shared_ptr, not yet registered, so it reaches the server only through the URL
  // call.
  auto session = std::make_shared<KettuSessionSummary>(*_session);
  EXPECT_EQ(server.editorUrlForSession(session, "en"),
            "http://127.0.0.1:0/studio.html?embedded=1&sessionUrl=http%3A%2F%2F127.0.0.1%3A0%2F"
            "api%2Fsessions%2Fsession-20250303-090507&lang=en");
  server.start();
  std::string expected =
      "http://127.0.0.1:51234/studio.html?embedded=1&sessionUrl=http%3A%2F%2F127.0.0.1%3A51234%2F"
      "api%2Fsessions%2Fsession-20250303-090507&lang=en";
  // Replaces every 51234 in the expected text with the port the server actually got.
  for (std::size_t at; (at = expected.find("51234")) != std::string::npos;) {
    expected.replace(at, 5, std::to_string(server.port()));
  }
  EXPECT_EQ(server.editorUrlForSession(session, "en"), expected);
  // The space already encoded as %20 in the session path is encoded again inside sessionUrl, as
  // %2520.
  EXPECT_THAT(server.editorUrlForSession(_spacedSession, "zh"),
              ::testing::EndsWith("%2Fapi%2Fsessions%2Fmy%2520session&lang=zh"));
  // Both sessions were registered by asking for their addresses.
  EXPECT_EQ(
      sendHttp(server.port(), {"GET", sessionPath(kSessionId, "project.kettu"), {}, {}}).status,
      200);
  EXPECT_EQ(
      sendHttp(server.port(), {"GET", "/api/sessions/my%20session/project.kettu", {}, {}}).status,
      200);
}

// A summary with the same sessionDir, and so the same id, replaces the registered one, and its
// project path is used from then on.
TEST_F(StudioServerTest, RegisteringAnIdentifierAgainReplacesTheSession) {
  startServer();
  auto replacement = std::make_shared<KettuSessionSummary>(*_session);
  replacement->kettuPath = _root / "other.kettu";
  writeFile(replacement->kettuPath, "replacement");
  _server->registerSession(replacement);
  EXPECT_EQ(get(sessionPath(kSessionId, "project.kettu")).body, "replacement");
}

// ---------------------------------------------------------------------------------------
// Where the frontend is looked for

TEST(FrontendDistDirTest, CandidatesComeBesideTheProgramThenAboveEachBase) {
  // For program folder /opt/v/bin and base /w/p: studio_dist and data/studio_dist beside the
  // program come first, then frontend/dist in the base and in each folder above it, then the same
  // walk from the program folder. Repeats such as "/frontend/dist" are kept.
  const std::vector<fs::path> candidates = frontendDistCandidates("/opt/v/bin", "/w/p");
  const std::vector<fs::path> expected = {
      "/opt/v/bin/studio_dist", "/opt/v/bin/data/studio_dist",
      "/w/p/frontend/dist",     "/w/frontend/dist",
      "/frontend/dist",         "/opt/v/bin/frontend/dist",
      "/opt/v/frontend/dist",   "/opt/frontend/dist",
      "/frontend/dist",
  };
  EXPECT_EQ(candidates, expected);

  const std::vector<fs::path> deep = frontendDistCandidates("/e", "/1/2/3/4/5/6/7/8/9/10");
  // 2 beside the program, 8 from the base (the walk stops after eight levels of its eleven), and 2
  // from /e and /.
  ASSERT_EQ(deep.size(), 2u + 8u + 2u);
  EXPECT_EQ(deep[2], "/1/2/3/4/5/6/7/8/9/10/frontend/dist");
  // Entry 9 is the eighth of the base walk: seven levels above /1/…/10 is /1/2/3.
  EXPECT_EQ(deep[9], "/1/2/3/frontend/dist");
}

// The first candidate with an index.html that is a file wins. A missing folder, an empty one and
// one whose index.html is a folder are skipped, so _dist comes before _root; none suitable gives
// nullopt.
TEST_F(StudioServerTest, TheFirstCandidateHoldingAnEntryPageIsChosen) {
  const fs::path empty = _root / "empty";
  const fs::path folderNamedIndex = _root / "folder-index";
  fs::create_directories(empty);
  fs::create_directories(folderNamedIndex / "index.html");
  EXPECT_EQ(resolveFrontendDistDir({_root / "missing", empty, folderNamedIndex, _dist, _root}),
            _dist);
  EXPECT_EQ(resolveFrontendDistDir({empty}), std::nullopt);
}

}  // namespace
}  // namespace veltrano::studio
