// The shell actions and probes against the real session-bus machinery: ctest runs this
// binary inside its own private bus (dbus-run-session with private_session_bus.conf, which
// starts no services of the machine), and the desktop's services are played by
// desktop_bus_test_service. QDesktopServices' per-scheme handlers catch what would have been
// handed to the user's browser or file manager.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/desktop/linux/linux_shell_actions.h"

namespace veltrano::desktop {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";

// Runs the event loop until `done` holds or `timeout_ms` passes; true if it held.
bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 5000) {
  // Events are processed on each pass so that D-Bus replies and the child's output can arrive.
  // `done` is checked before the deadline, so it gets one last look even when time runs out.
  QDeadlineTimer deadline(timeout_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Every URL QDesktopServices is asked to open with one of `schemes`, in order.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Each scheme's opens go to the slot named by string, so Record must be a slot; this is why the
  // class is Q_OBJECT and the moc file is included at the end.
  explicit UrlRecorder(QStringList schemes) : schemes_(std::move(schemes)) {
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "Record");
  }
  // Unregisters the handlers, so a later open is never delivered to a destroyed recorder.
  ~UrlRecorder() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }

  std::vector<QUrl> urls;

 public slots:
  void Record(const QUrl& url) { urls.push_back(url); }

 private:
  QStringList schemes_;
};

// desktop_bus_test_service in one of its roles, owning its bus name until destroyed.
class BusService {
 public:
  explicit BusService(const QStringList& arguments) {
    process_.setProgram(QStringLiteral(VELTRANO_DESKTOP_BUS_TEST_SERVICE));
    process_.setArguments(arguments);
    // The service's stderr goes straight to the test's stderr, while stdout stays readable for
    // Lines().
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    // Ready only if the first printed line is "ready". Removing it makes line i the i-th call.
    ready_ = SpinUntil([&] { return !Lines().empty(); }) && lines_.front() == "ready";
    if (ready_) lines_.erase(lines_.begin());
  }
  // Killing the process releases its bus name, but the bus drops it asynchronously.
  ~BusService() {
    process_.kill();
    process_.waitForFinished();
    // The next test may need the name to be free again.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // Waits up to five seconds for both names to be released. The result is not checked.
    SpinUntil([&] {
      return !bus->isServiceRegistered(kFileManagerName).value() &&
             !bus->isServiceRegistered(kPortalName).value();
    });
  }

  bool Ready() const { return ready_; }

  // The lines the service has printed so far, after "ready".
  const std::vector<std::string>& Lines() {
    buffer_ += process_.readAllStandardOutput();
    for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
      lines_.push_back(buffer_.left(end).toStdString());
      buffer_.remove(0, end + 1);
    }
    return lines_;
  }

 private:
  QProcess process_;
  QByteArray buffer_;
  std::vector<std::string> lines_;
  bool ready_ = false;
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// Sets or clears environment variables for one test and puts the old values back.
class EnvironmentGuard {
 public:
  // Each variable is saved and then unset, so the test starts with all of them unset. The names
  // are kept as pointers and must outlive the guard.
  explicit EnvironmentGuard(std::vector<const char*> names) : names_(std::move(names)) {
    for (const char* name : names_) {
      saved_.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                       : std::nullopt);
      qunsetenv(name);
    }
  }
  ~EnvironmentGuard() {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        qputenv(names_[i], *saved_[i]);
      } else {
        qunsetenv(names_[i]);
      }
    }
  }

 private:
  std::vector<const char*> names_;
  std::vector<std::optional<QByteArray>> saved_;
};

// Each test starts on a bus where no file manager and no portal is running or could be
// started, so whatever answers is the stand-in the test started itself.
class PrivateBusTest : public ::testing::Test {
 protected:
  // Activatable names are checked as well, because a service that can be activated could answer a
  // call without having been started by the test.
  void SetUp() override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "no session bus: run under dbus-run-session";
    const QStringList present = bus.interface()->registeredServiceNames().value() +
                                bus.interface()->activatableServiceNames().value();
    ASSERT_FALSE(present.contains(kFileManagerName) || present.contains(kPortalName))
        << "the session bus has desktop services: run under dbus-run-session "
           "--config-file=private_session_bus.conf";
  }

  // Stands in for the desktop's file opener: a reveal that falls back lands here.
  UrlRecorder folders_{{"file"}};
};

