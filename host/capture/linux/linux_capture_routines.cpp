#include "host/capture/linux/linux_capture_routines.h"

#include <memory>
#include <utility>

#include "host/capture/ffmpeg/ffmpeg_mp4_writer.h"
#include "host/capture/linux/xgetimage_source.h"
#include "host/capture/linux/xi2_mouse_hook.h"
#include "host/capture/linux/xshm_source.h"

namespace veltrano::capture {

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
  parts.texts = CaptureThreadTexts{
      "MIT-SHM 与 XGetImage 抓帧初始化均失败",
      "XGetImage 屏幕抓帧失败（请确认在 X11 图形会话中运行且未锁屏）",
      "FFmpeg libx264 编码失败",
      "FFmpeg 无法完成 MP4 文件 (av_write_trailer)",
  };
  return parts;
}

CaptureRoutines MakeLinuxCaptureRoutines(const std::string& displayName) {
  CaptureThreadParts parts = MakeLinuxCaptureThreadParts(displayName);
  return CaptureRoutines{
      [parts = std::move(parts)](CaptureEngine& engine) { CaptureThreadMain(engine, parts); },
      [displayName](CaptureEngine& engine) { x11::MouseHookThreadMain(engine, displayName); }};
}

}  // namespace veltrano::capture
