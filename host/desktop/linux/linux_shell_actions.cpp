#include "host/desktop/linux/linux_shell_actions.h"

#include <QtGui/qguiapplication_platform.h>
#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QUrl>
#include <QWindow>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/desktop/capture_command_handler.h"
#include "pelko/utf8.h"

// Xlib last: its macros (None, Bool, Status, ...) would otherwise clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace veltrano::desktop {
namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";
// Long enough for a file manager that the bus starts on demand to come up and answer;
// after that the user would rather see the folder than wait.
constexpr int kFileManagerTimeoutMs = 3000;

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
// Asked once while the window is made, before it shows: a portal that is slower than this
// leaves the default title bar rather than delaying the start.
constexpr int kPortalTimeoutMs = 1000;

// A path the file manager can be shown: absolute (the host's working folder means nothing
// to the UI that sent it), valid UTF-8 (a URI can carry it unchanged) and free of control
// characters (no file the program writes has them).
bool IsRevealablePath(const std::string& path, QString& text) {
  if (path.empty() || path.front() != '/') return false;
  text = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  if (text.toUtf8() != QByteArray(path.data(), static_cast<qsizetype>(path.size()))) {
    return false;
  }
  for (QChar ch : text) {
    if (ch.category() == QChar::Other_Control) return false;
  }
  return true;
}

void OpenContainingFolder(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

bool OpenExternalUrlWithDesktop(const std::string& url) {
  if (!IsOpenableExternalUrl(url)) return false;
  const QString text = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
  if (text.toUtf8() != QByteArray(url.data(), static_cast<qsizetype>(url.size()))) {
    return false;
  }
  const QUrl target(text, QUrl::StrictMode);
  if (!target.isValid()) return false;
  const QString scheme = target.scheme();
  if (scheme != "https" && scheme != "http" && scheme != "mailto") return false;
  return QDesktopServices::openUrl(target);
}

void RevealFileInFileManager(const std::string& path) {
  QString text;
  if (!IsRevealablePath(path, text)) return;

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    OpenContainingFolder(text);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath,
                                                     kFileManagerInterface, "ShowItems");
  // No startup id: the host has no startup-notification token to pass on.
  call << QStringList{QUrl::fromLocalFile(text).toString(QUrl::FullyEncoded)} << QString();
  // Not waited for: the UI thread keeps painting while a file manager starts up.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs),
                                              QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [text](QDBusPendingCallWatcher* finished) {
                     if (finished->isError()) OpenContainingFolder(text);
                     finished->deleteLater();
                   });
}

bool CopyTextToClipboard(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr || !pelko::IsValidUtf8(text)) return false;
  clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                     QClipboard::Clipboard);
  return true;
}

bool IsWebViewRuntimePresent() {
  QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (helper.isEmpty()) {
    helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess";
  }
  const QFileInfo info(helper);
  return info.isFile() && info.isExecutable();
}

bool IsRunningInPackageSandbox(const std::string& flatpak_info_file) {
  if (!qEnvironmentVariableIsEmpty("FLATPAK_ID")) return true;
  std::error_code error;
  if (!flatpak_info_file.empty() && std::filesystem::exists(flatpak_info_file, error)) {
    return true;
  }
  return !qEnvironmentVariableIsEmpty("SNAP") && !qEnvironmentVariableIsEmpty("SNAP_NAME");
}

std::optional<bool> PrefersDarkFromColorScheme(const QVariant& value) {
  // Read answers with the value inside a second variant; SettingChanged carries it once.
  QVariant inner = value;
  for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth) {
    inner = qvariant_cast<QDBusVariant>(inner).variant();
  }
  const int type = inner.metaType().id();
  if (type != QMetaType::UInt && type != QMetaType::Int) return std::nullopt;
  switch (inner.toLongLong()) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      return std::nullopt;
  }
}

std::optional<bool> DesktopPrefersDark() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
  call << QString(kAppearanceNamespace) << QString(kColorSchemeKey);
  const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  return PrefersDarkFromColorScheme(reply.arguments().front());
}

DesktopColorSchemeWatcher::DesktopColorSchemeWatcher(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  listening_ = bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
                           SLOT(OnSettingChanged(QString, QString, QDBusVariant)));
}

DesktopColorSchemeWatcher::~DesktopColorSchemeWatcher() {
  if (!listening_) return;
  QDBusConnection::sessionBus().disconnect(kPortalService, kPortalPath, kSettingsInterface,
                                           "SettingChanged", this,
                                           SLOT(OnSettingChanged(QString, QString, QDBusVariant)));
}

void DesktopColorSchemeWatcher::OnSettingChanged(const QString& settings_namespace,
                                                 const QString& key, const QDBusVariant& value) {
  if (settings_namespace != kAppearanceNamespace || key != kColorSchemeKey) return;
  emit PrefersDarkChanged(PrefersDarkFromColorScheme(value.variant()));
}

void ApplyTitleBarTheme(QWindow* window, bool dark) {
  if (window == nullptr || qGuiApp == nullptr) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return;
  Display* display = x11->display();
  const auto id = static_cast<::Window>(window->winId());
  const Atom property = XInternAtom(display, "_GTK_THEME_VARIANT", False);
  const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
  const char* variant = dark ? "dark" : "light";
  XChangeProperty(display, id, property, utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(variant),
                  static_cast<int>(std::strlen(variant)));
  XFlush(display);
}

}  // namespace veltrano::desktop
