// The WASAPI sources against a real audio engine: under Wine, its PulseAudio driver talking
// to a PulseAudio server of the test's own (with_pulse_server.sh starts it with null devices
// and hands its address over). The test plays a tone into an output through the engine's
// render client and records it with the sources: the system audio (the output's loopback)
// and the microphone (a virtual one fed by another output). The tone comes back at the time
// the engine said it would play it, on the session's stream time, at its level; the inputs
// are listed with the names the server gives them; a device that is not there or goes away
// becomes a state.
//
// Wine 8's engine lacks three things this checks, and the cases say so when they skip: it
// has no loopback capture (the system audio), it does not report a device that went away,
// and it stamps packets with the time they are read, so the distance between two tones and
// where a pause falls are checked on Windows only.
#include "host/capture/audio/wasapi_audio_source.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/audio/session_timeline.h"
#include "host/capture/capture_engine.h"
#include "host/capture/monotonic_clock.h"
#include "host/capture/win32/com_ref.h"
#include "host/capture/win32/win32_capture_platform.h"
#include "host/capture/win32/win32_capture_routines.h"
#include "tests/host/capture/media_readback.h"

namespace veltrano::capture {
namespace {

using win32::ComRef;

constexpr char kOutputName[] = "Veltrano_Test_Output";
constexpr char kMicFeedName[] = "Veltrano_Test_Mic_Feed";
constexpr char kMicrophoneName[] = "Veltrano_Test_Microphone";
constexpr char kMonoFeedName[] = "Veltrano_Test_Mono_Feed";
constexpr char kMonoMicrophoneName[] = "Veltrano_Test_Mono_Mic";

// The stamps must put the tone where it played, within what the engine's own clock report
// and the devices' periods allow.
constexpr double kOnsetToleranceUs = 25000.0;

// The folder through which the script runs pactl for the test, as a Windows path (Wine
// shows the Unix root as Z:), or none when no private server runs beside the test.
std::optional<std::string> ControlFolder() {
  const char* unixPath = std::getenv("VELTRANO_PULSE_CONTROL");
  if (unixPath == nullptr || *unixPath == '\0') {
    return std::nullopt;
  }
  std::string path = std::string("Z:") + unixPath;
  for (char& c : path) {
    if (c == '/') {
      c = '\\';
    }
  }
  return path;
}

// Runs `pactl arguments` against the private server; true when it succeeded. `output`,
// when given, gets what pactl printed.
bool Pactl(const std::string& arguments, std::string* output = nullptr) {
  const std::optional<std::string> folder = ControlFolder();
  if (!folder) {
    return false;
  }
  const std::string request = *folder + "\\request";
  const std::string failed = *folder + "\\failed";
  DeleteFileA(failed.c_str());
  {
    std::ofstream file(request + ".tmp", std::ios::trunc);
    file << arguments << "\n";
  }
  if (!MoveFileExA((request + ".tmp").c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetFileAttributesA(request.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (output != nullptr) {
    std::ifstream file(*folder + "\\output");
    std::getline(file, *output);
  }
  return GetFileAttributesA(failed.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Collects what a source delivers.
class BlockCollector {
 public:
  AudioBlockSink Sink() {
    return [this](AudioBlock&& block) {
      const int64_t nowNs = MonotonicClockNow();
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
      arrivals_.push_back(nowNs);
    };
  }
  // The monotonic instant the first block with a frame louder than `threshold` arrived,
  // or -1.
  int64_t FirstLoudArrivalNs(float threshold) const {
    std::lock_guard lock(mutex_);
    for (size_t b = 0; b < blocks_.size(); ++b) {
      for (const float sample : blocks_[b].samples) {
        if (std::fabs(sample) > threshold) {
          return arrivals_[b];
        }
      }
    }
    return -1;
  }
  // The stream times at which loud stretches (frames louder than `threshold`) begin after
  // at least `quietUs` of quieter frames, or at the start.
  std::vector<int64_t> BurstOnsetsUs(float threshold, int64_t quietUs) const {
    std::lock_guard lock(mutex_);
    std::vector<int64_t> onsets;
    int64_t lastLoudUs = -1;
    for (const AudioBlock& block : blocks_) {
      for (size_t i = 0; i + 1 < block.samples.size(); i += kAudioChannels) {
        if (std::fabs(block.samples[i]) <= threshold &&
            std::fabs(block.samples[i + 1]) <= threshold) {
          continue;
        }
        const int64_t atUs =
            block.startUs + static_cast<int64_t>(i) / kAudioChannels * 1000000 / kAudioSampleRate;
        if (lastLoudUs < 0 || atUs - lastLoudUs >= quietUs) {
          onsets.push_back(atUs);
        }
        lastLoudUs = atUs;
      }
    }
    return onsets;
  }
  // How long the frames after the last loud one last, or -1 when none was loud.
  int64_t QuietAfterLoudUs(float threshold) const {
    std::lock_guard lock(mutex_);
    int64_t quietFrames = -1;
    for (const AudioBlock& block : blocks_) {
      for (size_t i = 0; i + 1 < block.samples.size(); i += kAudioChannels) {
        const bool loud =
            std::fabs(block.samples[i]) > threshold || std::fabs(block.samples[i + 1]) > threshold;
        quietFrames = loud ? 0 : (quietFrames < 0 ? -1 : quietFrames + 1);
      }
    }
    return quietFrames < 0 ? -1 : quietFrames * 1000000 / kAudioSampleRate;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }
  // Stream time of the first frame louder than `threshold`, or -1.
  int64_t OnsetUs(float threshold) const {
    std::lock_guard lock(mutex_);
    for (const AudioBlock& block : blocks_) {
      for (size_t i = 0; i < block.samples.size(); ++i) {
        if (std::fabs(block.samples[i]) > threshold) {
          return block.startUs +
                 static_cast<int64_t>(i) / kAudioChannels * 1000000 / kAudioSampleRate;
        }
      }
    }
    return -1;
  }
  // How long the frames louder than `threshold` last in all (microseconds).
  int64_t LoudUs(float threshold) const {
    std::lock_guard lock(mutex_);
    int64_t frames = 0;
    for (const AudioBlock& block : blocks_) {
      for (size_t i = 0; i + 1 < block.samples.size(); i += kAudioChannels) {
        if (std::fabs(block.samples[i]) > threshold ||
            std::fabs(block.samples[i + 1]) > threshold) {
          ++frames;
        }
      }
    }
    return frames * 1000000 / kAudioSampleRate;
  }
  // The `quantile` (0 to 1) of the absolute values of the samples louder than `threshold`.
  float LoudQuantile(float threshold, double quantile) const {
    std::vector<float> loud;
    {
      std::lock_guard lock(mutex_);
      for (const AudioBlock& block : blocks_) {
        for (const float sample : block.samples) {
          if (std::fabs(sample) > threshold) {
            loud.push_back(std::fabs(sample));
          }
        }
      }
    }
    if (loud.empty()) {
      return 0.0f;
    }
    const size_t at = std::min(loud.size() - 1, static_cast<size_t>(quantile * loud.size()));
    std::nth_element(loud.begin(), loud.begin() + static_cast<ptrdiff_t>(at), loud.end());
    return loud[at];
  }
  // The loudest sample.
  float Peak() const {
    std::lock_guard lock(mutex_);
    float peak = 0.0f;
    for (const AudioBlock& block : blocks_) {
      for (const float sample : block.samples) {
        peak = std::max(peak, std::fabs(sample));
      }
    }
    return peak;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AudioBlock> blocks_;
  std::vector<int64_t> arrivals_;
};

template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::wstring Wide(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The listed input named `name`, or none.
std::optional<AudioInput> FindInput(const AudioInputList& list, const std::string& name) {
  for (const AudioInput& input : list.inputs) {
    if (input.description == name) {
      return input;
    }
  }
  return std::nullopt;
}

// 1 kHz at `amplitude`, stereo, `ms` long.
std::vector<float> Tone(int64_t ms, float amplitude) {
  std::vector<float> samples;
  const int64_t frames = ms * kAudioSampleRate / 1000;
  for (int64_t i = 0; i < frames; ++i) {
    const float value =
        amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 1000.0 *
                                                static_cast<double>(i) / kAudioSampleRate));
    samples.push_back(value);
    samples.push_back(value);
  }
  return samples;
}

// Plays `samples` (interleaved stereo) into the output endpoint `id` through the engine's
// render client, then a second and a half of silence so the engine plays them to the end
// before the stream stops (Wine's driver hands them to the sound server well ahead of
// playing them). Returns the monotonic instant (ns) just before the first frame louder
// than 0.05 was handed to the engine, or -1 with `error` set.
int64_t Play(const std::string& id, std::vector<float> samples, std::string& error) {
  ComRef<IMMDeviceEnumerator> enumerator;
  ComRef<IMMDevice> device;
  ComRef<IAudioClient> client;
  ComRef<IAudioRenderClient> render;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                              __uuidof(IMMDeviceEnumerator), enumerator.PutVoid())) ||
      FAILED(enumerator->GetDevice(Wide(id).c_str(), device.Put())) ||
      FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.PutVoid()))) {
    error = "no render endpoint " + id;
    return -1;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  format.nChannels = kAudioChannels;
  format.nSamplesPerSec = kAudioSampleRate;
  format.wBitsPerSample = 32;
  format.nBlockAlign = kAudioChannels * 4;
  format.nAvgBytesPerSec = kAudioSampleRate * format.nBlockAlign;
  HRESULT result = client->Initialize(
      AUDCLNT_SHAREMODE_SHARED,
      AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY, 1'000'000, 0,
      &format, nullptr);
  UINT32 bufferFrames = 0;
  if (SUCCEEDED(result)) {
    result = client->GetBufferSize(&bufferFrames);
  }
  if (SUCCEEDED(result)) {
    result = client->GetService(__uuidof(IAudioRenderClient), render.PutVoid());
  }
  if (FAILED(result)) {
    error = "the render stream could not be set up: " + std::to_string(result);
    return -1;
  }
  int64_t loudFrame = -1;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > 0.05f) {
      loudFrame = static_cast<int64_t>(i) / kAudioChannels;
      break;
    }
  }
  samples.resize(samples.size() + static_cast<size_t>(kAudioSampleRate) * 3 / 2 * kAudioChannels,
                 0.0f);
  const int64_t totalFrames = static_cast<int64_t>(samples.size()) / kAudioChannels;

