// The studio server's app routes, asked for real over loopback: the per-start token that
// keeps them to the studio's own page, the stream of the workflow's state, and the page's
// intents with their checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "studio/server/app_token.h"
#include "studio/server/local_studio_server.h"
#include "tests/studio/server/event_stream_client.h"
#include "tests/studio/server/http_client.h"
#include "tests/studio/posix_shims.h"

namespace veltrano::studio {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::EventStreamClient;
using testing::HttpReply;
using testing::StreamItem;
using testing::event;
using testing::HttpRequest;
using testing::RawConnection;
using testing::sendHttp;
using testing::statusOf;

// The online studio's address, given to the server as its webStudioUrl; the Host and Origin test
// shows that origin refused on the app routes.
constexpr char kWebStudio[] = "https://studio.example.test";
constexpr char kSessionId[] = "session-20250303-090507";
// The frontend's index page, expected for /, /index.html and a path with no file of its own.
constexpr char kIndex[] = "<html>app</html>";
// The exact body of every refusal for a missing or wrong token, whatever the route.
constexpr char kTokenError[] = R"({"error":"app token missing or wrong"})";
// Only a failing test ever waits this long for the server.
constexpr std::chrono::seconds kPatience{20};

// Creates missing parent folders first, so SetUp can write into dist/assets and the session folder
// in one call each.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One event of a stream, or one comment line.
struct DeliveredIntent {
  // The intent name, taken out of the posted body, and the remaining fields as the JSON text
  // onAppIntent received. A body of just {"intent":"pageReady"} gives "{}".
  std::string name;
  std::string fieldsJson;

  // Defaulted equality lets whole lists of deliveries be compared with EXPECT_EQ and ElementsAre;
  // the operator<< below prints them when they differ.
  bool operator==(const DeliveredIntent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DeliveredIntent& intent) {
  return out << intent.name << " " << intent.fieldsJson;
}

// The error body the server is expected to send, {"error": what} in compact form, so replies can
// be compared as strings.
std::string jsonError(const std::string& what) {
  return nlohmann::json({{"error", what}}).dump();
}

class AppApiTest : public ::testing::Test {
 protected:
  // Each test gets its own folder from mkdtemp. It holds a built frontend in dist and one session
  // whose recording and project are a few bytes each.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "studio-app-api-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    _root = pattern;
    writeFile(_root / "dist" / "index.html", kIndex);
    writeFile(_root / "dist" / "studio.html", "<html>editor</html>");
    writeFile(_root / "dist" / "assets" / "app-1234.js", "console.log(1)");
    // The session is only built here; startServer registers it on each new server.
    auto session = std::make_shared<KettuSessionSummary>();
    session->sessionDir = _root / "sessions" / kSessionId;
    session->videoPath = session->sessionDir / "recording.mp4";
    session->kettuPath = session->sessionDir / "project.kettu";
    writeFile(session->videoPath, "video");
    writeFile(session->kettuPath, R"({"version":1})");
    _session = session;
  }

  // The server is destroyed before its folder is removed, since it serves files from that folder.
  void TearDown() override {
    _server.reset();
    std::error_code ignored;
    fs::remove_all(_root, ignored);
  }

  // Builds and starts a server over this test's folder. Log lines and delivered intents are kept
  // under _mutex, the same lock logLines() and intents() take to read them. adjust runs after the
  // defaults, so a test can change any option, even clear onAppIntent.
  LocalStudioServer& startServer(
      const std::function<void(LocalStudioServerOptions&)>& adjust = {}) {
    LocalStudioServerOptions options;
    options.settings.webStudioUrl = kWebStudio;
    options.frontendDistCandidates = std::vector<fs::path>{_root / "dist"};
    options.log = [this](const std::string& line) {
      std::lock_guard lock(_mutex);
      _logLines.push_back(line);
    };
    options.onAppIntent = [this](const std::string& name, const std::string& fieldsJson) {
      std::lock_guard lock(_mutex);
      _intents.push_back({name, fieldsJson});
    };
    if (adjust) adjust(options);
    _server = std::make_unique<LocalStudioServer>(nullptr, options);
    // The session is registered before start, so the editor routes find it from the first request.
    _server->registerSession(_session);
    _server->start();
    return *_server;
  }

