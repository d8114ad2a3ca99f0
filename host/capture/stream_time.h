// Time stamps of the video stream, shared by the video writers. The capture thread hands a
// writer microseconds; the file must show each frame at exactly the time it was given, and
// a frame given at a frame slot (n / fps seconds, which is rarely a whole number of
// microseconds) must sit exactly on that slot, so that the file's frame rate comes out as
// fps/1 and not as a near miss.
//
// A writer counts in ticks of its own clock: the FFmpeg writer in ticks of
// 1 / StreamTimescale(fps) seconds, the least common multiple of 1 000 000 and fps, in which
// every whole microsecond and every frame slot is a whole number of ticks (at 60 fps:
// 3 000 000 ticks per second, 3 per microsecond, 50 000 per slot); Media Foundation in
// 100-nanosecond units, in which a slot at 60 fps (166 666.67 units) is not whole and is
// rounded to the nearest unit.
#pragma once

#include <cstdint>

namespace veltrano::capture {

// Ticks per second for a frame rate of `fps` (>= 1).
int64_t StreamTimescale(int32_t fps);

// `timeUs` in ticks of 1 / `ticksPerSecond` s. A time less than one microsecond away from a
// frame slot (the slot's exact time rounded or truncated to whole microseconds) becomes that
// slot's exact time; any other time is kept to the microsecond. Either is rounded to the
// nearest tick, halves away from zero, so slot times rise with the slot number whenever a
// tick is no longer than a slot. Also used for durations: one frame interval becomes the
// time of slot 1.
int64_t MicrosecondsToTicks(int64_t timeUs, int32_t fps, int64_t ticksPerSecond);

// In ticks of 1 / StreamTimescale(fps) s, where nothing needs rounding.
int64_t MicrosecondsToStreamTicks(int64_t timeUs, int32_t fps);

// Media Foundation's sample times and durations: units of 100 ns. Slot n at fps is
// n * 10 000 000 / fps rounded to the nearest unit (at 60 fps: 0, 166667, 333333, 500000).
inline constexpr int64_t kHundredNanosecondsPerSecond = 10000000;
int64_t MicrosecondsToHundredNanoseconds(int64_t timeUs, int32_t fps);

}  // namespace veltrano::capture