  int64_t written = 0;
  int64_t handedOverNs = -1;
  bool started = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (written < totalFrames) {
    UINT32 padding = 0;
    if (FAILED(client->GetCurrentPadding(&padding))) {
      error = "the render stream failed";
      return -1;
    }
    const int64_t room = std::min<int64_t>(bufferFrames - padding, totalFrames - written);
    if (room > 0) {
      BYTE* data = nullptr;
      if (FAILED(render->GetBuffer(static_cast<UINT32>(room), &data))) {
        error = "the render stream refused a buffer";
        return -1;
      }
      if (handedOverNs < 0 && loudFrame >= written && loudFrame < written + room) {
        handedOverNs = MonotonicClockNow();
      }
      std::memcpy(data, samples.data() + written * kAudioChannels,
                  static_cast<size_t>(room) * kAudioChannels * sizeof(float));
      written += room;
      if (FAILED(render->ReleaseBuffer(static_cast<UINT32>(room), 0))) {
        error = "the render stream refused the samples";
        return -1;
      }
    }
    if (!started) {
      started = SUCCEEDED(client->Start());
      if (!started) {
        error = "the render stream did not start";
        return -1;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error = "the render stream did not take everything";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // What is still queued plays out.
  for (UINT32 padding = 1; SUCCEEDED(client->GetCurrentPadding(&padding)) && padding > 0;) {
    if (std::chrono::steady_clock::now() > deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  client->Stop();
  if (handedOverNs < 0) {
    error = "nothing loud was played";
  }
  return handedOverNs;
}

// True when this process runs under Wine rather than Windows.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What Wine 8's audio engine answers a loopback stream: it makes the client but has no
// capture service for an output (AUDCLNT_E_WRONG_ENDPOINT_TYPE).
bool IsWinesMissingLoopback(const WasapiAudioSource& source) {
  return UnderWine() && source.State() == AudioSourceState::kFailed &&
         source.Detail().find("0x88890003") != std::string::npos;
}

// Wine's engine gives each packet the time it is read rather than captured, and hands the
// server's sound over in bursts, so there the stamps are checked only against the instants
// the sound was handed to the engine and delivered by the source.
constexpr char kCoarseStampsUnderWine[] =
    "Wine's audio engine stamps each packet with the time it is read, not captured, and "
    "delivers in bursts (held up for a hundred milliseconds and more on a busy machine), so "
    "the stamps cannot show how far apart two sounds were or where a pause fell among them";

constexpr char kNoLoopbackUnderWine[] =
    "Wine's audio engine has no loopback capture: IAudioClient::GetService for the capture "
    "client of an output answers AUDCLNT_E_WRONG_ENDPOINT_TYPE, so the system audio cannot "
    "be recorded here";

class WasapiAudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!ControlFolder()) {
      GTEST_SKIP() << "needs the private PulseAudio server that with_pulse_server.sh starts "
                      "(VELTRANO_PULSE_CONTROL is not set)";
    }
    inputs_ = ListWasapiInputs();
    ASSERT_TRUE(inputs_.serverAvailable) << inputs_.error;
  }
  void TearDown() override { CoUninitialize(); }

  // The id of the listed input `name`; fails the test when it is missing.
  std::string IdOf(const std::string& name) {
    const std::optional<AudioInput> input = FindInput(inputs_, name);
    EXPECT_TRUE(input.has_value()) << name << " is not listed";
    return input ? input->id : std::string();
  }

  AudioInputList inputs_;
};

TEST_F(WasapiAudioSourceTest, ListsTheCaptureDevicesAndTheOutputsWithOneDefaultEach) {
  const std::optional<AudioInput> microphone = FindInput(inputs_, kMicrophoneName);
  const std::optional<AudioInput> output = FindInput(inputs_, kOutputName);
  const std::optional<AudioInput> feed = FindInput(inputs_, kMicFeedName);
  ASSERT_TRUE(microphone && output && feed);
  EXPECT_FALSE(microphone->isMonitor);
  EXPECT_TRUE(output->isMonitor);
  EXPECT_TRUE(feed->isMonitor);
  int defaultInputs = 0;
  int defaultOutputs = 0;
  std::vector<std::string> ids;
  for (const AudioInput& input : inputs_.inputs) {
    EXPECT_FALSE(input.id.empty()) << input.description;
    EXPECT_FALSE(input.description.empty()) << input.id;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), input.id), 0) << "listed twice: " << input.id;
    ids.push_back(input.id);
    (input.isMonitor ? defaultOutputs : defaultInputs) += input.isDefault ? 1 : 0;
  }
  EXPECT_EQ(defaultInputs, 1);
  EXPECT_EQ(defaultOutputs, 1);
}

