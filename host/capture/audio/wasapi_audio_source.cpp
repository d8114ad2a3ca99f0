#include "host/capture/audio/wasapi_audio_source.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <objbase.h>
#include <propidl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "host/capture/audio/audio_stamper.h"
#include "host/capture/monotonic_clock.h"
#include "host/capture/win32/com_ref.h"

namespace veltrano::capture {

using win32::ComRef;

namespace {

// The engine's buffer for a shared capture stream. Packets come every device period (10 ms
// typically) and are read at once, so the buffer adds no delay; it only has to hold what
// piles up while the thread is held up (a busy machine), and what it cannot hold is lost.
constexpr REFERENCE_TIME kBufferDurationHundredNs = 5'000'000;  // half a second
// The loopback stream's polling interval. A loopback stream signals its event only on
// recent Windows 10 and later, and not while nothing plays, so it is read on a timer.
constexpr DWORD kLoopbackPollMs = 10;
// An event-driven stream that stays quiet this long is read anyway (a missed signal costs
// no more than this).
constexpr DWORD kEventTimeoutMs = 200;

// The endpoint property with the name Windows shows for a device.
const PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
// The sample formats of WAVEFORMATEXTENSIBLE's SubFormat.
const GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::string Utf8(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) {
    return {};
  }
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// "IAudioClient::Initialize: 0x88890008", for the log.
std::string Failure(const char* step, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(step) + ": " + code;
}

bool IsNotFound(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) || result == E_NOTFOUND;
}

// The id of an endpoint, in UTF-8 (empty when it has none).
std::string EndpointId(IMMDevice& device) {
  LPWSTR id = nullptr;
  if (FAILED(device.GetId(&id))) {
    return {};
  }
  std::string out = Utf8(id);
  CoTaskMemFree(id);
  return out;
}

std::string FriendlyName(IMMDevice& device) {
  ComRef<IPropertyStore> properties;
  if (FAILED(device.OpenPropertyStore(STGM_READ, properties.Put()))) {
    return {};
  }
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string name;
  if (SUCCEEDED(properties->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR) {
    name = Utf8(value.pwszVal);
  }
  PropVariantClear(&value);
  return name;
}

// The id of the default endpoint of `flow` for the console role, or empty.
std::string DefaultEndpointId(IMMDeviceEnumerator& enumerator, EDataFlow flow) {
  ComRef<IMMDevice> device;
  if (FAILED(enumerator.GetDefaultAudioEndpoint(flow, eConsole, device.Put()))) {
    return {};
  }
  return EndpointId(*device.Get());
}

// COM in the multithreaded apartment for a thread of this file's own.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) {
      CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT Result() const { return result_; }

 private:
  const HRESULT result_;
};

HRESULT MakeEnumerator(ComRef<IMMDeviceEnumerator>& enumerator) {
  return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                          __uuidof(IMMDeviceEnumerator), enumerator.PutVoid());
}

// 48 kHz stereo floats, what every source delivers.
WAVEFORMATEXTENSIBLE DeliveredFormat() {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = kAudioChannels;
  format.Format.nSamplesPerSec = kAudioSampleRate;
  format.Format.wBitsPerSample = 32;
  format.Format.nBlockAlign = kAudioChannels * 4;
  format.Format.nAvgBytesPerSec = kAudioSampleRate * kAudioChannels * 4;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  format.SubFormat = kSubtypeFloat;
  return format;
}

// How the engine hands over frames: the layout of one sample and the frame's channels.
struct PacketFormat {
  enum class Sample { kFloat32, kInt16, kInt24, kInt32 };
  Sample sample = Sample::kFloat32;
  int channels = kAudioChannels;
  int blockAlign = kAudioChannels * 4;
};

