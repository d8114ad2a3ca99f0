// The Linux host program: the main window with the UI module inside, the recorder, the
// tray icon and the global hotkeys.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/desktop/linux/host_window.h"
#include "log/log.h"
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

// SIGTERM (a logout, a shutdown, a service manager) and SIGINT (Ctrl+C in a terminal) end
// the program the way closing the window does, after a running recording is saved. The
// handler only writes the signal's number into a pipe; the window's loop reads it and does
// the work.
int quit_signal_pipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int signal) {
  const int savedErrno = errno;
  const auto number = static_cast<unsigned char>(signal);
  // A full pipe already holds a signal that is still to be handled: dropping this one loses
  // nothing.
  [[maybe_unused]] const ssize_t written = ::write(quit_signal_pipe[1], &number, 1);
  errno = savedErrno;
}

bool InstallQuitSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Chromium resets signal handlers to their defaults when it initialises its content layer,
// which some builds of the embedded web engine do when the editor first opens; should that
// happen, ours are put back within a second.
void KeepQuitSignalHandlers() {
  for (int signal : {SIGTERM, SIGINT}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != OnQuitSignal) {
      veltrano::logging::WriteLogLine("Host: the quit signal handlers were replaced; restored");
      InstallQuitSignalHandlers();
      return;
    }
  }
}

const char* SignalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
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
  // Ties the window to the installed desktop entry (app.veltrano.Veltrano.desktop).
  QApplication::setDesktopFileName("app.veltrano.Veltrano");
  // The window and the tray decide when the program ends; hiding to the tray is not quitting.
  QApplication::setQuitOnLastWindowClosed(false);
  if (sandboxOff) {
    veltrano::logging::WriteLogLine(
        "Host: running as root, so the web view runs without Chromium's sandbox (--no-sandbox)");
  }

  veltrano::desktop::HostWindow window(pelko::UiProject::BesideExecutable(arguments));
  std::string error;
  if (!window.Create("Veltrano", QPoint(10, 10), QSize(1280, 720), error)) {
    veltrano::logging::WriteLogLine("Host: cannot start: " + error);
    std::fprintf(stderr, "quorvel_desktop: %s\n", error.c_str());
    return 1;
  }
  if (::pipe2(quit_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || !InstallQuitSignalHandlers()) {
    veltrano::logging::WriteLogLine("Host: cannot watch for SIGTERM and SIGINT");
  }
  QSocketNotifier quitSignals(quit_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&quitSignals, &QSocketNotifier::activated, &window, [&window] {
    unsigned char number = 0;
    while (::read(quit_signal_pipe[0], &number, 1) == 1) {
      window.EndOnSignal(SignalName(number));
    }
  });
  QTimer signalWatch;
  QObject::connect(&signalWatch, &QTimer::timeout, [] { KeepQuitSignalHandlers(); });
  signalWatch.start(1000);

  const int status = QApplication::exec();
  veltrano::logging::WriteLogLine("Host: closed");
  return status;
}
