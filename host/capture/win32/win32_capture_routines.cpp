#include "host/capture/win32/win32_capture_routines.h"

#include <windows.h>

#include <objbase.h>

#include <memory>
#include <utility>

#include "host/capture/audio/wasapi_audio_source.h"
#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"
#include "host/capture/win32/dxgi_duplicator.h"
#include "host/capture/win32/gdi_grabber.h"
#include "host/capture/win32/mp4_sink_writer.h"
#include "host/capture/win32/win32_mouse_hook.h"

namespace veltrano::capture::win32 {

namespace {

// COM for the capture thread's lifetime, in the multithreaded apartment: Media Foundation
// and DXGI are free-threaded, and the thread has no window or message loop that a
// single-threaded apartment would need. Uninitialised only when the initialisation counted
// (a thread already in another apartment keeps it, and owes nothing).
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~ComApartment() {
    if (initialised_) {
      CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  const bool initialised_;
};

// One turn of the capture loop's polling in the last 2 ms before a slot. A sleep of whole
// milliseconds could overshoot the slot, so the loop keeps polling the clock, but gives the
// rest of its turn to any other thread that is ready to run (the encoder's, the hook's).
void YieldPollTurn(int64_t /*remainingUs*/) {
  SwitchToThread();
}

}  // namespace

CaptureThreadParts MakeWin32CaptureThreadParts() {
  CaptureThreadParts parts;
  parts.makePreferredSource = []() -> std::unique_ptr<FrameSource> {
    return std::make_unique<DxgiDuplicator>();
  };
  parts.makeFallbackSource = []() -> std::unique_ptr<FrameSource> {
    return std::make_unique<GdiGrabber>();
  };
  // Media Foundation first: the hardware encoders it brings keep the processor free. FFmpeg
  // with x264 where it cannot write (no H.264 encoder: Windows N without the media pack,
  // some virtual machines, Wine).
  parts.makeWriter = []() -> std::unique_ptr<VideoWriter> {
    return std::make_unique<Mp4SinkWriter>();
  };
  parts.makeFallbackWriter = []() -> std::unique_ptr<VideoWriter> {
    return std::make_unique<FfmpegMp4Writer>();
  };
  parts.pollTurn = YieldPollTurn;
  parts.texts = CaptureThreadTexts{
      "DXGI 与 GDI 抓帧初始化均失败",
      "GDI 屏幕抓帧失败（请确认在交互式桌面会话中运行且未锁屏）",
      "Media Foundation WriteSample 编码失败",
      "Media Foundation 无法完成 MP4 文件 (Finalize)",
      "DXGI 与 GDI 均无法继续抓帧，录制在最后一帧处结束",
      "视频文件无法继续写入（磁盘已满或写入出错），录制已停止，已写入的部分会保留",
      "FFmpeg libx264 编码失败",
      "FFmpeg 无法完成 MP4 文件 (av_write_trailer)",
  };
  return parts;
}

CaptureRoutines MakeWin32CaptureRoutines(CaptureThreadParts parts) {
  return CaptureRoutines{[parts = std::move(parts)](CaptureEngine& engine) {
                           const ComApartment apartment;
                           CaptureThreadMain(engine, parts);
                         },
                         [](CaptureEngine& engine) { MouseHookThreadMain(engine); },
                         [](AudioSourceKind) -> std::unique_ptr<AudioSource> {
                           return std::make_unique<WasapiAudioSource>();
                         }};
}

CaptureRoutines MakeWin32CaptureRoutines() {
  return MakeWin32CaptureRoutines(MakeWin32CaptureThreadParts());
}

}  // namespace veltrano::capture::win32
