// What the Linux host asks of the desktop around it: opening links and revealing files in
// the user's own programs, the probes the UI's capability query reports, and the colour
// scheme the title bar follows.
//
// Every call runs on the Qt main thread after the QGuiApplication exists. A link or a path
// always travels as one value (a QUrl to QDesktopServices, one D-Bus argument), never
// through a shell or a command line.
#pragma once

#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QVariant>

class QDBusVariant;
class QWindow;

namespace veltrano::desktop {

// Opens a web or mail link in the user's default handler. The link is judged again here
// (exact-case "https://", "http://" or "mailto:", and a well-formed URL), so a caller that
// forgot to check cannot hand a file or script link to the desktop. Returns whether the
// link was handed on; false also when the desktop found no handler for it.
bool OpenExternalUrlWithDesktop(const std::string& url);

// Shows the file selected in a file-manager window: the freedesktop FileManager1 service's
// ShowItems on the session bus, asked without waiting. When no such service answers (not
// on the bus, an error reply, or no reply within a few seconds), the folder holding the
// file is opened instead. A path that is not absolute, is not valid UTF-8 or holds a
// control character is not acted on: it cannot name the file the user recorded. Needs a
// running event loop for the answer to arrive.
void RevealFileInFileManager(const std::string& path);

// Puts `text` (UTF-8) on the desktop's clipboard (the X11 CLIPBOARD selection) as plain
// text. The program holds the selection until another program takes it, so the text stays
// pasteable while the program runs (and after, where a clipboard manager keeps it). False
// when the application has no clipboard or the text is not valid UTF-8.
bool CopyTextToClipboard(const std::string& text);

// The embedded web view's helper process is installed and executable: the file named by
// QTWEBENGINEPROCESS_PATH when that is set, else QtWebEngineProcess in Qt's folder of
// helper programs. Looked up afresh at each call.
bool IsWebViewRuntimePresent();

// Whether the program runs inside a Flatpak (its /.flatpak-info file or FLATPAK_ID) or a
// Snap (SNAP and SNAP_NAME). `flatpak_info_file` lets tests point at a file of their own.
bool IsRunningInPackageSandbox(const std::string& flatpak_info_file = "/.flatpak-info");

// The desktop's colour-scheme preference from the settings portal: true for dark, false
// for light, nothing when the desktop states no preference, no portal answers within a
// short wait, or there is no session bus.
std::optional<bool> DesktopPrefersDark();

// The portal's value for "color-scheme" read from what Read returns or SettingChanged
// carries (a number, possibly wrapped in further variants): 1 dark, 2 light, else nothing.
std::optional<bool> PrefersDarkFromColorScheme(const QVariant& value);

// Tells when the desktop's colour-scheme preference changes while the program runs, from
// the settings portal's SettingChanged signal. Other settings are ignored.
class DesktopColorSchemeWatcher : public QObject {
  Q_OBJECT

 public:
  explicit DesktopColorSchemeWatcher(QObject* parent = nullptr);
  ~DesktopColorSchemeWatcher() override;

  // False when there is no session bus to listen on; the watcher then stays silent.
  bool IsListening() const { return listening_; }

 signals:
  // The new preference: true dark, false light, nothing for no preference.
  void PrefersDarkChanged(std::optional<bool> prefers_dark);

 private slots:
  void OnSettingChanged(const QString& settings_namespace, const QString& key,
                        const QDBusVariant& value);

 private:
  bool listening_ = false;
};

// Asks the window manager for a dark or light title bar through the window's
// _GTK_THEME_VARIANT property, which window managers that draw GTK-style decorations
// honour. Does nothing when the application does not run on X11. Creates the window's
// native handle if it has none yet.
void ApplyTitleBarTheme(QWindow* window, bool dark);

}  // namespace veltrano::desktop