// The packet layout of a format the engine accepted, or false when it is none this file
// reads (compressed, or 8-bit).
bool DescribeFormat(const WAVEFORMATEX& format, PacketFormat& out) {
  bool isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  bool isPcm = format.wFormatTag == WAVE_FORMAT_PCM;
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    isFloat = IsEqualGUID(extensible.SubFormat, kSubtypeFloat) != 0;
    isPcm = IsEqualGUID(extensible.SubFormat, kSubtypePcm) != 0;
  }
  if (format.nChannels == 0) {
    return false;
  }
  out.channels = format.nChannels;
  out.blockAlign = format.nBlockAlign;
  const int bytes = format.nBlockAlign / format.nChannels;
  if (isFloat && bytes == 4) {
    out.sample = PacketFormat::Sample::kFloat32;
  } else if (isPcm && bytes == 2) {
    out.sample = PacketFormat::Sample::kInt16;
  } else if (isPcm && bytes == 3) {
    out.sample = PacketFormat::Sample::kInt24;
  } else if (isPcm && bytes == 4) {
    out.sample = PacketFormat::Sample::kInt32;
  } else {
    return false;
  }
  return true;
}

float ReadSample(const BYTE* at, PacketFormat::Sample sample) {
  switch (sample) {
    case PacketFormat::Sample::kFloat32: {
      float value = 0;
      std::memcpy(&value, at, 4);
      return value;
    }
    case PacketFormat::Sample::kInt16: {
      int16_t value = 0;
      std::memcpy(&value, at, 2);
      return static_cast<float>(value) / 32768.0f;
    }
    case PacketFormat::Sample::kInt24: {
      const int32_t value = static_cast<int32_t>((static_cast<uint32_t>(at[0]) << 8) |
                                                 (static_cast<uint32_t>(at[1]) << 16) |
                                                 (static_cast<uint32_t>(at[2]) << 24)) >>
                            8;
      return static_cast<float>(value) / 8388608.0f;
    }
    case PacketFormat::Sample::kInt32: {
      int32_t value = 0;
      std::memcpy(&value, at, 4);
      return static_cast<float>(static_cast<double>(value) / 2147483648.0);
    }
  }
  return 0.0f;
}

// Stereo floats from a packet: the first two channels (a mono device on both sides).
void ConvertPacket(const BYTE* data, uint32_t frames, const PacketFormat& format,
                   std::vector<float>& out) {
  out.resize(static_cast<size_t>(frames) * kAudioChannels);
  if (format.sample == PacketFormat::Sample::kFloat32 && format.channels == kAudioChannels) {
    std::memcpy(out.data(), data, out.size() * sizeof(float));
    return;
  }
  const int bytes = format.blockAlign / format.channels;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const BYTE* at = data + static_cast<size_t>(frame) * static_cast<size_t>(format.blockAlign);
    const float left = ReadSample(at, format.sample);
    const float right = format.channels > 1 ? ReadSample(at + bytes, format.sample) : left;
    out[static_cast<size_t>(frame) * 2] = left;
    out[static_cast<size_t>(frame) * 2 + 1] = right;
  }
}

// Sets an event when the console role's default endpoint of one direction changes. Its
// callbacks come on the enumerator's threads; the reading thread waits on the event.
class DefaultEndpointWatch final : public IMMNotificationClient {
 public:
  DefaultEndpointWatch(EDataFlow flow, HANDLE changed) : flow_(flow), changed_(changed) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(IMMNotificationClient))) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) {
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == flow_ && role == eConsole) {
      SetEvent(changed_);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

 private:
  ~DefaultEndpointWatch() = default;

  const EDataFlow flow_;
  const HANDLE changed_;
  std::atomic<long> references_{1};
};

// An event handle closed with its holder.
class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Event() {
    if (handle_ != nullptr) {
      CloseHandle(handle_);
    }
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// One open stream on one endpoint.
struct Stream {
  ComRef<IAudioClient> client;
  ComRef<IAudioCaptureClient> capture;
  std::unique_ptr<Event> ready;  // signalled by the engine; none for a loopback stream
  PacketFormat format;
  bool loopback = false;
  std::string deviceId;

