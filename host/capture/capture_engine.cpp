#include "host/capture/capture_engine.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "host/capture/text_convert.h"

namespace veltrano::capture {

namespace {

constexpr char kAlreadyRecording[] = "录制已在进行中";
constexpr char kWindowNotUsable[] = "目标窗口不可见或已最小化";
constexpr char kMonitorUnavailable[] = "无法获取目标显示器区域";
constexpr char kAreaTooSmall[] = "采集区域过小";
constexpr char kNotRecording[] = "当前未处于录制状态";
constexpr char kNoFrames[] = "未捕获到有效视频帧，请确认目标窗口未被最小化或权限受限";
constexpr char kThreadStartFailed[] = "无法创建录制线程";

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int32_t kMinimumFrameSize = 64;
constexpr int32_t kMinimumFps = 15;
constexpr int32_t kMaximumFps = 60;
constexpr int64_t kMinimumDurationUs = 100000;
constexpr int64_t kInitialLastMoveUs = -100000;
// Marks in the cursor journal come at least this often (twice the rate that the journal
// promises, so a slow turn of the capture loop never stretches the gap past a second).
constexpr int64_t kJournalMarkIntervalUs = 500000;

// A quit can be lost when it reaches the hook thread before the thread is ready to receive
// it (on Windows, before its message queue exists), so Stop asks again at this interval
// until the thread has ended.
constexpr std::chrono::milliseconds kQuitRetryInterval{50};

// ticks × 1000000 ÷ frequency, truncated, without forming the product: with a nanosecond
// counter the product overflows 64 bits after about two and a half hours of recording.
int64_t TicksToUs(int64_t ticks, int64_t frequency) {
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

// Frame size along one axis: at least 2, rounded down to even, as the encoder needs.
int32_t EvenSize(int32_t low, int32_t high) {
  int64_t size = int64_t{high} - low;
  if (size < 2) {
    size = 2;
  }
  return static_cast<int32_t>(size - size % 2);
}

bool FindCaptureRect(CapturePlatform& platform, const CaptureRequest& request, Rect& rect,
                     std::string& error) {
  if (request.targetType == CaptureTargetType::kWindow && request.targetId != 0) {
    Rect window;
    if (!platform.GetUsableWindowRect(request.targetId, window)) {
      error = kWindowNotUsable;
      return false;
    }
    // Only the part of the window on its monitor is recorded; when the monitor cannot be
    // read the window is taken as it is.
    Rect monitor;
    if (platform.GetMonitorRect(platform.MonitorFromWindow(request.targetId), monitor)) {
      window.left = std::max(window.left, monitor.left);
      window.top = std::max(window.top, monitor.top);
      window.right = std::min(window.right, monitor.right);
      window.bottom = std::min(window.bottom, monitor.bottom);
    }
    rect = window;
  } else {
    const int64_t monitorId = request.targetId != 0 ? request.targetId : platform.PrimaryMonitor();
    if (!platform.GetMonitorRect(monitorId, rect)) {
      error = kMonitorUnavailable;
      return false;
    }
  }

  const int32_t width = EvenSize(rect.left, rect.right);
  const int32_t height = EvenSize(rect.top, rect.bottom);
  if (width < kMinimumFrameSize || height < kMinimumFrameSize) {
    error = kAreaTooSmall;
    return false;
  }
  // The odd pixel goes on the right and at the bottom.
  rect.right = static_cast<int32_t>(int64_t{rect.left} + width);
  rect.bottom = static_cast<int32_t>(int64_t{rect.top} + height);
  return true;
}

}  // namespace

CaptureEngine::CaptureEngine(CapturePlatform& platform, CaptureRoutines routines)
    : platform_(platform),
      routines_(std::move(routines)),
      qpc_frequency_(platform.PerformanceFrequency()) {}

CaptureEngine::~CaptureEngine() {
  if (recording_.load() || hook_thread_.joinable() || capture_thread_.joinable()) {
    Stop();
  }
}

bool CaptureEngine::Start(const CaptureRequest& request, std::string& error) {
  if (recording_.load()) {
    error = kAlreadyRecording;
    return false;
  }
  // A session whose capture thread failed at set-up is no longer recording but still has
  // its hook thread running and both threads unjoined; they are ended here, so a new
  // session never starts over them. Nothing visible changes by this: the flags are already
  // idle and the counters, error and events stay as they are.
  if (hook_thread_.joinable() || capture_thread_.joinable()) {
    StopAudioSources();
    EndThreads();
  }

  Rect rect;
  if (!FindCaptureRect(platform_, request, rect, error)) {
    return false;
  }

  target_type_ = request.targetType;
  target_handle_ = request.targetId;
  fps_ = std::clamp(request.fps, kMinimumFps, kMaximumFps);
  bitrate_bps_ = static_cast<uint32_t>(request.bitrateBps);
  output_path_ = request.outputVideoPath;
  MoveCaptureRect(rect);
  width_ = rect.Width();
  height_ = rect.Height();
  {
    std::lock_guard lock(events_mutex_);
    events_.clear();
    last_move_us_ = kInitialLastMoveUs;
  }
  {
    std::lock_guard lock(state_mutex_);
    last_error_.clear();
    last_error_code_.clear();
    video_end_us_ = -1;
    backend_ = "dxgi";
    writer_.clear();
  }
  frame_count_.store(0);
  mouse_event_count_.store(0);
  finish_progress_.store(-1.0);
  stop_requested_.store(false);
  paused_.store(false);
  {
    std::lock_guard lock(timing_mutex_);
    pause_started_qpc_ = 0;
    paused_total_us_ = 0;
  }
  qpc_start_ = platform_.PerformanceCounter();
  last_mark_qpc_ = qpc_start_;
  StartAudioSources(request.audio);
  // Best effort: a recording without its journal only loses its track in a crash.
  const std::filesystem::path journalPath = output_path_.parent_path() / kCursorJournalFileName;
  if (!journal_.Open(journalPath, width_, height_, fps_)) {
    platform_.Log("The cursor journal could not be created: " + PathToUtf8(journalPath));
  }
  recording_.store(true);
  platform_.Log("Start: type=" + std::string(TargetTypeName(target_type_)) +
                " size=" + std::to_string(width_) + "x" + std::to_string(height_));

  {
    std::lock_guard lock(hook_mutex_);
    hook_thread_running_ = true;
  }
  bool started = platform_.StartThread([this] { HookThreadMain(); }, hook_thread_);
  if (!started) {
    std::lock_guard lock(hook_mutex_);
    hook_thread_running_ = false;
  } else {
    started = platform_.StartThread(
        [this] {
          if (routines_.captureThread) {
            routines_.captureThread(*this);
          }
        },
        capture_thread_);
  }
  if (!started) {
    // Whatever did start is ended and joined, so the engine is idle and stoppable again.
    StopAudioSources();
    EndThreads();
    journal_.Discard();
    StoreError(kThreadStartFailed);
    error = kThreadStartFailed;
    return false;
  }
  return true;
}

StoppedCapture CaptureEngine::Stop() {
  StoppedCapture result;
  if (!recording_.load() && !hook_thread_.joinable() && !capture_thread_.joinable()) {
    result.error = kNotRecording;
    return result;
  }
  // Taken before anything changes, so a pause at the end is not counted.
  const int64_t elapsedUs = ElapsedActiveUs();

  // The sources first: once they are stopped no block comes any more, and the capture
  // thread puts every one queued into the file before it finishes it.
  StopAudioSources();
  EndThreads();
  result.audioTracks = RecordedAudioTracks();

  const int64_t frameCount = frame_count_.load();
  bool failed = false;
  int64_t videoEndUs = -1;
  {
    std::lock_guard lock(state_mutex_);
    result.backend = backend_;
    result.writer = writer_;
    if (!last_error_.empty()) {
      // A video that ended early is still a recording, as long as it has a frame.
      if (video_end_us_ >= 0 && frameCount > 0) {
        videoEndUs = video_end_us_;
        result.lastError = last_error_;
        result.lastErrorCode = last_error_code_;
      } else {
        result.error = last_error_;
        failed = true;
      }
    }
  }
  if (failed) {
    journal_.Discard();
    return result;
  }
  {
    std::lock_guard lock(events_mutex_);
    result.events = events_;
  }
  if (frameCount <= 0) {
    journal_.Discard();
    result.error = kNoFrames;
    return result;
  }

  int64_t durationUs = elapsedUs;
  if (videoEndUs >= 0) {
    // The video, the cursor track and the duration all end where the last frame ends.
    durationUs = std::min(durationUs, videoEndUs);
    std::erase_if(result.events,
                  [videoEndUs](const CursorEvent& event) { return event.tUs >= videoEndUs; });
    platform_.Log("Video ended early at " + std::to_string(videoEndUs) +
                  " us; duration and cursor track end there");
  }
  result.ok = true;
  result.videoPath = PathToUtf8(output_path_);
  result.width = width_;
  result.height = height_;
  result.fps = fps_;
  result.durationUs = std::max(durationUs, kMinimumDurationUs);
  // The journal now says what the stop says; the UI removes it once the project file is
  // written.
  journal_.Mark(result.durationUs, frameCount);
  journal_.Close();
  platform_.Log("Stop ok: frames=" + std::to_string(frameCount) +
                " events=" + std::to_string(result.events.size()) + " backend=" + result.backend);
  result.frameCount = frameCount;
  return result;
}

bool CaptureEngine::Pause() {
  if (!recording_.load() || paused_.load()) {
    return false;
  }
  std::lock_guard lock(timing_mutex_);
  // Re-checked under the lock: the capture thread may have ended the session meanwhile.
  if (paused_.load() || !recording_.load()) {
    return false;
  }
  pause_started_qpc_ = platform_.PerformanceCounter();
  paused_.store(true);
  if (audio_timeline_) {
    // The same instant the video's pause accounting starts from.
    audio_timeline_->Pause(CounterToNs(pause_started_qpc_));
  }
  platform_.Log("Paused capture");
  return true;
}

bool CaptureEngine::Resume() {
  if (!recording_.load() || !paused_.load()) {
    return false;
  }
  std::lock_guard lock(timing_mutex_);
  if (!paused_.load()) {
    return false;
  }
  const int64_t now = platform_.PerformanceCounter();
  if (qpc_frequency_ > 0) {
    const int64_t pausedUs = TicksToUs(now - pause_started_qpc_, qpc_frequency_);
    if (pausedUs > 0) {
      paused_total_us_ += pausedUs;
    }
  }
  paused_.store(false);
  if (audio_timeline_) {
    audio_timeline_->Resume(CounterToNs(now));
  }
  platform_.Log("Resumed capture");
  return true;
}

CaptureStatus CaptureEngine::GetStatus() const {
  CaptureStatus status;
  status.isRecording = recording_.load();
  status.isPaused = paused_.load();
  status.elapsedMs = status.isRecording ? ElapsedActiveUs() / 1000 : 0;
  status.frameCount = frame_count_.load();
  status.mouseEventCount = mouse_event_count_.load();
  {
    std::lock_guard audioLock(audio_mutex_);
    for (const std::unique_ptr<AudioFeed>& feed : audio_feeds_) {
      AudioSourceStatus source;
      source.kind = AudioSourceKindName(feed->kind);
      source.state = AudioSourceStateName(feed->source->State());
      source.peak = static_cast<double>(feed->source->TakePeak());
      status.audio.push_back(std::move(source));
    }
  }
  std::lock_guard lock(state_mutex_);
  status.backend = backend_;
  status.writer = writer_;
  status.lastError = last_error_;
  status.lastErrorCode = last_error_code_;
  return status;
}

int64_t CaptureEngine::ElapsedActiveUs() const {
  if (qpc_frequency_ <= 0) {
    return 0;
  }
  int64_t now = 0;
  int64_t pausedTotalUs = 0;
  {
    std::lock_guard lock(timing_mutex_);
    now = paused_.load() ? pause_started_qpc_ : platform_.PerformanceCounter();
    pausedTotalUs = paused_total_us_;
  }
  const int64_t us = TicksToUs(now - qpc_start_, qpc_frequency_) - pausedTotalUs;
  return us < 0 ? 0 : us;
}

Rect CaptureEngine::CaptureRect() const {
  Rect rect;
  rect.left = capture_rect_.left.load(std::memory_order_relaxed);
  rect.top = capture_rect_.top.load(std::memory_order_relaxed);
  rect.right = capture_rect_.right.load(std::memory_order_relaxed);
  rect.bottom = capture_rect_.bottom.load(std::memory_order_relaxed);
  return rect;
}

void CaptureEngine::MoveCaptureRect(const Rect& rect) {
  capture_rect_.left.store(rect.left, std::memory_order_relaxed);
  capture_rect_.top.store(rect.top, std::memory_order_relaxed);
  capture_rect_.right.store(rect.right, std::memory_order_relaxed);
  capture_rect_.bottom.store(rect.bottom, std::memory_order_relaxed);
}

void CaptureEngine::SetBackend(std::string_view backend) {
  std::lock_guard lock(state_mutex_);
  backend_ = backend;
}

void CaptureEngine::SetWriter(std::string_view writer) {
  std::lock_guard lock(state_mutex_);
  writer_ = writer;
}

void CaptureEngine::FailSetUp(std::string_view error) {
  {
    std::lock_guard lock(state_mutex_);
    last_error_ = error;
    last_error_code_.clear();
    platform_.Log("Error: " + last_error_);
    recording_.store(false);
  }
  // A pause taken while the set-up ran must not outlive the session it belonged to. Pause
  // re-checks recording_ under this lock, so no pause can slip in after this.
  std::lock_guard lock(timing_mutex_);
  paused_.store(false);
}

void CaptureEngine::RecordError(std::string_view error) {
  std::lock_guard lock(state_mutex_);
  last_error_ = error;
  last_error_code_.clear();
  video_end_us_ = -1;
  platform_.Log("Error: " + last_error_);
}

void CaptureEngine::EndVideoEarly(std::string_view error, int64_t videoEndUs,
                                  std::string_view code) {
  std::lock_guard lock(state_mutex_);
  last_error_ = error;
  last_error_code_ = code;
  video_end_us_ = std::max<int64_t>(videoEndUs, 0);
  journal_.MarkVideoEnd(video_end_us_);
  platform_.Log("Error: " + last_error_);
}

void CaptureEngine::MarkJournal() {
  if (qpc_frequency_ <= 0) {
    return;
  }
  const int64_t now = platform_.PerformanceCounter();
  if (TicksToUs(now - last_mark_qpc_, qpc_frequency_) < kJournalMarkIntervalUs) {
    return;
  }
  last_mark_qpc_ = now;
  journal_.Mark(ElapsedActiveUs(), frame_count_.load());
}

std::string CaptureEngine::LastErrorCode() const {
  std::lock_guard lock(state_mutex_);
  return last_error_code_;
}

int64_t CaptureEngine::VideoEndUs() const {
  std::lock_guard lock(state_mutex_);
  return video_end_us_;
}

int64_t CaptureEngine::CounterToNs(int64_t ticks) const {
  if (qpc_frequency_ <= 0) {
    return 0;
  }
  // As TicksToUs, without forming ticks × 10^9 (which overflows after 9 s at 1 GHz).
  return ticks / qpc_frequency_ * kNsPerSecond +
         ticks % qpc_frequency_ * kNsPerSecond / qpc_frequency_;
}

void CaptureEngine::StartAudioSources(const AudioChoice& audio) {
  std::vector<std::unique_ptr<AudioFeed>> feeds;
  // The sources stamp their sound on the same clock and from the same instant as the
  // video's frames: session time 0 is the counter's reading at the start.
  audio_timeline_ = std::make_unique<SessionTimeline>(CounterToNs(qpc_start_));
  audio_accepted_.store(false);
  int32_t tracks = 0;
  for (const AudioSourceKind kind : {AudioSourceKind::kMicrophone, AudioSourceKind::kSystem}) {
    const bool wanted = kind == AudioSourceKind::kMicrophone ? audio.microphone : audio.systemAudio;
    if (!wanted) {
      continue;
    }
    auto feed = std::make_unique<AudioFeed>();
    feed->kind = kind;
    feed->source = routines_.makeAudioSource ? routines_.makeAudioSource(kind) : nullptr;
    if (!feed->source) {
      platform_.Log("No sound source for " + std::string(AudioSourceKindName(kind)) +
                    " on this system; the recording goes on without it");
      continue;
    }
    AudioSourceRequest request;
    request.kind = kind;
    if (kind == AudioSourceKind::kMicrophone) {
      request.deviceId = audio.microphoneId;
    }
    AudioFeed* target = feed.get();
    const AudioSourceState state = feed->source->Start(
        request, *audio_timeline_,
        [this, target](AudioBlock&& block) { QueueAudioBlock(*target, std::move(block)); });
    if (state == AudioSourceState::kCapturing) {
      feed->track = tracks++;
    }
    platform_.Log("Sound source " + std::string(AudioSourceKindName(kind)) + ": " +
                  std::string(AudioSourceStateName(state)) + " device=" + feed->source->DeviceId() +
                  (IsAudioFault(state) ? " (" + feed->source->Detail() + ")" : ""));
    feeds.push_back(std::move(feed));
  }
  std::lock_guard lock(audio_mutex_);
  audio_feeds_ = std::move(feeds);
}

void CaptureEngine::QueueAudioBlock(AudioFeed& feed, AudioBlock&& block) {
  std::lock_guard lock(feed.mutex);
  feed.queuedUs += block.DurationUs();
  feed.blocks.push_back(std::move(block));
  // Nothing drains a queue whose capture thread is gone (the video ended early, the set-up
  // failed) or stuck; past the limit the oldest sound goes, so memory stays bounded.
  bool dropped = false;
  while (feed.queuedUs > kAudioQueueLimitUs && feed.blocks.size() > 1) {
    feed.queuedUs -= feed.blocks.front().DurationUs();
    feed.blocks.pop_front();
    dropped = true;
  }
  if (dropped && !feed.overflowLogged) {
    feed.overflowLogged = true;
    platform_.Log("Sound of " + std::string(AudioSourceKindName(feed.kind)) +
                  " waited too long to be written; the oldest is dropped");
  }
}

void CaptureEngine::StopAudioSources() {
  // Not under the list's lock: a source takes a while to stop (its server's thread is
  // joined), and the capture thread goes on writing frames meanwhile. Only Start changes the
  // list, on this same thread.
  std::vector<AudioSource*> sources;
  {
    std::lock_guard lock(audio_mutex_);
    for (const std::unique_ptr<AudioFeed>& feed : audio_feeds_) {
      sources.push_back(feed->source.get());
    }
  }
  for (AudioSource* source : sources) {
    source->Stop();
  }
}

int32_t CaptureEngine::AudioTrackCount() const {
  std::lock_guard lock(audio_mutex_);
  int32_t count = 0;
  for (const std::unique_ptr<AudioFeed>& feed : audio_feeds_) {
    count += feed->track >= 0 ? 1 : 0;
  }
  return count;
}

void CaptureEngine::SetAudioTracksAccepted(bool accepted) {
  audio_accepted_.store(accepted);
}

void CaptureEngine::DrainAudio(
    const std::function<void(int32_t track, const AudioBlock& block)>& write) {
  // The list stays as it is while the capture thread runs (Start makes it before the thread
  // exists), so the thread reads it without the list's lock, which a stop holds only briefly
  // but a status may take at any time.
  for (const std::unique_ptr<AudioFeed>& feed : audio_feeds_) {
    std::deque<AudioBlock> blocks;
    {
      std::lock_guard queueLock(feed->mutex);
      blocks.swap(feed->blocks);
      feed->queuedUs = 0;
    }
    if (feed->track < 0 || !audio_accepted_.load()) {
      continue;
    }
    for (const AudioBlock& block : blocks) {
      write(feed->track, block);
    }
  }
}

std::vector<RecordedAudioTrack> CaptureEngine::RecordedAudioTracks() const {
  std::vector<RecordedAudioTrack> tracks;
  std::lock_guard lock(audio_mutex_);
  for (const std::unique_ptr<AudioFeed>& feed : audio_feeds_) {
    RecordedAudioTrack track;
    track.kind = AudioSourceKindName(feed->kind);
    // The video is stream 0; the tracks follow in the order of the sources.
    track.stream = feed->track >= 0 && audio_accepted_.load() ? feed->track + 1 : -1;
    track.deviceId = feed->source->DeviceId();
    track.state = AudioSourceStateName(feed->source->State());
    track.detail = feed->source->Detail();
    tracks.push_back(std::move(track));
  }
  return tracks;
}

void CaptureEngine::StoreError(std::string_view error) {
  std::lock_guard lock(state_mutex_);
  last_error_ = error;
  last_error_code_.clear();
  platform_.Log("Error: " + last_error_);
}

void CaptureEngine::PublishHookThreadId(uint64_t hookThreadId) {
  std::lock_guard lock(hook_mutex_);
  hook_thread_id_.exchange(hookThreadId);
  hook_changed_.notify_all();
}

void CaptureEngine::ClearHookThreadId() {
  hook_thread_id_.exchange(0);
}

void CaptureEngine::AppendCursorEvent(CursorEvent event) {
  journal_.AppendEvent(event);
  {
    std::lock_guard lock(events_mutex_);
    events_.push_back(std::move(event));
  }
  mouse_event_count_.fetch_add(1);
}

void CaptureEngine::HookThreadMain() {
  if (routines_.mouseHookThread) {
    routines_.mouseHookThread(*this);
  }
  // A routine that returned without withdrawing its id must not leave it for the next stop.
  hook_thread_id_.exchange(0);
  std::lock_guard lock(hook_mutex_);
  hook_thread_running_ = false;
  hook_changed_.notify_all();
}

void CaptureEngine::EndThreads() {
  stop_requested_.store(true);
  paused_.store(false);
  recording_.store(false);
  EndHookThread();
  if (capture_thread_.joinable()) {
    platform_.JoinThread(capture_thread_);
  }
}

void CaptureEngine::EndHookThread() {
  if (!hook_thread_.joinable()) {
    return;
  }
  // The hook thread can only be told to quit once it has published its id; a stop that
  // follows a start within microseconds waits for that. The thread is joined only after it
  // has reported its end, so the join cannot hang on a quit that never arrived.
  std::unique_lock lock(hook_mutex_);
  while (hook_thread_running_) {
    const uint64_t hookThreadId = hook_thread_id_.load();
    if (hookThreadId == 0) {
      hook_changed_.wait(lock,
                         [this] { return !hook_thread_running_ || hook_thread_id_.load() != 0; });
      continue;
    }
    lock.unlock();
    platform_.QuitHookThread(hookThreadId);
    lock.lock();
    hook_changed_.wait_for(lock, kQuitRetryInterval, [this] { return !hook_thread_running_; });
  }
  lock.unlock();
  platform_.JoinThread(hook_thread_);
}

}  // namespace veltrano::capture
