// Whole recordings through the engine with the Windows platform and the Windows routines
// against the system's own API (Wine with Xvfb under the test script): the capture thread in
// its COM apartment, the DXGI set-up, the GDI fallback, the mouse-hook thread and the log
// all run for real.
//
// What Wine cannot do is checked where it happens. Wine has no desktop duplication, so the
// recording falls back to the GDI copy, as it does on Windows wherever duplication is
// missing. Wine cannot create a Media Foundation sink writer for a file, so the first test
// hands the capture thread a writer that opens the real Mp4SinkWriter and, only when that
// fails at Media Foundation's start or at the sink writer (Wine), keeps the frames itself;
// where the real writer opens (Windows) every frame goes through it into the file. Either
// way the frames the capture thread wrote are kept and checked: on the frame slots, rising,
// and showing the recorded window. The second test runs the routines exactly as the host
// does, the real writers included (FFmpeg's, where Media Foundation cannot write), and reads
// the file back.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/capture/capture_engine.h"
#include "host/capture/capture_thread.h"
#include "host/capture/win32/dxgi_duplicator.h"
#include "host/capture/win32/mp4_sink_writer.h"
#include "host/capture/win32/win32_capture_platform.h"
#include "host/capture/win32/win32_capture_routines.h"
#include "studio/data/session_folder.h"
#include "tests/media/mp4_read_back.h"

namespace veltrano::capture::win32 {
namespace {

namespace fs = std::filesystem;

constexpr char kStartupFailed[] = "Media Foundation 初始化失败";
constexpr char kSinkWriterFailed[] = "无法创建 MP4 写入器 (MFCreateSinkWriterFromURL)";

constexpr int kLeft = 200;
constexpr int kTop = 150;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int32_t kFps = 15;

struct WrittenFrame {
  int64_t timeUs = 0;
  int64_t durationUs = 0;
  std::vector<uint8_t> pixels;
};

// What reached the writer. Filled on the capture thread; the frames are also looked at
// while it runs, under the lock, and everything is read freely after Stop joined it.
struct WriterRecord {
  bool realWriterOpened = false;
  std::string realOpenError;  // why the real writer could not open, when it could not
  std::mutex mutex;
  std::vector<WrittenFrame> frames;
  int closes = 0;

  size_t FrameCount() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  // Whether a frame from `index` on satisfies `test`.
  bool AnyFrom(size_t index, const std::function<bool(const std::vector<uint8_t>&)>& test) {
    std::lock_guard lock(mutex);
    for (size_t at = index; at < frames.size(); ++at) {
      if (test(frames[at].pixels)) return true;
    }
    return false;
  }
};

// Sends every frame to the real Mp4SinkWriter and keeps a copy. Where the system cannot
// start Media Foundation or make a sink writer for the file (Wine), Open still succeeds and
// the frames are only kept, so the capture loop can be watched writing them.
class ObservingWriter final : public VideoWriter {
 public:
  explicit ObservingWriter(std::shared_ptr<WriterRecord> record) : record_(std::move(record)) {}

  std::string_view Name() const override { return real_ ? real_->Name() : "observing"; }

  bool Open(const fs::path& path, int32_t width, int32_t height, int32_t fps, uint32_t bitrateBps,
            std::string& error) override {
    auto real = std::make_unique<Mp4SinkWriter>();
    if (real->Open(path, width, height, fps, bitrateBps, error)) {
      real_ = std::move(real);
      record_->realWriterOpened = true;
      return true;
    }
    real->Close();
    if (error != kStartupFailed && error != kSinkWriterFailed) {
      return false;
    }
    record_->realOpenError = error;
    error.clear();
    return true;
  }
  bool WriteFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                  int64_t sampleDurationUs) override {
    if (real_ && !real_->WriteFrame(frame, sampleTimeUs, sampleDurationUs)) {
      return false;
    }
    return Keep(frame, sampleTimeUs, sampleDurationUs);
  }
  bool RepeatFrame(std::span<const uint8_t> frame, int64_t sampleTimeUs,
                   int64_t sampleDurationUs) override {
    if (real_ && !real_->RepeatFrame(frame, sampleTimeUs, sampleDurationUs)) {
      return false;
    }
    return Keep(frame, sampleTimeUs, sampleDurationUs);
  }
  bool Close() override {
    ++record_->closes;
    return real_ ? real_->Close() : true;
  }

 private:
  bool Keep(std::span<const uint8_t> frame, int64_t sampleTimeUs, int64_t sampleDurationUs) {
    std::lock_guard lock(record_->mutex);
    record_->frames.push_back(WrittenFrame{sampleTimeUs, sampleDurationUs,
                                           std::vector<uint8_t>(frame.begin(), frame.end())});
    return true;
  }

  std::shared_ptr<WriterRecord> record_;
  std::unique_ptr<Mp4SinkWriter> real_;
};

int64_t Id(HWND window) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(window));
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Pixel(const std::vector<uint8_t>& frame, int x, int y, uint8_t b, uint8_t g, uint8_t r) {
  const uint8_t* pixel = &frame[(static_cast<size_t>(y) * kWidth + x) * 4];
  return pixel[0] == b && pixel[1] == g && pixel[2] == r;
}