  void Close() {
    if (client) {
      client->Stop();
    }
    capture.Reset();
    client.Reset();
    ready.reset();
  }
};

struct OpenResult {
  AudioSourceState state = AudioSourceState::kCapturing;
  std::string detail;
};

OpenResult Fault(AudioSourceState state, std::string detail) {
  return OpenResult{state, std::move(detail)};
}

// Initializes `client` for a shared stream of `format`.
HRESULT InitializeClient(IAudioClient& client, DWORD flags, const WAVEFORMATEX& format) {
  return client.Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDurationHundredNs, 0, &format,
                           nullptr);
}

// Opens and starts a stream on `device`: 48 kHz stereo floats where the engine converts to
// them (it does so for any mix format since Windows 7's AUTOCONVERTPCM), else the mix format
// itself when it runs at 48 kHz, converted here.
OpenResult OpenStream(IMMDevice& device, Stream& stream) {
  stream.deviceId = EndpointId(device);
  ComRef<IMMEndpoint> endpoint;
  EDataFlow flow = eCapture;
  if (SUCCEEDED(device.QueryInterface(__uuidof(IMMEndpoint), endpoint.PutVoid()))) {
    endpoint->GetDataFlow(&flow);
  }
  stream.loopback = flow == eRender;

  auto activate = [&]() {
    return device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, stream.client.PutVoid());
  };
  HRESULT result = activate();
  if (FAILED(result)) {
    return Fault(result == AUDCLNT_E_DEVICE_INVALIDATED ? AudioSourceState::kNoDevice
                                                        : AudioSourceState::kFailed,
                 Failure("IMMDevice::Activate", result));
  }
  WAVEFORMATEX* mix = nullptr;
  result = stream.client->GetMixFormat(&mix);
  if (FAILED(result) || mix == nullptr) {
    return Fault(AudioSourceState::kFailed, Failure("IAudioClient::GetMixFormat", result));
  }
  const bool mixAt48k = mix->nSamplesPerSec == static_cast<DWORD>(kAudioSampleRate);
  PacketFormat mixLayout;
  const bool mixReadable = DescribeFormat(*mix, mixLayout);

  const DWORD baseFlags =
      stream.loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
  const WAVEFORMATEXTENSIBLE delivered = DeliveredFormat();
  const bool mixIsDelivered = mixAt48k && mixReadable &&
                              mixLayout.sample == PacketFormat::Sample::kFloat32 &&
                              mixLayout.channels == kAudioChannels;
  result =
      InitializeClient(*stream.client.Get(),
                       baseFlags | (mixIsDelivered ? 0
                                                   : AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                                         AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY),
                       delivered.Format);
  stream.format = PacketFormat{};
  if (FAILED(result) && result != AUDCLNT_E_DEVICE_INVALIDATED && mixAt48k && mixReadable) {
    // An engine without the converter: the mix format itself, on a fresh client (a client
    // whose Initialize failed is not tried again).
    result = activate();
    if (SUCCEEDED(result)) {
      result = InitializeClient(*stream.client.Get(), baseFlags, *mix);
      stream.format = mixLayout;
    }
  }
  const DWORD mixRate = mix->nSamplesPerSec;
  CoTaskMemFree(mix);
  if (FAILED(result)) {
    if (result == AUDCLNT_E_DEVICE_INVALIDATED) {
      return Fault(AudioSourceState::kNoDevice, Failure("IAudioClient::Initialize", result));
    }
    return Fault(AudioSourceState::kFailed, Failure("IAudioClient::Initialize", result) +
                                                " (the device mixes at " + std::to_string(mixRate) +
                                                " Hz)");
  }
  if (!stream.loopback) {
    stream.ready = std::make_unique<Event>();
    result = stream.ready->Get() != nullptr ? stream.client->SetEventHandle(stream.ready->Get())
                                            : HRESULT_FROM_WIN32(GetLastError());
    if (FAILED(result)) {
      return Fault(AudioSourceState::kFailed, Failure("IAudioClient::SetEventHandle", result));
    }
  }
  result = stream.client->GetService(__uuidof(IAudioCaptureClient), stream.capture.PutVoid());
  if (FAILED(result)) {
    return Fault(AudioSourceState::kFailed, Failure("IAudioClient::GetService", result));
  }
  result = stream.client->Start();
  if (FAILED(result)) {
    return Fault(result == AUDCLNT_E_DEVICE_INVALIDATED ? AudioSourceState::kNoDevice
                                                        : AudioSourceState::kFailed,
                 Failure("IAudioClient::Start", result));
  }
  return {};
}

}  // namespace

