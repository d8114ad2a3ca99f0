// Measuring how far a recording's sound lies from its picture: a window flips between black
// and white at the very instant a sound server plays a chirp, and the recorded file is read
// back for both. The flip shows in the first frame grabbed after it; frames come at 1 / fps
// slots, so the flip is placed halfway between the last frame of the old colour and the
// first of the new one (at most half a slot off). The chirp is found by cross-correlation.
// Used by the sound recording tests and the sound benchmark.
#pragma once

#include <X11/Xlib.h>
#include <time.h>

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/monotonic_clock.h"
#include "tests/host/capture/audio/pulse_test_server.h"
#include "tests/host/capture/media_readback.h"

namespace veltrano::capture::testing {

// The chirp played, stereo, as the server takes it.
inline std::vector<float> StereoChirp() {
  std::vector<float> stereo;
  for (const float value : MakeChirp()) {
    stereo.push_back(value);
    stereo.push_back(value);
  }
  return stereo;
}

inline void SleepUntilMonotonic(int64_t instantNs) {
  const timespec until{static_cast<time_t>(instantNs / 1000000000),
                       static_cast<long>(instantNs % 1000000000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// Plays the chirp into `sink` of `server` and, at the instant the server said its first frame
// plays, fills `window` with white (`white`) or black. Returns that instant (monotonic ns), or
// -1 with `error` set when the server would not play.
inline int64_t FlashAndBeep(Display* display, Window window, bool white, const std::string& server,
                            const std::string& sink, std::string& error) {
  std::promise<int64_t> onset;
  std::future<int64_t> onsetKnown = onset.get_future();
  std::string playError;
  int64_t played = -1;
  std::thread player([&] {
    played = PlayToneAfterSilence(server, sink, StereoChirp(), playError,
                                  [&onset](int64_t onsetNs) { onset.set_value(onsetNs); });
    if (played < 0) {
      try {
        onset.set_value(-1);
      } catch (const std::future_error&) {
        // told already
      }
    }
  });
  const int64_t onsetNs = onsetKnown.get();
  if (onsetNs >= 0) {
    SleepUntilMonotonic(onsetNs);
    const int screen = DefaultScreen(display);
    XSetWindowBackground(display, window,
                         white ? WhitePixel(display, screen) : BlackPixel(display, screen));
    XClearWindow(display, window);
    XSync(display, False);
  }
  player.join();
  if (played < 0) {
    error = playError;
    return -1;
  }
  return onsetNs;
}

// Where the video turns from dark to bright (`toWhite`) or back, between `fromUs` and `toUs`:
// halfway between the last frame of the old colour and the first of the new one.
inline std::optional<int64_t> FlipTimeUs(const std::vector<ShownPicture>& pictures, bool toWhite,
                                         int64_t fromUs, int64_t toUs) {
  for (size_t index = 1; index < pictures.size(); ++index) {
    const ShownPicture& before = pictures[index - 1];
    const ShownPicture& after = pictures[index];
    if (after.timeUs < fromUs || after.timeUs > toUs) {
      continue;
    }
    const bool flipped = toWhite ? before.luma < 128.0 && after.luma >= 128.0
                                 : before.luma >= 128.0 && after.luma < 128.0;
    if (flipped) {
      return (before.timeUs + after.timeUs) / 2;
    }
  }
  return std::nullopt;
}

// Where the chirp starts in `sound`, searched within `windowUs` of `nearUs`: where the
// silence around it ends. (Through the sound server's virtual devices the chirp can come
// back filtered and turned in phase, so its onset is what is compared, not its shape.) The
// chirp's fade-in reaches the threshold within its first millisecond.
inline std::optional<int64_t> ChirpTimeUs(const std::vector<float>& sound, int64_t nearUs,
                                          int64_t windowUs = 200000) {
  return OnsetUs(sound, nearUs - windowUs, nearUs + windowUs);
}

}  // namespace veltrano::capture::testing