// --- Open a link -------------------------------------------------------------------------

struct LinkCase {
  const char* link;
  bool opens;
};

// gtest prints parameters with this in test names and failure messages.
void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << '"' << c.link << "\" " << (c.opens ? "opens" : "refused");
}

class OpenExternalUrlTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(OpenExternalUrlTest, OnlyExactWebAndMailLinksReachTheDesktopUnchanged) {
  // Refused schemes are registered too, so a refused link that reached the desktop anyway would
  // show up in `urls`.
  UrlRecorder desktop({"https", "http", "mailto", "file", "javascript", "ftp", "data", "about"});
  const std::string link = GetParam().link;

  const bool opened = OpenExternalUrlWithDesktop(link);

  if (GetParam().opens) {
    EXPECT_TRUE(opened);
    ASSERT_EQ(desktop.urls.size(), 1u);
    // Comparing the fully encoded form requires the link to be passed through unchanged, e.g.
    // "%20" stays "%20".
    EXPECT_EQ(desktop.urls[0].toString(QUrl::FullyEncoded).toStdString(), link);
  } else {
    EXPECT_FALSE(opened);
    EXPECT_TRUE(desktop.urls.empty());
  }
}

// The cases require an exact lowercase http, https or mailto prefix, with no leading space and no
// bare scheme. A well-prefixed link must also parse: spaces, control characters, an unclosed
// bracket or a byte that is not UTF-8 are refused.
INSTANTIATE_TEST_SUITE_P(
    Links, OpenExternalUrlTest,
    ::testing::Values(
        LinkCase{"https://example.com/", true},
        LinkCase{"http://example.com/docs?page=2&lang=zh#start", true},
        LinkCase{"https://example.com/%E5%BD%95%E5%B1%8F?q=a%20b", true},
        LinkCase{"mailto:support@example.com", true},
        LinkCase{"mailto:support@example.com?subject=Veltrano%201.0.6", true},
        LinkCase{"file:///etc/passwd", false}, LinkCase{"javascript:alert(1)", false},
        LinkCase{"ftp://example.com/file.zip", false}, LinkCase{"data:text/html,<b>hi</b>", false},
        LinkCase{"about:blank", false}, LinkCase{"HTTPS://example.com/", false},
        LinkCase{"Mailto:support@example.com", false}, LinkCase{" https://example.com/", false},
        LinkCase{"", false}, LinkCase{"https:", false}, LinkCase{"/home/user/recording.mp4", false},
        // Well-prefixed but not a well-formed link.
        LinkCase{"https://exa mple.com/", false}, LinkCase{"https://example.com/\n", false},
        LinkCase{"https://[::1/", false}, LinkCase{"https://example.com/\xff", false}));

// --- Reveal a file -----------------------------------------------------------------------

TEST_F(PrivateBusTest, RevealHandsTheFileManagerThePathUnchangedAsOneUri) {
  BusService file_manager({"file-manager"});
  ASSERT_TRUE(file_manager.Ready());
  const std::vector<std::string> paths = {
      "/home/user/Documents/Quorvel/2024-05-01 10.30.00/recording.mp4",
      "/tmp/it's a \"quoted\" name.mp4",
      "/tmp/a,b & c/录屏 视频.mp4",
      "/tmp/100% #1?x=y;z/file.mp4",
      "/tmp/-rf/--select=other.mp4",
      "/tmp/$(touch x) `id` | ; > ~/file.mp4",
      "/tmp/back\\slash/%2F.mp4",
  };

  // Calls on one connection arrive in order, so line i answers paths[i].
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    RevealFileInFileManager(paths[i]);
    ASSERT_TRUE(SpinUntil([&] { return file_manager.Lines().size() > i; }));
    const std::vector<std::string> fields = SplitTabs(file_manager.Lines()[i]);
    // Three fields, namely the method, the startup id and the URIs, means exactly one URI was
    // sent.
    ASSERT_EQ(fields.size(), 3u) << "one URI per call";
    EXPECT_EQ(fields[0], "ShowItems");
    EXPECT_EQ(fields[1], "") << "startup id";
    const std::string& uri = fields[2];
    EXPECT_TRUE(uri.starts_with("file:///")) << uri;
    // Every byte is printable ASCII, so spaces, quotes and non-ASCII characters must have been
    // percent-encoded.
    for (char ch : uri) {
      EXPECT_TRUE(ch > ' ' && ch < 0x7f) << "a URI is printable ASCII: " << uri;
    }
    // StrictMode rejects malformed percent-encoding, so the round trip to the original path below
    // proves the encoding is exact.
    const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
    ASSERT_TRUE(url.isValid()) << uri;
    EXPECT_EQ(url.toLocalFile().toStdString(), paths[i]);
  }
  // The file manager answered, so no folder was opened as well.
  SpinUntil([] { return false; }, 200);
  EXPECT_TRUE(folders_.urls.empty());
}

