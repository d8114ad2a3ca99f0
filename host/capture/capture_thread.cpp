#include "host/capture/capture_thread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltrano::capture {

namespace {

// While paused the loop only looks at the flags, at this pace.
constexpr int64_t kPausedSleepMs = 30;
// Closer than this to a slot, a sleep of whole milliseconds could overshoot it, so the
// clock is polled instead.
constexpr int64_t kPollWindowUs = 2000;
// Once frames exist, a fallback read that fails only loses its slot: the screen may come
// back after a desktop switch or a mode change. Reads failing for this long mean nothing
// can read the screen any more, and the video ends at its last frame.
constexpr int64_t kSourceLostAfterUs = 2000000;

// v clamped into lo .. hi, with hi winning when the range is empty (hi < lo): a frame as
// wide as the monitor, or bounds that are just the start rectangle, pin the area there.
int64_t ClampHighFirst(int64_t value, int64_t low, int64_t high) {
  if (high < value) {
    return high;
  }
  if (value < low) {
    return low;
  }
  return value;
}

class CaptureLoop {
 public:
  CaptureLoop(CaptureEngine& engine, const CaptureThreadParts& parts)
      : engine_(engine),
        parts_(parts),
        width_(engine.Width()),
        height_(engine.Height()),
        fps_(engine.Fps()),
        interval_us_(FrameIntervalUs(engine.Fps())),
        follows_window_(engine.TargetType() == CaptureTargetType::kWindow &&
                        engine.TargetHandle() != 0) {}

  void Run() {
    if (SetUp()) {
      Loop();
      Finish();
    }
    Release();
  }

 private:
  bool SetUp() {
    CapturePlatform& platform = engine_.Platform();
    // The monitor the engine sized the area from: the target itself, the window's monitor,
    // or the primary one for a target without an id.
    if (engine_.TargetType() == CaptureTargetType::kMonitor && engine_.TargetHandle() != 0) {
      monitor_id_ = engine_.TargetHandle();
    } else if (follows_window_) {
      monitor_id_ = platform.MonitorFromWindow(engine_.TargetHandle());
    } else {
      monitor_id_ = platform.PrimaryMonitor();
    }

    // The preferred source replaces the bounds with its monitor's rectangle once it found
    // the monitor, even when a later step of its set-up fails; the window following keeps
    // the area inside them.
    bounds_ = engine_.CaptureRect();
    std::vector<std::string> failures;
    if (parts_.makePreferredSource) {
      preferred_ = parts_.makePreferredSource();
    }
    std::string preferredError;
    if (preferred_ && preferred_->Init(monitor_id_, bounds_, width_, height_, preferredError)) {
      engine_.SetBackend(preferred_->BackendName());
      use_preferred_ = true;
    } else {
      if (preferred_) {
        failures.push_back(NoteSetUpFailure(*preferred_, preferredError));
      }
      if (parts_.makeFallbackSource) {
        fallback_ = parts_.makeFallbackSource();
      }
      if (fallback_) {
        engine_.SetBackend(fallback_->BackendName());
      }
      std::string fallbackError;
      if (!InitFallback(fallbackError)) {
        if (fallback_) {
          failures.push_back(NoteSetUpFailure(*fallback_, fallbackError));
        }
        engine_.FailSetUp(WithDetail(parts_.texts.sourcesFailed, failures));
        return false;
      }
    }

    if (!OpenWriter(platform)) {
      return false;
    }

    const FrameSource& active = use_preferred_ ? *preferred_ : *fallback_;
    platform.Log("CaptureThreadMain started: backend=" + std::string(active.BackendName()) +
                 " size=" + std::to_string(width_) + "x" + std::to_string(height_) +
                 " fps=" + std::to_string(engine_.Fps()));
    return true;
  }

