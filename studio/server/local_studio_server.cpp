#include "studio/server/local_studio_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif
#include <microhttpd.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "studio/data/atomic_file.h"
#include "studio/data/project_edits.h"
#include "pelko/utf8.h"
#include "studio/data/utf8_path.h"
#include "studio/server/app_intents.h"
#include "studio/server/app_state_feed.h"
#include "studio/server/app_token.h"
#include "studio/server/byte_range.h"
#include "studio/server/connection_guard.h"
#include "studio/server/export_name.h"
#include "studio/server/export_part_file.h"
#include "studio/server/frontend_files.h"
#include "studio/server/project_shape.h"
#include "studio/server/server_files.h"
#include "studio/server/session_image.h"
#include "studio/server/uri_encoding.h"

namespace veltrano::studio {

namespace {

namespace fs = std::filesystem;

constexpr char kPlainText[] = "text/plain; charset=utf-8";
constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kJson[] = "application/json; charset=utf-8";

// One thread per connection, each blocking in sendfile until its range is out. Measured
// with 1 MiB ranges over 8 connections on two cores, it sends twice as fast as a pool of
// epoll threads and at least as fast as nginx: libmicrohttpd's event loops hand the kernel
// 128 KiB per wakeup, a connection thread up to 2 MiB per call, so a range goes out in one
// call. What locked clients out was never the threads but their number and the timeout that
// any byte restarts; the ConnectionGuard now closes connections that send no request, and
// the limit is taken from the descriptors the process may open. An idle connection's
// thread sleeps in poll and costs a small stack, and a thousand of them leave a new request
// answered within milliseconds (bench/studio_server). A slow upload blocks only its own
// thread.
constexpr unsigned kDaemonFlags =
    MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD;
// Connection threads run the request handling and nothing deeper; a small stack keeps
// thousands of them cheap in address space too.
constexpr std::size_t kThreadStackBytes = 512 * 1024;
// A connection in the middle of a request that neither sends nor takes a byte for this
// long is closed (connections waiting for a request have the much shorter head timeout).
constexpr unsigned kInactivityTimeoutSeconds = 120;

// How long stop() lets open state streams send their end before it closes their connections.
constexpr std::chrono::milliseconds kStreamEndGrace{500};

// Half of the process's file descriptors, so that a crowd of connections cannot leave the
// rest of the program unable to open files.
unsigned defaultMaxConnections() {
  return std::clamp<unsigned>(server_files::openFileLimit() / 2, 64, 4096);
}

std::string systemErrorText(int error) {
  return std::generic_category().message(error);
}

// The origin a browser sends for pages of an http(s) address: lower-case scheme and host,
// the port only when it is not the scheme's default. Empty for any other address.
std::string originOfUrl(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return {};
  const std::string scheme = pelko::LowerAscii(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string hostAndPort = pelko::LowerAscii(authority);
  const std::string defaultPort = scheme == "http" ? ":80" : ":443";
  if (hostAndPort.ends_with(defaultPort)) {
    hostAndPort.resize(hostAndPort.size() - defaultPort.size());
  }
  if (hostAndPort.empty()) return {};
  return scheme + "://" + hostAndPort;
}

// Owns a file descriptor and closes it once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : _fd(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      _fd = std::exchange(other._fd, -1);
    }
    return *this;
  }
  int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }
  void reset() {
    if (_fd >= 0) server_files::closeFile(_fd);
    _fd = -1;
  }
  explicit operator bool() const { return _fd >= 0; }

 private:
  int _fd;
};

struct OpenedFile {
  FileDescriptor fd;
  std::int64_t size = 0;
  server_files::FileFacts info;
};

// The version of a project file that the editor names when it saves an edit. Every save
// renames a new file into place, so the file's identity and time change with each version;
// its size is included for file systems that keep coarse times.
const std::string& versionTagOf(const server_files::FileFacts& info) { return info.versionTag; }

// Whether an If-Match header names `tag`. A list of tags may be given; "*" is not taken,
// since an edit must say which version it was made on.
bool ifMatchNames(std::string_view header, std::string_view tag) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == tag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// The whole of an open file, read from its start.
std::string readWhole(int fd, std::int64_t size, const fs::path& path) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t count = server_files::readAt(fd, bytes.data() + done,
                                                    bytes.size() - done,
                                                    static_cast<std::int64_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw std::runtime_error(pathToUtf8(path) + ": " + systemErrorText(errno));
    if (count == 0) throw std::runtime_error(pathToUtf8(path) + " became shorter while read");
    done += static_cast<std::size_t>(count);
  }
  return bytes;
}

// Opens a regular file for reading; none when there is no such file. Other failures (no
// permission, too many open files) are errors of the server and raise.
std::optional<OpenedFile> openRegularFile(const fs::path& path) {
  FileDescriptor fd(server_files::openForReading(path));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw std::runtime_error(pathToUtf8(path) + ": " + systemErrorText(errno));
  }
  server_files::FileFacts info;
  if (!server_files::factsOf(fd.get(), info)) {
    throw std::runtime_error(pathToUtf8(path) + ": " + systemErrorText(errno));
  }
  if (!info.regular) return std::nullopt;
  return OpenedFile{std::move(fd), info.size, std::move(info)};
}

bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Whether `path` is `folder` or lies below it; both already resolved to real paths.
bool isInside(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

const char* requestHeader(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// Every value of a header, however often the client sent it.
std::vector<std::string> requestHeaderValues(MHD_Connection* connection, const char* name) {
  struct Search {
    const char* name;
    std::vector<std::string> values;
  } search{name, {}};
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* found = static_cast<Search*>(cls);
        if (key != nullptr && ::strcasecmp(key, found->name) == 0) {
          found->values.emplace_back(value != nullptr ? value : "");
        }
        return MHD_YES;
      },
      &search);
  return search.values;
}

// The port the connection's server listens on. Read from the connection rather than from
// the server object, so a request answered while start() is still returning sees it too.
int boundPortOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* connectionInfo =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
  if (connectionInfo == nullptr) return 0;
  const MHD_DaemonInfo* daemonInfo =
      MHD_get_daemon_info(connectionInfo->daemon, MHD_DAEMON_INFO_BIND_PORT);
  return daemonInfo == nullptr ? 0 : daemonInfo->port;
}

// Whether `origin` is that of the server's own pages.
bool isOwnOrigin(std::string_view origin, int boundPort) {
  const std::string lower = pelko::LowerAscii(origin);
  const std::string port = std::to_string(boundPort);
  return lower == "http://127.0.0.1:" + port || lower == "http://localhost:" + port;
}

// A page on another site can make the browser resolve its own host name to 127.0.0.1 and
// then talk to the server as if it were that site; the Host header still names the site.
bool isLoopbackHost(const char* host, int boundPort) {
  if (host == nullptr) return false;
  const std::string lower = pelko::LowerAscii(host);
  const std::string port = std::to_string(boundPort);
  return lower == "127.0.0.1:" + port || lower == "localhost:" + port;
}

// The path and the query of a request target, both still percent-encoded.
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

