#include "host/capture/linux/linux_capture_routines.h"

#include <sys/prctl.h>
#include <time.h>

#include <memory>
#include <utility>

#include "host/capture/audio/pulse_audio_source.h"
#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"
#include "host/capture/linux/xgetimage_source.h"
#include "host/capture/linux/xi2_mouse_hook.h"
#include "host/capture/linux/xshm_source.h"

namespace veltrano::capture {

namespace {

// One turn of the capture loop's polling in the last 2 ms before a slot: a sleep of the
// time that remains. With the thread's timer slack cut from the default 50 us to 1 us, the
// sleep ends within some tens of microseconds of the slot, as close as spinning on the
// clock would, without keeping a processor busy for up to 2 ms of every frame.
void SleepRestOfPoll(int64_t remainingUs) {
  thread_local const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  static_cast<void>(precise);
  const timespec wait{static_cast<time_t>(remainingUs / 1000000),
                      static_cast<long>(remainingUs % 1000000 * 1000)};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
}

}  // namespace

CaptureThreadParts MakeLinuxCaptureThreadParts(const std::string& displayName) {
  CaptureThreadParts parts;
  parts.makePreferredSource = [displayName]() -> std::unique_ptr<FrameSource> {
    return std::make_unique<x11::XShmFrameSource>(displayName);
  };
  parts.makeFallbackSource = [displayName]() -> std::unique_ptr<FrameSource> {
    return std::make_unique<x11::XGetImageFrameSource>(displayName);
  };
  parts.makeWriter = []() -> std::unique_ptr<VideoWriter> {
    return std::make_unique<FfmpegMp4Writer>();
  };
  parts.pollTurn = SleepRestOfPoll;
  parts.texts = CaptureThreadTexts{
      "MIT-SHM 与 XGetImage 抓帧初始化均失败",
      "XGetImage 屏幕抓帧失败（请确认在 X11 图形会话中运行且未锁屏）",
      "FFmpeg libx264 编码失败",
      "FFmpeg 无法完成 MP4 文件 (av_write_trailer)",
      "MIT-SHM 与 XGetImage 均无法继续抓帧，录制在最后一帧处结束",
      "视频文件无法继续写入（磁盘已满或写入出错），录制已停止，已写入的部分会保留",
      // FFmpeg is the only writer here.
      "",
      "",
  };
  return parts;
}

CaptureRoutines MakeLinuxCaptureRoutines(const std::string& displayName) {
  CaptureThreadParts parts = MakeLinuxCaptureThreadParts(displayName);
  return CaptureRoutines{
      [parts = std::move(parts)](CaptureEngine& engine) { CaptureThreadMain(engine, parts); },
      [displayName](CaptureEngine& engine) { x11::MouseHookThreadMain(engine, displayName); },
      // Both kinds through the user's sound server (PipeWire answers as PulseAudio does).
      [](AudioSourceKind) -> std::unique_ptr<AudioSource> {
        return std::make_unique<PulseAudioSource>();
      }};
}

}  // namespace veltrano::capture
