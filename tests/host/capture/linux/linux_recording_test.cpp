// Whole recordings through the engine with the Linux platform and routines against the X
// server in $DISPLAY (Xvfb with openbox under the test script): real frame sources, the
// real FFmpeg writer, the XInput2 hook fed by XTest; the files are read back with ffprobe.
// Before Xlib, whose macros (None, Bool, Status) would break GoogleTest's templates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/capture_engine.h"
#include "host/capture/linux/linux_capture_platform.h"
#include "host/capture/linux/linux_capture_routines.h"
#include "studio/data/kettu_storage.h"
#include "tests/host/capture/linux/command_output.h"
#include "x11_test_display.h"

namespace veltrano::capture {
namespace {

using veltrano::capture::testing::CommandOutput;

namespace fs = std::filesystem;
using x11::testing::TestDisplay;
using x11::testing::WaitUntil;

constexpr char kCreateFailed[] = "无法创建 MP4 写入器 (avio_open)";
constexpr char kFileFailed[] =
    "视频文件无法继续写入（磁盘已满或写入出错），录制已停止，已写入的部分会保留";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The video stream's properties as ffprobe reports them, key=value.
std::map<std::string, std::string> StreamOf(const fs::path& file) {
  std::map<std::string, std::string> fields;
  for (const std::string& line :
       Lines(CommandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                           "stream=codec_name,width,height,r_frame_rate,time_base "
                           "-of default=noprint_wrappers=1 '" +
                           file.string() + "'"))) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return fields;
}

// Presentation times of the video's packets in stream ticks, in presentation order.
std::vector<int64_t> PacketTimes(const fs::path& file) {
  std::vector<int64_t> times;
  for (const std::string& line : Lines(CommandOutput(
           "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" +
           file.string() + "'"))) {
    times.push_back(std::stoll(line));
  }
  std::sort(times.begin(), times.end());
  return times;
}

// The last frame of the video as rows of R, G, B bytes.
std::vector<uint8_t> LastFrameRgb(const fs::path& file, int width, int height) {
  const std::string all =
      CommandOutput("ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 -");
  const size_t frameBytes = static_cast<size_t>(width) * height * 3;
  if (all.size() < frameBytes) {
    return {};
  }
  return std::vector<uint8_t>(all.end() - static_cast<std::ptrdiff_t>(frameBytes), all.end());
}

class LinuxRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display_.get() == nullptr) {
      GTEST_SKIP() << "no X display (DISPLAY is not set)";
    }
    folder_ = fs::temp_directory_path() /
              ("veltrano-recording-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (!folder_.empty()) {
      fs::remove_all(folder_);
    }
  }

  // A window the window manager leaves alone, filled with `rgb`.
  Window SolidWindow(int x, int y, int width, int height, unsigned long rgb) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    // Clicks on it stay with it instead of reaching the window manager's root menus.
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    const Window window =
        XCreateWindow(display_.get(), display_.Root(), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_.get(), window);
    display_.WaitViewable(window);
    windows_.push_back(window);
    return window;
  }

  CaptureRequest WindowRequest(Window window, const std::string& file) {
    CaptureRequest request;
    request.targetType = CaptureTargetType::kWindow;
    request.targetId = static_cast<int64_t>(window);
    request.fps = 60;
    request.bitrateBps = 4000000;
    request.outputVideoPath = folder_ / file;
    return request;
  }

  void TearDownWindows() {
    for (const Window window : windows_) {
      XDestroyWindow(display_.get(), window);
    }
    windows_.clear();
    XSync(display_.get(), False);
  }

  ~LinuxRecordingTest() override {
    if (display_.get() != nullptr) {
      TearDownWindows();
    }
  }

  TestDisplay display_;
  fs::path folder_;
  std::vector<Window> windows_;
  LinuxCapturePlatform platform_;
  CaptureEngine engine_{platform_, MakeLinuxCaptureRoutines()};
};

// Repaints a window with a new colour every few milliseconds on a connection of its own,
// until destroyed.
class Animator {
 public:
  explicit Animator(Window window) : thread_([this, window] { Run(window); }) {}
  ~Animator() {
    running_ = false;
    thread_.join();
  }