// The decoded segments of a path after its leading "/"; empty when a segment holds an
// escape that does not decode, since no session route can match it.
std::vector<std::string> decodedSegments(std::string_view path) {
  std::vector<std::string> segments;
  if (!path.starts_with('/')) return segments;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    std::optional<std::string> segment = percentDecode(path.substr(0, slash));
    if (!segment) return {};
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// Whether the client announced a body. A reply decided before such a body arrives is sent
// at once and the connection closed, rather than reading (say) gigabytes nobody wants.
bool announcesBody(MHD_Connection* connection) {
  const char* length = requestHeader(connection, "Content-Length");
  return requestHeader(connection, "Transfer-Encoding") != nullptr ||
         (length != nullptr && std::string_view(length) != "0");
}

// The body length the client announced, when it gave one that reads as a number.
std::optional<std::uint64_t> announcedLength(MHD_Connection* connection) {
  const char* length = requestHeader(connection, "Content-Length");
  if (length == nullptr) return std::nullopt;
  const std::string_view text(length);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One reply with its status. The cross-origin headers are added when it is queued.
class Reply {
 public:
  static Reply empty(unsigned status) {
    return Reply(status, MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT));
  }

  static Reply text(unsigned status, std::string_view body, const char* contentType) {
    Reply reply(status, MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                        MHD_RESPMEM_MUST_COPY));
    reply.header("Content-Type", contentType);
    return reply;
  }

  // The bytes [offset, offset + size) of an open file, sent by the kernel from the page
  // cache without passing through this process's memory.
  static Reply file(unsigned status, FileDescriptor fd, std::int64_t offset, std::int64_t size) {
    MHD_Response* response = MHD_create_response_from_fd_at_offset64(
        static_cast<std::uint64_t>(size), fd.get(), static_cast<std::uint64_t>(offset));
    if (response != nullptr) fd.release();  // the response closes it
    return Reply(status, response);
  }

  // The page's state as Server-Sent Events, read from `feed` for as long as the server runs.
  // Each read blocks this connection's own thread until there is news, a keep-alive is due
  // or the feed is closed; no other connection waits for it.
  static Reply events(AppStateFeed& feed) {
    std::unique_ptr<AppStateFeed::Stream> stream = feed.openStream();
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 16 * 1024,
        [](void* cls, std::uint64_t, char* buffer, std::size_t capacity) -> ssize_t {
          const std::size_t count =
              static_cast<AppStateFeed::Stream*>(cls)->read(buffer, capacity);
          if (count == AppStateFeed::Stream::kEnded) return MHD_CONTENT_READER_END_OF_STREAM;
          return static_cast<ssize_t>(count);
        },
        stream.get(), [](void* cls) { delete static_cast<AppStateFeed::Stream*>(cls); });
    if (response != nullptr) stream.release();  // the response deletes it
    Reply reply(200, response);
    reply.header("Content-Type", "text/event-stream");
    reply.header("Cache-Control", "no-store");
    return reply;
  }

  // An error of the app routes, which the page reads as {"error": text}.
  static Reply jsonError(unsigned status, std::string_view what) {
    const nlohmann::json body = {{"error", what}};
    return text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
  }

  Reply(Reply&& other) noexcept
      : _status(other._status), _response(std::exchange(other._response, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    if (_response != nullptr) MHD_destroy_response(_response);
  }

  Reply&& header(const char* name, const std::string& value) && {
    header(name, value);
    return std::move(*this);
  }
  void header(const char* name, const std::string& value) & {
    MHD_add_response_header(_response, name, value.c_str());
  }

  // Only an origin allowed to read replies gets the cross-origin headers, and its own name
  // rather than "*"; every reply varies with the Origin header, so caches keep them apart.
  // The editor reads the length and range of the video's replies, which a page of another
  // origin may only see when they are exposed.
  MHD_Result queue(MHD_Connection* connection, const std::string& allowedOrigin) {
    header("Vary", "Origin");
    if (!allowedOrigin.empty()) {
      header("Access-Control-Allow-Origin", allowedOrigin);
      header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      header("Access-Control-Allow-Headers",
             "Content-Type, Range, X-Export-Filename, If-Match, X-Part-Offset, X-Export-Length");
      header("Access-Control-Allow-Private-Network", "true");
      header("Access-Control-Expose-Headers",
             "Content-Range, Content-Length, Accept-Ranges, ETag");
    }
    return MHD_queue_response(connection, _status, _response);
  }

 private:
  Reply(unsigned status, MHD_Response* response) : _status(status), _response(response) {
    if (_response == nullptr) throw std::runtime_error("cannot create a reply");
  }
  unsigned _status;
  MHD_Response* _response;
};

Reply serverError(std::string_view what) {
  return Reply::text(500, "Server error: " + std::string(what), kPlainText);
}