TEST_F(PrivateBusTest, PathsThatCannotNameARecordingAreNotActedOn) {
  BusService file_manager({"file-manager"});
  ASSERT_TRUE(file_manager.Ready());
  const std::string sentinel = "/tmp/after.mp4";
  // Refused: empty, relative and tilde paths, and paths holding a tab, newline, DEL, the two-byte
  // C1 character or bytes that are not UTF-8.
  const std::vector<std::string> refused = {
      "",
      "recordings/take.mp4",
      "~/take.mp4",
      "/tmp/line\nbreak.mp4",
      "/tmp/tab\there.mp4",
      "/tmp/delete\x7f.mp4",
      "/tmp/next line\xc2\x85.mp4",
      "/tmp/not utf-8 \xff\xfe.mp4",
  };

  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    const size_t before = file_manager.Lines().size();
    RevealFileInFileManager(path);
    // Calls on one connection arrive in order: if the refused path had been sent, it
    // would be the first line after `before`.
    RevealFileInFileManager(sentinel);
    ASSERT_TRUE(SpinUntil([&] { return file_manager.Lines().size() > before; }));
    const std::vector<std::string> fields = SplitTabs(file_manager.Lines()[before]);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(QUrl(QString::fromStdString(fields[2])).toLocalFile().toStdString(), sentinel);
  }
  SpinUntil([] { return false; }, 200);
  // Only the sentinels reached the file manager, one per refused path.
  EXPECT_EQ(file_manager.Lines().size(), refused.size());
  EXPECT_TRUE(folders_.urls.empty());
}

struct FallbackCase {
  const char* role;  // nullptr: no file manager on the bus
  int wait_ms;
};

class RevealFallbackTest : public PrivateBusTest,
                           public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(RevealFallbackTest, OpensTheContainingFolderWhenNoFileManagerAnswers) {
  std::optional<BusService> file_manager;
  if (GetParam().role != nullptr) {
    file_manager.emplace(QStringList{GetParam().role});
    ASSERT_TRUE(file_manager->Ready());
  }

  RevealFileInFileManager("/tmp/a folder, \"quoted\" & 录屏/take 1.mp4");

  // The folder must be opened whether the file manager is absent, replies with an error or never
  // replies.
  ASSERT_TRUE(SpinUntil([&] { return !folders_.urls.empty(); }, GetParam().wait_ms));
  ASSERT_EQ(folders_.urls.size(), 1u);
  // The containing folder is opened, with the file name dropped.
  EXPECT_EQ(folders_.urls[0].toLocalFile().toStdString(), "/tmp/a folder, \"quoted\" & 录屏");
  if (file_manager) {
    // One ShowItems line shows the file manager was tried before falling back.
    EXPECT_EQ(file_manager->Lines().size(), 1u) << "the file manager was asked first";
  }
}