AudioInputList ListWasapiInputs() {
  AudioInputList list;
  // A thread of its own, so the caller's apartment (a window's single-threaded one, say)
  // neither matters nor changes.
  std::thread worker([&list] {
    const ComApartment apartment;
    if (FAILED(apartment.Result())) {
      list.error = Failure("CoInitializeEx", apartment.Result());
      return;
    }
    ComRef<IMMDeviceEnumerator> enumerator;
    const HRESULT made = MakeEnumerator(enumerator);
    if (FAILED(made)) {
      list.error = "the audio service did not answer (" + Failure("MMDeviceEnumerator", made) + ")";
      return;
    }
    for (const EDataFlow flow : {eCapture, eRender}) {
      const std::string defaultId = DefaultEndpointId(*enumerator.Get(), flow);
      ComRef<IMMDeviceCollection> endpoints;
      const HRESULT listed =
          enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, endpoints.Put());
      if (FAILED(listed)) {
        list.inputs.clear();
        list.error = Failure("IMMDeviceEnumerator::EnumAudioEndpoints", listed);
        return;
      }
      UINT count = 0;
      endpoints->GetCount(&count);
      for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> device;
        if (FAILED(endpoints->Item(i, device.Put()))) {
          continue;
        }
        AudioInput input;
        input.id = EndpointId(*device.Get());
        input.description = FriendlyName(*device.Get());
        if (input.description.empty()) {
          input.description = input.id;
        }
        input.isMonitor = flow == eRender;
        input.isDefault = !defaultId.empty() && input.id == defaultId;
        list.inputs.push_back(std::move(input));
      }
    }
    list.serverAvailable = true;
  });
  worker.join();
  return list;
}

struct WasapiAudioSource::Impl {
  AudioSourceRequest request;
  AudioBlockSink sink;
  std::unique_ptr<AudioStamper> stamper;
  std::thread thread;
  Event stop;
  Event default_changed;
  bool started = false;

  // Start waits until the thread has opened its stream or failed to.
  std::mutex settle_mutex;
  std::condition_variable settled_signal;
  bool settled = false;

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

  void SetDevice(std::string id) {
    std::lock_guard lock(state_mutex);
    device = std::move(id);
  }

