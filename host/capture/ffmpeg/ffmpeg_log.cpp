#include "host/capture/ffmpeg/ffmpeg_log.h"

#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>

#include "log/log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace veltrano::capture {

namespace {

// FFmpeg calls the callback from any thread it runs (the encoder's threads included), and a
// line may come in pieces: a message without a line end is continued by the next one. The
// pieces and FFmpeg's "start of a line" flag are shared state, so one lock guards them.
std::mutex& LineLock() {
  static std::mutex lock;
  return lock;
}
std::string& PendingLine() {
  static std::string pending;
  return pending;
}
int printPrefix = 1;

void LogCallback(void* context, int level, const char* format, va_list arguments) {
  // Lower numbers are more severe.
  if (level > AV_LOG_WARNING) {
    return;
  }
  char piece[1024];
  const std::lock_guard guard(LineLock());
  // Adds the "[libx264 @ 0x...] " prefix at the start of a line, as FFmpeg's own output does.
  const int length =
      av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &printPrefix);
  if (length <= 0) {
    return;
  }
  std::string& pending = PendingLine();
  // A longer piece was cut to the buffer; what fits is kept.
  pending.append(piece, static_cast<size_t>(length) < sizeof piece
                            ? static_cast<size_t>(length)
                            : sizeof piece - 1);
  size_t end = 0;
  while ((end = pending.find('\n')) != std::string::npos) {
    std::string_view line(pending.data(), end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      logging::WriteLogLine(std::string(level <= AV_LOG_ERROR ? "FFmpeg error: " : "FFmpeg warning: ")
                       .append(line));
    }
    pending.erase(0, end + 1);
  }
}

}  // namespace

void RouteFfmpegLogToHostLog() {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(LogCallback); });
}

}  // namespace veltrano::capture
