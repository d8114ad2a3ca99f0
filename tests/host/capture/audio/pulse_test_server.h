// A PulseAudio server of the test's own: started without any configuration in a private
// folder, answering on a socket there, with null devices only (48 kHz, 16-bit, so that what
// is played comes back unresampled). "out" is the default output
// (its monitor the system audio); "mic_feed" is an output whose monitor feeds the virtual
// microphone "virtmic", the default input. The tests play into the outputs with libpulse's
// simple API and record with the sources under test.
#pragma once

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/audio/audio_types.h"
#include "host/capture/audio/pulse_audio_source.h"
#include "host/capture/monotonic_clock.h"

namespace veltrano::capture::testing {

class PulseTestServer {
 public:
  PulseTestServer() {
    char pattern[] = "/tmp/veltrano-pulse-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      return;
    }
    dir_ = made;
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    address_ = "unix:" + (dir_ / "native").string();
    pid_ = fork();
    if (pid_ == 0) {
      const std::string home = (dir_ / "home").string();
      const std::string run = (dir_ / "run").string();
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", home.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
      setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      const std::string log = (dir_ / "server.log").string();
      if (std::freopen(log.c_str(), "w", stderr) == nullptr ||
          std::freopen("/dev/null", "w", stdout) == nullptr) {
        _exit(127);
      }
      const std::string socket =
          "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string();
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--log-target=stderr", "--log-level=warn", "-L", socket.c_str(),
             "-L", "module-null-sink sink_name=out rate=48000", "-L",
             "module-null-sink sink_name=mic_feed rate=48000", "-L",
             "module-remap-source master=mic_feed.monitor source_name=virtmic", nullptr);
      _exit(127);
    }
    // Ready once it lists its three sources.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ListPulseAudioInputs(address_).inputs.size() == 3 &&
          Pactl("set-default-source virtmic") && Pactl("set-default-sink out")) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~PulseTestServer() {
    Kill();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Address() const { return address_; }

  // What the server wrote, for a failing test's message.
  std::string Log() const {
    std::string text;
    if (FILE* file = std::fopen((dir_ / "server.log").c_str(), "r")) {
      char buffer[4096];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
      }
      std::fclose(file);
    }
    return text;
  }

  // Runs pactl against this server; true when it succeeded.
  bool Pactl(const std::string& arguments) const {
    const std::string command =
        "PULSE_SERVER='" + address_ + "' pactl " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // Ends the server at once, as a crash would.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// 1 kHz at `amplitude` from phase 0, stereo, `ms` long.
inline std::vector<float> Tone(int64_t ms, float amplitude) {
  std::vector<float> samples;
  const int64_t frames = ms * kAudioSampleRate / 1000;
  for (int64_t i = 0; i < frames; ++i) {
    const float value =
        amplitude * static_cast<float>(
                        std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / kAudioSampleRate));
    samples.push_back(value);
    samples.push_back(value);
  }
  return samples;
}

// Plays silence, then `tone`, then silence into output `sink`, and returns the monotonic
// instant at which the server said the tone's first frame would be played, or -1 when the
// server would not play. Blocks until everything was played.
// `onOnset`, when given, learns the instant before the tone is written.
inline int64_t PlayToneAfterSilence(const std::string& server, const std::string& sink,
                                    const std::vector<float>& tone, std::string& error,
                                    const std::function<void(int64_t onsetNs)>& onOnset = {}) {
  const pa_sample_spec spec = {PA_SAMPLE_FLOAT32NE, kAudioSampleRate, kAudioChannels};
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  // A quarter of a second queued: a test thread that the busy machine holds up for a while
  // must not let the output run dry, which would play the tone late.
  attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(250000, &spec));
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(-1);
  int code = 0;
  pa_simple* player = pa_simple_new(server.c_str(), "veltrano-test", PA_STREAM_PLAYBACK,
                                    sink.c_str(), "tone", &spec, nullptr, &attributes, &code);
  if (player == nullptr) {
    error = pa_strerror(code);
    return -1;
  }
  const std::vector<float> silence(kAudioSampleRate / 100 * kAudioChannels, 0.0f);  // 10 ms
  auto write = [&](const std::vector<float>& samples) {
    return pa_simple_write(player, samples.data(), samples.size() * sizeof(float), &code) == 0;
  };
  int64_t onsetNs = -1;
  bool ok = true;
  for (int i = 0; i < 60 && ok; ++i) {
    ok = write(silence);
  }
  if (ok) {
    // The buffer is full: what is written now is played after everything already in it.
    const pa_usec_t latencyUs = pa_simple_get_latency(player, &code);
    onsetNs = MonotonicClockNow() + static_cast<int64_t>(latencyUs) * 1000;
    ok = latencyUs != static_cast<pa_usec_t>(-1);
    if (ok && onOnset) {
      onOnset(onsetNs);
    }
    ok = ok && write(tone);
  }
  for (int i = 0; i < 20 && ok; ++i) {
    ok = write(silence);
  }
  ok = ok && pa_simple_drain(player, &code) == 0;
  if (!ok) {
    error = pa_strerror(code);
    onsetNs = -1;
  }
  pa_simple_free(player);
  return onsetNs;
}

}  // namespace veltrano::capture::testing
