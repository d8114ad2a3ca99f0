#include "host/capture/audio/pulse_audio_source.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "host/capture/audio/audio_stamper.h"
#include "host/capture/monotonic_clock.h"

namespace veltrano::capture {

namespace {

// How long a connection, a query or a stream's set-up may take before the server counts as
// not answering.
constexpr auto kServerTimeout = std::chrono::seconds(5);
// The server hands over what it captured in pieces of about this length: short enough for
// a live meter and a small delay, long enough to cost little.
constexpr pa_usec_t kFragmentUs = 10000;

const pa_sample_spec kSampleSpec = {PA_SAMPLE_FLOAT32NE, kAudioSampleRate, kAudioChannels};

std::string ServerError(pa_context* context) {
  return pa_strerror(pa_context_errno(context));
}

// A threaded main loop and a context connected to one server. The loop's thread runs the
// library's callbacks; everything else touches the context with the loop's lock held.
class PulseConnection {
 public:
  PulseConnection() = default;
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection() { Close(); }

  // Connects to `server` (empty: the user's own), never starting one. False with the
  // reason when no server answers. Called without the lock.
  bool Open(const std::string& server, std::string& error) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
      error = "the sound library's event loop could not start";
      return false;
    }
    Lock lock(*this);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Veltrano");
    if (context_ == nullptr) {
      error = "the sound library could not make a connection";
      return false;
    }
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = ServerError(context_);
      return false;
    }
    const bool settled = WaitLocked([this] {
      const pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) {
      error = "the sound server did not answer";
      return false;
    }
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      error = ServerError(context_);
      return false;
    }
    return true;
  }

  // Disconnects and ends the loop's thread. Called without the lock.
  void Close() {
    if (loop_ == nullptr) {
      return;
    }
    {
      Lock lock(*this);
      if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
      }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  pa_context* Context() const { return context_; }

  // Holds the loop's lock for a scope.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection) : loop_(connection.loop_) {
      pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: lets the loop run until `done()` or the timeout. False on timeout.
  // Polls rather than waiting for a signal, so no callback has to know who waits and a
  // server that stops answering costs the timeout, never a hang.
  template <typename Done>
  bool WaitLocked(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pa_threaded_mainloop_lock(loop_);
    }
    return true;
  }

  // With the lock held: runs one query to its end. False when it could not be sent, the
  // connection broke or the server did not answer in time.
  bool RunLocked(pa_operation* operation) {
    if (operation == nullptr) {
      return false;
    }
    const bool answered = WaitLocked(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool done = answered && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!answered) {
      pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    return done;
  }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct ServerDefaults {
  std::string source;
  std::string sink;
};

bool QueryDefaults(PulseConnection& connection, ServerDefaults& defaults) {
  return connection.RunLocked(pa_context_get_server_info(
      connection.Context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* out = static_cast<ServerDefaults*>(userdata);
        if (info != nullptr) {
          out->source = info->default_source_name != nullptr ? info->default_source_name : "";
          out->sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        }
      },
      &defaults));
}

// Every source of the server, in the server's order.
bool QuerySources(PulseConnection& connection, const ServerDefaults& defaults,
                  std::vector<AudioInput>& inputs) {
  struct Query {
    const ServerDefaults* defaults;
    std::vector<AudioInput>* inputs;
  } query{&defaults, &inputs};
  return connection.RunLocked(pa_context_get_source_info_list(
      connection.Context(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        if (eol != 0 || info == nullptr) {
          return;
        }
        auto* q = static_cast<Query*>(userdata);
        AudioInput input;
        input.id = info->name;
        input.description = info->description != nullptr ? info->description : info->name;
        input.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        input.isDefault = input.isMonitor ? (info->monitor_of_sink_name != nullptr &&
                                             q->defaults->sink == info->monitor_of_sink_name)
                                          : q->defaults->source == info->name;
        q->inputs->push_back(std::move(input));
      },
      &query));
}

}  // namespace