 private:
  void Run(Window window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      return;
    }
    GC gc = XCreateGC(display, window, 0, nullptr);
    unsigned long step = 0;
    while (running_) {
      XSetForeground(display, gc, (step * 0x0B1D2F) & 0xFFFFFF);
      XFillRectangle(display, window, gc, 0, 0, 4096, 4096);
      XSync(display, False);
      ++step;
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  std::atomic<bool> running_{true};
  std::thread thread_;
};

TEST_F(LinuxRecordingTest, RecordsAnAnimatedWindowAtSixtyFramesPerSecondOnExactSlots) {
  const Window window = SolidWindow(200, 150, 640, 360, 0x204060);
  StoppedCapture result;
  {
    Animator animator(window);
    std::string error;
    ASSERT_TRUE(engine_.Start(WindowRequest(window, "recording.mp4"), error)) << error;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    result = engine_.Stop();
  }
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.backend, "xshm");
  EXPECT_EQ(result.width, 640);
  EXPECT_EQ(result.height, 360);
  EXPECT_EQ(result.fps, 60);

  const fs::path file = folder_ / "recording.mp4";
  const auto stream = StreamOf(file);
  EXPECT_EQ(stream.count("codec_name") ? stream.at("codec_name") : "", "h264");
  EXPECT_EQ(stream.count("width") ? stream.at("width") : "", "640");
  EXPECT_EQ(stream.count("height") ? stream.at("height") : "", "360");
  EXPECT_EQ(stream.count("r_frame_rate") ? stream.at("r_frame_rate") : "", "60/1");
  ASSERT_TRUE(stream.count("time_base"));
  const std::string timeBase = stream.at("time_base");
  const int64_t ticksPerSecond = std::stoll(timeBase.substr(timeBase.find('/') + 1));
  ASSERT_EQ(timeBase.substr(0, timeBase.find('/')), "1");
  ASSERT_EQ(ticksPerSecond % 60, 0) << timeBase;
  const int64_t ticksPerSlot = ticksPerSecond / 60;

  // Every frame sits exactly on a slot n / 60 s, the first at 0, none twice.
  const std::vector<int64_t> times = PacketTimes(file);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(static_cast<int64_t>(times.size()), result.frameCount);
  EXPECT_EQ(times.front(), 0);
  std::vector<int64_t> slots;
  for (const int64_t time : times) {
    ASSERT_EQ(time % ticksPerSlot, 0) << "a frame off its slot at " << time;
    slots.push_back(time / ticksPerSlot);
  }
  for (size_t i = 1; i < slots.size(); ++i) {
    ASSERT_LT(slots[i - 1], slots[i]);
  }
  // About two seconds' worth: at most the slots due before the stop, and no more than a few
  // of them left out on a busy machine.
  // Slot n is due at n / 60 s: the slots before the stop are those with n < 60 x duration.
  const int64_t slotsDue = (result.durationUs * 60 + 999999) / 1000000;
  EXPECT_LE(static_cast<int64_t>(slots.size()), slotsDue);
  EXPECT_GE(static_cast<int64_t>(slots.size()), slotsDue * 3 / 4);
  EXPECT_GE(slotsDue, 120);
  EXPECT_LE(slots.back() + 1 - static_cast<int64_t>(slots.size()), 3) << "slots left empty";
}

// Paints a window with fresh noise every 10 ms on a connection of its own, so the encoder
// spends its whole bit rate, until destroyed.
class NoisePainter {
 public:
  NoisePainter(Window window, int width, int height)
      : thread_([this, window, width, height] { Run(window, width, height); }) {}
  ~NoisePainter() {
    running_ = false;
    thread_.join();
  }