// The silent case needs a longer wait, because the reveal first waits for a reply that never
// comes.
INSTANTIATE_TEST_SUITE_P(FileManagers, RevealFallbackTest,
                         ::testing::Values(FallbackCase{nullptr, 5000},
                                           FallbackCase{"file-manager-failing", 5000},
                                           // Waits out the reveal's few seconds for an answer.
                                           FallbackCase{"file-manager-silent", 10000}),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) {
                           // A null role is named "Absent"; the other roles are named by their
                           // suffix.
                           const std::string role = info.param.role ? info.param.role : "none";
                           return role == "none"                   ? std::string("Absent")
                                  : role == "file-manager-failing" ? std::string("Failing")
                                                                   : std::string("Silent");
                         });

// --- Probes ------------------------------------------------------------------------------

TEST(WebViewRuntimeTest, FollowsTheHelperProcessNamedByTheEnvironment) {
  EnvironmentGuard environment({"QTWEBENGINEPROCESS_PATH"});
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString executable = folder.filePath("QtWebEngineProcess");
  const QString plain = folder.filePath("not-executable");
  // Both files have the same content, and only one is made executable below, so the probe must
  // check permissions and not just existence.
  for (const QString& path : {executable, plain}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
  }
  ASSERT_TRUE(QFile::setPermissions(
      executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeUser));

  struct Case {
    QString path;
    bool present;
  };
  // Only an existing executable file counts. A plain file, a missing path and a directory do not.
  for (const Case& c : {Case{executable, true}, Case{plain, false},
                        Case{folder.filePath("missing"), false}, Case{folder.path(), false}}) {
    SCOPED_TRACE(c.path.toStdString());
    qputenv("QTWEBENGINEPROCESS_PATH", c.path.toUtf8());
    EXPECT_EQ(IsWebViewRuntimePresent(), c.present);
  }
  // Probed afresh: the same call sees the helper go away.
  qputenv("QTWEBENGINEPROCESS_PATH", executable.toUtf8());
  ASSERT_TRUE(IsWebViewRuntimePresent());
  ASSERT_TRUE(QFile::remove(executable));
  EXPECT_FALSE(IsWebViewRuntimePresent());
}

TEST(WebViewRuntimeTest, FindsTheInstalledQtWebEngine) {
  // With the variable unset, the probe has to find the helper on its own.
  EnvironmentGuard environment({"QTWEBENGINEPROCESS_PATH"});
  EXPECT_TRUE(IsWebViewRuntimePresent()) << "QtWebEngineProcess is part of the build's packages";
}

TEST(PackageSandboxTest, FlatpakOrSnapMarkersMeanPackaged) {
  struct Case {
    const char* flatpak_id;  // nullptr: unset
    const char* snap;
    const char* snap_name;
    bool flatpak_info_file;
    bool packaged;
  };
  // A non-empty FLATPAK_ID or an existing info file means packaged. An empty FLATPAK_ID does not.
  // Snap needs both SNAP and SNAP_NAME set and non-empty.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false, false},
      {"org.example.Veltrano", nullptr, nullptr, false, true},
      {nullptr, nullptr, nullptr, true, true},
      {"", nullptr, nullptr, false, false},
      {nullptr, "/snap/veltrano/12", "veltrano", false, true},
      {nullptr, "/snap/veltrano/12", nullptr, false, false},
      {nullptr, nullptr, "veltrano", false, false},
      {nullptr, "/snap/veltrano/12", "", false, false},
  };
  EnvironmentGuard environment({"FLATPAK_ID", "SNAP", "SNAP_NAME"});
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string info_file = folder.filePath(".flatpak-info").toStdString();

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "FLATPAK_ID=" << (c.flatpak_id ? c.flatpak_id : "(unset)")
                                      << " SNAP=" << (c.snap ? c.snap : "(unset)")
                                      << " SNAP_NAME=" << (c.snap_name ? c.snap_name : "(unset)")
                                      << " info file=" << c.flatpak_info_file);
    const std::pair<const char*, const char*> variables[] = {
        {"FLATPAK_ID", c.flatpak_id}, {"SNAP", c.snap}, {"SNAP_NAME", c.snap_name}};
    for (const auto& [name, value] : variables) {
      if (value) {
        qputenv(name, value);
      } else {
        qunsetenv(name);
      }
    }
    // Cleared each round so that one case's info file cannot carry over to the next.
    QFile::remove(QString::fromStdString(info_file));
    if (c.flatpak_info_file) {
      QFile file(QString::fromStdString(info_file));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("[Application]\nname=org.example.Veltrano\n");
    }
    // The info file path is an argument, so the test controls which file is checked.
    EXPECT_EQ(IsRunningInPackageSandbox(info_file), c.packaged);
  }
}