// One case of a tone recorded by a source.
struct ToneCase {
  const char* name;
  AudioSourceKind kind;
  const char* record;    // the input the source gets by name, or null for the default
  const char* playInto;  // the output the tones are played into
  int64_t pauseMs;       // a pause this long taken between the tones, or 0
};

class WasapiToneTest : public WasapiAudioSourceTest,
                       public ::testing::WithParamInterface<ToneCase> {};

// Two 200 ms tones at 0.5, 600 ms of silence between them, played into an output; the source
// records them whole and at their level, the first at a time between the instant the engine
// got it and the instant the source delivered it, the second exactly as far after it as it
// played, less a pause taken between them (not under Wine, see kCoarseStampsUnderWine).
TEST_P(WasapiToneTest, HearsTheTonesAtTheirTimesAndLevel) {
  const ToneCase& tc = GetParam();
  if (tc.pauseMs > 0 && UnderWine()) {
    GTEST_SKIP() << kCoarseStampsUnderWine;
  }
  const bool system = tc.kind == AudioSourceKind::kSystem;
  const std::string playInto = IdOf(tc.playInto);
  AudioSourceRequest request;
  request.kind = tc.kind;
  if (tc.record != nullptr) {
    request.deviceId = IdOf(tc.record);
  }
  ASSERT_FALSE(playInto.empty());

  // The session began 400 ms ago.
  const int64_t startNs = MonotonicClockNow() - 400'000'000;
  SessionTimeline timeline(startNs);
  BlockCollector collected;
  WasapiAudioSource source;
  const AudioSourceState started = source.Start(request, timeline, collected.Sink());
  if (system && IsWinesMissingLoopback(source)) {
    GTEST_SKIP() << kNoLoopbackUnderWine << " (" << source.Detail() << ")";
  }
  ASSERT_EQ(started, AudioSourceState::kCapturing) << source.Detail();
  EXPECT_FALSE(source.DeviceId().empty());
  if (tc.record != nullptr) {
    EXPECT_EQ(source.DeviceId(), request.deviceId);
  }

  constexpr int64_t kToneMs = 200;
  constexpr int64_t kGapMs = 600;
  // A second and a half of silence first: the sound server drops the start of a new stream
  // while it settles its buffering (under Wine about the first half second).
  std::vector<float> sound(static_cast<size_t>(kAudioSampleRate) * 3 / 2 * kAudioChannels, 0.0f);
  const std::vector<float> tone = Tone(kToneMs, 0.5f);
  sound.insert(sound.end(), tone.begin(), tone.end());
  sound.resize(
      sound.size() + static_cast<size_t>(kAudioSampleRate * kGapMs / 1000) * kAudioChannels, 0.0f);
  sound.insert(sound.end(), tone.begin(), tone.end());

  std::string error;
  int64_t handedOverNs = -1;
  std::thread player([&] { handedOverNs = Play(playInto, sound, error); });
  bool paused = false;
  if (tc.pauseMs > 0) {
    // Between the tones: once the first has ended in what the source delivered.
    paused = WaitUntil([&] { return collected.QuietAfterLoudUs(0.05f) >= 30000; },
                       std::chrono::seconds(10));
    if (paused) {
      const int64_t pauseNs = MonotonicClockNow();
      timeline.Pause(pauseNs);
      std::this_thread::sleep_for(std::chrono::milliseconds(tc.pauseMs));
      timeline.Resume(pauseNs + tc.pauseMs * 1'000'000);
    }
  }
  player.join();
  ASSERT_GE(handedOverNs, 0) << error;
  EXPECT_TRUE(paused || tc.pauseMs == 0) << "the first tone's end never came";
  // The sound server hands the played sound to the virtual microphone in its own time
  // (up to seconds on null devices): the second tone and some silence after it.
  WaitUntil(
      [&] {
        return collected.LoudUs(0.05f) >= kToneMs * 2 * 1000 * 9 / 10 &&
               collected.QuietAfterLoudUs(0.05f) >= 100000;
      },
      std::chrono::seconds(10));
  const float peak = source.TakePeak();
  source.Stop();
  EXPECT_EQ(source.State(), AudioSourceState::kIdle) << source.Detail();
  const size_t count = collected.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(collected.Count(), count) << "blocks after Stop";

  const int64_t onsetUs = collected.OnsetUs(0.05f);
  ASSERT_GE(onsetUs, 0) << "no tone heard";
  const int64_t arrivedNs = collected.FirstLoudArrivalNs(0.05f);
  EXPECT_GE(static_cast<double>(onsetUs),
            static_cast<double>((handedOverNs - startNs) / 1000) - 2000.0)
      << "stamped before the engine had it";
  EXPECT_LE(static_cast<double>(onsetUs),
            static_cast<double>((arrivedNs - startNs) / 1000) + 2000.0)
      << "stamped after the source delivered it";
  if (UnderWine()) {
    std::cout << "The distance between the tones is not checked: " << kCoarseStampsUnderWine
              << "\n";
  } else {
    const std::vector<int64_t> onsets = collected.BurstOnsetsUs(0.05f, 100000);
    ASSERT_EQ(onsets.size(), 2u) << "two tones played";
    EXPECT_NEAR(static_cast<double>(onsets[1] - onsets[0]),
                static_cast<double>((kToneMs + kGapMs - tc.pauseMs) * 1000), 10000.0);
  }
  // A sine of amplitude 0.5 is louder than 0.05 for all but 2 asin(0.1) / pi (6.4 %) of its
  // time.
  const double expectedLoudUs = static_cast<double>(2 * kToneMs * 1000) * 0.936;
  EXPECT_NEAR(static_cast<double>(collected.LoudUs(0.05f)), expectedLoudUs,
              10000.0 + expectedLoudUs * 0.03);
  // The tones' level: a converter may ring for a moment where a tone starts, so the level
  // is taken below the very loudest samples. 95 % of a sine's samples louder than a tenth
  // of it are below 0.997 of its amplitude.
  EXPECT_NEAR(collected.LoudQuantile(0.05f, 0.95), 0.5f * 0.997f, 0.01f);
  EXPECT_NEAR(peak, collected.Peak(), 0.001f) << "the level meter saw what was delivered";
  EXPECT_EQ(source.TakePeak(), 0.0f) << "the peak is reset when read";
}

