#pragma once
// Maps a burst sum onto a vibration level.

#include "events/damage_vibration_config.hpp"

#include <cstdint>
#include <optional>

namespace pulsaran::events {

// The level for a window sum at or above `min_damage_threshold`: linear between the thresholds,
// rounded half away from zero, then kept within 0..255, at most 20 and within the configured
// intensities.
std::uint8_t compute_intensity(double sum, const DamageVibrationConfig& config);

// How the bridge judges a window sum: the level to vibrate at once the sum reaches
// `min_damage_threshold` (inclusive), nothing below it.
std::optional<std::uint8_t> vibration_level(double sum, const DamageVibrationConfig& config);

}  // namespace pulsaran::events