 private:
  void Run(Window window, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      return;
    }
    GC gc = XCreateGC(display, window, 0, nullptr);
    const int screen = DefaultScreen(display);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen),
                     static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                     reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width),
                     static_cast<unsigned>(height), 32, 0);
    uint32_t seed = 11;
    while (running_ && image != nullptr) {
      for (uint32_t& pixel : pixels) {
        seed = seed * 1664525u + 1013904223u;
        pixel = seed >> 8;
      }
      XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (image != nullptr) {
      image->data = nullptr;  // the vector owns the pixels
      XDestroyImage(image);
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  std::atomic<bool> running_{true};
  std::thread thread_;
};

// A folder whose disk holds 2 MB, for the life of the object: a tmpfs of that size where one
// can be mounted (as root); elsewhere no file this process writes may grow past 2 MB, a
// limit the kernel enforces by failing the write, as on a full disk (SIGXFSZ, which would
// end the process instead, is ignored meanwhile).
class SmallDisk {
 public:
  static constexpr rlim_t kBytes = 2 * 1024 * 1024;

  explicit SmallDisk(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") == 0;
    if (mounted_) return;
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved_;
    limited.rlim_cur = kBytes;
    limited_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    if (limited_) setrlimit(RLIMIT_FSIZE, &saved_);
    if (savedSignal_ != SIG_ERR) std::signal(SIGXFSZ, savedSignal_);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Ready() const { return mounted_ || limited_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  bool limited_ = false;
  struct rlimit saved_ {};
  void (*savedSignal_)(int) = SIG_ERR;
};

// The session folder on a 2 MB disk that fills during the recording. The video ends by
// itself with the text in the status while the session still runs; the stop keeps what
// reached the disk, which plays, with the cursor track cut where it ends.
TEST_F(LinuxRecordingTest, AFullDiskEndsTheVideoAndKeepsWhatReachedIt) {
  const fs::path disk = folder_ / "disk";
  const SmallDisk smallDisk(disk);
  ASSERT_TRUE(smallDisk.Ready()) << "neither a tmpfs nor a file size limit could be set";

  Display* display = display_.get();
  const Window window = SolidWindow(100, 100, 640, 360, 0x000000);
  XTestFakeMotionEvent(display, -1, 200, 200, CurrentTime);
  XSync(display, False);
  CaptureRequest request = WindowRequest(window, "disk/recording.mp4");
  request.bitrateBps = 8000000;
  StoppedCapture result;
  CaptureStatus whileRunning;
  {
    NoisePainter painter(window, 640, 360);
    std::string error;
    ASSERT_TRUE(engine_.Start(request, error)) << error;
    int step = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          // A move every 100 ms, so the track has events on both sides of the end.
          XTestFakeMotionEvent(display, -1, 200 + step % 300, 200, CurrentTime);
          XSync(display, False);
          ++step;
          std::this_thread::sleep_for(std::chrono::milliseconds(90));
          return !engine_.GetStatus().lastError.empty();
        },
        std::chrono::seconds(30)))
        << "the disk never filled";
    whileRunning = engine_.GetStatus();
    const int64_t framesAtEnd = whileRunning.frameCount;
    for (int i = 0; i < 5; ++i) {
      XTestFakeMotionEvent(display, -1, 400 + i * 10, 250, CurrentTime);
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(engine_.GetStatus().frameCount, framesAtEnd) << "nothing is encoded any more";
    result = engine_.Stop();
  }
  EXPECT_TRUE(whileRunning.isRecording);
  EXPECT_EQ(whileRunning.lastError, kFileFailed);
  EXPECT_EQ(whileRunning.lastErrorCode, "fileFailed") << "the page words a full disk itself";
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.lastError, kFileFailed);
  EXPECT_EQ(result.lastErrorCode, "fileFailed");

  // The file plays to the end of its last whole fragment, which is where the recording ends.
  const fs::path file = disk / "recording.mp4";
  const auto stream = StreamOf(file);
  ASSERT_TRUE(stream.count("time_base"));
  const std::string timeBase = stream.at("time_base");
  const int64_t ticksPerSecond = std::stoll(timeBase.substr(timeBase.find('/') + 1));
  const std::vector<int64_t> times = PacketTimes(file);
  ASSERT_FALSE(times.empty());
  const int64_t lastEndUs = (times.back() + ticksPerSecond / 60) * 1000000 / ticksPerSecond;
  EXPECT_EQ(lastEndUs, result.durationUs);
  EXPECT_EQ(result.durationUs % 1000000, 0) << "the fragments are whole seconds";
  EXPECT_GE(static_cast<int64_t>(times.size()), result.durationUs * 60 / 1000000 * 3 / 4);
  EXPECT_EQ(LastFrameRgb(file, 640, 360).size(), 640u * 360 * 3) << "the last frame decodes";

  ASSERT_FALSE(result.events.empty());
  for (const CursorEvent& event : result.events) {
    EXPECT_LT(event.tUs, result.durationUs);
  }

  // Cutting the file back to its whole fragments leaves room for the project file, which the
  // UI writes next to it.
  studio::StoppedCapture stopped;
  stopped.videoPath = result.videoPath;
  stopped.width = result.width;
  stopped.height = result.height;
  stopped.fps = result.fps;
  stopped.durationUs = result.durationUs;
  stopped.lastError = result.lastError;
  for (const CursorEvent& event : result.events) {
    studio::CursorEvent copy;
    copy.tUs = event.tUs;
    copy.xNorm = event.xNorm;
    copy.yNorm = event.yNorm;
    copy.type = event.type;
    copy.button = event.button;
    stopped.events.push_back(copy);
  }
  EXPECT_NO_THROW(studio::KettuStorage().finalizeKettuBundle(
      stopped, "noise", studio::MotionPresetId::saas, disk / "project.kettu", disk));
  EXPECT_TRUE(fs::exists(disk / "project.kettu"));
  EXPECT_FALSE(fs::exists(disk / "cursor.journal"));
}

