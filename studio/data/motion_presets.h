// The motion preset table: each preset's recording bit rate and the cursor physics that
// the editor applies to recordings made with it. Constant for the program's life.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "studio/data/records.h"

namespace veltrano::studio {

// Every preset, in the order the recorder offers them.
inline constexpr std::array<MotionPresetId, 3> kMotionPresetIds = {
    MotionPresetId::saas, MotionPresetId::app, MotionPresetId::game};

const DesktopPresetSpec& desktopPresetSpec(MotionPresetId id);

// The preset's enumeration name, "saas", "app" or "game", as the project file writes it.
std::string_view motionPresetName(MotionPresetId id);
std::optional<MotionPresetId> motionPresetFromName(std::string_view name);

}  // namespace veltrano::studio
