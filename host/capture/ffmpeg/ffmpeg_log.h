// FFmpeg's own messages (the encoder's and the muxer's warnings and errors) go to the host's
// log file instead of the terminal, where nobody who reports a broken recording sees them.
#pragma once

namespace veltrano::capture {

// Replaces FFmpeg's log callback for the whole process. Messages at warning level and more
// severe are written as log lines; the rest (libx264's statistics, informational lines) are
// dropped. Safe to call many times and from any thread: the callback is installed once.
void RouteFfmpegLogToHostLog();

}  // namespace veltrano::capture