// Whether desktop duplication can be set up here for the primary monitor (not under Wine).
bool DuplicationWorksHere() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool works = false;
  {
    DxgiDuplicator duplicator;
    Rect bounds;
    std::string error;
    const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    works = duplicator.Init(static_cast<int64_t>(reinterpret_cast<intptr_t>(primary)), bounds, 64,
                            64, error);
  }
  CoUninitialize();
  return works;
}

class Win32RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("veltrano-win-recording-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "Documents");
    // The log goes into the test's own profile folder.
    SetEnvironmentVariableW(L"USERPROFILE", folder_.c_str());

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VeltranoRecordingTest";
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"VeltranoRecordingTest",
                              L"recorded", WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth, kHeight,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Left half red, right half blue, painted again and again until `done`: the window system
  // shows a painting a moment later, and the window has no paint handler of its own. False
  // when `done` never came true; the minute is a guard against a hang, not a measure.
  bool PaintUntil(const std::function<bool()>& done) {
    const ULONGLONG giveUp = GetTickCount64() + 60000;
    while (!done()) {
      if (GetTickCount64() > giveUp) return false;
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      HDC dc = GetDC(window_);
      HBRUSH red = CreateSolidBrush(RGB(200, 30, 10));
      HBRUSH blue = CreateSolidBrush(RGB(10, 40, 220));
      RECT left{0, 0, kWidth / 2, kHeight};
      RECT right{kWidth / 2, 0, kWidth, kHeight};
      FillRect(dc, &left, red);
      FillRect(dc, &right, blue);
      DeleteObject(red);
      DeleteObject(blue);
      ReleaseDC(window_, dc);
      GdiFlush();
      Sleep(30);
    }
    return true;
  }

  CaptureRequest WindowRequest() const {
    CaptureRequest request;
    request.targetType = CaptureTargetType::kWindow;
    request.targetId = Id(window_);
    request.fps = kFps;
    request.bitrateBps = 2000000;
    request.outputVideoPath = folder_ / "recording.mp4";
    return request;
  }

  std::string Log() const { return ReadAll(folder_ / "Documents" / "Quorvel" / "quorvel.log"); }

  fs::path folder_;
  HWND window_ = nullptr;
};

// The window's two colours where the recorded frame shows the window.
bool ShowsTheWindow(const std::vector<uint8_t>& frame) {
  return Pixel(frame, 10, 60, 10, 30, 200) && Pixel(frame, kWidth - 10, 60, 220, 40, 10);
}

TEST_F(Win32RecordingTest, AWindowsFramesReachTheWriterOnTheFrameSlotsAndFollowIt) {
  const std::string backend = DuplicationWorksHere() ? "dxgi" : "gdi";
  auto record = std::make_shared<WriterRecord>();
  CaptureThreadParts parts = MakeWin32CaptureThreadParts();
  parts.makeWriter = [record]() -> std::unique_ptr<VideoWriter> {
    return std::make_unique<ObservingWriter>(record);
  };
  Win32CapturePlatform platform;
  CaptureEngine engine(platform, MakeWin32CaptureRoutines(std::move(parts)));

  std::string error;
  ASSERT_TRUE(engine.Start(WindowRequest(), error)) << error;
  ASSERT_TRUE(PaintUntil([&] { return engine.GetStatus().frameCount >= 5; }))
      << "no frames written: " << engine.GetStatus().lastError;
  const CaptureStatus status = engine.GetStatus();
  EXPECT_TRUE(status.isRecording);
  EXPECT_EQ(status.lastError, "");
  EXPECT_EQ(status.backend, backend);
  // The window moves 100 pixels to the right; the recorded area follows it, and the frames
  // taken from then on show the window again.
  SetWindowPos(window_, nullptr, kLeft + 100, kTop, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  const Rect moved{kLeft + 100, kTop, kLeft + 100 + kWidth, kTop + kHeight};
  ASSERT_TRUE(PaintUntil([&] { return engine.CaptureRect() == moved; }))
      << "the area did not follow the window";
  const size_t framesBeforeMove = record->FrameCount();
  EXPECT_TRUE(PaintUntil([&] { return record->AnyFrom(framesBeforeMove, ShowsTheWindow); }))
      << "no frame after the move shows the window";
  // One more frame after that, so the last frame is one of these.
  const size_t framesShown = record->FrameCount();
  ASSERT_TRUE(PaintUntil([&] { return record->FrameCount() > framesShown; }));
  const StoppedCapture stopped = engine.Stop();

  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.backend, backend);
  EXPECT_EQ(stopped.width, kWidth);
  EXPECT_EQ(stopped.height, kHeight);
  EXPECT_EQ(stopped.fps, kFps);
  EXPECT_EQ(record->closes, 1);

  // Every frame the capture thread counted reached the writer, each on its own frame slot,
  // one interval long, in rising order.
  ASSERT_GT(record->frames.size(), 0u);
  EXPECT_EQ(static_cast<int64_t>(record->frames.size()), stopped.frameCount);
  int64_t previousSlot = -1;
  for (const WrittenFrame& frame : record->frames) {
    const int64_t slot = static_cast<int64_t>(std::llround(frame.timeUs * double{kFps} / 1e6));
    EXPECT_EQ(frame.timeUs, SlotTimeUs(slot, kFps)) << "not on a frame slot";
    EXPECT_GT(slot, previousSlot) << "times rise";
    EXPECT_EQ(frame.durationUs, FrameIntervalUs(kFps));
    ASSERT_EQ(frame.pixels.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    previousSlot = slot;
  }
  // The screen was read: the window, red on the left and blue on the right, fills the
  // frame, also after it moved, so the area followed it.
  EXPECT_TRUE(ShowsTheWindow(record->frames.back().pixels))
      << "red on the left and blue on the right";

  const std::string log = Log();
  EXPECT_NE(log.find("CaptureThreadMain started: backend=" + backend + " size=160x120 fps=15"),
            std::string::npos)
      << log;
  if (backend == "gdi") {
    EXPECT_NE(log.find("Frame source dxgi could not be set up: DXGI 桌面复制初始化失败 ("),
              std::string::npos)
        << log;
  }
  if (record->realWriterOpened) {
    const std::string bytes = ReadAll(folder_ / "recording.mp4");
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(4, 4), "ftyp");
  } else {
    std::cout << "The real writer could not open here: " << record->realOpenError << "; "
              << record->frames.size() << " frames kept by the test\n";
    EXPECT_FALSE(fs::exists(folder_ / "recording.mp4")) << "its failed Open left no file";
  }
}

