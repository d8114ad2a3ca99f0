// What the capture benchmarks share: the screens they record (drawn by a child process, so
// that the recorders do not pay for them), child processes and ffprobe.
#pragma once

#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace veltrano::bench {

inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

inline int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A full-screen window without decorations, mapped and drawn on; nullptr without a display.
struct ScreenWindow {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
};

inline ScreenWindow OpenScreenWindow(unsigned long background) {
  ScreenWindow screen;
  screen.display = XOpenDisplay(nullptr);
  if (screen.display == nullptr) {
    std::fprintf(stderr, "screen: no X display\n");
    return screen;
  }
  const int number = DefaultScreen(screen.display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = background;
  screen.window = XCreateWindow(screen.display, RootWindow(screen.display, number), 0, 0,
                                kScreenWidth, kScreenHeight, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(screen.display, screen.window);
  screen.gc = XCreateGC(screen.display, screen.window, 0, nullptr);
  return screen;
}

inline void CloseScreenWindow(ScreenWindow& screen) {
  XFreeGC(screen.display, screen.gc);
  XCloseDisplay(screen.display);
}

// A grey desktop on which, every 1/60 s, a band of coloured stripes 1920 x 240 scrolls
// sideways and a 480 x 360 striped box travels across: about a third of the screen changes
// in every frame, as with a demonstration of a moving user interface.
inline int AnimateBusyScreen(double seconds) {
  ScreenWindow screen = OpenScreenWindow(0x707070);
  if (screen.display == nullptr) {
    return 1;
  }
  constexpr int kFps = 60;
  const int64_t start = MonotonicNs();
  const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  for (int64_t frame = 0;; ++frame) {
    const int64_t due = start + frame * 1000000000 / kFps;
    if (due >= end) {
      break;
    }
    const timespec wake{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    const int shift = static_cast<int>(frame * 12 % 96);
    for (int x = -96; x < kScreenWidth; x += 48) {
      XSetForeground(screen.display, screen.gc, ((x + 96) / 48 % 2 != 0) ? 0x2060C0 : 0xE0A020);
      XFillRectangle(screen.display, screen.window, screen.gc, x + shift, 400, 48, 240);
    }
    const int boxX = static_cast<int>(frame * 7 % (kScreenWidth - 480));
    XSetForeground(screen.display, screen.gc, 0x707070);
    XFillRectangle(screen.display, screen.window, screen.gc, 0, 700, kScreenWidth, 360);
    for (int y = 0; y < 360; y += 20) {
      XSetForeground(screen.display, screen.gc,
                     static_cast<unsigned long>((frame * 0x010305 + y * 0x0A0000) & 0xFFFFFF));
      XFillRectangle(screen.display, screen.window, screen.gc, boxX, 700 + y, 480, 20);
    }
    XFlush(screen.display);
  }
  CloseScreenWindow(screen);
  return 0;
}

// A still screen filled edge to edge with small black text on white, as a code editor or a
// log full of text shows it: lines of pseudo-random words in the server's "fixed" font
// (6 x 13 pixels a character), about 320 characters on each of 83 lines. Drawn once, then
// left standing for `seconds`.
inline int ShowDenseText(double seconds) {
  ScreenWindow screen = OpenScreenWindow(0xFFFFFF);
  if (screen.display == nullptr) {
    return 1;
  }
  XFontStruct* font = XLoadQueryFont(screen.display, "fixed");
  if (font == nullptr) {
    std::fprintf(stderr, "screen: the X server has no \"fixed\" font\n");
    CloseScreenWindow(screen);
    return 1;
  }
  XSetFont(screen.display, screen.gc, font->fid);
  XSetForeground(screen.display, screen.gc, 0x000000);
  // Wait until the window is on screen before drawing, so nothing is drawn into the void.
  XSync(screen.display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int lineHeight = font->ascent + font->descent;
  const int charWidth = std::max<int>(1, font->max_bounds.width);
  const int columns = kScreenWidth / charWidth;
  uint32_t seed = 12345;
  const auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  for (int y = font->ascent; y < kScreenHeight; y += lineHeight) {
    std::string line;
    // Indented like code, then words of 2 to 9 letters and some punctuation.
    line.append(static_cast<size_t>(next() % 4) * 2, ' ');
    while (static_cast<int>(line.size()) < columns) {
      const int length = 2 + static_cast<int>(next() % 8);
      for (int i = 0; i < length; ++i) {
        line.push_back(static_cast<char>('a' + next() % 26));
      }
      const char* separators = " ,.();=_: ";
      line.push_back(separators[next() % 10]);
      line.push_back(' ');
    }
    line.resize(static_cast<size_t>(columns));
    XDrawString(screen.display, screen.window, screen.gc, 0, y, line.c_str(),
                static_cast<int>(line.size()));
  }
  XSync(screen.display, False);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  XFreeFont(screen.display, font);
  CloseScreenWindow(screen);
  return 0;
}

inline pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    return -1;
  }
  return child;
}

// Waits for the child; its processor seconds, or a negative value when it failed.
inline double WaitCpuSeconds(pid_t child) {
  int status = 0;
  rusage usage{};
  if (child <= 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1.0;
  }
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return text;
  }
  char chunk[512];
  size_t count = 0;
  while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    text.append(chunk, count);
  }
  pclose(pipe);
  return text;
}

inline int64_t PacketCount(const std::filesystem::path& file) {
  const std::string text = Output(
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
      "-of csv=p=0 '" +
      file.string() + "'");
  return text.empty() ? 0 : std::atoll(text.c_str());
}

inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace veltrano::bench