  void Settle() {
    std::lock_guard lock(settle_mutex);
    settled = true;
    settled_signal.notify_all();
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

  EDataFlow DefaultFlow() const {
    return request.kind == AudioSourceKind::kSystem ? eRender : eCapture;
  }

  // The endpoint the request names, or the current default.
  OpenResult FindDevice(IMMDeviceEnumerator& enumerator, ComRef<IMMDevice>& device) const {
    if (request.deviceId.empty()) {
      const HRESULT result =
          enumerator.GetDefaultAudioEndpoint(DefaultFlow(), eConsole, device.Put());
      if (FAILED(result)) {
        return Fault(IsNotFound(result) ? AudioSourceState::kNoDevice : AudioSourceState::kFailed,
                     (request.kind == AudioSourceKind::kMicrophone ? "no default input ("
                                                                   : "no default output (") +
                         Failure("GetDefaultAudioEndpoint", result) + ")");
      }
      return {};
    }
    const std::wstring id = Wide(request.deviceId);
    HRESULT result = enumerator.GetDevice(id.c_str(), device.Put());
    DWORD deviceState = 0;
    if (SUCCEEDED(result)) {
      result = device->GetState(&deviceState);
    }
    if (FAILED(result) || deviceState != DEVICE_STATE_ACTIVE) {
      return Fault(
          AudioSourceState::kNoDevice,
          "no active endpoint with the id " + request.deviceId +
              (FAILED(result) ? " (" + Failure("GetDevice", result) + ")" : std::string()));
    }
    return {};
  }

  OpenResult Open(IMMDeviceEnumerator& enumerator, Stream& stream) {
    stream.Close();
    ComRef<IMMDevice> endpoint;
    OpenResult found = FindDevice(enumerator, endpoint);
    if (found.state != AudioSourceState::kCapturing) {
      return found;
    }
    OpenResult opened = OpenStream(*endpoint.Get(), stream);
    if (opened.state != AudioSourceState::kCapturing) {
      stream.Close();
    }
    return opened;
  }

  // Reads every packet the engine holds. A failure's code is returned as it came.
  HRESULT Drain(Stream& stream, std::vector<float>& samples) {
    for (;;) {
      UINT32 pending = 0;
      HRESULT result = stream.capture->GetNextPacketSize(&pending);
      if (FAILED(result) || pending == 0) {
        return result;
      }
      // Everything the engine holds, this packet and those behind it: its first frame was
      // captured at least that long ago.
      UINT32 queued = 0;
      if (FAILED(stream.client->GetCurrentPadding(&queued))) {
        queued = pending;
      }
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 devicePosition = 0;
      UINT64 qpcPosition = 0;
      result = stream.capture->GetBuffer(&data, &frames, &flags, &devicePosition, &qpcPosition);
      if (result == AUDCLNT_S_BUFFER_EMPTY) {
        return S_OK;
      }
      if (FAILED(result)) {
        return result;
      }
      const int64_t nowNs = MonotonicClockNow();
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr) {
        samples.assign(static_cast<size_t>(frames) * kAudioChannels, 0.0f);
      } else {
        ConvertPacket(data, frames, stream.format, samples);
      }
      result = stream.capture->ReleaseBuffer(frames);
      if ((flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0) {
        // The engine lost frames before this packet (the thread was held up too long).
        stamper->Restart();
      }
      // The engine's instant of the first frame: the performance counter in 100-ns units.
      // It cannot lie later than what is queued allows (some drivers give the time of the
      // read instead, which would stamp every packet of a burst alike); without a usable
      // one, that bound is the estimate.
      const int64_t latestNs =
          nowNs - static_cast<int64_t>(std::max(queued, frames)) * 1'000'000'000 / kAudioSampleRate;
      const int64_t firstNs =
          (qpcPosition != 0 && (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) == 0)
              ? std::min(static_cast<int64_t>(qpcPosition) * 100, latestNs)
              : latestNs;
      RaisePeak(samples);
      for (AudioBlock& block : stamper->Stamp(firstNs, samples)) {
        sink(std::move(block));
      }
      if (FAILED(result)) {
        return result;
      }
    }
  }

  void Run() {
    const ComApartment apartment;
    if (FAILED(apartment.Result())) {
      SetState(AudioSourceState::kFailed, Failure("CoInitializeEx", apartment.Result()));
      Settle();
      return;
    }
    ComRef<IMMDeviceEnumerator> enumerator;
    const HRESULT made = MakeEnumerator(enumerator);
    if (FAILED(made)) {
      SetState(AudioSourceState::kServerUnavailable,
               "the audio service did not answer (" + Failure("MMDeviceEnumerator", made) + ")");
      Settle();
      return;
    }
    Stream stream;
    const OpenResult opened = Open(*enumerator.Get(), stream);
    if (opened.state != AudioSourceState::kCapturing) {
      SetState(opened.state, opened.detail);
      Settle();
      return;
    }
    SetDevice(stream.deviceId);
    SetState(AudioSourceState::kCapturing, "");
    // The default is followed: the watch says when it changes.
    const bool followDefault = request.deviceId.empty();
    DefaultEndpointWatch* watch = nullptr;
    if (followDefault) {
      watch = new DefaultEndpointWatch(DefaultFlow(), default_changed.Get());
      if (FAILED(enumerator->RegisterEndpointNotificationCallback(watch))) {
        watch->Release();
        watch = nullptr;
      }
    }
    Settle();

    std::vector<float> samples;
    for (;;) {
      HANDLE handles[3] = {stop.Get(), default_changed.Get(), nullptr};
      DWORD count = 2;
      if (stream.ready) {
        handles[count++] = stream.ready->Get();
      }
      const DWORD woke = WaitForMultipleObjects(
          count, handles, FALSE, stream.loopback ? kLoopbackPollMs : kEventTimeoutMs);
      if (woke == WAIT_OBJECT_0) {
        break;
      }
      HRESULT result = S_OK;
      if (woke == WAIT_OBJECT_0 + 1) {
        // Only a stream on another endpoint than the new default's is reopened.
        if (DefaultEndpointId(*enumerator.Get(), DefaultFlow()) != stream.deviceId) {
          result = AUDCLNT_E_DEVICE_INVALIDATED;
        }
      } else {
        result = Drain(stream, samples);
      }
      if (SUCCEEDED(result)) {
        continue;
      }
      if (result == AUDCLNT_E_DEVICE_INVALIDATED && followDefault) {
        // The default moved or the device went: on to the current default, if any. What
        // it captures is stamped afresh.
        const OpenResult reopened = Open(*enumerator.Get(), stream);
        if (reopened.state == AudioSourceState::kCapturing) {
          stamper->Restart();
          SetDevice(stream.deviceId);
          continue;
        }
        SetState(AudioSourceState::kDeviceGone, reopened.detail);
        break;
      }
      SetState(result == AUDCLNT_E_DEVICE_INVALIDATED    ? AudioSourceState::kDeviceGone
               : result == AUDCLNT_E_SERVICE_NOT_RUNNING ? AudioSourceState::kServerGone
                                                         : AudioSourceState::kFailed,
               Failure("reading the stream", result));
      break;
    }
    stream.Close();
    if (watch != nullptr) {
      enumerator->UnregisterEndpointNotificationCallback(watch);
      watch->Release();
    }
  }
};

WasapiAudioSource::WasapiAudioSource() : impl_(std::make_unique<Impl>()) {}

WasapiAudioSource::~WasapiAudioSource() {
  Stop();
}

AudioSourceState WasapiAudioSource::Start(const AudioSourceRequest& request,
                                          const SessionTimeline& timeline, AudioBlockSink sink) {
  Impl& impl = *impl_;
  if (impl.started) {
    return State();
  }
  impl.started = true;
  if (impl.stop.Get() == nullptr || impl.default_changed.Get() == nullptr) {
    impl.SetState(AudioSourceState::kFailed,
                  Failure("CreateEvent", HRESULT_FROM_WIN32(GetLastError())));
    return State();
  }
  impl.request = request;
  impl.sink = std::move(sink);
  impl.stamper = std::make_unique<AudioStamper>(timeline);
  impl.thread = std::thread([&impl] { impl.Run(); });
  std::unique_lock lock(impl.settle_mutex);
  impl.settled_signal.wait(lock, [&impl] { return impl.settled; });
  return State();
}

void WasapiAudioSource::Stop() {
  Impl& impl = *impl_;
  if (impl.thread.joinable()) {
    SetEvent(impl.stop.Get());
    impl.thread.join();
  }
  std::lock_guard lock(impl.state_mutex);
  if (impl.state == AudioSourceState::kCapturing) {
    impl.state = AudioSourceState::kIdle;
  }
}

AudioSourceState WasapiAudioSource::State() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->state;
}

std::string WasapiAudioSource::Detail() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->detail;
}

std::string WasapiAudioSource::DeviceId() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->device;
}

float WasapiAudioSource::TakePeak() {
  return impl_->peak.exchange(0.0f);
}

}  // namespace veltrano::capture
