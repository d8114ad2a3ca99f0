// The host's recorder: one recording session at a time, with its parameters, captured
// rectangle, session clock and pause accounting, two worker threads (the capture thread,
// which grabs and encodes frames, and the mouse-hook thread, which records the cursor
// track), live counters, frame source name, last error and cursor event list.
//
// The public operations Start, Stop, Pause and Resume are called one at a time: from the
// host's UI thread, except Stop, which the host runs on a worker thread of its own while it
// calls none of the others. GetStatus may be called from any thread, also during Stop. The
// second group of operations is the surface the two worker routines use; each says which
// thread may call it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/capture/audio/audio_source.h"
#include "host/capture/capture_platform.h"
#include "host/capture/capture_types.h"
#include "host/capture/cursor_journal.h"

namespace veltrano::capture {

class CaptureEngine;

// The bodies of the two worker threads. Each receives the engine and returns when its work
// is over:
// - captureThread: chooses a frame source, opens the writer and writes one frame per frame
//   slot until StopRequested() is true; on a set-up failure it calls FailSetUp and returns;
//   on a fatal error in its loop it calls RecordError and returns; when nothing can read the
//   screen any more it calls EndVideoEarly and returns. It finalises the file before it
//   returns.
// - mouseHookThread: publishes its id with PublishHookThreadId as early as it can, records
//   cursor events, and returns once CapturePlatform::QuitHookThread was called with that id;
//   it clears the id with ClearHookThreadId before it returns.
// An empty routine is a thread that returns at once.
// makeAudioSource makes a sound source of a kind (PulseAudio on Linux, WASAPI on Windows)
// for a session that asks for sound; empty, recordings have no sound.
struct CaptureRoutines {
  std::function<void(CaptureEngine&)> captureThread;
  std::function<void(CaptureEngine&)> mouseHookThread;
  std::function<std::unique_ptr<AudioSource>(AudioSourceKind)> makeAudioSource;
};

class CaptureEngine {
 public:
  // `platform` must outlive the engine.
  CaptureEngine(CapturePlatform& platform, CaptureRoutines routines);
  // Stops a running session (result discarded) and joins every thread first, so no thread
  // ever outlives the engine.
  ~CaptureEngine();

  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  // Starts a session: true when it runs, else false with `error` set to the user's text.
  bool Start(const CaptureRequest& request, std::string& error);
  // Ends the session, joins both threads (the file is complete when this returns) and
  // reports the result.
  StoppedCapture Stop();
  // True when the state changed.
  bool Pause();
  bool Resume();
  CaptureStatus GetStatus() const;

  // Session time in microseconds, paused spans left out, never negative. Any thread.
  int64_t ElapsedActiveUs() const;

  // ---- Surface for the worker routines ----

  CapturePlatform& Platform() const { return platform_; }

  // Session flags; any thread.
  bool IsRecording() const { return recording_.load(); }
  bool IsPaused() const { return paused_.load(); }
  bool StopRequested() const { return stop_requested_.load(); }