  // Opens the first writer that can write the file, trying the fallback after the preferred
  // one; the engine learns which one runs.
  bool OpenWriter(CapturePlatform& platform) {
    bool made = false;
    std::string error;  // the last writer's reason
    std::string name;
    std::vector<std::string> earlier;
    for (const auto* make : {&parts_.makeWriter, &parts_.makeFallbackWriter}) {
      std::unique_ptr<VideoWriter> writer = *make ? (*make)() : nullptr;
      if (!writer) {
        continue;
      }
      if (made) {
        earlier.push_back(name + ": " + error);
      }
      made = true;
      error.clear();
      name = writer->Name();
      // The sound is never worth the video: a writer without sound records the video alone.
      const int32_t audioTracks = engine_.AudioTrackCount();
      const bool takesSound = audioTracks == 0 || writer->SetAudioTrackCount(audioTracks);
      if (!takesSound) {
        platform.Log("Video writer " + name + " writes no sound; the video is recorded alone");
      }
      if (writer->Open(engine_.OutputPath(), width_, height_, engine_.Fps(), engine_.BitrateBps(),
                       error)) {
        writer_ = std::move(writer);
        engine_.SetAudioTracksAccepted(audioTracks > 0 && takesSound);
        running_fallback_writer_ = make == &parts_.makeFallbackWriter;
        engine_.SetWriter(name);
        platform.Log("Video writer: " + name);
        return true;
      }
      // Kept in the log even when the next writer opens.
      platform.Log("Video writer " + name + " could not open: " + error);
      writer->Close();
    }
    engine_.FailSetUp(made ? WithDetail(error, earlier) : parts_.texts.writeFailed);
    return false;
  }

  bool InitFallback(std::string& error) {
    if (!fallback_) {
      return false;
    }
    // The fallback reads the whole screen and has no bounds of its own to report.
    Rect unused = bounds_;
    fallback_ready_ = fallback_->Init(monitor_id_, unused, width_, height_, error);
    return fallback_ready_;
  }

  // Logs why a source could not be set up and returns the part of the user's text that
  // names it: the backend name and the source's own reason.
  std::string NoteSetUpFailure(const FrameSource& source, const std::string& reason) {
    const std::string name(source.BackendName());
    engine_.Platform().Log("Frame source " + name + " could not be set up: " + reason);
    return reason.empty() ? name : name + ": " + reason;
  }

  void Loop() {
    while (!engine_.StopRequested()) {
      engine_.MarkJournal();
      // Sound waits in the engine's queues only as long as a turn of this loop; it goes
      // into the file beside the video of its time.
      WriteQueuedSound();
      if (engine_.IsPaused()) {
        SleepMs(kPausedSleepMs);
        continue;
      }
      const int64_t dueUs = SlotTimeUs(frame_index_, fps_);
      const int64_t nowUs = engine_.ElapsedActiveUs();
      if (nowUs < dueUs) {
        const int64_t remainingUs = dueUs - nowUs;
        if (remainingUs < kPollWindowUs) {
          if (parts_.pollTurn) {
            parts_.pollTurn(remainingUs);
          }
        } else {
          // Wakes about a millisecond early; the rest is polled.
          SleepMs(remainingUs / 1000 - 1);
        }
        continue;
      }
      if (!ProduceSlot(nowUs)) {
        return;  // a fatal error or the end of the video, recorded in the engine
      }
    }
  }

  // Produces the due slot: a written frame or a skipped slot. False after a fatal error and
  // when nothing can read the screen any more.
  bool ProduceSlot(int64_t nowUs) {
    // A slot whose successor is due as well is a whole interval late: the loop fell behind
    // (a slow grab or write, a busy machine). It repeats the last image instead of reading
    // the screen, so the loop catches up at the writer's pace. Reading would tie it to the
    // pace at which the screen changes (a source that waits for change waits for the next
    // one), and on a screen that changes every frame the loop would stay behind for the
    // rest of the recording, its frames showing the screen later than the cursor track.
    if (!buffer_.empty() && nowUs >= SlotTimeUs(frame_index_ + 1, fps_)) {
      return WriteRepeatOrSkip();
    }
    FollowWindow();
    const Rect rect = engine_.CaptureRect();
    if (use_preferred_) {
      const int grabbed = Grab(*preferred_, rect);
      if (grabbed == 1) {
        return Write();
      }
      if (grabbed == 0) {
        return WriteRepeatOrSkip();
      }
      // The preferred source is not tried again in this recording.
      use_preferred_ = false;
      if (!SwitchToFallback()) {
        return false;
      }
    }
    return GrabFromFallback(rect, nowUs);
  }

  // The preferred source broke down during the recording: the fallback takes over from
  // this slot on. False when it cannot be set up either; the video then ends here, or, with
  // no frame written yet, the recording fails as if neither source could be set up.
  bool SwitchToFallback() {
    const std::string lost(preferred_->BackendName());
    if (!fallback_ && parts_.makeFallbackSource) {
      fallback_ = parts_.makeFallbackSource();
    }
    std::string fallbackError;
    if (!InitFallback(fallbackError)) {
      engine_.Platform().Log("Frame source " + lost + " failed during the recording");
      std::vector<std::string> details;
      if (fallback_) {
        details.push_back(NoteSetUpFailure(*fallback_, fallbackError));
      }
      if (engine_.FrameCount() == 0) {
        details.insert(details.begin(), lost);
        engine_.RecordError(WithDetail(parts_.texts.sourcesFailed, details));
        return false;
      }
      return EndVideoHere(WithDetail(parts_.texts.sourceLost, details), kErrorCodeSourceLost);
    }
    engine_.Platform().Log("Frame source " + lost + " failed during the recording; switching to " +
                           std::string(fallback_->BackendName()));
    engine_.SetBackend(fallback_->BackendName());
    return true;
  }

