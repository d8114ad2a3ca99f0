// The Linux host program: the main window with the UI module inside, the recorder, the
// tray icon and the global hotkeys.
#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "host/capture/log.h"
#include "host/desktop/linux/host_window.h"
#include "pelko/qt/webengine/qt_web_view_plugin.h"

int main(int argc, char** argv) {
  // Taken before Qt reads its own options out of argv: the UI module gets every argument
  // as given. Linux hands arguments over as bytes, UTF-8 in any usual locale.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

  const bool sandboxOff = pelko::PrepareWebEngineProcess();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Veltrano");
  QApplication::setDesktopFileName("quorvel_desktop");
  // The window and the tray decide when the program ends; hiding to the tray is not quitting.
  QApplication::setQuitOnLastWindowClosed(false);
  if (sandboxOff) {
    veltrano::capture::WriteLogLine(
        "Host: running as root, so the web view runs without Chromium's sandbox (--no-sandbox)");
  }

  veltrano::desktop::HostWindow window(pelko::UiProject::BesideExecutable(arguments));
  std::string error;
  if (!window.Create("Veltrano", QPoint(10, 10), QSize(1280, 720), error)) {
    veltrano::capture::WriteLogLine("Host: cannot start: " + error);
    std::fprintf(stderr, "quorvel_desktop: %s\n", error.c_str());
    return 1;
  }
  const int status = QApplication::exec();
  veltrano::capture::WriteLogLine("Host: closed");
  return status;
}
