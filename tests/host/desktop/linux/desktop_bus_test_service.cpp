// Stands in for a desktop's own D-Bus services on the tests' private session bus, and tells
// the test on its standard output what it was asked.
//
//   desktop_bus_test_service file-manager           answers ShowItems
//   desktop_bus_test_service file-manager-failing   replies to ShowItems with an error
//   desktop_bus_test_service file-manager-silent    never replies to ShowItems
//   desktop_bus_test_service portal <color-scheme>  the settings portal with that value
//
// Prints "ready" once its bus name is owned, then one line per call:
//   ShowItems<TAB><startup id><TAB><uri>[<TAB><uri>...]
// The portal also serves org.veltrano.TestControl.EmitSetting(s, s, u) on /control, which
// stores the value when it is the colour scheme and emits SettingChanged with it.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

void Report(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class FileManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  enum class Mode { kAnswer, kFail, kSilent };
  explicit FileManager(Mode mode) : mode_(mode) {}

 public slots:
  void ShowItems(const QStringList& uris, const QString& startup_id) {
    Report(QStringList{QStringLiteral("ShowItems"), startup_id}.join('\t') + '\t' +
           uris.join('\t'));
    if (mode_ == Mode::kFail) {
      sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show the items"));
    } else if (mode_ == Mode::kSilent) {
      setDelayedReply(true);
    }
  }

 private:
  Mode mode_;
};

class PortalSettings : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  explicit PortalSettings(uint color_scheme) : color_scheme_(color_scheme) {}

  void Change(const QString& settings_namespace, const QString& key, uint value) {
    if (settings_namespace == "org.freedesktop.appearance" && key == "color-scheme") {
      color_scheme_ = value;
    }
    emit SettingChanged(settings_namespace, key, QDBusVariant(value));
  }

 public slots:
  // As the real portal does, the value comes wrapped in a second variant.
  QDBusVariant Read(const QString& settings_namespace, const QString& key) {
    Report(QStringLiteral("Read\t") + settings_namespace + '\t' + key);
    if (settings_namespace == "org.freedesktop.appearance" && key == "color-scheme") {
      return QDBusVariant(QVariant::fromValue(QDBusVariant(color_scheme_)));
    }
    sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                   QStringLiteral("Requested setting not found"));
    return {};
  }

 signals:
  void SettingChanged(const QString& settings_namespace, const QString& key,
                      const QDBusVariant& value);

 private:
  uint color_scheme_;
};

class TestControl : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.veltrano.TestControl")

 public:
  explicit TestControl(PortalSettings& settings) : settings_(settings) {}

 public slots:
  void EmitSetting(const QString& settings_namespace, const QString& key, uint value) {
    settings_.Change(settings_namespace, key, value);
  }

 private:
  PortalSettings& settings_;
};

int Fail(const char* reason) {
  std::fprintf(stderr, "desktop_bus_test_service: %s\n", reason);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Signals carrying a variant are relayed only once its type is known to the meta system.
  qRegisterMetaType<QDBusVariant>();
  const QStringList arguments = app.arguments().mid(1);
  if (arguments.isEmpty()) return Fail("no role given");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Fail("no session bus");

  const QString role = arguments.front();
  std::unique_ptr<FileManager> file_manager;
  std::unique_ptr<PortalSettings> settings;
  std::unique_ptr<TestControl> control;
  QString name;
  if (role.startsWith("file-manager")) {
    const FileManager::Mode mode = role == "file-manager-failing"  ? FileManager::Mode::kFail
                                   : role == "file-manager-silent" ? FileManager::Mode::kSilent
                                                                   : FileManager::Mode::kAnswer;
    file_manager = std::make_unique<FileManager>(mode);
    if (!bus.registerObject("/org/freedesktop/FileManager1", file_manager.get(),
                            QDBusConnection::ExportAllSlots)) {
      return Fail("cannot register the file manager");
    }
    name = "org.freedesktop.FileManager1";
  } else if (role == "portal" && arguments.size() == 2) {
    settings = std::make_unique<PortalSettings>(arguments[1].toUInt());
    control = std::make_unique<TestControl>(*settings);
    if (!bus.registerObject("/org/freedesktop/portal/desktop", settings.get(),
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerObject("/control", control.get(), QDBusConnection::ExportAllSlots)) {
      return Fail("cannot register the portal");
    }
    name = "org.freedesktop.portal.Desktop";
  } else {
    return Fail("unknown role");
  }
  if (!bus.registerService(name)) return Fail("bus name taken");
  Report(QStringLiteral("ready"));
  return app.exec();
}

#include "desktop_bus_test_service.moc"