  int port() const { return _server->port(); }

  // The stream's path with this start's token in the query, where the events route reads it.
  std::string eventsTarget() const { return "/api/app/events?token=" + _server->appToken(); }

  // Adds this start's token header and a JSON content type after any headers the caller gives. The
  // token is read at each call, so it follows restarts.
  HttpReply postIntent(const std::string& body, std::vector<std::string> headers = {}) {
    headers.push_back("X-Veltrano-Token: " + _server->appToken());
    headers.push_back("Content-Type: application/json");
    return sendHttp(port(), {"POST", "/api/app/intent", std::move(headers), body});
  }

  HttpReply get(const std::string& path, std::vector<std::string> headers = {}) {
    // A GET with no body and only the caller's headers, so it carries no token header.
    return sendHttp(port(), {"GET", path, std::move(headers), std::nullopt});
  }

  std::vector<DeliveredIntent> intents() {
    // The list is copied under the lock, so a test looks at a fixed list.
    std::lock_guard lock(_mutex);
    return _intents;
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(_mutex);
    return _logLines;
  }

  fs::path _root;
  std::shared_ptr<const KettuSessionSummary> _session;
  std::unique_ptr<LocalStudioServer> _server;
  std::mutex _mutex;
  std::vector<DeliveredIntent> _intents;
  std::vector<std::string> _logLines;
};

// ---------------------------------------------------------------------------------------
// The token

TEST(AppTokenTest, TokensAre128RandomBitsInHex) {
  // Two tokens made in a row must each be 32 lowercase hex digits, and they must differ.
  const std::string first = makeAppToken();
  const std::string second = makeAppToken();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
  EXPECT_TRUE(std::regex_match(second, std::regex("[0-9a-f]{32}"))) << second;
  EXPECT_NE(first, second);
}

TEST(AppTokenTest, OnlyTheWholeTokenMatches) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string given;
    bool matches;
  };
  // Only the exact token matches. These all fail: shorter, longer, one digit changed at either
  // end, the same digits in upper case, and 32 NUL bytes of the same length.
  const std::vector<Case> cases = {
      {token, true},
      {"", false},
      {token.substr(0, 31), false},
      {token + "0", false},
      {"1" + token.substr(1), false},
      {token.substr(0, 31) + "e", false},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {std::string(32, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(appTokenMatches(c.given, token), c.matches);
  }
  // No token, no match: a server that has not made one opens nothing.
  EXPECT_FALSE(appTokenMatches("", ""));
}

TEST_F(AppApiTest, EachStartMakesANewTokenThatTheAppUrlCarries) {
  LocalStudioServerOptions options;
  // A server never started has no token.
  LocalStudioServer stopped(nullptr, options);
  EXPECT_EQ(stopped.appToken(), "");

  startServer();
  const std::string first = _server->appToken();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
  // The app URL carries the token in its fragment after #token=, with the loopback address and the
  // bound port.
  EXPECT_EQ(_server->appUrl(),
            "http://127.0.0.1:" + std::to_string(port()) + "/index.html#token=" + first);

  // Stopping clears the token; the next start makes a fresh one.
  _server->stop();
  EXPECT_EQ(_server->appToken(), "");
  _server->start();
  const std::string second = _server->appToken();
  EXPECT_TRUE(std::regex_match(second, std::regex("[0-9a-f]{32}"))) << second;
  EXPECT_NE(second, first);
  // The token of an earlier start opens nothing any more.
  EXPECT_EQ(get("/api/app/events?token=" + first).status, 403);
  // postIntent reads the token anew and sends this start's one, which is accepted.
  EXPECT_EQ(postIntent(R"({"intent":"pageReady"})").status, 204);
}

enum class Route { Events, Intent };

struct TokenCase {
  std::string name;
  // Which app route the case is sent to.
  Route route;
  // The token as sent: in the query for the stream, in X-Veltrano-Token for an intent.
  std::function<std::vector<std::string>(const std::string& token)> sent;
  // Sent in the other place than the route reads it.
  bool elsewhere = false;
};

TEST_F(AppApiTest, BothAppRoutesAskForThisStartsToken) {
  startServer();
  const std::string token = _server->appToken();
  // none sends no token at all; one(text) sends a fixed text in place of the real token.
  const auto none = [](const std::string&) { return std::vector<std::string>{}; };
  const auto one = [](std::string text) {
    return [text](const std::string&) { return std::vector<std::string>{text}; };
  };
  // Every case must be refused alike, with 403 and kTokenError, whether the token is absent,
  // altered, doubled or sent where its route does not read it.
  const std::vector<TokenCase> refused = {
      {"missing", Route::Events, none},
      {"empty", Route::Events, one("")},
      {"wrong", Route::Events, one(std::string(32, '0'))},
      {"cut short", Route::Events, [](const std::string& t) {
         return std::vector<std::string>{t.substr(0, 31)};
       }},
      {"too long", Route::Events, [](const std::string& t) {
         return std::vector<std::string>{t + "0"};
       }},
      {"upper case", Route::Events, [](const std::string& t) {
         std::string upper = t;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return std::vector<std::string>{upper};
       }},
      {"in a header", Route::Events, [](const std::string& t) {
         return std::vector<std::string>{t};
       }, true},
      {"missing", Route::Intent, none},
      {"empty", Route::Intent, one("")},
      {"wrong", Route::Intent, one(std::string(32, '0'))},
      {"cut short", Route::Intent, [](const std::string& t) {
         return std::vector<std::string>{t.substr(0, 31)};
       }},
      {"given twice", Route::Intent, [](const std::string& t) {
         return std::vector<std::string>{t, t};
       }},
      {"in the query", Route::Intent, [](const std::string& t) {
         return std::vector<std::string>{t};
       }, true},
  };
  for (const TokenCase& c : refused) {
    const bool isEvents = c.route == Route::Events;
    SCOPED_TRACE(std::string(isEvents ? "events, " : "intent, ") + c.name);
    const std::vector<std::string> tokens = c.sent(token);
    std::string path = isEvents ? "/api/app/events" : "/api/app/intent";
    std::vector<std::string> headers;
    for (const std::string& sent : tokens) {
      // The stream takes its token from the query and an intent from the header, so a case sends
      // it there unless elsewhere flips it, as "in a header" and "in the query" do. Several tokens
      // give several query parameters or headers, as in "given twice".
      if (isEvents != c.elsewhere) {
        path += (path.find('?') == std::string::npos ? "?token=" : "&token=") + sent;
      } else {
        headers.push_back("X-Veltrano-Token: " + sent);
      }
    }
    // Intents go through sendHttp directly, since postIntent would add the right token.
    const HttpReply reply =
        isEvents ? get(path, headers)
                 : sendHttp(port(), {"POST", path, headers, R"({"intent":"pageReady"})"});
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, kTokenError);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
  }
  // No refused post reached onAppIntent.
  EXPECT_TRUE(intents().empty());

  // The right token opens both.
  EventStreamClient stream(port(), eventsTarget());
  EXPECT_EQ(statusOf(stream.head()), 200);
  const HttpReply accepted = postIntent(R"({"intent":"pageReady"})");
  EXPECT_EQ(accepted.status, 204);
  EXPECT_EQ(accepted.body, "");
  // The intent name is taken out of the body, leaving no fields.
  EXPECT_THAT(intents(), ElementsAre(DeliveredIntent{"pageReady", "{}"}));
}

