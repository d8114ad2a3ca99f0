// The loopback HTTP server through which the studio editor reads a session's video and
// project file, saves its edits to the project file and hands back its exports, and which
// serves the editor's own static files.
//
// Requests are answered on libmicrohttpd's threads, never on the caller's: every connection
// has a thread of its own, so the slow end of an upload (checking it, syncing it to disk,
// the saved-callback) holds up no other client. Connections that send no request are
// closed by a ConnectionGuard (connection_guard.h) before they can crowd the others out.
// The session registry is guarded by a mutex, and `onExportSaved` runs on a server thread
// (the shell posts it to its event loop). start(), stop() and the registry may be used from
// any thread.
//
// An upload is written to a part file beside the export it becomes (export_part_file.h);
// part files that a crash left behind are deleted when the server starts and whenever a
// session is registered.
//
// The project file is served with its version (ETag). The editor saves an edit with a
// PATCH of the project file: a small edits document (project_edits.h) naming that version
// in If-Match. The server applies it to the file it holds, keeping the cursor track and
// every other byte, and answers with the new version; an edit made on an older version is
// refused with 412 and the current version, so two editors never overwrite each other
// blindly. The whole-file PUT stays for callers that replace the file knowingly; it checks
// If-Match when one is given.
//
// An export may also arrive in parts while it is encoded, so that neither the page nor the
// server ever holds it whole: POST .../export-parts (X-Export-Filename) opens a part file
// and names the upload; PUT .../export-parts/<upload> writes a body at the offset given in
// X-Part-Offset; POST .../export-parts/<upload> with X-Export-Length commits it (synced,
// renamed into place, the folder synced) only when every part arrived whole and the file
// has that length; DELETE .../export-parts/<upload> drops it. An upload left idle for
// `exportUploadIdleTimeout`, or open when the server stops, is deleted with its part file.
//
// Only the server's own pages and the online web studio may read from it across origins,
// only requests addressed to the loopback names are answered, and only those two origins may
// post exports or replace a project file, so that an arbitrary web page the user visits can
// neither read recordings nor write into the session folders. A project file is replaced
// only by a text of its own shape (project_shape.h), whole or not at all.
//
// The studio's own page (the recorder, About and the editor pane in the program's web view)
// talks to the workflow through the app routes. GET /api/app/events?token=T is a stream of
// Server-Sent Events carrying the state the workflow publishes (app_state_feed.h); POST
// /api/app/intent with the header X-Veltrano-Token: T carries one of the page's intents,
// checked on the connection's thread (app_intents.h) and handed to `onAppIntent` only when
// it is well formed. T is a random token made at each start and given to the web view in
// the fragment of appUrl(); without it the app routes answer 403, so a browser opened on
// the editor, or another local program, can use the editor's routes but not drive the
// workflow. The loopback, Host and Origin rules come first, as for every route.
//
// Each session may have a poster, a small picture of its recording that the page makes for
// the session list: PUT /api/sessions/<id>/poster stores a WebP or JPEG body (checked by its
// first bytes, at most `posterMaxBytes`) as poster.webp or poster.jpg in the session folder,
// once: a session that has one answers 409. GET .../poster serves it and nothing else. Like
// the other session routes it needs no token, and only the studio's own origins may store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/data/records.h"
#include "studio/settings/studio_settings.h"

struct MHD_Daemon;

namespace veltrano::studio {

class AppStateFeed;
class ConnectionGuard;

struct LocalStudioServerOptions {
  // Read when the server is made; the web studio's address is the one other origin allowed
  // to call the server, and the fallback page links to it.
  StudioSettings settings = studioSettings();
  // Folders searched for the editor's static files, in order, on every start; when unset,
  // the standard places beside the executable and above the current folder.
  std::optional<std::vector<std::filesystem::path>> frontendDistCandidates;
  // How long a connection may take to send a whole request head, counted from when it
  // opened or from its previous reply. Idle keep-alive connections are closed after it too;
  // browsers simply open a new one.
  std::chrono::milliseconds requestHeadTimeout{15000};
  // The most connections held at once; 0 lets start() take half of the process's file
  // descriptors, at least 64 and at most 4096. At most half of them may wait for a request
  // head: when more do, the one that has waited longest is closed. The other half is room
  // for connections in the middle of a request, and for closed ones that the server's
  // threads have not let go of yet.
  unsigned maxConnections = 0;
  // The largest project file the editor may save. The program's own file for an hour of
  // constant mouse movement (its track keeps up to 167 moves a second, about 126 bytes
  // each) is some 75 MB; 64 MiB holds recordings of most of an hour of it, and the body is
  // held in memory while it is checked.
  std::size_t projectFileMaxBytes = 64u << 20;
  // The largest edit (a PATCH of the project file: zooms, trim, style, cursor settings,
  // never the track). Thousands of zooms fit in a fraction of it.
  std::size_t editsMaxBytes = 4u << 20;
  // The largest picture the user may pick for a session (a backdrop, a pointer); held in
  // memory while it is checked. A 4K screenshot as PNG is well under it.
  std::size_t imageMaxBytes = 16u << 20;
  // The largest poster of a session. The page makes them some 320 pixels wide, a few tens
  // of kilobytes; anything near this is not a poster.
  std::size_t posterMaxBytes = 1u << 20;
  // How long an export sent in parts may go without a part before it counts as abandoned
  // (its page was closed) and its part file is deleted.
  std::chrono::milliseconds exportUploadIdleTimeout{std::chrono::minutes(10)};
  // The most exports received in parts at once; each holds a file open.
  std::size_t maxExportUploads = 16;
  // Where the server reports what it cannot tell a client (a failing saved-callback, part
  // files it deleted). Called from the server's threads; unset, nothing is reported.
  std::function<void(const std::string& line)> log;
  // Called with an intent the page sent, once it was found well formed: its name and its
  // fields as a compact JSON object without "intent" ("{}" when it has none). Runs on a
  // server thread while the request waits for its reply (the workflow posts it to its own
  // thread); it must not call stop(). Unset, intents are refused with 503.
  std::function<void(const std::string& intent, const std::string& fieldsJson)> onAppIntent;
  // How long a state stream may go without news before it is sent a keep-alive comment.
  // Kept well under the two minutes after which a connection that takes no byte is closed.
  std::chrono::milliseconds appKeepAliveInterval{std::chrono::seconds(15)};
  // The largest intent body; an intent is a handful of small fields.
  std::size_t appIntentMaxBytes = 16u << 10;
};

class LocalStudioServer {
 public:
  // Called once an export is stored, with the session identifier and the file's full path.
  // Runs on a server thread while the request waits for its reply; it must not call stop().
  // The export is stored whatever it does: an exception it raises is reported to the log
  // and the client is still told where the file is.
  using ExportSavedCallback =
      std::function<void(const std::string& sessionId, const std::filesystem::path& savedPath)>;

