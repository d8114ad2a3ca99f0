// The Qt engine behind pelko/ui_view.h on Windows: the host's window is a plain Win32 window
// and its message loop is the program's, so the Qt application object is made here, on the
// first view, and Qt's own hidden windows receive their messages through that loop. The
// module's root widget becomes a native window embedded in the host window.
#include <windows.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QWindow>

#include "pelko/qt/ui_engine.h"
#include "pelko/ui_view.h"

namespace pelko {

namespace {

// Qt reads its options from these and keeps them for the process's life.
int qtArgumentCount = 1;
char qtProgramName[] = "quorvel_desktop";
char* qtArguments[] = {qtProgramName, nullptr};

void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // The host's window is the only top-level window; hiding it to the tray is not quitting.
  auto* application = new QApplication(qtArgumentCount, qtArguments);
  QApplication::setApplicationName("Veltrano");
  QApplication::setQuitOnLastWindowClosed(false);
  (void)application;
}

}  // namespace

std::unique_ptr<UiView> CreateUiView(int width, int height, UiProject project,
                                     NativeWindow parent, std::string& error) {
  EnsureApplication();
  // The host works in physical pixels, Qt in logical ones.
  const qreal scale = QGuiApplication::primaryScreen() != nullptr
                          ? QGuiApplication::primaryScreen()->devicePixelRatio()
                          : 1.0;
  const int logicalWidth = static_cast<int>(width / scale);
  const int logicalHeight = static_cast<int>(height / scale);
  std::unique_ptr<ViewController> controller =
      ViewController::Create(logicalWidth, logicalHeight, std::move(project), error);
  if (!controller) return nullptr;
  QWidget* view = controller->View();
  view->setAttribute(Qt::WA_NativeWindow);
  view->winId();
  // Qt's own way into a foreign window: the view's QWindow gets the host window as parent,
  // so Qt knows it is a child and positions it in the host's client coordinates.
  if (QWindow* host = QWindow::fromWinId(static_cast<WId>(parent))) {
    view->windowHandle()->setParent(host);
  }
  view->show();
  return controller;
}

double MonitorDpi(NativeMonitor monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info)) {
    const QString deviceName = QString::fromWCharArray(info.szDevice);
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->name() == deviceName) return ViewController::MonitorDpi(screen);
    }
  }
  // Before the application object exists, or for a monitor Qt names otherwise: the
  // desktop's DPI.
  const HDC desktop = GetDC(nullptr);
  const int dpi = desktop != nullptr ? GetDeviceCaps(desktop, LOGPIXELSX) : 0;
  if (desktop != nullptr) ReleaseDC(nullptr, desktop);
  return dpi > 0 ? dpi : 96.0;
}

void ResyncOutputStreams() {
  // Qt writes its messages through the C runtime's standard error, which the program has
  // reopened on the console already.
}

}  // namespace pelko
