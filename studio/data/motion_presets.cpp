/*
 * Holds the three presets' specs and names in arrays indexed by the enum's numeric value. Lookups
 * by id are bounds-checked array reads; lookups by name are a linear search over kMotionPresetIds.
 */
#include "studio/data/motion_presets.h"

#include <cstddef>

namespace veltrano::studio {

namespace {

// Indexed by MotionPresetId.
constexpr std::array<DesktopPresetSpec, 3> kPresets = {{
    {MotionPresetId::saas, 260.0, 32.0, 1.0, 1.0, true, 2500, false, 14'000'000},
    {MotionPresetId::app, 220.0, 24.0, 1.0, 1.15, true, 2800, false, 16'000'000},
    {MotionPresetId::game, 600.0, 48.0, 1.0, 1.0, false, 0, true, 24'000'000},
}};

constexpr std::array<std::string_view, 3> kNames = {"saas", "app", "game"};

}  // namespace

const DesktopPresetSpec& desktopPresetSpec(MotionPresetId id) {
  // at() throws std::out_of_range for an id outside 0..2 instead of reading past the table.
  return kPresets.at(static_cast<std::size_t>(id));
}

std::string_view motionPresetName(MotionPresetId id) {
  return kNames.at(static_cast<std::size_t>(id));
}

// The match is exact and case-sensitive, so "SaaS" gives none.
std::optional<MotionPresetId> motionPresetFromName(std::string_view name) {
  for (MotionPresetId id : kMotionPresetIds) {
    if (motionPresetName(id) == name) {
      return id;
    }
  }
  return std::nullopt;
}

}  // namespace veltrano::studio
