// The project file, "project.kettu": the JSON document beside each recording that tells
// the studio editor how the video was captured, the whole cursor track, the automatic
// zoom segments, a default style and the cursor physics of the recording's preset.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "studio/data/records.h"

namespace veltrano::studio {

// Positions are stored with five decimals (0.2702702... as 0.27027). A half is rounded
// away from zero, judged on the double's exact binary value, and the result is the double
// nearest to the five-decimal number, so it is written with at most five decimals.
double roundToFiveDecimals(double value);

// The project file's text for a stopped capture. `label` names the recorded target
// (UTF-8); `segments` are the zoom segments made from the same capture. Pure: nothing is
// written to disk.
std::string buildProjectSpecJson(const StoppedCapture& capture, std::string_view label,
                                 MotionPresetId presetId, std::span<const ZoomSegment> segments);

// The same text, handed to `sink` piece by piece as it is made, so that the text of a long
// track is never held in memory whole.
void writeProjectSpecJson(const StoppedCapture& capture, std::string_view label,
                          MotionPresetId presetId, std::span<const ZoomSegment> segments,
                          const std::function<void(std::string_view)>& sink);

}  // namespace veltrano::studio