TEST_F(LinuxRecordingTest, APathInAMissingFolderFailsTheStopWithTheWritersText) {
  const Window window = SolidWindow(100, 100, 320, 240, 0x00FF00);
  std::string error;
  ASSERT_TRUE(engine_.Start(WindowRequest(window, "missing/recording.mp4"), error)) << error;
  const StoppedCapture result = engine_.Stop();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, kCreateFailed);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  EXPECT_FALSE(engine_.GetStatus().isRecording);
}

TEST_F(LinuxRecordingTest, TheAreaFollowsAMovedWindowAndStopsAtTheMonitorEdge) {
  const Window window = SolidWindow(100, 100, 320, 240, 0xFF0000);
  std::string error;
  ASSERT_TRUE(engine_.Start(WindowRequest(window, "follow.mp4"), error)) << error;
  EXPECT_EQ(engine_.CaptureRect(), (Rect{100, 100, 420, 340}));
  EXPECT_TRUE(WaitUntil([&] { return engine_.GetStatus().frameCount >= 5; }));

  XMoveWindow(display_.get(), window, 400, 100);
  XSync(display_.get(), False);
  EXPECT_TRUE(WaitUntil([&] {
    return engine_.CaptureRect() == Rect{400, 100, 720, 340};
  })) << "the area did not follow the window";

  // 1800 + 320 is past the right edge of the 1920-pixel screen.
  XMoveWindow(display_.get(), window, 1800, 100);
  XSync(display_.get(), False);
  EXPECT_TRUE(WaitUntil([&] {
    return engine_.CaptureRect() == Rect{1600, 100, 1920, 340};
  })) << "the area did not stop at the edge";
  const int64_t framesThere = engine_.GetStatus().frameCount;
  EXPECT_TRUE(WaitUntil([&] { return engine_.GetStatus().frameCount >= framesThere + 5; }));
  const StoppedCapture result = engine_.Stop();
  ASSERT_TRUE(result.ok) << result.error;

  // The last frame shows the screen from x = 1600: the window from column 200 on.
  const std::vector<uint8_t> frame = LastFrameRgb(folder_ / "follow.mp4", 320, 240);
  ASSERT_FALSE(frame.empty());
  const auto pixel = [&](int x, int y) { return &frame[(static_cast<size_t>(y) * 320 + x) * 3]; };
  const uint8_t* inside = pixel(260, 120);
  EXPECT_GT(inside[0], 200);
  EXPECT_LT(inside[1], 60);
  EXPECT_LT(inside[2], 60);
  const uint8_t* outside = pixel(100, 120);
  EXPECT_FALSE(outside[0] > 200 && outside[1] < 60 && outside[2] < 60) << "red left of the window";
}

struct ExpectedEvent {
  const char* type;
  int32_t button;
  double xNorm;
  double yNorm;
};

