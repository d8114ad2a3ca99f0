// The Linux host program: the main window with the UI module inside, the recorder, the
// tray icon and the global hotkeys.
#include <sys/resource.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/capture/log.h"
#include "host/desktop/linux/host_window.h"
#include "pelko/qt/webengine/qt_web_view_plugin.h"

namespace {

// The studio server lets up to half of the process's descriptors be connections; the
// usual soft limit of 1024 would leave it 512 when the system allows far more.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max ||
      limit.rlim_cur >= 8192) {
    return;
  }
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(limit.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before Qt reads its own options out of argv: the UI module gets every argument
  // as given. Linux hands arguments over as bytes, UTF-8 in any usual locale.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  RaiseDescriptorLimit();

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