// A decimal header value, when it is one.
std::optional<std::uint64_t> decimalHeader(MHD_Connection* connection, const char* name) {
  const char* value = requestHeader(connection, name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Makes a rename in `folder` durable. The renamed file is complete and in place already, so
// a failure only weakens the guarantee against a power cut and is not reported.
void syncFolder(const fs::path& folder) { server_files::syncFolder(folder); }

std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Where an export of `session` named by the request's X-Export-Filename is stored.
fs::path exportSavedPath(MHD_Connection* connection, const KettuSessionSummary& session) {
  const std::vector<std::string> names = requestHeaderValues(connection, "X-Export-Filename");
  if (names.size() > 1) {
    throw BadExportName("X-Export-Filename is given more than once");
  }
  const std::string name =
      exportFileName(names.empty() ? std::nullopt : std::optional<std::string_view>(names[0]));
  fs::path savedPath = session.sessionDir / pathFromUtf8(name);
  // An export named after the recording would destroy the video it was made from.
  if (pelko::LowerAscii(pathToUtf8(savedPath.lexically_normal())) ==
      pelko::LowerAscii(pathToUtf8(session.videoPath.lexically_normal()))) {
    savedPath.replace_filename(
        pathFromUtf8(pathToUtf8(savedPath.stem()) + "-export" + pathToUtf8(savedPath.extension())));
  }
  return savedPath;
}

}  // namespace

struct LocalStudioServer::ExportUpload {
  std::mutex mutex;  // one part written, or the commit made, at a time
  std::shared_ptr<const KettuSessionSummary> session;
  fs::path partPath;
  fs::path savedPath;
  FileDescriptor fd;  // holds the part file's lock while it is open
  std::uint64_t length = 0;  // the end of the furthest part that arrived whole
  bool broken = false;       // a part failed or was cut short: only dropping is left
  bool committed = false;
  std::atomic<std::int64_t> lastActiveNs{steadyNowNs()};

  // Deleted while still open and locked, so nobody takes it for an abandoned one meanwhile.
  ~ExportUpload() {
    if (committed || partPath.empty()) return;
    std::error_code ignored;
    fs::remove(partPath, ignored);
  }
};

struct LocalStudioServer::Request {
  explicit Request(std::string requestTarget) : target(std::move(requestTarget)) {}

  std::string target;  // path and query as they arrived, escapes not decoded
  bool routed = false;
  // The caller's origin when it may read the replies; empty otherwise.
  std::string allowedOrigin;
  // The reply, decided from the head of the request and sent once the request has been
  // read whole, so that the connection can carry the next request.
  std::optional<Reply> reply;

  // An export being received: written to `partPath` and renamed to `savedPath` only once
  // the whole body is on disk, so an interrupted upload never looks like a finished export.
  std::shared_ptr<const KettuSessionSummary> exportSession;
  fs::path savedPath;
  fs::path partPath;
  FileDescriptor partFile;  // holds the part file's lock while it is open
  std::string writeError;   // the first write failure; the rest of the body is drained
  bool exportStored = false;

  // A part of an export sent in parts, written at `partOffset` as it arrives.
  std::shared_ptr<ExportUpload> partUpload;
  std::uint64_t partOffset = 0;
  std::uint64_t partWritten = 0;
  std::string partError;
  bool partComplete = false;

  // A project file or an edit of one being received: held in memory until it is whole,
  // then checked and written in place of the session's project file. A body past the
  // limit is drained and dropped.
  std::shared_ptr<const KettuSessionSummary> projectSession;
  std::string projectText;
  bool projectTooLarge = false;
  bool projectIsEdit = false;  // an edits document rather than a whole file
  std::optional<std::string> ifMatch;  // the version the sender says it changes

  // A picture the user picked for the session, held in memory until it is whole, then
  // checked and stored in the session folder. A body past the limit is drained and dropped.
  std::shared_ptr<const KettuSessionSummary> imageSession;
  std::string imageBytes;
  bool imageTooLarge = false;
  bool imageIsPoster = false;  // the session's poster rather than a picked picture

  // An intent of the app's page being received: held in memory until it is whole, then
  // checked and handed on. A body past the limit is drained and dropped.
  bool appIntent = false;
  std::string intentText;
  bool intentTooLarge = false;

  // Deletes and closes a partly written export; the file is deleted while it is still
  // locked, so nobody else takes it for an abandoned one meanwhile.
  void discardExport() {
    if (!exportStored && !partPath.empty()) {
      std::error_code ignored;
      fs::remove(partPath, ignored);
    }
    partFile.reset();
    partPath.clear();
  }
};

struct LocalStudioServer::Handler {
  static void* beginRequest(void*, const char* uri, MHD_Connection*) {
    return new (std::nothrow) Request(uri != nullptr ? uri : "");
  }

  static void endRequest(void* self, MHD_Connection* connection, void** context,
                         MHD_RequestTerminationCode) {
    std::unique_ptr<Request> request(static_cast<Request*>(*context));
    *context = nullptr;
    if (request) request->discardExport();
    // A part cut short leaves a hole that no later part fills in the right order.
    if (request && request->partUpload && !request->partComplete) {
      std::lock_guard lock(request->partUpload->mutex);
      request->partUpload->broken = true;
    }
    static_cast<LocalStudioServer*>(self)->_guard->requestEnded(guardedConnection(connection));
  }

  static void notifyConnection(void* self, MHD_Connection* connection, void** socketContext,
                               MHD_ConnectionNotificationCode code) {
    ConnectionGuard& guard = *static_cast<LocalStudioServer*>(self)->_guard;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      try {
        *socketContext = info != nullptr ? guard.opened(info->connect_fd) : nullptr;
      } catch (const std::bad_alloc&) {
        *socketContext = nullptr;  // served unguarded rather than not at all
      }
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      guard.closed(static_cast<ConnectionGuard::Connection*>(*socketContext));
      *socketContext = nullptr;
    }
  }

  static ConnectionGuard::Connection* guardedConnection(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr
                           : static_cast<ConnectionGuard::Connection*>(info->socket_context);
  }

  // Called first with the request's head, then with each piece of its body, then once more
  // with nothing when the request has been read whole.
  static MHD_Result handleRequest(void* self, MHD_Connection* connection, const char* url,
                                  const char* method, const char*, const char* uploadData,
                                  std::size_t* uploadDataSize, void** context) {
    if (*context == nullptr) {
      *context = new (std::nothrow) Request(url);
      if (*context == nullptr) return MHD_NO;
    }
    auto& server = *static_cast<LocalStudioServer*>(self);
    auto& request = *static_cast<Request*>(*context);
    try {
      if (!request.routed) {
        request.routed = true;
        server._guard->requestStarted(guardedConnection(connection));
        std::optional<Reply> reply = routeOrFail(server, connection, method, request);
        if (!reply) return MHD_YES;  // an upload: its body follows
        if (announcesBody(connection)) return reply->queue(connection, request.allowedOrigin);
        request.reply.emplace(std::move(*reply));
        return MHD_YES;
      }
      if (*uploadDataSize > 0) {
        if (request.partUpload) {
          writePartPiece(uploadData, *uploadDataSize, request);
        } else if (request.appIntent) {
          appendIntentPiece(server, uploadData, *uploadDataSize, request);
        } else if (request.projectSession) {
          appendProjectPiece(server, uploadData, *uploadDataSize, request);
        } else if (request.imageSession) {
          appendImagePiece(server, uploadData, *uploadDataSize, request);
        } else {
          writeExportPiece(uploadData, *uploadDataSize, request);
        }
        *uploadDataSize = 0;
        return MHD_YES;
      }
      if (request.reply) return request.reply->queue(connection, request.allowedOrigin);
      // The body is in. Storing it can take seconds (a gigabyte to sync), which only this
      // connection's thread waits for.
      return finishUploadOrFail(server, request).queue(connection, request.allowedOrigin);
    } catch (const std::exception& error) {
      return queueServerError(connection, request, error.what());
    } catch (...) {
      return queueServerError(connection, request, "unknown error");
    }
  }

  static MHD_Result queueServerError(MHD_Connection* connection, Request& request,
                                     std::string_view what) noexcept {
    request.discardExport();
    try {
      return serverError(what).queue(connection, request.allowedOrigin);
    } catch (...) {
      return MHD_NO;  // closes the connection: nothing better is left to say
    }
  }

  // The reply to a request, or none for an export whose body is to be received.
  static std::optional<Reply> routeOrFail(LocalStudioServer& server, MHD_Connection* connection,
                                          std::string_view method, Request& request) {
    try {
      return route(server, connection, method, request);
    } catch (const BadExportName& error) {
      request.discardExport();
      return Reply::text(400, "Bad request: " + std::string(error.what()), kPlainText);
    } catch (const std::exception& error) {
      request.discardExport();
      return serverError(error.what());
    }
  }

  static std::optional<Reply> route(LocalStudioServer& server, MHD_Connection* connection,
                                    std::string_view method, Request& request) {
    const int boundPort = boundPortOf(connection);
    const char* origin = requestHeader(connection, "Origin");
    if (origin != nullptr && server._isAllowedOrigin(origin, boundPort)) {
      request.allowedOrigin = origin;
    }
    if (!isLoopbackHost(requestHeader(connection, "Host"), boundPort)) {
      return Reply::empty(403);
    }
    if (method == "OPTIONS") {
      return Reply::empty(204);
    }
    const auto [path, query] = splitTarget(request.target);
    const std::vector<std::string> segments = decodedSegments(path);
    const bool isSessionRoute = segments.size() >= 4 && segments[0] == "api" &&
                                segments[1] == "sessions";
    if (segments.size() >= 2 && segments[0] == "api" && segments[1] == "app") {
      return routeApp(server, connection, method, request, segments, query, origin, boundPort);
    }
    // Abandoned uploads go whenever the server is asked anything, so none outlives its
    // timeout by much while the studio is in use.
    server._dropIdleUploads();
    if (isSessionRoute && segments[3] == "export-parts" && segments.size() <= 5 &&
        (segments.size() == 5 || method == "POST")) {
      // Writes into the session folder, like the whole export.
      if (origin != nullptr && request.allowedOrigin.empty()) return Reply::empty(403);
      std::shared_ptr<const KettuSessionSummary> session = server._findSession(segments[2]);
      if (!session) return Reply::text(404, "Session not found", kPlainText);
      if (segments.size() == 4) return startUpload(server, connection, std::move(session));
      return routeUpload(server, connection, method, request, *session, segments[4]);
    }
    if (isSessionRoute && segments[3] == "images" && segments.size() <= 5) {
      return routeImage(server, connection, method, request, segments, origin);
    }
    if (isSessionRoute && segments[3] == "poster") {
      if (segments.size() > 4) return Reply::text(404, "No poster", kPlainText);
      return routePoster(server, connection, method, request, segments[2], origin);
    }
    if (segments.size() == 4 && segments[0] == "api" && segments[1] == "sessions") {
      const std::string& action = segments[3];
      const bool isExport = action == "export" && method == "POST";
      const bool isProjectSave =
          action == "project.kettu" && (method == "PUT" || method == "PATCH");
      // Browsers send Origin with every cross-site post, so a form on another site that
      // targets the export route is refused before it can write anything; a page of
      // another site is refused the same way when it tries to replace a project file.
      if ((isExport || isProjectSave) && origin != nullptr && request.allowedOrigin.empty()) {
        return Reply::empty(403);
      }
      std::shared_ptr<const KettuSessionSummary> session = server._findSession(segments[2]);
      if (!session) {
        return Reply::text(404, "Session not found", kPlainText);
      }
      if (action == "project.kettu" && method == "GET") {
        return serveFile(session->kettuPath);
      }
      if (isProjectSave) {
        request.projectIsEdit = method == "PATCH";
        return receiveProject(server, connection, request, std::move(session));
      }
      if (action == "recording.mp4" && method == "GET") {
        return serveRangeFile(connection, session->videoPath);
      }
      if (isExport) {
        receiveExport(connection, request, std::move(session));
        return std::nullopt;
      }
    }
    return serveStaticFrontend(server, path, query);
  }

  // The routes of the studio's own page, open only to a caller that names this start's
  // token: in the query for the event stream (a page's EventSource cannot set headers), in
  // X-Veltrano-Token for the rest.
  static std::optional<Reply> routeApp(LocalStudioServer& server, MHD_Connection* connection,
                                       std::string_view method, Request& request,
                                       const std::vector<std::string>& segments,
                                       std::string_view query, const char* origin,
                                       int boundPort) {
    // Only the server's own pages may call these routes from a browser, whatever they name.
    if (origin != nullptr && !isOwnOrigin(origin, boundPort)) return Reply::empty(403);
    const bool isEvents = segments.size() == 3 && segments[2] == "events";
    const bool isIntent = segments.size() == 3 && segments[2] == "intent";
    std::optional<std::string> token;
    if (isEvents) {
      token = queryParameter(query, "token");
    } else {
      const std::vector<std::string> given = requestHeaderValues(connection, "X-Veltrano-Token");
      if (given.size() == 1) token = given[0];
    }
    if (!token || !appTokenMatches(*token, server._appToken)) {
      return Reply::jsonError(403, "app token missing or wrong");
    }
    if (isEvents) {
      if (method != "GET") return methodNotAllowed("GET");
      return Reply::events(*server._appState);
    }
    if (isIntent) {
      if (method != "POST") return methodNotAllowed("POST");
      const std::optional<std::uint64_t> length = announcedLength(connection);
      if (length && *length > server._options.appIntentMaxBytes) return intentTooLarge(server);
      request.appIntent = true;
      return std::nullopt;
    }
    return Reply::jsonError(404, "no such app route");
  }

  static Reply methodNotAllowed(const char* allowed) {
    return Reply::jsonError(405, std::string("method not allowed: use ") + allowed)
        .header("Allow", allowed);
  }

  static Reply intentTooLarge(const LocalStudioServer& server) {
    return Reply::jsonError(413, "an intent may hold at most " +
                                     std::to_string(server._options.appIntentMaxBytes) + " bytes");
  }

  static void appendIntentPiece(const LocalStudioServer& server, const char* data,
                                std::size_t size, Request& request) {
    if (request.intentTooLarge) return;
    if (size > server._options.appIntentMaxBytes - request.intentText.size()) {
      request.intentTooLarge = true;
      std::string().swap(request.intentText);
      return;
    }
    request.intentText.append(data, size);
  }

  // Checks the intent that arrived whole and hands it on; nothing is handed on unless it is
  // well formed.
  static Reply deliverIntent(LocalStudioServer& server, Request& request) {
    if (request.intentTooLarge) return intentTooLarge(server);
    AppIntent intent;
    try {
      intent = parseAppIntent(request.intentText);
    } catch (const BadAppIntent& error) {
      return Reply::jsonError(400, error.what());
    }
    if (!server._options.onAppIntent) {
      return Reply::jsonError(503, "the studio takes no intents now");
    }
    try {
      server._options.onAppIntent(intent.name, intent.fieldsJson);
    } catch (const std::exception& error) {
      server._log("Studio server: the intent " + intent.name + " was not taken: " + error.what());
      return Reply::jsonError(500, "the intent " + intent.name + " was not taken: " + error.what());
    }
    return Reply::empty(204);
  }

  static Reply serveStaticFrontend(const LocalStudioServer& server, std::string_view path,
                                   std::string_view query) {
    if (!server._frontendDistDir) {
      const std::string sessionUrl = queryParameter(query, "sessionUrl").value_or("");
      return Reply::text(503, fallbackPageHtml(server._options.settings.webStudioUrl, sessionUrl),
                         kHtml);
    }
    const fs::path& folder = *server._frontendDistDir;
    // The path is taken as it arrived: escapes name files literally, which keeps "%2e%2e"
    // from turning into "..".
    std::string relative = "index.html";
    if (path != "/") {
      const std::size_t first = path.find_first_not_of('/');
      relative = first == std::string_view::npos ? std::string() : std::string(path.substr(first));
    }
    fs::path candidate = folder / pathFromUtf8(relative);
    if (!isRegularFile(candidate) && !relative.ends_with(".html")) {
      fs::path page = folder / pathFromUtf8(relative + ".html");
      if (isRegularFile(page)) candidate = std::move(page);
    }
    // Paths the single-page application routes itself load its entry page.
    if (!isRegularFile(candidate)) candidate = folder / "index.html";
    // Links, ".." and absolute pieces are all settled by comparing real paths, for the entry
    // page too.
    const fs::path realFolder = fs::canonical(folder);
    const fs::path realFile = fs::canonical(candidate);
    if (!isInside(realFile, realFolder)) {
      return Reply::empty(403);
    }
    std::optional<OpenedFile> file = openRegularFile(realFile);
    if (!file) throw std::runtime_error(pathToUtf8(candidate) + " disappeared");
    const std::string contentType = mimeForPath(pathToUtf8(candidate));
    Reply reply = Reply::file(200, std::move(file->fd), 0, file->size)
                      .header("Content-Type", contentType);
    // Pages name their scripts and styles by the hash of their content, so only the pages
    // themselves must never come from a cache: a new build is then loaded whole.
    if (contentType == kHtml) reply.header("Cache-Control", "no-store");
    return reply;
  }

  static Reply serveFile(const fs::path& path) {
    std::optional<OpenedFile> file = openRegularFile(path);
    if (!file) return Reply::empty(404);
    const std::string tag = versionTagOf(file->info);
    return Reply::file(200, std::move(file->fd), 0, file->size)
        .header("Content-Type", kJson)
        .header("Cache-Control", "no-store")
        .header("ETag", tag);
  }

  static Reply serveRangeFile(MHD_Connection* connection, const fs::path& path) {
    std::optional<OpenedFile> file = openRegularFile(path);
    if (!file) return Reply::empty(404);
    const char* rangeHeader = requestHeader(connection, "Range");
    const std::optional<ByteRange> range = byteRangeForHeader(
        rangeHeader != nullptr ? std::optional<std::string_view>(rangeHeader) : std::nullopt,
        file->size);
    if (!range) {
      return Reply::file(200, std::move(file->fd), 0, file->size)
          .header("Content-Type", "video/mp4")
          .header("Accept-Ranges", "bytes");
    }
    const std::string contentRange = "bytes " + std::to_string(range->start) + "-" +
                                     std::to_string(range->end) + "/" + std::to_string(file->size);
    return Reply::file(206, std::move(file->fd), range->start, range->length())
        .header("Content-Type", "video/mp4")
        .header("Accept-Ranges", "bytes")
        .header("Content-Range", contentRange);
  }

  // Pictures of a session: POST .../images stores one (its body), GET .../images/NAME
  // reads one back. Only names of the shape the server gives are looked up, so no name can
  // reach outside the session folder or at any of its other files.
  static std::optional<Reply> routeImage(LocalStudioServer& server, MHD_Connection* connection,
                                         std::string_view method, Request& request,
                                         const std::vector<std::string>& segments,
                                         const char* origin) {
    const bool isStore = segments.size() == 4 && method == "POST";
    const bool isRead = segments.size() == 5 && (method == "GET" || method == "HEAD");
    if (!isStore && !isRead) return Reply::text(405, "Method not allowed", kPlainText);
    // Writes into the session folder, like an export.
    if (isStore && origin != nullptr && request.allowedOrigin.empty()) return Reply::empty(403);
    std::shared_ptr<const KettuSessionSummary> session = server._findSession(segments[2]);
    if (!session) return Reply::text(404, "Session not found", kPlainText);
    if (isRead) {
      if (!isSessionImageName(segments[4])) return Reply::text(404, "No such picture", kPlainText);
      std::optional<OpenedFile> file = openRegularFile(session->sessionDir / pathFromUtf8(segments[4]));
      if (!file) return Reply::text(404, "No such picture", kPlainText);
      return Reply::file(200, std::move(file->fd), 0, file->size)
          .header("Content-Type", std::string(sessionImageContentType(segments[4])))
          .header("Cache-Control", "no-store");
    }
    return receiveImage(server, connection, request, std::move(session));
  }

  // Judges a picture's announced size from the head; the body follows in later calls.
  static std::optional<Reply> receiveImage(const LocalStudioServer& server,
                                           MHD_Connection* connection, Request& request,
                                           std::shared_ptr<const KettuSessionSummary> session) {
    const std::optional<std::uint64_t> length = announcedLength(connection);
    if (length && *length > imageLimit(server, request)) return imageTooLarge(server, request);
    if (length) request.imageBytes.reserve(static_cast<std::size_t>(*length));
    request.imageSession = std::move(session);
    return std::nullopt;
  }

  // A session's poster: GET (or HEAD) reads it, PUT stores it once. Its file names are
  // fixed, so nothing the client sends names a file.
  static std::optional<Reply> routePoster(LocalStudioServer& server, MHD_Connection* connection,
                                          std::string_view method, Request& request,
                                          const std::string& sessionId, const char* origin) {
    const bool isStore = method == "PUT";
    if (!isStore && method != "GET" && method != "HEAD") {
      return Reply::text(405, "Method not allowed", kPlainText).header("Allow", "GET, HEAD, PUT");
    }
    // Writes into the session folder, like an export.
    if (isStore && origin != nullptr && request.allowedOrigin.empty()) return Reply::empty(403);
    std::shared_ptr<const KettuSessionSummary> session = server._findSession(sessionId);
    if (!session) return Reply::text(404, "Session not found", kPlainText);
    if (isStore) {
      request.imageIsPoster = true;
      return receiveImage(server, connection, request, std::move(session));
    }
    for (const std::string_view name : kPosterFileNames) {
      std::optional<OpenedFile> file = openRegularFile(session->sessionDir / pathFromUtf8(name));
      if (!file) continue;
      // A poster is never replaced, and the server's port (so the cache's key) is new at
      // every start: the page may keep it.
      return Reply::file(200, std::move(file->fd), 0, file->size)
          .header("Content-Type", std::string(sessionImageContentType(name)))
          .header("Cache-Control", "private, max-age=86400");
    }
    // Not kept, so the page sees the poster once it has made one.
    return Reply::text(404, "No poster", kPlainText).header("Cache-Control", "no-store");
  }

  // Stores a poster whose body is in, whole or not at all, unless the session has one.
  static Reply storePoster(LocalStudioServer& server, Request& request) {
    if (request.imageTooLarge) return imageTooLarge(server, request);
    const std::optional<ImageFormat> format = imageFormatOf(request.imageBytes);
    const std::optional<std::string_view> name =
        format ? posterFileName(*format) : std::optional<std::string_view>();
    if (!name) {
      return Reply::text(415, "Unsupported media type: a poster is a WebP or JPEG picture",
                         kPlainText);
    }
    const fs::path& folder = request.imageSession->sessionDir;
    std::lock_guard lock(server._posterMutex);
    for (const std::string_view existing : kPosterFileNames) {
      if (isRegularFile(folder / pathFromUtf8(existing))) {
        return Reply::text(409, "Conflict: the session has a poster already", kPlainText);
      }
    }
    AtomicFileWriter writer(folder / pathFromUtf8(*name));
    writer.write(request.imageBytes);
    writer.commit();
    const nlohmann::json body = {{"name", *name}};
    return Reply::text(201, body.dump(), kJson);
  }

  static std::size_t imageLimit(const LocalStudioServer& server, const Request& request) {
    return request.imageIsPoster ? server._options.posterMaxBytes : server._options.imageMaxBytes;
  }

  static Reply imageTooLarge(const LocalStudioServer& server, const Request& request) {
    return Reply::text(413,
                       std::string("Payload too large: ") +
                           (request.imageIsPoster ? "a poster" : "a picture") +
                           " may hold at most " + std::to_string(imageLimit(server, request)) +
                           " bytes",
                       kPlainText);
  }

  static void appendImagePiece(const LocalStudioServer& server, const char* data,
                               std::size_t size, Request& request) {
    if (request.imageTooLarge) return;
    if (size > imageLimit(server, request) - request.imageBytes.size()) {
      request.imageTooLarge = true;
      std::string().swap(request.imageBytes);
      return;
    }
    request.imageBytes.append(data, size);
  }

  // Stores a picture whose body is in, whole or not at all, under the name of its content.
  static Reply storeImage(const LocalStudioServer& server, Request& request) {
    if (request.imageTooLarge) return imageTooLarge(server, request);
    const std::optional<ImageFormat> format = imageFormatOf(request.imageBytes);
    if (!format) {
      return Reply::text(415, "Unsupported media type: not a PNG, JPEG or WebP picture", kPlainText);
    }
    const std::string name = sessionImageName(request.imageBytes, *format);
    AtomicFileWriter writer(request.imageSession->sessionDir / pathFromUtf8(name));
    writer.write(request.imageBytes);
    writer.commit();
    const nlohmann::json body = {{"name", name}};
    return Reply::text(201, body.dump(), kJson);
  }

  // Opens the part file of an export sent in parts and names the upload.
  static Reply startUpload(LocalStudioServer& server, MHD_Connection* connection,
                           std::shared_ptr<const KettuSessionSummary> session) {
    auto upload = std::make_shared<ExportUpload>();
    upload->savedPath = exportSavedPath(connection, *session);
    std::string uploadId;
    {
      std::lock_guard lock(server._uploadsMutex);
      if (server._uploads.size() >= server._options.maxExportUploads) {
        return Reply::text(503, "Service unavailable: too many exports under way", kPlainText);
      }
      ExportPartFile part = createExportPartFile(session->sessionDir);
      upload->fd = FileDescriptor(part.fd);
      upload->partPath = std::move(part.path);
      upload->session = std::move(session);
      // The part file's own random name, so that the upload's name says nothing new.
      const std::string fileName = upload->partPath.filename().string();
      uploadId = fileName.substr(fileName.find('-') + 1, 16);
      server._uploads[uploadId] = upload;
    }
    const nlohmann::json body = {{"uploadId", uploadId}};
    return Reply::text(201, body.dump(), kJson);
  }

  static std::optional<Reply> routeUpload(LocalStudioServer& server, MHD_Connection* connection,
                                          std::string_view method, Request& request,
                                          const KettuSessionSummary& session,
                                          const std::string& uploadId) {
    std::shared_ptr<ExportUpload> upload;
    {
      std::lock_guard lock(server._uploadsMutex);
      const auto found = server._uploads.find(uploadId);
      if (found != server._uploads.end() && found->second->session->sessionId() == session.sessionId()) {
        upload = found->second;
      }
    }
    if (!upload) return Reply::text(404, "Upload not found", kPlainText);
    upload->lastActiveNs = steadyNowNs();
    if (method == "DELETE") {
      std::lock_guard lock(server._uploadsMutex);
      server._uploads.erase(uploadId);  // the part file goes with the last holder
      return Reply::empty(204);
    }
    if (method == "PUT") {
      const std::optional<std::uint64_t> offset = decimalHeader(connection, "X-Part-Offset");
      if (!offset) return Reply::text(400, "Bad request: X-Part-Offset is not a byte offset", kPlainText);
      {
        std::lock_guard lock(upload->mutex);
        if (upload->broken) return uploadBroken();
      }
      request.partUpload = std::move(upload);
      request.partOffset = *offset;
      return std::nullopt;
    }
    if (method == "POST") return commitUpload(server, connection, uploadId, std::move(upload));
    return Reply::text(405, "Method not allowed", kPlainText);
  }

  static Reply uploadBroken() {
    return Reply::text(409, "Conflict: a part of this export was lost; it can only be dropped",
                       kPlainText);
  }

  // Writes one piece of a part at its place in the part file.
  static void writePartPiece(const char* data, std::size_t size, Request& request) {
    if (!request.partError.empty()) return;
    ExportUpload& upload = *request.partUpload;
    std::lock_guard lock(upload.mutex);
    upload.lastActiveNs = steadyNowNs();
    std::size_t written = 0;
    while (written < size) {
      const std::int64_t count = server_files::writeAt(
          upload.fd.get(), data + written, size - written,
          static_cast<std::int64_t>(request.partOffset + request.partWritten + written));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        request.partError = systemErrorText(count < 0 ? errno : EIO);
        upload.broken = true;
        return;
      }
      written += static_cast<std::size_t>(count);
    }
    request.partWritten += size;
  }

  static Reply finishPart(Request& request) {
    ExportUpload& upload = *request.partUpload;
    std::lock_guard lock(upload.mutex);
    if (!request.partError.empty()) {
      upload.broken = true;
      throw std::runtime_error("cannot write " + pathToUtf8(upload.savedPath) + ": " +
                               request.partError);
    }
    upload.length = std::max(upload.length, request.partOffset + request.partWritten);
    request.partComplete = true;
    return Reply::empty(204);
  }

  // Stores an export whose parts have all arrived: on disk before it is announced, and
  // under its name only once it is whole.
  static Reply commitUpload(LocalStudioServer& server, MHD_Connection* connection,
                            const std::string& uploadId, std::shared_ptr<ExportUpload> upload) {
    const std::optional<std::uint64_t> declared = decimalHeader(connection, "X-Export-Length");
    if (!declared) return Reply::text(400, "Bad request: X-Export-Length is not a length", kPlainText);
    const std::string savedText = pathToUtf8(upload->savedPath);
    {
      std::lock_guard lock(upload->mutex);
      if (upload->broken) return uploadBroken();
      server_files::FileFacts info;
      if (!server_files::factsOf(upload->fd.get(), info)) {
        throw std::runtime_error("cannot read " + savedText + ": " + systemErrorText(errno));
      }
      if (upload->length != *declared || static_cast<std::uint64_t>(info.size) != *declared) {
        return Reply::text(409,
                           "Conflict: the export holds " + std::to_string(info.size) +
                               " bytes, not " + std::to_string(*declared),
                           kPlainText);
      }
      if (!server_files::syncData(upload->fd.get())) {
        throw std::runtime_error("cannot write " + savedText + ": " + systemErrorText(errno));
      }
      std::error_code error;
      fs::rename(upload->partPath, upload->savedPath, error);
      if (error) throw std::runtime_error("cannot store " + savedText + ": " + error.message());
      upload->committed = true;
      syncFolder(upload->savedPath.parent_path());
    }
    {
      std::lock_guard lock(server._uploadsMutex);
      server._uploads.erase(uploadId);
    }
    announceExport(server, *upload->session, upload->savedPath);
    const nlohmann::json body = {{"savedPath", savedText}};
    return Reply::text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       kJson);
  }

  // The export is stored whatever the callback does; what it raises is its own failure.
  static void announceExport(LocalStudioServer& server, const KettuSessionSummary& session,
                             const fs::path& savedPath) {
    if (!server._onExportSaved) return;
    try {
      server._onExportSaved(session.sessionId(), savedPath);
    } catch (const std::exception& callbackError) {
      server._log("Studio server: stored " + pathToUtf8(savedPath) +
                  ", but announcing it failed: " + callbackError.what());
    } catch (...) {
      server._log("Studio server: stored " + pathToUtf8(savedPath) + ", but announcing it failed");
    }
  }

  // Opens the temporary file of an export; the body follows in later calls.
  static void receiveExport(MHD_Connection* connection, Request& request,
                            std::shared_ptr<const KettuSessionSummary> session) {
    fs::path savedPath = exportSavedPath(connection, *session);
    ExportPartFile part = createExportPartFile(session->sessionDir);
    request.partFile = FileDescriptor(part.fd);
    request.partPath = std::move(part.path);
    request.exportSession = std::move(session);
    request.savedPath = std::move(savedPath);
  }

  // Judges a project file's announced size from the head; the body follows in later calls.
  static std::optional<Reply> receiveProject(const LocalStudioServer& server,
                                             MHD_Connection* connection, Request& request,
                                             std::shared_ptr<const KettuSessionSummary> session) {
    const std::vector<std::string> ifMatch = requestHeaderValues(connection, "If-Match");
    if (!ifMatch.empty()) {
      std::string joined;
      for (const std::string& value : ifMatch) joined += (joined.empty() ? "" : ",") + value;
      request.ifMatch = std::move(joined);
    }
    const std::size_t limit = bodyLimit(server, request);
    const std::optional<std::uint64_t> length = announcedLength(connection);
    if (length && *length > limit) return projectTooLarge(server, request);
    if (length) request.projectText.reserve(static_cast<std::size_t>(*length));
    request.projectSession = std::move(session);
    return std::nullopt;
  }

  static std::size_t bodyLimit(const LocalStudioServer& server, const Request& request) {
    return request.projectIsEdit ? server._options.editsMaxBytes
                                 : server._options.projectFileMaxBytes;
  }

  static Reply projectTooLarge(const LocalStudioServer& server, const Request& request) {
    return Reply::text(413,
                       std::string("Payload too large: ") +
                           (request.projectIsEdit ? "an edit" : "a project file") +
                           " may hold at most " + std::to_string(bodyLimit(server, request)) +
                           " bytes",
                       kPlainText);
  }

  static void appendProjectPiece(const LocalStudioServer& server, const char* data,
                                 std::size_t size, Request& request) {
    if (request.projectTooLarge) return;
    if (size > bodyLimit(server, request) - request.projectText.size()) {
      request.projectTooLarge = true;
      std::string().swap(request.projectText);
      return;
    }
    request.projectText.append(data, size);
  }

  // Writes one piece of an export's body straight to disk, so memory stays flat however
  // large the export is. Bodies of other requests are dropped. After a failed write the
  // rest of the body is read and dropped too, and the failure is answered at its end.
  static void writeExportPiece(const char* data, std::size_t size, Request& request) {
    if (!request.partFile || !request.writeError.empty()) return;
    std::size_t written = 0;
    while (written < size) {
      const std::int64_t count =
          server_files::writeSome(request.partFile.get(), data + written, size - written);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        request.writeError = systemErrorText(count < 0 ? errno : EIO);
        request.discardExport();
        return;
      }
      written += static_cast<std::size_t>(count);
    }
  }

  // The reply to an upload whose body is in. May raise only when not even an error reply
  // can be made.
  static Reply finishUploadOrFail(LocalStudioServer& server, Request& request) {
    try {
      if (request.appIntent) return deliverIntent(server, request);
      if (request.partUpload) return finishPart(request);
      if (request.projectSession) return storeProject(server, request);
      if (request.imageSession && request.imageIsPoster) return storePoster(server, request);
      if (request.imageSession) return storeImage(server, request);
      return finishExport(server, request);
    } catch (const std::exception& error) {
      request.discardExport();
      return serverError(error.what());
    } catch (...) {
      request.discardExport();
      return serverError("unknown error");
    }
  }

  // The reply that refuses a save made on another version than the file's `current` one,
  // or none when the save may go ahead. A whole-file save without If-Match is taken as
  // before, for callers that replace the file knowingly; an edit must name its version.
  static std::optional<Reply> versionRefusal(const Request& request, const std::string& current) {
    if (!request.ifMatch) {
      if (!request.projectIsEdit) return std::nullopt;
      return Reply::text(428, "Precondition required: an edit names the version it changes (If-Match)",
                         kPlainText);
    }
    if (ifMatchNames(*request.ifMatch, current)) return std::nullopt;
    return Reply::text(412, "Precondition failed: the project file has changed since it was read",
                       kPlainText)
        .header("ETag", current);
  }

  static std::string versionTagOfPath(const fs::path& path) {
    std::optional<OpenedFile> file = openRegularFile(path);
    if (!file) throw std::runtime_error(pathToUtf8(path) + " disappeared");
    return versionTagOf(file->info);
  }

  // Replaces the session's project file with the body, or applies the edit in the body to
  // it, when the body is one and was made on the file's current version.
  static Reply storeProject(LocalStudioServer& server, Request& request) {
    if (request.projectTooLarge) return projectTooLarge(server, request);
    const fs::path& path = request.projectSession->kettuPath;
    // One save at a time per server, so that two editors cannot both pass the version test
    // and then write one after the other.
    std::lock_guard lock(server._projectSaveMutex);
    std::optional<OpenedFile> file = openRegularFile(path);
    if (!file && request.projectIsEdit) return Reply::text(404, "Project file not found", kPlainText);
    if (file) {
      if (std::optional<Reply> refusal = versionRefusal(request, versionTagOf(file->info))) {
        return std::move(*refusal);
      }
    } else if (request.ifMatch) {
      return Reply::text(412, "Precondition failed: the project file is gone", kPlainText);
    }
    // The same replacement as the program's own writer: readers see the old file or the
    // new one whole, and a failure leaves the old one as it was and no temporary file.
    AtomicFileWriter writer(path);
    if (request.projectIsEdit) {
      ProjectEdits edits;
      try {
        edits = parseProjectEdits(request.projectText);
      } catch (const ProjectEditsError& error) {
        return Reply::text(400, "Bad request: " + std::string(error.what()), kPlainText);
      }
      // The track is copied through untouched: only the parts around it are checked.
      const std::string original = readWhole(file->fd.get(), file->size, path);
      const EditedProjectText edited(original, edits);
      if (const std::optional<std::string> error = projectShapeError(edited.textWithoutTrack())) {
        return Reply::text(400, "Bad request: " + *error, kPlainText);
      }
      edited.write([&writer](std::string_view piece) { writer.write(piece); });
    } else {
      if (const std::optional<std::string> error = projectShapeError(request.projectText)) {
        return Reply::text(400, "Bad request: " + *error, kPlainText);
      }
      writer.write(request.projectText);
    }
    file.reset();
    writer.commit();
    return Reply::empty(204).header("ETag", versionTagOfPath(path));
  }

  static Reply finishExport(LocalStudioServer& server, Request& request) {
    const std::string savedText = pathToUtf8(request.savedPath);
    if (!request.writeError.empty()) {
      throw std::runtime_error("cannot write " + savedText + ": " + request.writeError);
    }
    // On disk before it is announced: the reply tells the editor the export is stored.
    if (!server_files::syncData(request.partFile.get())) {
      throw std::runtime_error("cannot write " + savedText + ": " + systemErrorText(errno));
    }
    // Renamed while still open and locked, so it is never taken for an abandoned part.
    std::error_code error;
    fs::rename(request.partPath, request.savedPath, error);
    if (error) {
      throw std::runtime_error("cannot store " + savedText + ": " + error.message());
    }
    request.exportStored = true;
    request.partFile.reset();  // the data reached the disk with the sync above
    syncFolder(request.savedPath.parent_path());
    announceExport(server, *request.exportSession, request.savedPath);
    const nlohmann::json body = {{"savedPath", savedText}};
    return Reply::text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       kJson);
  }
};