TEST_F(LinuxRecordingTest, RecordsMovesClicksAndWheelStepsMadeWithXTest) {
  Display* display = display_.get();
  int event = 0, error = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));
  // The captured area: 800 x 600 at (200, 100).
  const Window window = SolidWindow(200, 100, 800, 600, 0x808080);
  XTestFakeMotionEvent(display, -1, 400, 250, CurrentTime);
  XSync(display, False);

  std::string startError;
  ASSERT_TRUE(engine_.Start(WindowRequest(window, "events.mp4"), startError)) << startError;
  ASSERT_TRUE(WaitUntil([&] { return engine_.GetStatus().mouseEventCount >= 1; }));

  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  const auto click = [&](unsigned int button) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
    pause();
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
    pause();
  };
  // Moves closer than 6 ms to the last recorded one are thinned out.
  pause();
  XTestFakeMotionEvent(display, -1, 600, 400, CurrentTime);
  XSync(display, False);
  pause();
  for (const unsigned int button : {1u, 3u, 2u, 4u, 5u, 6u, 7u, 8u}) {
    click(button);
  }
  // Far right of and above the area: recorded on its edges.
  XTestFakeMotionEvent(display, -1, 1500, 50, CurrentTime);
  XSync(display, False);

  const std::vector<ExpectedEvent> expected = {
      {"move", 0, 0.25, 0.25}, {"move", 0, 0.5, 0.5},  {"down", 0, 0.5, 0.5}, {"up", 0, 0.5, 0.5},
      {"down", 2, 0.5, 0.5},   {"up", 2, 0.5, 0.5},    {"down", 1, 0.5, 0.5}, {"up", 1, 0.5, 0.5},
      {"wheel", 0, 0.5, 0.5},  {"wheel", 0, 0.5, 0.5}, {"move", 0, 1.0, 0.0}};
  EXPECT_TRUE(WaitUntil([&] {
    return engine_.GetStatus().mouseEventCount >= static_cast<int64_t>(expected.size());
  }));
  // Anything unwanted that was on its way arrives meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const StoppedCapture result = engine_.Stop();
  ASSERT_TRUE(result.ok) << result.error;

  std::ostringstream track;
  for (const CursorEvent& event : result.events) {
    track << event.tUs << " " << event.type << " " << event.button << " " << event.xNorm << ","
          << event.yNorm << "\n";
  }
  ASSERT_EQ(result.events.size(), expected.size()) << track.str();
  for (size_t i = 0; i < expected.size(); ++i) {
    const CursorEvent& actual = result.events[i];
    EXPECT_EQ(actual.type, expected[i].type) << "event " << i;
    EXPECT_EQ(actual.button, expected[i].button) << "event " << i;
    EXPECT_DOUBLE_EQ(actual.xNorm, expected[i].xNorm) << "event " << i;
    EXPECT_DOUBLE_EQ(actual.yNorm, expected[i].yNorm) << "event " << i;
    if (i > 0) {
      EXPECT_GE(actual.tUs, result.events[i - 1].tUs);
    }
  }
  // The position at the start is taken as the hook thread starts, before any frame.
  EXPECT_LT(result.events[0].tUs, 500000);
  EXPECT_EQ(engine_.GetStatus().mouseEventCount, static_cast<int64_t>(result.events.size()));
}

TEST_F(LinuxRecordingTest, APointerWarpedByAnotherProgramIsInTheTrack) {
  Display* display = display_.get();
  // The captured area: 800 x 600 at (200, 100).
  const Window window = SolidWindow(200, 100, 800, 600, 0x808080);
  XWarpPointer(display, None, display_.Root(), 0, 0, 0, 0, 400, 250);
  XSync(display, False);

  std::string startError;
  ASSERT_TRUE(engine_.Start(WindowRequest(window, "warps.mp4"), startError)) << startError;
  ASSERT_TRUE(WaitUntil([&] { return engine_.GetStatus().mouseEventCount >= 1; }));
  // A warp sends no raw input event, as `xdotool mousemove` does not either.
  const auto warp = [&](int x, int y, int64_t eventsAfter) {
    XWarpPointer(display, None, display_.Root(), 0, 0, 0, 0, x, y);
    XSync(display, False);
    return WaitUntil([&] { return engine_.GetStatus().mouseEventCount >= eventsAfter; });
  };
  EXPECT_TRUE(warp(600, 400, 2));
  EXPECT_TRUE(warp(1000, 700, 3));
  // A pointer that stays put adds nothing while it waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const StoppedCapture result = engine_.Stop();
  ASSERT_TRUE(result.ok) << result.error;

  const std::vector<ExpectedEvent> expected = {
      {"move", 0, 0.25, 0.25}, {"move", 0, 0.5, 0.5}, {"move", 0, 1.0, 1.0}};
  std::ostringstream track;
  for (const CursorEvent& event : result.events) {
    track << event.tUs << " " << event.type << " " << event.xNorm << "," << event.yNorm << "\n";
  }
  ASSERT_EQ(result.events.size(), expected.size()) << track.str();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.events[i].type, expected[i].type) << "event " << i;
    EXPECT_DOUBLE_EQ(result.events[i].xNorm, expected[i].xNorm) << "event " << i;
    EXPECT_DOUBLE_EQ(result.events[i].yNorm, expected[i].yNorm) << "event " << i;
  }
}

TEST_F(LinuxRecordingTest, AStopRightAfterTheStartEndsBothThreads) {
  const Window window = SolidWindow(100, 100, 320, 240, 0x0000FF);
  for (int round = 0; round < 3; ++round) {
    std::string error;
    ASSERT_TRUE(engine_.Start(WindowRequest(window, "short.mp4"), error)) << error;
    const StoppedCapture result = engine_.Stop();
    // Whether a frame made it in is a matter of timing; the stop must come back either way.
    EXPECT_TRUE(result.ok || !result.error.empty());
    EXPECT_FALSE(engine_.GetStatus().isRecording);
  }
}

}  // namespace
}  // namespace veltrano::capture