  bool GrabFromFallback(const Rect& rect, int64_t nowUs) {
    const int grabbed = fallback_ready_ ? Grab(*fallback_, rect) : -1;
    if (grabbed >= 0) {
      failing_since_us_ = -1;
      return grabbed == 1 ? Write() : WriteRepeatOrSkip();
    }
    if (engine_.FrameCount() == 0) {
      engine_.RecordError(parts_.texts.fallbackGrabFailed);
      return false;
    }
    if (failing_since_us_ < 0) {
      failing_since_us_ = nowUs;
    }
    if (nowUs - failing_since_us_ >= kSourceLostAfterUs) {
      engine_.Platform().Log("Frame source " + std::string(fallback_->BackendName()) +
                             " has failed every read for " +
                             std::to_string((nowUs - failing_since_us_) / 1000) + " ms");
      return EndVideoHere(parts_.texts.sourceLost, kErrorCodeSourceLost);
    }
    return Skip();
  }

  // Nothing can read the screen any more: the video ends where its last frame ends, and the
  // engine cuts the duration and the cursor track there at the stop. Always false: the loop
  // ends.
  bool EndVideoHere(const std::string& text, std::string_view code) {
    const int64_t videoEndUs =
        last_written_slot_ < 0 ? 0 : SlotTimeUs(last_written_slot_ + 1, fps_);
    engine_.EndVideoEarly(text, videoEndUs, code);
    video_ended_early_ = true;
    return false;
  }

  // Moves the captured area onto the window without changing its size, kept inside the
  // bounds. A window that cannot be probed (minimised, hidden, gone) leaves the area where
  // it is, so the same screen area goes on being recorded.
  void FollowWindow() {
    if (!follows_window_) {
      return;
    }
    Rect window;
    if (!engine_.Platform().GetUsableWindowRect(engine_.TargetHandle(), window)) {
      return;
    }
    const int64_t left = ClampHighFirst(window.left, bounds_.left, int64_t{bounds_.right} - width_);
    const int64_t top = ClampHighFirst(window.top, bounds_.top, int64_t{bounds_.bottom} - height_);
    engine_.MoveCaptureRect(Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                                 static_cast<int32_t>(left + width_),
                                 static_cast<int32_t>(top + height_)});
  }

  // Reads into the frame buffer. Anything but "no change" may have altered the buffer, so
  // the writer no longer holds the image in it.
  int Grab(FrameSource& source, const Rect& rect) {
    const int grabbed = source.Grab(rect, width_, height_, buffer_);
    if (grabbed != 0) {
      writer_holds_image_ = false;
    }
    return grabbed;
  }

  // Nothing new on screen: the last image again, or nothing while there is none yet.
  bool WriteRepeatOrSkip() { return buffer_.empty() ? Skip() : Write(); }

  bool Write() {
    if (buffer_.empty()) {
      return Skip();
    }
    const int64_t timeUs = SlotTimeUs(frame_index_, fps_);
    // A still screen repeats the image the writer already took, which it can send again
    // without converting it anew; that also lets a loop that fell behind catch up faster.
    const bool written = writer_holds_image_ ? writer_->RepeatFrame(buffer_, timeUs, interval_us_)
                                             : writer_->WriteFrame(buffer_, timeUs, interval_us_);
    writer_holds_image_ = written;
    if (written) {
      engine_.CountWrittenFrame();
      last_written_slot_ = frame_index_;
      ++frame_index_;
      return true;
    }
    if (engine_.FrameCount() == 0) {
      engine_.RecordError(running_fallback_writer_ ? parts_.texts.fallbackWriteFailed
                                                   : parts_.texts.writeFailed);
      return false;
    }
    if (writer_->FileFailed()) {
      // Encoding on into a file that takes nothing would only lose the rest silently.
      engine_.Platform().Log("The video file refused data at slot " + std::to_string(frame_index_));
      file_failed_ = true;
      return EndVideoHere(parts_.texts.fileFailed, kErrorCodeFileFailed);
    }
    return Skip();
  }

  // The slot's time stays empty in the file.
  bool Skip() {
    ++frame_index_;
    return true;
  }