LocalStudioServer::LocalStudioServer(ExportSavedCallback onExportSaved,
                                     LocalStudioServerOptions options)
    : _onExportSaved(std::move(onExportSaved)),
      _options(std::move(options)),
      _webStudioOrigin(originOfUrl(_options.settings.webStudioUrl)),
      _appState(std::make_unique<AppStateFeed>(_options.appKeepAliveInterval)) {}

LocalStudioServer::~LocalStudioServer() {
  stop();
}

void LocalStudioServer::start() {
  std::lock_guard lock(_lifecycleMutex);
  if (_daemon != nullptr) return;
  _frontendDistDir = _options.frontendDistCandidates
                         ? resolveFrontendDistDir(*_options.frontendDistCandidates)
                         : resolveFrontendDistDir();
  std::vector<std::shared_ptr<const KettuSessionSummary>> sessions;
  {
    std::lock_guard sessionsLock(_sessionsMutex);
    for (const auto& [id, session] : _sessions) sessions.push_back(session);
  }
  for (const auto& session : sessions) _removeAbandonedParts(*session);
  _appToken = makeAppToken();
  _appState->reopen();

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;  // the system picks a free port
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned maxConnections =
      _options.maxConnections != 0 ? _options.maxConnections : defaultMaxConnections();
  _guard = std::make_unique<ConnectionGuard>(_options.requestHeadTimeout, maxConnections / 2);
  // clang-format off
  MHD_Daemon* daemon = MHD_start_daemon(
      kDaemonFlags, 0, nullptr, nullptr, &Handler::handleRequest, this,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
      MHD_OPTION_THREAD_STACK_SIZE, kThreadStackBytes,
      MHD_OPTION_URI_LOG_CALLBACK, &Handler::beginRequest, this,
      MHD_OPTION_NOTIFY_COMPLETED, &Handler::endRequest, this,
      MHD_OPTION_NOTIFY_CONNECTION, &Handler::notifyConnection, this,
      MHD_OPTION_CONNECTION_LIMIT, maxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, kInactivityTimeoutSeconds,
      MHD_OPTION_END);
  // clang-format on
  if (daemon == nullptr) {
    _guard.reset();
    _appToken.clear();
    throw std::runtime_error("the studio server cannot listen on 127.0.0.1");
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  if (info == nullptr || info->port == 0) {
    MHD_stop_daemon(daemon);
    _guard.reset();
    _appToken.clear();
    throw std::runtime_error("the studio server cannot tell which port it listens on");
  }
  _daemon = daemon;
  _port = info->port;
}

void LocalStudioServer::stop() {
  std::lock_guard lock(_lifecycleMutex);
  MHD_Daemon* daemon = std::exchange(_daemon, nullptr);
  _port = 0;
  // State streams wait for news on their connections' threads; they end first, so that
  // stopping the daemon never waits for a page to be sent something. Each is given a
  // moment to send its end, so that its page sees the stream closed rather than broken;
  // a page that reads nothing does not hold the stop up for longer.
  _appState->close();
  if (daemon != nullptr) {
    _appState->waitForStreamsToEnd(kStreamEndGrace);
    MHD_stop_daemon(daemon);
  }
  _guard.reset();
  _appToken.clear();
  // Nobody can send the rest of an export any more.
  std::lock_guard uploadsLock(_uploadsMutex);
  _uploads.clear();
}

std::string LocalStudioServer::appToken() const {
  std::lock_guard lock(_lifecycleMutex);
  return _appToken;
}

std::string LocalStudioServer::appUrl() const {
  std::lock_guard lock(_lifecycleMutex);
  return "http://127.0.0.1:" + std::to_string(port()) + "/index.html#token=" + _appToken;
}

void LocalStudioServer::publishAppState(std::string_view key, std::string_view jsonText) {
  _appState->publish(key, jsonText);
}

bool LocalStudioServer::exportInProgress() const {
  std::lock_guard lock(_uploadsMutex);
  return !_uploads.empty();
}

void LocalStudioServer::_dropIdleUploads() {
  const std::int64_t idleBeforeNs =
      steadyNowNs() -
      std::chrono::duration_cast<std::chrono::nanoseconds>(_options.exportUploadIdleTimeout).count();
  std::vector<std::shared_ptr<ExportUpload>> dropped;  // deleted outside the lock
  std::lock_guard lock(_uploadsMutex);
  for (auto upload = _uploads.begin(); upload != _uploads.end();) {
    if (upload->second->lastActiveNs.load() < idleBeforeNs) {
      _log("Studio server: dropped an export nobody finished: " +
           pathToUtf8(upload->second->savedPath));
      dropped.push_back(std::move(upload->second));
      upload = _uploads.erase(upload);
    } else {
      ++upload;
    }
  }
}

std::optional<fs::path> LocalStudioServer::frontendDistDir() const {
  std::lock_guard lock(_lifecycleMutex);
  return _frontendDistDir;
}

void LocalStudioServer::registerSession(std::shared_ptr<const KettuSessionSummary> summary) {
  if (!summary) return;
  _removeAbandonedParts(*summary);
  std::string sessionId = summary->sessionId();
  std::lock_guard lock(_sessionsMutex);
  _sessions[std::move(sessionId)] = std::move(summary);
}

void LocalStudioServer::_removeAbandonedParts(const KettuSessionSummary& session) const {
  if (session.sessionDir.empty()) return;
  const std::size_t removed = removeAbandonedExportParts(session.sessionDir);
  if (removed > 0) {
    _log("Studio server: deleted " + std::to_string(removed) + " unfinished export(s) in " +
         pathToUtf8(session.sessionDir));
  }
}

void LocalStudioServer::_log(const std::string& line) const noexcept {
  if (!_options.log) return;
  try {
    _options.log(line);
  } catch (...) {
    // Reporting is best effort; a failing log must not fail the request it reports on.
  }
}

void LocalStudioServer::registerSessions(
    const std::vector<std::shared_ptr<const KettuSessionSummary>>& list) {
  for (const auto& summary : list) registerSession(summary);
}

std::string LocalStudioServer::editorUrlForSession(
    std::shared_ptr<const KettuSessionSummary> summary, std::string_view lang) {
  const std::string sessionId = summary ? summary->sessionId() : "session";
  registerSession(std::move(summary));
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  const std::string sessionUrl = base + "/api/sessions/" + encodeUriComponent(sessionId);
  return base + "/studio.html?embedded=1&sessionUrl=" + encodeUriComponent(sessionUrl) +
         "&lang=" + encodeQueryComponent(lang);
}

std::shared_ptr<const KettuSessionSummary> LocalStudioServer::_findSession(
    const std::string& sessionId) const {
  std::lock_guard lock(_sessionsMutex);
  const auto found = _sessions.find(sessionId);
  return found == _sessions.end() ? nullptr : found->second;
}

bool LocalStudioServer::_isAllowedOrigin(std::string_view origin, int boundPort) const {
  const std::string lower = pelko::LowerAscii(origin);
  const std::string port = std::to_string(boundPort);
  return (!_webStudioOrigin.empty() && lower == _webStudioOrigin) ||
         lower == "http://127.0.0.1:" + port || lower == "http://localhost:" + port;
}

}  // namespace veltrano::studio