  explicit LocalStudioServer(ExportSavedCallback onExportSaved,
                             LocalStudioServerOptions options = {});
  ~LocalStudioServer();
  LocalStudioServer(const LocalStudioServer&) = delete;
  LocalStudioServer& operator=(const LocalStudioServer&) = delete;

  // Finds the editor's static files, then listens on 127.0.0.1 on a port the system picks.
  // Does nothing while already listening. Raises std::runtime_error when it cannot listen.
  void start();
  // Closes the listening socket and every open connection, waits for the server's threads
  // and forgets the port. An upload that is being stored is seen through first (with its
  // saved-callback); uploads cut short leave no file behind. Does nothing when stopped.
  // Must not be called from a callback.
  void stop();
  // The port bound, or 0 while stopped.
  int port() const { return _port.load(); }
  bool isListening() const { return port() != 0; }
  // The folder of the editor's static files found by the last start, or none.
  std::optional<std::filesystem::path> frontendDistDir() const;

  // Adds a session to the registry, replacing one with the same identifier, and deletes
  // the part files of uploads in its folder that nobody is writing. The registry survives
  // stop and start.
  void registerSession(std::shared_ptr<const KettuSessionSummary> summary);
  void registerSessions(const std::vector<std::shared_ptr<const KettuSessionSummary>>& list);

  // Registers the session, then gives the address of the local editor for it:
  // "http://127.0.0.1:<port>/studio.html?embedded=1&sessionUrl=<session API address>&lang=<lang>",
  // with the port 0 while stopped.
  std::string editorUrlForSession(std::shared_ptr<const KettuSessionSummary> summary,
                                  std::string_view lang);

  // Whether an export is arriving in parts: opened by an editor and neither stored nor
  // dropped yet. The shell asks before it takes the editor away from a page that exports.
  bool exportInProgress() const;

  // The token of this start, 32 hex digits, that the app routes ask for; empty while
  // stopped. Each start makes a new one.
  std::string appToken() const;
  // The address the studio's web view loads: "http://127.0.0.1:<port>/index.html#token=<token>".
  std::string appUrl() const;
  // Makes `jsonText` the value of the state key `key` for every open page and every page
  // that connects later, unless the key holds this text already. May be called from any
  // thread, stopped or not. Raises std::invalid_argument when the key is not a plain name or
  // the text is not one line of JSON.
  void publishAppState(std::string_view key, std::string_view jsonText);

 private:
  struct Request;  // one request's state, from its first line to its last reply byte
  struct Handler;  // the request handling, run on the server's threads
  struct ExportUpload;  // an export arriving in parts

  std::shared_ptr<const KettuSessionSummary> _findSession(const std::string& sessionId) const;
  bool _isAllowedOrigin(std::string_view origin, int boundPort) const;
  void _removeAbandonedParts(const KettuSessionSummary& session) const;
  void _log(const std::string& line) const noexcept;

  const ExportSavedCallback _onExportSaved;
  const LocalStudioServerOptions _options;
  const std::string _webStudioOrigin;

  mutable std::mutex _lifecycleMutex;  // start, stop and the frontend folder
  MHD_Daemon* _daemon = nullptr;
  std::atomic<int> _port{0};
  // Written by start() before the server's threads exist, read only by them.
  std::optional<std::filesystem::path> _frontendDistDir;
  // Made by start() before the server's threads exist and dropped by stop() after them.
  std::unique_ptr<ConnectionGuard> _guard;
  // Made by start() before the server's threads exist and cleared by stop() after them.
  std::string _appToken;
  // The page's state; it outlives every stream, and survives stop and start.
  const std::unique_ptr<AppStateFeed> _appState;

  std::mutex _projectSaveMutex;  // one project file save at a time
  std::mutex _posterMutex;  // one poster stored at a time, so a session never gets two

  // Exports arriving in parts, by upload name; each closes and deletes its part file when
  // dropped unless it was committed.
  mutable std::mutex _uploadsMutex;
  std::map<std::string, std::shared_ptr<ExportUpload>> _uploads;
  void _dropIdleUploads();

  mutable std::mutex _sessionsMutex;
  std::map<std::string, std::shared_ptr<const KettuSessionSummary>> _sessions;
};

}  // namespace veltrano::studio