// --- Colour scheme -----------------------------------------------------------------------

TEST_F(PrivateBusTest, NoPortalMeansNoPreference) {
  // No portal on the bus yields no preference rather than a guess.
  EXPECT_EQ(DesktopPrefersDark(), std::nullopt);
}

TEST_F(PrivateBusTest, ReadsThePortalsColorScheme) {
  struct Case {
    const char* value;
    std::optional<bool> prefers_dark;
  };
  // 1 means dark and 2 means light. 0 and an unknown 3 both give no preference.
  for (const Case& c :
       {Case{"0", std::nullopt}, Case{"1", true}, Case{"2", false}, Case{"3", std::nullopt}}) {
    SCOPED_TRACE(c.value);
    // A fresh portal for each value; the previous one's destructor waits until its name is free.
    BusService portal({"portal", c.value});
    ASSERT_TRUE(portal.Ready());
    EXPECT_EQ(DesktopPrefersDark(), c.prefers_dark);
    // The answer came from the portal, asked for the colour scheme.
    ASSERT_TRUE(SpinUntil([&] { return !portal.Lines().empty(); }));
    // Exactly one Read, for the appearance colour scheme, and nothing else.
    EXPECT_EQ(portal.Lines(),
              std::vector<std::string>{"Read\torg.freedesktop.appearance\tcolor-scheme"});
  }
}

TEST_F(PrivateBusTest, WatcherReportsColorSchemeChangesOnly) {
  BusService portal({"portal", "0"});
  ASSERT_TRUE(portal.Ready());
  DesktopColorSchemeWatcher watcher;
  ASSERT_TRUE(watcher.IsListening());
  std::vector<std::optional<bool>> changes;
  QObject::connect(&watcher, &DesktopColorSchemeWatcher::PrefersDarkChanged,
                   [&](std::optional<bool> prefers_dark) { changes.push_back(prefers_dark); });

  // True when the control call gets a normal reply, i.e. the signal was emitted.
  auto emit_setting = [](const char* settings_namespace, const char* key, uint value) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalName, "/control",
                                                       "org.veltrano.TestControl", "EmitSetting");
    call << QString(settings_namespace) << QString(key) << value;
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
  };
  // Other settings come first: had they been taken for the colour scheme, they would be
  // the first changes seen.
  ASSERT_TRUE(emit_setting("org.freedesktop.appearance", "accent-color", 1));
  ASSERT_TRUE(emit_setting("org.gnome.desktop.interface", "color-scheme", 1));
  ASSERT_TRUE(emit_setting("org.freedesktop.appearance", "color-scheme", 1));
  ASSERT_TRUE(emit_setting("org.freedesktop.appearance", "color-scheme", 2));
  ASSERT_TRUE(emit_setting("org.freedesktop.appearance", "color-scheme", 0));

  // The values 1, 2, 0 map to true, false, none, proving each change is passed on with its own
  // mapping.
  ASSERT_TRUE(SpinUntil([&] { return changes.size() >= 3; }));
  EXPECT_EQ(changes, (std::vector<std::optional<bool>>{true, false, std::nullopt}));
  // The value read afterwards is the new one.
  ASSERT_TRUE(emit_setting("org.freedesktop.appearance", "color-scheme", 1));
  // The control call also stored 1 in the portal, so a fresh read agrees with the signal.
  EXPECT_EQ(DesktopPrefersDark(), true);
}

}  // namespace
}  // namespace veltrano::desktop

// The test binary needs a GUI application, because QDesktopServices and the D-Bus event processing
// run through its event loop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Nothing is shown: the same run with or without an X display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Constructed after the platform is set, because the platform is chosen here.
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

#include "linux_shell_actions_test.moc"