  void WriteQueuedSound() {
    engine_.DrainAudio([this](int32_t track, const AudioBlock& block) {
      if (!writer_->WriteAudio(track, block) && !sound_refused_logged_) {
        sound_refused_logged_ = true;
        engine_.Platform().Log("The video writer refused sound of track " + std::to_string(track) +
                               " at " + std::to_string(block.startUs) + " us");
      }
    });
  }

  void Finish() {
    // The sources have stopped (the stop stops them before it asks this thread to end):
    // what they delivered goes in before the file is finished.
    WriteQueuedSound();
    writer_->SetFinishProgress([this](double fraction) { engine_.ReportFinishProgress(fraction); });
    const bool complete = writer_->Close();
    const int64_t keptEndUs = complete ? -1 : writer_->KeptEndUs();
    writer_.reset();
    if (complete || engine_.FrameCount() == 0 || (HasError() && !video_ended_early_)) {
      return;
    }
    if (keptEndUs > 0) {
      // Part of the video reached the disk and plays: the recording is what it holds. The
      // end is never later than an early end found before.
      const int64_t videoEndUs =
          video_ended_early_ ? std::min(keptEndUs, engine_.VideoEndUs()) : keptEndUs;
      const bool keepEarlierEnd = video_ended_early_ && !file_failed_;
      const std::string text =
          keepEarlierEnd ? engine_.GetStatus().lastError : parts_.texts.fileFailed;
      const std::string code =
          keepEarlierEnd ? engine_.LastErrorCode() : std::string(kErrorCodeFileFailed);
      engine_.Platform().Log("The video file keeps " + std::to_string(keptEndUs) + " us");
      engine_.EndVideoEarly(text, videoEndUs, code);
      return;
    }
    // Nothing of the file plays: it is not a recording, whatever the frame count says; an
    // earlier error stays the one reported, unless it only ended the video early.
    engine_.RecordError(running_fallback_writer_ ? parts_.texts.fallbackFinishFailed
                                                 : parts_.texts.finishFailed);
  }

  bool HasError() const { return !engine_.GetStatus().lastError.empty(); }

  // What the set-up made, also after a failed set-up.
  void Release() {
    if (writer_) {
      writer_->Close();
      writer_.reset();
    }
    std::vector<uint8_t>().swap(buffer_);
    if (fallback_) {
      fallback_->Release();
    }
    if (preferred_) {
      preferred_->Release();
    }
  }

  void SleepMs(int64_t milliseconds) {
    if (parts_.sleepMs) {
      parts_.sleepMs(milliseconds);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
  }

  CaptureEngine& engine_;
  const CaptureThreadParts& parts_;
  const int32_t width_;
  const int32_t height_;
  const int32_t fps_;
  const int64_t interval_us_;
  const bool follows_window_;
  int64_t monitor_id_ = 0;
  Rect bounds_;
  std::unique_ptr<FrameSource> preferred_;
  std::unique_ptr<FrameSource> fallback_;
  bool use_preferred_ = false;
  bool fallback_ready_ = false;
  std::unique_ptr<VideoWriter> writer_;
  bool running_fallback_writer_ = false;
  // The last image; empty until the first one. Reused for every frame and only grows.
  std::vector<uint8_t> buffer_;
  // The writer's last accepted frame is the image in buffer_.
  bool writer_holds_image_ = false;
  int64_t frame_index_ = 0;
  // The slot of the last frame the writer took; -1 before the first.
  int64_t last_written_slot_ = -1;
  // Session time of the first of the fallback's reads that have failed in a row; -1 when
  // the last read worked.
  int64_t failing_since_us_ = -1;
  bool video_ended_early_ = false;
  // The video ended because the file refused data.
  bool file_failed_ = false;
  bool sound_refused_logged_ = false;
};

}  // namespace

std::string WithDetail(const std::string& text, const std::vector<std::string>& details) {
  if (details.empty()) {
    return text;
  }
  std::string result = text + "（";
  for (size_t index = 0; index < details.size(); ++index) {
    if (index > 0) {
      result += "；";
    }
    result += details[index];
  }
  return result + "）";
}

int64_t FrameIntervalUs(int32_t fps) {
  return 1000000 / std::max<int64_t>(fps, 1);
}

int64_t SlotTimeUs(int64_t slot, int32_t fps) {
  return slot * 1000000 / std::max<int64_t>(fps, 1);
}

void CaptureThreadMain(CaptureEngine& engine, const CaptureThreadParts& parts) {
  CaptureLoop(engine, parts).Run();
}

}  // namespace veltrano::capture