TEST_F(AppApiTest, TheEditorsRoutesAndPagesNeedNoToken) {
  startServer();
  // The session's project and recording, the editor page and the root all answer 200 without a
  // token.
  for (const std::string& path :
       {"/api/sessions/" + std::string(kSessionId) + "/project.kettu",
        "/api/sessions/" + std::string(kSessionId) + "/recording.mp4", std::string("/studio.html"),
        std::string("/")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(get(path).status, 200);
  }
}

TEST_F(AppApiTest, HostAndOriginRulesComeBeforeTheToken) {
  startServer();
  // The server's own origin, at the port it bound.
  const std::string own = "http://127.0.0.1:" + std::to_string(port());
  struct Case {
    std::string header;
    long status;
  };
  const std::vector<Case> cases = {
      {"Host: rebound.evil.example:" + std::to_string(port()), 403},
      {"Origin: https://evil.example", 403},
      // The online studio may use the editor's routes, but not drive the workflow.
      {std::string("Origin: ") + kWebStudio, 403},
      {"Origin: null", 403},
      {"Origin: " + own, 204},
      {"Origin: http://localhost:" + std::to_string(port()), 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const HttpReply intent = postIntent(R"({"intent":"pageReady"})", {c.header});
    EXPECT_EQ(intent.status, c.status);
    EXPECT_EQ(intent.body, "");  // a refusal by these rules says nothing of tokens
    if (c.status == 403) {
      // Only the refused headers are also tried on the stream, which must fail the same way.
      const HttpReply events = get(eventsTarget(), {c.header});
      EXPECT_EQ(events.status, 403);
      EXPECT_EQ(events.body, "");
    }
  }
  // Only the two accepted origins delivered an intent.
  EXPECT_EQ(intents().size(), 2u);
}

TEST_F(AppApiTest, AppRoutesAnswerOnlyTheirOwnMethods) {
  startServer();
  // The right token goes with every case, so only the method and path decide.
  const std::vector<std::string> token = {"X-Veltrano-Token: " + _server->appToken()};
  struct Case {
    std::string method;
    std::string path;
    long status;
    std::string allow;
  };
  // A wrong method on a known route gives 405, with Allow naming that route's one method. An
  // unknown path under /api/app, even one that extends the events path, gives 404 with no Allow
  // header. Every answer is JSON with an error field.
  const std::vector<Case> cases = {
      {"GET", "/api/app/intent", 405, "POST"},
      {"PUT", "/api/app/intent", 405, "POST"},
      {"POST", eventsTarget(), 405, "GET"},
      {"GET", "/api/app/other", 404, ""},
      {"GET", "/api/app/events/more?token=" + _server->appToken(), 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const HttpReply reply = sendHttp(
        port(), {c.method, c.path, token,
                 c.method == "GET" ? std::nullopt : std::optional<std::string>("{}")});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("allow"), c.allow);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    EXPECT_TRUE(nlohmann::json::parse(reply.body).contains("error")) << reply.body;
  }
  // Not even the POST cases delivered an intent.
  EXPECT_TRUE(intents().empty());
}

TEST_F(AppApiTest, PagesAreNeverCachedButTheirAssetsMayBe) {
  startServer();
  struct Case {
    std::string path;
    std::string body;
    std::string cacheControl;
  };
  // The pages are sent with no-store: the index, a path with no file that gets the index, and the
  // editor page with a query. The asset carries no Cache-Control at all.
  const std::vector<Case> cases = {
      {"/", kIndex, "no-store"},
      {"/index.html", kIndex, "no-store"},
      {"/recorder/route", kIndex, "no-store"},
      {"/studio.html?embedded=1", "<html>editor</html>", "no-store"},
      {"/assets/app-1234.js", "console.log(1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = get(c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("cache-control"), c.cacheControl);
  }
}

// ---------------------------------------------------------------------------------------
// State

TEST_F(AppApiTest, AStreamStartsWithTheLatestTextOfEveryKeyThenCarriesChanges) {
  startServer();
  // Four publishes, with recorder changed twice. The stream must replay three events, recorder
  // last because its last change came last.
  _server->publishAppState("app", R"({"version":"1.0.6","locale":"en"})");
  _server->publishAppState("recorder", R"({"fps":30})");
  _server->publishAppState("sessions", "[]");
  _server->publishAppState("recorder", R"({"fps":60})");

  EventStreamClient stream(port(), eventsTarget());
  EXPECT_EQ(statusOf(stream.head()), 200);
  // The reply's head must announce an event stream that is not to be cached.
  EXPECT_THAT(stream.head(), HasSubstr("\r\nContent-Type: text/event-stream\r\n"));
  EXPECT_THAT(stream.head(), HasSubstr("\r\nCache-Control: no-store\r\n"));
  // Each key once, with its latest text, in the order of their last changes.
  EXPECT_EQ(stream.nextEvent(), event("app", R"({"version":"1.0.6","locale":"en"})"));
  EXPECT_EQ(stream.nextEvent(), event("sessions", "[]"));
  EXPECT_EQ(stream.nextEvent(), event("recorder", R"({"fps":60})"));

  // Once the stream has caught up, each new publish reaches it as one event, whether the key is
  // new or changed.
  _server->publishAppState("banners", R"({"notice":"saved","update":null})");
  EXPECT_EQ(stream.nextEvent(), event("banners", R"({"notice":"saved","update":null})"));
  _server->publishAppState("recorder", R"({"fps":30})");
  EXPECT_EQ(stream.nextEvent(), event("recorder", R"({"fps":30})"));
  // The wire form, byte for byte.
  EXPECT_THAT(stream.body(),
              StartsWith("event: app\ndata: {\"version\":\"1.0.6\",\"locale\":\"en\"}\n\n"
                         "event: sessions\ndata: []\n\n"));
}

TEST_F(AppApiTest, EveryOpenStreamGetsEachChangeAndTheSameTextAgainSendsNothing) {
  startServer();
  // Published before either stream opens, so both start with it.
  _server->publishAppState("app", R"({"tab":"workbench"})");
  EventStreamClient first(port(), eventsTarget());
  EventStreamClient second(port(), eventsTarget());
  for (EventStreamClient* stream : {&first, &second}) {
    EXPECT_EQ(stream->nextEvent(), event("app", R"({"tab":"workbench"})"));
  }

  _server->publishAppState("editor", R"({"sessionId":null})");
  for (EventStreamClient* stream : {&first, &second}) {
    EXPECT_EQ(stream->nextEvent(), event("editor", R"({"sessionId":null})"));
  }

  // Publishing a text a key already holds sends nothing: the next thing either stream gets
  // is the change after it.
  _server->publishAppState("editor", R"({"sessionId":null})");
  // This is the app text already held since the first publish, so it sends nothing either.
  _server->publishAppState("app", R"({"tab":"workbench"})");
  _server->publishAppState("app", R"({"tab":"about"})");
  for (EventStreamClient* stream : {&first, &second}) {
    EXPECT_EQ(stream->nextEvent(), event("app", R"({"tab":"about"})"));
  }

  // A page that connects later starts from the latest state.
  EventStreamClient third(port(), eventsTarget());
  // The late stream gets each key once: editor before app, because app changed last.
  EXPECT_EQ(third.nextEvent(), event("editor", R"({"sessionId":null})"));
  EXPECT_EQ(third.nextEvent(), event("app", R"({"tab":"about"})"));
}

TEST_F(AppApiTest, AQuietStreamIsKeptAliveWithComments) {
  // A 20 ms keep-alive interval makes a comment arrive soon on a stream with nothing published.
  startServer([](LocalStudioServerOptions& options) {
    options.appKeepAliveInterval = std::chrono::milliseconds(20);
  });
  EventStreamClient stream(port(), eventsTarget());
  // Nothing published yet: the head still comes, and then the keep-alives.
  EXPECT_EQ(statusOf(stream.head()), 200);
  const std::optional<StreamItem> first = stream.next();
  ASSERT_TRUE(first);
  // The comment line ": keep-alive" is read as the text after its colon, with the leading space
  // kept.
  EXPECT_EQ(first->comment, " keep-alive");
  EXPECT_THAT(stream.body(), StartsWith(": keep-alive\n\n"));
  _server->publishAppState("app", "{}");
  // Keep-alives do not hold back a real event.
  EXPECT_EQ(stream.nextEvent(), event("app", "{}"));
}

TEST_F(AppApiTest, StoppingEndsEveryStreamAndTheStateOutlivesARestart) {
  startServer();
  // Published before the stop, this must still be there after the restart.
  _server->publishAppState("app", R"({"serverAddress":"-"})");
  EventStreamClient first(port(), eventsTarget());
  EventStreamClient second(port(), eventsTarget());
  for (EventStreamClient* stream : {&first, &second}) {
    EXPECT_EQ(stream->nextEvent(), event("app", R"({"serverAddress":"-"})"));
  }
  // Both streams now wait for news on their server threads; stopping does not wait for any.
  _server->stop();
  for (EventStreamClient* stream : {&first, &second}) {
    // Each stream ends with no further item once the server stops.
    EXPECT_EQ(stream->next(), std::nullopt);
  }
  EXPECT_TRUE(first.endedCleanly());
  EXPECT_TRUE(second.endedCleanly());

  // The same server object starts again. The new stream uses the new token through eventsTarget
  // and still gets the state published before the stop.
  _server->start();
  EventStreamClient again(port(), eventsTarget());
  EXPECT_EQ(again.nextEvent(), event("app", R"({"serverAddress":"-"})"));
}

TEST_F(AppApiTest, StateThatIsNoEventIsRefusedAndTheOldTextKept) {
  startServer();
  // The held text that every refused publish must leave in place.
  _server->publishAppState("recorder", R"({"fps":30})");
  struct Case {
    std::string key;
    std::string text;
  };
  // Refused keys: empty, with a space, with a newline, with a colon. Refused texts: a newline or a
  // trailing carriage return (even inside otherwise valid JSON), cut-off JSON, empty text and a
  // bare word.
  const std::vector<Case> cases = {
      {"", "{}"},
      {"two words", "{}"},
      {"recorder\ndata: {}", "{}"},
      {"recorder:", "{}"},
      {"recorder", "{\n\"fps\":60}"},
      {"recorder", "{\"fps\":60}\r"},
      {"recorder", "{\"fps\":"},
      {"recorder", ""},
      {"recorder", "fps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.text);
    EXPECT_THROW(_server->publishAppState(c.key, c.text), std::invalid_argument);
  }
  EventStreamClient stream(port(), eventsTarget());
  // The new stream still gets fps 30, so no refused publish changed the held text.
  EXPECT_EQ(stream.nextEvent(), event("recorder", R"({"fps":30})"));
  _server->publishAppState("recorder", R"({"fps":60})");
  EXPECT_EQ(stream.nextEvent(), event("recorder", R"({"fps":60})"));
}

// ---------------------------------------------------------------------------------------
// Intents

TEST_F(AppApiTest, EveryIntentIsDeliveredWithExactlyItsFields) {
  startServer();
  // Each intent the page may send, with the exact fields it carries. Among them are a negative id,
  // an empty microphone id and one with non-ASCII text.
  const std::vector<DeliveredIntent> cases = {
      {"selectTarget", R"({"id":4194305})"},
      {"selectTarget", R"({"id":-1})"},
      {"setPreset", R"({"preset":"saas"})"},
      {"setPreset", R"({"preset":"game"})"},
      {"setFps", R"({"fps":30})"},
      {"setFps", R"({"fps":60})"},
      {"setCountdownEnabled", R"({"on":true})"},
      {"setHideToTrayWhileRecording", R"({"on":false})"},
      {"setOpenEditorWhenDone", R"({"on":true})"},
      {"setTab", R"({"tab":"about"})"},
      {"setLocale", R"({"locale":"zh"})"},
      {"refreshTargets", "{}"},
      {"startRecording", "{}"},
      {"cancelCountdown", "{}"},
      {"togglePause", "{}"},
      {"stopRecording", "{}"},
      {"dismissNotice", "{}"},
      {"dismissUpdate", "{}"},
      {"closeEditor", "{}"},
      {"minimizeToTray", "{}"},
      {"revealExport", "{}"},
      {"pageReady", "{}"},
      {"openSession", R"({"sessionId":"session 1"})"},
      {"answerLeaveExport", R"({"leave":false})"},
      {"copyPath", R"({"copied":false,"sessionId":"s"})"},
      {"openFolder", R"({"sessionId":"s"})"},
      {"openLink", R"({"link":"support"})"},
      {"openLink", R"({"link":"installWebview"})"},
      {"setMicrophone", R"({"id":"alsa_input.usb-麦克风","on":true})"},
      {"setMicrophone", R"({"id":"","on":false})"},
      {"setSystemAudio", R"({"on":true})"},
      {"refreshAudioInputs", "{}"},
  };
  for (const DeliveredIntent& c : cases) {
    SCOPED_TRACE(c.name + " " + c.fieldsJson);
    // Each case lists its fields in key order, the order nlohmann::json's default object dumps
    // them in. So the body sent holds the same field text the case expects back.
    nlohmann::json body = nlohmann::json::parse(c.fieldsJson);
    body["intent"] = c.name;
    const HttpReply reply = postIntent(body.dump());
    EXPECT_EQ(reply.status, 204) << reply.body;
  }
  // Every intent was delivered in the order posted, with its name and fields exact.
  EXPECT_EQ(intents(), cases);
}

TEST_F(AppApiTest, AMalformedIntentIsRefusedNamingTheProblemAndNothingIsDone) {
  startServer();
  // The accepted link names, as the error message lists them.
  const std::string links =
      R"("website", "webStudio", "features", "download", "terms", "privacy", "support", )"
      R"("updateDownload", "editorInBrowser" or "installWebview")";
  // Each body is refused with 400 and exactly this message. The causes are: anything but a single
  // JSON object (invalid UTF-8 and trailing text included), a missing or mistyped intent, an
  // unknown name (case counts), missing, mistyped or out-of-range fields, and any field the intent
  // does not take. Note that 30.0 is refused where 30 is taken.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "body is not a JSON object"},
      {"", "body is not a JSON object"},
      {R"(["pageReady"])", "body is not a JSON object"},
      {R"("pageReady")", "body is not a JSON object"},
      {R"({"intent":"pageReady"} trailing)", "body is not a JSON object"},
      {"{\"intent\":\"openSession\",\"sessionId\":\"\xff\"}", "body is not a JSON object"},
      {"{}", "missing field: intent"},
      {R"({"intent":3})", "field intent: expected a string"},
      {R"({"intent":null})", "field intent: expected a string"},
      {R"({"intent":"fly"})", "unknown intent: fly"},
      {R"({"intent":"PageReady"})", "unknown intent: PageReady"},
      {R"({"intent":"selectTarget"})", "missing field: id"},
      {R"({"intent":"selectTarget","id":"3"})", "field id: expected an integer"},
      {R"({"intent":"selectTarget","id":1.5})", "field id: expected an integer"},
      {R"({"intent":"selectTarget","id":18446744073709551615})", "field id: expected an integer"},
      {R"({"intent":"setFps","fps":45})", "field fps: expected 30 or 60"},
      {R"({"intent":"setFps","fps":"30"})", "field fps: expected 30 or 60"},
      {R"({"intent":"setFps","fps":30.0})", "field fps: expected 30 or 60"},
      {R"({"intent":"setPreset","preset":"movie"})",
       R"(field preset: expected "saas", "app" or "game")"},
      {R"({"intent":"setTab","tab":"editor"})", R"(field tab: expected "workbench" or "about")"},
      {R"({"intent":"setLocale","locale":"EN"})", R"(field locale: expected "en" or "zh")"},
      {R"({"intent":"setCountdownEnabled","on":1})", "field on: expected true or false"},
      {R"({"intent":"openSession","sessionId":null})", "field sessionId: expected a string"},
      {R"({"intent":"copyPath","sessionId":"s"})", "missing field: copied"},
      {R"({"intent":"openLink","link":"https://evil.example"})", "field link: expected " + links},
      {R"({"intent":"startRecording","x":1})", "unexpected field: x"},
      {R"({"intent":"openFolder","sessionId":"s","path":"/etc"})", "unexpected field: path"},
      {R"({"intent":"setMicrophone","on":true})", "missing field: id"},
      {R"({"intent":"setMicrophone","id":"x"})", "missing field: on"},
      {R"({"intent":"setMicrophone","on":"yes","id":""})", "field on: expected true or false"},
      {R"({"intent":"setMicrophone","on":true,"id":null})", "field id: expected a string"},
      {R"({"intent":"setMicrophone","on":true,"id":3})", "field id: expected a string"},
      {R"({"intent":"setSystemAudio","on":null})", "field on: expected true or false"},
      {R"({"intent":"setSystemAudio","on":true,"id":""})", "unexpected field: id"},
      {R"({"intent":"refreshAudioInputs","force":true})", "unexpected field: force"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    const HttpReply reply = postIntent(body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.body, jsonError(error));
  }
  // No malformed body reached onAppIntent.
  EXPECT_TRUE(intents().empty());
}

TEST_F(AppApiTest, AnIntentBodyPastTheLimitIsRefusedWhetherAnnouncedOrNot) {
  startServer();
  const std::string intent = R"({"intent":"pageReady"})";
  // 16 << 10 is 16384. The intent is padded with spaces to exactly that many bytes and is still
  // valid JSON; one more space passes the limit.
  const std::string atLimit = intent + std::string((16u << 10) - intent.size(), ' ');
  const std::string overLimit = atLimit + " ";
  const std::string tooLarge = jsonError("an intent may hold at most 16384 bytes");

  // When Content-Length announces 16385 bytes, the body is refused with 413.
  const HttpReply announced = postIntent(overLimit);
  EXPECT_EQ(announced.status, 413);
  EXPECT_EQ(announced.body, tooLarge);
  EXPECT_TRUE(intents().empty());

  // Sent in chunks, without a length: refused once the body has passed the limit.
  const auto sendChunked = [this](const std::string& body) {
    RawConnection connection(port());
    std::string request = "POST /api/app/intent HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port()) + "\r\nX-Veltrano-Token: " +
                          _server->appToken() + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 1000) {
      const std::string piece = body.substr(at, 1000);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      request += size + piece + "\r\n";
    }
    connection.send(request + "0\r\n\r\n");
    // Reads the raw reply, head included, waiting up to kPatience.
    return connection.readReply(kPatience);
  };
  const std::string chunkedOver = sendChunked(overLimit);
  EXPECT_EQ(statusOf(chunkedOver), 413);
  // HasSubstr is used because the raw reply holds the head before the body.
  EXPECT_THAT(chunkedOver, HasSubstr(tooLarge));
  EXPECT_TRUE(intents().empty());

  // At exactly 16384 bytes, chunked and announced are both accepted, and each delivers one
  // pageReady.
  EXPECT_EQ(statusOf(sendChunked(atLimit)), 204);
  EXPECT_EQ(postIntent(atLimit).status, 204);
  EXPECT_THAT(intents(), ElementsAre(DeliveredIntent{"pageReady", "{}"},
                                     DeliveredIntent{"pageReady", "{}"}));
}

TEST_F(AppApiTest, AnIntentNobodyTakesIsAnErrorForThePage) {
  startServer([](LocalStudioServerOptions& options) {
    // This handler fails only startRecording and takes every other intent.
    options.onAppIntent = [](const std::string& name, const std::string&) {
      if (name == "startRecording") throw std::runtime_error("the workflow is gone");
    };
  });
  const HttpReply failed = postIntent(R"({"intent":"startRecording"})");
  EXPECT_EQ(failed.status, 500);
  // The handler's failure comes back as 500 with its message in the error and is logged once; the
  // server still takes later intents.
  EXPECT_EQ(failed.body, jsonError("the intent startRecording was not taken: the workflow is gone"));
  EXPECT_THAT(logLines(), ElementsAre(HasSubstr("the workflow is gone")));
  EXPECT_EQ(postIntent(R"({"intent":"pageReady"})").status, 204);

  // A fresh server with no intent handler answers 503 to any intent.
  _server.reset();
  startServer([](LocalStudioServerOptions& options) { options.onAppIntent = nullptr; });
  const HttpReply untaken = postIntent(R"({"intent":"pageReady"})");
  EXPECT_EQ(untaken.status, 503);
  EXPECT_EQ(untaken.body, jsonError("the studio takes no intents now"));
}

}  // namespace
}  // namespace veltrano::studio
