// The capture thread's routine: picks the frame source, opens the video writer and writes
// one frame per frame slot of the session clock until the engine asks it to stop.
//
// Frame n is due at slot n, n / fps seconds of session time (paused time left out), and is
// written with exactly that time stamp, shown for one frame interval. So the file's frames
// lie exactly on its declared rate fps/1 and each frame shows the screen at the session time
// that the cursor track uses. A screen that did not change is written again from
// the last image, so the file has a constant frame rate. A loop that fell behind writes
// the late slots back to back, repeating the last image for every slot that is a whole
// interval late, until it has caught up. When the preferred source breaks down during a
// recording the thread switches to the fallback source for the rest of the recording. When
// nothing can read the screen any more (the fallback cannot be set up, or its reads fail
// for two seconds) the thread ends the video at its last frame and tells the engine, which
// reports the text in the status at once and cuts the stop's duration and cursor track
// there. A file that refuses data (a full disk) ends the video the same way, at the end of
// what the writer could keep on disk. The writer is closed (the file finalised) before the
// routine returns, so the engine's Stop, which joins this thread, returns only when the file
// is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/capture/capture_engine.h"
#include "host/capture/frame_source.h"
#include "host/capture/video_writer.h"

namespace veltrano::capture {

// The user's texts of the capture thread's failures. Each platform names its own
// facilities in them.
struct CaptureThreadTexts {
  // Neither the preferred nor the fallback source could be set up. The stored and logged
  // error adds each source's own reason: text（xshm: reason；x11: reason）.
  std::string sourcesFailed;
  // The fallback source failed before any frame was written.
  std::string fallbackGrabFailed;
  // The writer refused the first frame.
  std::string writeFailed;
  // The writer could not complete a file it had written frames into: the file on disk is
  // not a playable recording, which the stop must report instead of success.
  std::string finishFailed;
  // During the recording the preferred source broke down and the fallback could not be set
  // up, or the fallback's reads kept failing: the video ends at its last frame. The stored
  // and logged error adds the fallback's reason when it could not be set up. Before the
  // first frame the same breakdown fails the recording with `sourcesFailed` instead.
  std::string sourceLost;
  // The file refused data during the recording (a full disk, a write error): the video
  // ends with what reached the disk, and the cursor track is cut there.
  std::string fileFailed;
  // `writeFailed` and `finishFailed` when the fallback writer runs (they name the writer).
  std::string fallbackWriteFailed;
  std::string fallbackFinishFailed;
};

// What the capture thread works with besides the engine. The platform supplies the real
// sources, writer and sleep; tests supply fakes that run on a fake clock.
struct CaptureThreadParts {
  // Makes the preferred source (desktop duplication, MIT-SHM) and the fallback source (GDI,
  // XGetImage). Each is made once per recording, on the capture thread; a missing function
  // or an empty result counts as a source that cannot be set up.
  std::function<std::unique_ptr<FrameSource>()> makePreferredSource;
  std::function<std::unique_ptr<FrameSource>()> makeFallbackSource;
  // Makes the writer, and the one tried when it cannot open the file (Windows: FFmpeg when
  // Media Foundation has no H.264 encoder or cannot make the file). A missing function or
  // an empty result counts as a writer that cannot be opened; when no writer opens, the
  // set-up fails with the last one's reason (or `texts.writeFailed` when none was made),
  // the earlier ones' reasons added as details.
  std::function<std::unique_ptr<VideoWriter>()> makeWriter;
  std::function<std::unique_ptr<VideoWriter>()> makeFallbackWriter;

  // Puts the thread to sleep for whole milliseconds: the long waits for a slot and the
  // idling while paused. Empty: the thread really sleeps.
  std::function<void(int64_t milliseconds)> sleepMs;
  // One turn of the wait in the last 2 ms before a slot, which polls the session clock
  // instead of sleeping (a sleep could overshoot the slot). `remainingUs` is how far the
  // slot still is. Empty: the turn returns at once.
  std::function<void(int64_t remainingUs)> pollTurn;

  CaptureThreadTexts texts;
};

// A user's text with the details of its cause in full-width parentheses, separated by
// full-width semicolons, as Chinese texts write them; the text alone without details.
std::string WithDetail(const std::string& text, const std::vector<std::string>& details);

// The frame interval in microseconds at a frame rate: 1000000 / max(fps, 1), truncated.
int64_t FrameIntervalUs(int32_t fps);

// Session time of frame slot n in microseconds: n / max(fps, 1) seconds, truncated. Not
// n x FrameIntervalUs, which would fall behind the slots by a fraction of a microsecond per
// frame (at 60 fps, 144 ms an hour).
int64_t SlotTimeUs(int64_t slot, int32_t fps);

// The capture thread's routine. Reads the session's parameters from the engine, reports
// through it (backend, written frames, errors, log lines) and returns after the engine's
// stop request, or earlier after a failure it recorded there.
void CaptureThreadMain(CaptureEngine& engine, const CaptureThreadParts& parts);

}  // namespace veltrano::capture