AudioInputList ListPulseAudioInputs(const std::string& server) {
  AudioInputList list;
  PulseConnection connection;
  if (!connection.Open(server, list.error)) {
    return list;
  }
  PulseConnection::Lock lock(connection);
  ServerDefaults defaults;
  if (!QueryDefaults(connection, defaults) || !QuerySources(connection, defaults, list.inputs)) {
    list.inputs.clear();
    list.error = "the sound server did not list its inputs: " + ServerError(connection.Context());
    return list;
  }
  list.serverAvailable = true;
  return list;
}

struct PulseAudioSource::Impl {
  PulseConnection connection;
  pa_stream* stream = nullptr;
  AudioBlockSink sink;
  std::unique_ptr<AudioStamper> stamper;
  bool started = false;

  mutable std::mutex state_mutex;
  AudioSourceState state = AudioSourceState::kIdle;
  std::string detail;
  std::string device;
  std::atomic<float> peak{0.0f};

  void SetState(AudioSourceState next, std::string why) {
    std::lock_guard lock(state_mutex);
    state = next;
    detail = std::move(why);
  }

  // A fault while capturing. The first one stands, except that a lost server explains a
  // lost device better than the other way round.
  void Fault(AudioSourceState fault, std::string why) {
    std::lock_guard lock(state_mutex);
    if (state == AudioSourceState::kCapturing ||
        (fault == AudioSourceState::kServerGone && state == AudioSourceState::kDeviceGone)) {
      state = fault;
      detail = std::move(why);
    }
  }

  void RaisePeak(std::span<const float> samples) {
    float high = 0.0f;
    for (const float sample : samples) {
      high = std::max(high, std::fabs(sample));
    }
    float seen = peak.load();
    while (high > seen && !peak.compare_exchange_weak(seen, high)) {
    }
  }