  // Session parameters, fixed by Start before the threads exist; read-only while they run.
  CaptureTargetType TargetType() const { return target_type_; }
  int64_t TargetHandle() const { return target_handle_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Fps() const { return fps_; }
  uint32_t BitrateBps() const { return bitrate_bps_; }
  const std::filesystem::path& OutputPath() const { return output_path_; }

  // The recorded area. The capture thread moves it to follow a window target; the hook
  // thread reads it. Each coordinate is read and written whole, but the four are not one
  // snapshot: a reader may see a move half done, which costs at most one event placed
  // against the rectangle of the neighbouring frame.
  Rect CaptureRect() const;
  void MoveCaptureRect(const Rect& rect);

  // Capture thread: names the frame source in use ("dxgi", "gdi", "xshm", "x11").
  void SetBackend(std::string_view backend);
  // Capture thread: names the video writer that opened the file ("mediafoundation",
  // "ffmpeg").
  void SetWriter(std::string_view writer);
  // Capture thread: the set-up failed. Stores and logs the text and ends the session's
  // recording state; the hook thread runs on until Stop.
  void FailSetUp(std::string_view error);
  // Capture thread: a fatal error. Stores and logs the text; the session stays recording
  // until Stop, which reports the text. Replaces an early end recorded before.
  void RecordError(std::string_view error);
  // Capture thread: nothing can read the screen any more, so the video ends at `videoEndUs`
  // of session time (the end of its last frame) and the thread leaves. Stores and logs the
  // text like RecordError, and the session stays recording until Stop. Stop then returns
  // the recording cut to the video: the duration ends at `videoEndUs`, events from then on
  // are dropped, and the text comes with it as `lastError`. Without a written frame Stop
  // fails with the text instead.
  // `code` says what kind of end it was (kErrorCode… in capture_types.h).
  void EndVideoEarly(std::string_view error, int64_t videoEndUs, std::string_view code);
  // Capture thread: the kind of the early end recorded last, or empty.
  std::string LastErrorCode() const;
  // Capture thread: where EndVideoEarly ended the video, or -1.
  int64_t VideoEndUs() const;
  // Capture thread, at every turn of its loop: marks the session time and the frames
  // written in the cursor journal (cursor_journal.h) when half a second has passed since the
  // last mark, which also hands the journal to the system.
  void MarkJournal();
  // Capture thread, while the writer finishes the file at the stop: how far it has come,
  // 0 to 1.
  void ReportFinishProgress(double fraction) { finish_progress_.store(fraction); }
  // Any thread: the last figure reported for this session, or -1 when none was.
  double FinishProgress() const { return finish_progress_.load(); }
  // Capture thread: one more frame went into the file.
  void CountWrittenFrame() { frame_count_.fetch_add(1); }
  int64_t FrameCount() const { return frame_count_.load(); }

  // ---- Sound ----
  // The sources the request asked for are started by Start (microphone first, then system)
  // and stopped by Stop before the capture thread finishes the file. Each source that
  // captured at the start has a track, numbered from 0 in that order; a source's blocks wait
  // in a queue of their own (the oldest dropped past kAudioQueueLimitUs) until the capture
  // thread hands them to the writer.
  static constexpr int64_t kAudioQueueLimitUs = 4000000;
  // Capture thread: how many audio tracks the writer is to have; asked before it opens.
  int32_t AudioTrackCount() const;
  // Capture thread: whether the writer that opened took the tracks. Without, the blocks are
  // dropped and the stop reports no track in the file (stream -1).
  void SetAudioTracksAccepted(bool accepted);
  // Capture thread: hands every block queued so far to `write`, each source's in order, and
  // empties the queues.
  void DrainAudio(const std::function<void(int32_t track, const AudioBlock& block)>& write);

  // Hook thread: makes the thread reachable by Stop, and withdraws that before it ends.
  void PublishHookThreadId(uint64_t hookThreadId);
  void ClearHookThreadId();
  // Hook thread: session time of the last recorded "move" (moves are thinned against it).
  // Only the hook thread touches it while a session runs.
  int64_t LastMoveUs() const { return last_move_us_; }
  void SetLastMoveUs(int64_t timeUs) { last_move_us_ = timeUs; }
  // Hook thread: appends one event to the track and counts it.
  void AppendCursorEvent(CursorEvent event);

 private:
  // Ends both threads of the current or last session: asks them to stop, ends the hook
  // thread's loop and joins both. Leaves the engine idle.
  void EndThreads();
  void EndHookThread();
  void StoreError(std::string_view error);
  void HookThreadMain();
  // Makes and starts the sources `audio` asks for, against the session clock.
  void StartAudioSources(const AudioChoice& audio);
  // Stops every source: when it returns no block comes any more.
  void StopAudioSources();
  struct AudioFeed;
  // A source's thread: queues its block.
  void QueueAudioBlock(AudioFeed& feed, AudioBlock&& block);
  // The session's sources as the stop reports them.
  std::vector<RecordedAudioTrack> RecordedAudioTracks() const;
  // Monotonic nanoseconds of a reading of the platform's counter.
  int64_t CounterToNs(int64_t ticks) const;

  CapturePlatform& platform_;
  const CaptureRoutines routines_;

  mutable std::mutex state_mutex_;
  mutable std::mutex timing_mutex_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stop_requested_{false};
  CaptureTargetType target_type_ = CaptureTargetType::kMonitor;
  int64_t target_handle_ = 0;
  int32_t fps_ = 60;
  uint32_t bitrate_bps_ = 14000000;
  std::filesystem::path output_path_;
  struct SharedRect {
    std::atomic<int32_t> left{0};
    std::atomic<int32_t> top{0};
    std::atomic<int32_t> right{1920};
    std::atomic<int32_t> bottom{1080};
  } capture_rect_;
  int32_t width_ = 1920;
  int32_t height_ = 1080;
  const int64_t qpc_frequency_;
  int64_t qpc_start_ = 0;
  int64_t pause_started_qpc_ = 0;
  int64_t paused_total_us_ = 0;
  std::atomic<int64_t> frame_count_{0};
  std::atomic<int64_t> mouse_event_count_{0};
  std::atomic<double> finish_progress_{-1.0};
  std::string backend_ = "dxgi";
  std::string writer_;
  std::string last_error_;
  std::string last_error_code_;
  // Session time where the video ended early, or -1; guarded by state_mutex_.
  int64_t video_end_us_ = -1;
  std::mutex events_mutex_;
  std::vector<CursorEvent> events_;
  // The track and the marks on disk beside the video, for a recording that outlives a
  // crash; kept after a successful stop until the UI has written the project file.
  CursorJournal journal_;
  int64_t last_mark_qpc_ = 0;  // capture thread only
  int64_t last_move_us_ = -100000;
  std::thread hook_thread_;
  std::atomic<uint64_t> hook_thread_id_{0};
  std::thread capture_thread_;

  // Lets Stop wait for the hook thread to publish its id or to end, whichever comes first,
  // so that a stop right after a start still reaches the thread. Taken alone, never with
  // another of the engine's locks.
  std::mutex hook_mutex_;
  std::condition_variable hook_changed_;
  bool hook_thread_running_ = false;

  // One sound source of the session and its queue. The queue is declared before the source
  // so the source (whose thread fills the queue) goes first when a feed is destroyed.
  struct AudioFeed {
    AudioSourceKind kind = AudioSourceKind::kMicrophone;
    int32_t track = -1;  // -1: no track (the source never captured)
    std::mutex mutex;
    std::deque<AudioBlock> blocks;
    int64_t queuedUs = 0;
    bool overflowLogged = false;
    std::unique_ptr<AudioSource> source;
  };
  // The session clock as the sources stamp against it; outlives the feeds.
  std::unique_ptr<SessionTimeline> audio_timeline_;
  // Guards the list itself (made by Start, read by the status from any thread); each feed's
  // queue has its own lock.
  mutable std::mutex audio_mutex_;
  std::vector<std::unique_ptr<AudioFeed>> audio_feeds_;
  std::atomic<bool> audio_accepted_{false};
};

}  // namespace veltrano::capture
