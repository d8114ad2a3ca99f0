#include "studio/shell/quorvel_desktop_app.h"

#include <QDesktopServices>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "host/capture/log.h"
#include "pelko/qt/ui_module.h"
#include "studio/shell/ui_kit.h"

namespace veltrano::studio {

namespace {

QPalette darkPalette() {
  QPalette palette;
  const QColor background = QColor::fromRgba(ui::kPageBackground);
  const QColor surface("#111622");
  const QColor textColor("#E5E7EB");
  palette.setColor(QPalette::Window, background);
  palette.setColor(QPalette::WindowText, textColor);
  palette.setColor(QPalette::Base, surface);
  palette.setColor(QPalette::AlternateBase, QColor("#151B28"));
  palette.setColor(QPalette::Text, textColor);
  palette.setColor(QPalette::Button, surface);
  palette.setColor(QPalette::ButtonText, textColor);
  palette.setColor(QPalette::Highlight, QColor::fromRgba(ui::kAccent));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, surface);
  palette.setColor(QPalette::ToolTipText, textColor);
  palette.setColor(QPalette::PlaceholderText, QColor("#6B7280"));
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor("#5B6275"));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#5B6275"));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#5B6275"));
  return palette;
}

// The editor's address goes to the default browser whole, as one value: no shell reads it.
void openInDefaultBrowser(const std::string& url) {
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = address.scheme();
  if (!address.isValid() || (scheme != "http" && scheme != "https")) return;
  QDesktopServices::openUrl(address);
}

}  // namespace

QuorvelDesktopApp::QuorvelDesktopApp(pelko::BinaryMessenger& messenger,
                                     pelko::PluginRegistrar* registrar,
                                     std::vector<std::string> arguments)
    : backend_(std::make_unique<MethodChannelCaptureBackend>(messenger)),
      arguments_(std::move(arguments)) {
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  setObjectName("QuorvelDesktopApp");
  // The toolkit's own texts stay English; every text of the program is the studio's own.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  setPalette(darkPalette());
  setAutoFillBackground(true);
  setStyleSheet(ui::studioStyleSheet());

  StudioHomePageOptions options;
  options.confirmLeavingExport = [this](const std::string& question,
                                                 const std::string& leave,
                                                 const std::string& stay) {
    QMessageBox box(this);
    box.setWindowTitle(QString::fromUtf8(kApplicationTitle));
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(question));
    QPushButton* leaveButton = box.addButton(QString::fromStdString(leave), QMessageBox::DestructiveRole);
    QPushButton* stayButton = box.addButton(QString::fromStdString(stay), QMessageBox::RejectRole);
    box.setDefaultButton(stayButton);
    box.exec();
    return box.clickedButton() == leaveButton;
  };
  options.services.log = [](const std::string& line) { capture::WriteLogLine(line); };
  // The studio server reports what it cannot answer for (a failing saved-callback) here.
  options.services.serverOptions.log = [](const std::string& line) {
    capture::WriteLogLine("Studio server: " + line);
  };
  options.makeWebView = [registrar] { return makeEmbeddedWebView(registrar); };
  options.openInBrowser = openInDefaultBrowser;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  page_ = new StudioHomePage(*backend_, std::move(options), this);
  layout->addWidget(page_);
}

QuorvelDesktopApp::~QuorvelDesktopApp() {
  // The page uses the client until it is gone.
  delete page_;
  page_ = nullptr;
  backend_.reset();
}

}  // namespace veltrano::studio

// The Qt engine's entry for a Qt Widgets module, used while there is no toolkit-free one.
// TODO(transition): delete with this file once the module exports PelkoUiModuleMain.
PELKO_UI_MODULE_EXPORT QWidget* PelkoQtWidgetModuleMain(const pelko::UiModuleContext* context) {
  if (context == nullptr || context->messenger == nullptr) return nullptr;
  return new veltrano::studio::QuorvelDesktopApp(*context->messenger, context->registrar,
                                                 context->arguments);
}