  static void OnContextState(pa_context* context, void* userdata) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      static_cast<Impl*>(userdata)->Fault(AudioSourceState::kServerGone, ServerError(context));
    }
  }

  static void OnStreamState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (pa_stream_get_state(stream) != PA_STREAM_FAILED) {
      return;
    }
    pa_context* context = pa_stream_get_context(stream);
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
      self->Fault(AudioSourceState::kServerGone, ServerError(context));
      return;
    }
    // The server ends a stream whose device went away and that may not move (PA_ERR_KILLED),
    // or whose device it no longer knows.
    const int error = pa_context_errno(context);
    self->Fault(error == PA_ERR_KILLED || error == PA_ERR_NOENTITY ? AudioSourceState::kDeviceGone
                                                                   : AudioSourceState::kFailed,
                ServerError(context));
  }

  static void OnStreamMoved(pa_stream* stream, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const char* name = pa_stream_get_device_name(stream);
    std::lock_guard lock(self->state_mutex);
    self->device = name != nullptr ? name : "";
  }

  static void OnRead(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
      // The server sends what the device captured as soon as it has a fragment, so the
      // first frame not yet read was captured as long ago as everything readable lasts,
      // plus the device's own latency. The stream's latency figure is not used: it is
      // interpolated from timing data that lags, and counts the monitored output's buffer,
      // which lay ahead of the capture, not behind it (on null devices it claimed up to
      // 0.7 s for sound that had just been played).
      const int64_t nowNs = MonotonicClockNow();
      const size_t readable = pa_stream_readable_size(stream);
      const pa_timing_info* timing = pa_stream_get_timing_info(stream);
      const int64_t deviceUs = timing != nullptr ? static_cast<int64_t>(timing->source_usec) : 0;
      const int64_t ageNs =
          static_cast<int64_t>(pa_bytes_to_usec(readable, &kSampleSpec)) * 1000 + deviceUs * 1000;
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
        return;
      }
      if (data == nullptr) {
        // A hole: frames the server lost. What follows is stamped afresh.
        pa_stream_drop(stream);
        self->stamper->Restart();
        continue;
      }
      const size_t count = bytes / sizeof(float) / kAudioChannels * kAudioChannels;
      const std::span<const float> samples(static_cast<const float*>(data), count);
      self->RaisePeak(samples);
      for (AudioBlock& block : self->stamper->Stamp(nowNs - ageNs, samples)) {
        self->sink(std::move(block));
      }
      pa_stream_drop(stream);
    }
  }

  // The system audio on the default output: the server moves streams when the default
  // input changes, not when the default output does, so the source follows the output
  // itself. On every change of the server's settings it asks for the default output's
  // monitor and moves the stream there when it is elsewhere. Runs on the loop's thread.
  bool follow_default_output = false;

  static void OnServerEvent(pa_context* context, pa_subscription_event_type_t event, uint32_t,
                            void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER ||
        !self->follow_default_output || self->stream == nullptr) {
      return;
    }
    pa_operation* operation = pa_context_get_server_info(
        context,
        [](pa_context* c, const pa_server_info* info, void* data) {
          if (info == nullptr || info->default_sink_name == nullptr) {
            return;
          }
          pa_operation* sinkQuery = pa_context_get_sink_info_by_name(
              c, info->default_sink_name,
              [](pa_context* cc, const pa_sink_info* sink, int eol, void* d) {
                auto* impl = static_cast<Impl*>(d);
                if (eol != 0 || sink == nullptr || sink->monitor_source_name == nullptr ||
                    impl->stream == nullptr || !impl->follow_default_output) {
                  return;
                }
                const char* current = pa_stream_get_device_name(impl->stream);
                if (current != nullptr && std::string_view(current) == sink->monitor_source_name) {
                  return;
                }
                // The moved callback records the new device once the server has moved it.
                pa_operation* move = pa_context_move_source_output_by_name(
                    cc, pa_stream_get_index(impl->stream), sink->monitor_source_name, nullptr,
                    nullptr);
                if (move != nullptr) {
                  pa_operation_unref(move);
                }
              },
              data);
          if (sinkQuery != nullptr) {
            pa_operation_unref(sinkQuery);
          }
        },
        self);
    if (operation != nullptr) {
      pa_operation_unref(operation);
    }
  }

  // With the lock held: the source to record from, and whether it may move.
  bool ResolveDevice(const AudioSourceRequest& request, std::string& name, bool& pinned) {
    pa_context* context = connection.Context();
    pinned = !request.deviceId.empty();
    if (pinned) {
      bool found = false;
      connection.RunLocked(pa_context_get_source_info_by_name(
          context, request.deviceId.c_str(),
          [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            if (eol == 0 && info != nullptr) {
              *static_cast<bool*>(userdata) = true;
            }
          },
          &found));
      if (!found) {
        SetState(AudioSourceState::kNoDevice, "no input named " + request.deviceId);
        return false;
      }
      name = request.deviceId;
      return true;
    }
    ServerDefaults defaults;
    if (!QueryDefaults(connection, defaults)) {
      SetState(AudioSourceState::kFailed, ServerError(context));
      return false;
    }
    if (request.kind == AudioSourceKind::kMicrophone) {
      name = defaults.source;
    } else if (!defaults.sink.empty()) {
      connection.RunLocked(pa_context_get_sink_info_by_name(
          context, defaults.sink.c_str(),
          [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
              *static_cast<std::string*>(userdata) = info->monitor_source_name;
            }
          },
          &name));
    }
    if (name.empty()) {
      SetState(AudioSourceState::kNoDevice, request.kind == AudioSourceKind::kMicrophone
                                                ? "no default input"
                                                : "no default output");
      return false;
    }
    return true;
  }

  // With the lock held: connects the recording stream; the state says how it went.
  void OpenStream(const AudioSourceRequest& request) {
    std::string name;
    bool pinned = false;
    if (!ResolveDevice(request, name, pinned)) {
      return;
    }
    pa_context* context = connection.Context();
    stream = pa_stream_new(context,
                           request.kind == AudioSourceKind::kSystem ? "System audio" : "Microphone",
                           &kSampleSpec, nullptr);
    if (stream == nullptr) {
      SetState(AudioSourceState::kFailed, ServerError(context));
      return;
    }
    pa_stream_set_state_callback(stream, &Impl::OnStreamState, this);
    pa_stream_set_read_callback(stream, &Impl::OnRead, this);
    pa_stream_set_moved_callback(stream, &Impl::OnStreamMoved, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUs, &kSampleSpec));
    // A chosen device is never swapped for another behind the user's back: its loss ends
    // the stream, and the state reports it. The default follows the user's switches.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       (pinned ? PA_STREAM_DONT_MOVE : 0));
    // The defaults go by the server's own names for them, so the server treats the stream
    // as following the default rather than as put on that device by the user.
    const char* target = pinned                                         ? name.c_str()
                         : request.kind == AudioSourceKind::kMicrophone ? nullptr
                                                                        : "@DEFAULT_MONITOR@";
    if (pa_stream_connect_record(stream, target, &attributes, flags) < 0) {
      SetState(AudioSourceState::kFailed, ServerError(context));
      return;
    }
    // Capturing from here on, so a failure while the stream settles is reported as a fault
    // by the callbacks.
    SetState(AudioSourceState::kCapturing, "");
    const bool settled = connection.WaitLocked([this] {
      const pa_stream_state_t state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) {
      Fault(AudioSourceState::kFailed, "the sound server did not open the stream");
      return;
    }
    if (pa_stream_get_state(stream) == PA_STREAM_READY) {
      if (!pinned && request.kind == AudioSourceKind::kSystem) {
        follow_default_output = true;
        pa_context_set_subscribe_callback(context, &Impl::OnServerEvent, this);
        pa_operation* subscription =
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
        if (subscription != nullptr) {
          pa_operation_unref(subscription);
        }
      }
      const char* device_name = pa_stream_get_device_name(stream);
      std::lock_guard lock(state_mutex);
      device = device_name != nullptr ? device_name : name;
    }
  }

  // With the lock held.
  void CloseStream() {
    if (stream == nullptr) {
      return;
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    follow_default_output = false;
    pa_context_set_subscribe_callback(connection.Context(), nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
    stream = nullptr;
  }
};

PulseAudioSource::PulseAudioSource() : impl_(std::make_unique<Impl>()) {}

PulseAudioSource::~PulseAudioSource() {
  Stop();
}

AudioSourceState PulseAudioSource::Start(const AudioSourceRequest& request,
                                         const SessionTimeline& timeline, AudioBlockSink sink) {
  Impl& impl = *impl_;
  if (impl.started) {
    return State();
  }
  impl.started = true;
  impl.sink = std::move(sink);
  impl.stamper = std::make_unique<AudioStamper>(timeline);
  std::string error;
  if (!impl.connection.Open(request.server, error)) {
    impl.SetState(AudioSourceState::kServerUnavailable, error);
    impl.connection.Close();
    return State();
  }
  {
    PulseConnection::Lock lock(impl.connection);
    pa_context_set_state_callback(impl.connection.Context(), &Impl::OnContextState, &impl);
    impl.OpenStream(request);
    if (State() != AudioSourceState::kCapturing) {
      impl.CloseStream();
    }
  }
  if (State() != AudioSourceState::kCapturing) {
    impl.connection.Close();
  }
  return State();
}

void PulseAudioSource::Stop() {
  Impl& impl = *impl_;
  if (impl.connection.Context() != nullptr) {
    PulseConnection::Lock lock(impl.connection);
    impl.CloseStream();
  }
  impl.connection.Close();
  std::lock_guard lock(impl.state_mutex);
  if (impl.state == AudioSourceState::kCapturing) {
    impl.state = AudioSourceState::kIdle;
  }
}

AudioSourceState PulseAudioSource::State() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->state;
}

std::string PulseAudioSource::Detail() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->detail;
}

std::string PulseAudioSource::DeviceId() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->device;
}

float PulseAudioSource::TakePeak() {
  return impl_->peak.exchange(0.0f);
}

}  // namespace veltrano::capture