INSTANTIATE_TEST_SUITE_P(
    Tones, WasapiToneTest,
    // The system audio hears the default output; a microphone hears what feeds it.
    ::testing::Values(
        ToneCase{"SystemAudioDefault", AudioSourceKind::kSystem, nullptr, kOutputName, 0},
        ToneCase{"SystemAudioChosenOutput", AudioSourceKind::kSystem, kOutputName, kOutputName, 0},
        ToneCase{"MicrophoneChosen", AudioSourceKind::kMicrophone, kMicrophoneName, kMicFeedName,
                 0},
        ToneCase{"MicrophoneDefault", AudioSourceKind::kMicrophone, nullptr, kMicFeedName, 0},
        // The engine converts what it delivers to 48 kHz stereo.
        ToneCase{"MicrophoneOfOneChannelAt44kHz", AudioSourceKind::kMicrophone, kMonoMicrophoneName,
                 kMonoFeedName, 0},
        ToneCase{"MicrophonePausedBetweenTheTones", AudioSourceKind::kMicrophone, kMicrophoneName,
                 kMicFeedName, 150}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

TEST_F(WasapiAudioSourceTest, AnEndpointThatDoesNotExistIsNoDevice) {
  SessionTimeline timeline(MonotonicClockNow());
  for (const AudioSourceKind kind : {AudioSourceKind::kMicrophone, AudioSourceKind::kSystem}) {
    BlockCollector collected;
    WasapiAudioSource source;
    AudioSourceRequest request;
    request.kind = kind;
    request.deviceId = "{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}";
    EXPECT_EQ(source.Start(request, timeline, collected.Sink()), AudioSourceState::kNoDevice);
    EXPECT_FALSE(source.Detail().empty());
    source.Stop();
    source.Stop();
    EXPECT_EQ(source.State(), AudioSourceState::kNoDevice) << "a fault stays after Stop";
    EXPECT_EQ(collected.Count(), 0u);
  }
}

TEST_F(WasapiAudioSourceTest, StopWithoutStartAndASecondStartAreHarmless) {
  SessionTimeline timeline(MonotonicClockNow());
  WasapiAudioSource idle;
  idle.Stop();
  EXPECT_EQ(idle.State(), AudioSourceState::kIdle);

  BlockCollector collected;
  WasapiAudioSource source;
  AudioSourceRequest request;
  request.kind = AudioSourceKind::kMicrophone;
  ASSERT_EQ(source.Start(request, timeline, collected.Sink()), AudioSourceState::kCapturing)
      << source.Detail();
  // A microphone delivers silence too: the engine keeps its period.
  EXPECT_TRUE(WaitUntil([&] { return collected.Count() > 0; }, std::chrono::seconds(5)))
      << "no blocks while capturing";
  request.kind = AudioSourceKind::kSystem;
  request.deviceId = "not an endpoint";
  EXPECT_EQ(source.Start(request, timeline, collected.Sink()), AudioSourceState::kCapturing)
      << "a source is started once";
  source.Stop();
  EXPECT_EQ(source.State(), AudioSourceState::kIdle);
}

TEST_F(WasapiAudioSourceTest, AChosenMicrophoneThatVanishesIsDeviceGone) {
  // The spare microphone the script made for this, so the others stay.
  std::string module;
  {
    std::ifstream file(*ControlFolder() + "\\spare_module");
    std::getline(file, module);
  }
  ASSERT_FALSE(module.empty()) << "the script made no spare microphone";
  const std::string id = IdOf("Veltrano_Test_Spare_Mic");
  ASSERT_FALSE(id.empty());
  SessionTimeline timeline(MonotonicClockNow());
  BlockCollector collected;
  WasapiAudioSource source;
  AudioSourceRequest request;
  request.kind = AudioSourceKind::kMicrophone;
  request.deviceId = id;
  ASSERT_EQ(source.Start(request, timeline, collected.Sink()), AudioSourceState::kCapturing)
      << source.Detail();
  ASSERT_TRUE(Pactl("unload-module " + module));
  const bool gone = WaitUntil([&] { return source.State() != AudioSourceState::kCapturing; },
                              std::chrono::seconds(5));
  if (!gone && UnderWine()) {
    source.Stop();
    GTEST_SKIP() << "Wine's audio driver lets the sound server move its stream to another "
                    "device when the chosen one goes away, so the loss never reaches the "
                    "program (the stream goes on delivering)";
  }
  source.Stop();
  ASSERT_TRUE(gone) << "still capturing from a device that is gone";
  EXPECT_EQ(source.State(), AudioSourceState::kDeviceGone) << source.Detail();
}

// A whole recording with the host's own routines and the microphone on: the engine starts
// the WASAPI source, the writer gives it a track, and a tone played into the microphone's
// feed midway is in that track, loud where it was played and silent before.
TEST_F(WasapiAudioSourceTest, ARecordingWithTheMicrophoneOnHasItsSoundInItsOwnTrack) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() /
                          ("veltrano-wasapi-recording-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder / "Documents");
  // The log goes into the test's own profile folder.
  SetEnvironmentVariableW(L"USERPROFILE", folder.c_str());

  win32::Win32CapturePlatform platform;
  CaptureEngine engine(platform, win32::MakeWin32CaptureRoutines());
  CaptureRequest request;
  request.targetType = CaptureTargetType::kMonitor;
  request.fps = 30;
  request.bitrateBps = 2000000;
  request.outputVideoPath = folder / "recording.mp4";
  request.audio.microphone = true;
  std::string error;
  ASSERT_TRUE(engine.Start(request, error)) << error;
  const int64_t startedNs = MonotonicClockNow();
  ASSERT_TRUE(
      WaitUntil([&] { return engine.GetStatus().frameCount > 0; }, std::chrono::seconds(20)))
      << engine.GetStatus().lastError;
  const CaptureStatus status = engine.GetStatus();
  ASSERT_EQ(status.audio.size(), 1u);
  EXPECT_EQ(status.audio[0].kind, "microphone");
  EXPECT_EQ(status.audio[0].state, "capturing");

  std::string playError;
  const int64_t playedNs = Play(IdOf(kMicFeedName), Tone(400, 0.5f), playError);
  ASSERT_GE(playedNs, 0) << playError;
  const int64_t playedOutNs = MonotonicClockNow();
  const StoppedCapture stopped = engine.Stop();
  SetEnvironmentVariableW(L"USERPROFILE", nullptr);
  ASSERT_TRUE(stopped.ok) << stopped.error;

  ASSERT_EQ(stopped.audioTracks.size(), 1u);
  EXPECT_EQ(stopped.audioTracks[0].kind, "microphone");
  EXPECT_EQ(stopped.audioTracks[0].stream, 1);
  EXPECT_EQ(stopped.audioTracks[0].state, "idle") << stopped.audioTracks[0].detail;

  const fs::path video = folder / "recording.mp4";
  const std::vector<testing::StreamInfo> streams = testing::ReadStreams(video);
  ASSERT_EQ(streams.size(), 2u) << "the writer " << stopped.writer << " wrote no sound track";
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[1].type, "audio");
  EXPECT_EQ(streams[1].codec, "aac");
  EXPECT_EQ(streams[1].sampleRate, kAudioSampleRate);
  const testing::DecodedSound sound = testing::DecodeSound(video, 1);
  ASSERT_TRUE(sound.ok);
  EXPECT_NEAR(static_cast<double>(sound.EndUs()), static_cast<double>(stopped.durationUs), 100000.0)
      << "the sound track does not run to the video's end";

  // Where the tone can lie: not before the render stream had it, and not after that stream
  // had played it out (Wine's engine plays and captures with latencies of its own, so its
  // place in between is not checked here; the source's own test bounds its stamps).
  const int64_t playedUs = (playedNs - startedNs) / 1000;
  const int64_t playedOutUs = (playedOutNs - startedNs) / 1000;
  const std::optional<int64_t> onset = testing::OnsetUs(sound.samples, 0, sound.EndUs(), 0.25f);
  ASSERT_TRUE(onset.has_value()) << "the tone is not in the track";
  EXPECT_GT(*onset, playedUs - 50000);
  EXPECT_LT(*onset, playedOutUs);
  EXPECT_LT(testing::PeakBetween(sound.samples, 0, *onset - 20000), 0.05f)
      << "the track is not silent before the tone";
  EXPECT_NEAR(testing::PeakBetween(sound.samples, *onset, *onset + 300000), 0.5f, 0.1f);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace veltrano::capture