// The routines exactly as the host makes them, the real writers included: Media Foundation
// where it can write (Windows), FFmpeg with x264 where it cannot (Wine has no sink writer for
// files). Either way the recording is a file that plays: H.264 at the window's size and the
// requested rate, a frame for every frame the stop counted, the window's two colours where
// they were on screen, rewritten at the stop into an ordinary MP4 with one index.
TEST_F(Win32RecordingTest, TheHostsRoutinesRecordTheWindowIntoAnIndexedMp4) {
  Win32CapturePlatform platform;
  CaptureEngine engine(platform, MakeWin32CaptureRoutines());
  std::string error;
  ASSERT_TRUE(engine.Start(WindowRequest(), error)) << error;
  // A second and a half of frames, so the FFmpeg writer cuts more than one fragment.
  CaptureStatus status = engine.GetStatus();
  ASSERT_TRUE(PaintUntil([&] {
    status = engine.GetStatus();
    return !status.isRecording || status.frameCount >= kFps * 3 / 2;
  })) << "the recording neither wrote its frames nor failed";
  ASSERT_TRUE(status.isRecording) << status.lastError;
  const StoppedCapture stopped = engine.Stop();

  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(status.writer, stopped.writer);
  const std::string log = Log();
  if (stopped.writer == "ffmpeg") {
    // Only because Media Foundation could not open, and the log says why.
    EXPECT_NE(log.find("Video writer mediafoundation could not open: "), std::string::npos) << log;
  } else {
    EXPECT_EQ(stopped.writer, "mediafoundation");
  }
  EXPECT_NE(log.find("Video writer: " + stopped.writer), std::string::npos) << log;

  const fs::path video = folder_ / "recording.mp4";
  const std::vector<media::read_back::Box> boxes = media::read_back::TopLevelBoxes(video);
  EXPECT_EQ(media::read_back::Count(boxes, "moov"), 1);
  EXPECT_EQ(media::read_back::Count(boxes, "moof"), 0) << "the stop's rewrite left fragments";
  EXPECT_FALSE(fs::exists(studio::indexingCopyOf(video))) << "the rewrite left its copy";

  // Left red, right blue, in the last frame; x264 keeps flat colours within a few steps.
  const std::optional<media::read_back::ReadBack> back =
      media::read_back::Read(video, {{20, kHeight / 2}, {kWidth - 20, kHeight / 2}});
  ASSERT_TRUE(back.has_value()) << "the file does not decode as H.264";
  EXPECT_EQ(back->width, kWidth);
  EXPECT_EQ(back->height, kHeight);
  EXPECT_EQ(back->rate.num, kFps);
  EXPECT_EQ(back->rate.den, 1);
  EXPECT_EQ(back->frames, stopped.frameCount);
  EXPECT_NEAR(static_cast<double>(back->endUs), static_cast<double>(stopped.durationUs),
              1e6 / kFps);
  const media::read_back::Colour red{200, 30, 10};
  const media::read_back::Colour blue{10, 40, 220};
  ASSERT_EQ(back->atPoints.size(), 2u);
  for (const auto& [seen, colour] : {std::pair{back->atPoints[0], red}, std::pair{back->atPoints[1], blue}}) {
    EXPECT_NEAR(seen[0], media::read_back::ExpectedY(colour), 6);
    EXPECT_NEAR(seen[1], media::read_back::ExpectedU(colour), 6);
    EXPECT_NEAR(seen[2], media::read_back::ExpectedV(colour), 6);
  }
}

}  // namespace
}  // namespace veltrano::capture::win32
