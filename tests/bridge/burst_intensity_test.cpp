/*
 * Checks the burst detector and the intensity formula against hand-worked numbers. Hits are
 * replayed on a FakeClock that is set before each hit, so the window sum add_damage returns and
 * the level drawn from it can be compared exactly. The expected levels follow min_intensity +
 * ratio × (max_intensity − min_intensity), where ratio is (sum − min_damage_threshold) /
 * (max_damage_threshold − min_damage_threshold), clamped to 1, rounded half away from zero, capped
 * at 20 and then raised to min_intensity.
 */
#include "events/burst_detector.hpp"
#include "events/intensity.hpp"
#include "fake_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace pulsaran::events {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// One step of a replay: the clock reading, the hit fed in, the window sum add_damage must return,
// and what vibration_level must give for that sum (nullopt below the threshold).
struct Hit {
  std::chrono::nanoseconds at;  // since the first hit
  double damage_pct;
  double sum;
  std::optional<std::uint8_t> level;
};

// Feeds the hits through a detector on a fake clock, judging each sum with `config`.
void expect_hits(const DamageVibrationConfig& config, const std::vector<Hit>& hits) {
  // Each call gets a fresh clock and detector, so cases never share hits; clock.set places each
  // hit at an absolute offset rather than advancing by a step.
  FakeClock clock;
  BurstDetector detector(clock.reader());
  for (const Hit& hit : hits) {
    SCOPED_TRACE(::testing::Message() << "hit " << hit.damage_pct << " at " << hit.at.count() << " ns");
    clock.set(hit.at);
    const double sum = detector.add_damage(hit.damage_pct, burst_window(config.burst_window_ms));
    EXPECT_DOUBLE_EQ(sum, hit.sum);
    EXPECT_EQ(vibration_level(sum, config), hit.level);
  }
}

TEST(BurstDetector, WorkedExampleWithTheDefaults) {
  expect_hits(DamageVibrationConfig{}, {
                                           {0ms, 1.5, 1.5, std::nullopt},
                                           {500ms, 8.5, 10.0, 6},
                                           {2200ms, 16.0, 24.5, 11},  // 1.5 is 2.2 s old: dropped
                                           {2500ms, 40.0, 64.5, 20},  // 8.5 is exactly 2.0 s old: kept
                                       });
}

// At exactly 2000 ms the first hit's age equals the window, so it still counts: 2.0 reaches the
// threshold and gives level 3. One nanosecond later it has dropped out and 1.0 stays below.
TEST(BurstDetector, WindowEdgeKeepsAHitExactlyAsOldAsTheWindow) {
  const DamageVibrationConfig config{};
  expect_hits(config, {{0ms, 1.0, 1.0, std::nullopt}, {2000ms, 1.0, 2.0, 3}});
  expect_hits(config, {{0ms, 1.0, 1.0, std::nullopt}, {2000ms + 1ns, 1.0, 1.0, std::nullopt}});
}

// A zero window keeps only hits of age zero. Two hits at the same reading sum to 3.0, and (3 − 2)
// / 48 × 17 + 3 = 3.35 gives level 3.
TEST(BurstDetector, ZeroWindowSumsOnlyHitsOfTheSameClockReading) {
  DamageVibrationConfig config{};
  config.burst_window_ms = 0;
  expect_hits(config, {{0ms, 1.5, 1.5, std::nullopt},
                       {0ms, 1.5, 3.0, 3},
                       {1ns, 1.5, 1.5, std::nullopt}});
}

// 26 gives 24 / 48 × 17 + 3 = 11.5, which rounds up to 12, and it keeps counting in the later
// sums.
TEST(BurstDetector, VibrationDoesNotEmptyTheWindow) {
  expect_hits(DamageVibrationConfig{}, {{0ms, 26.0, 26.0, 12}, {100ms, 26.0, 52.0, 20}, {200ms, 1.0, 53.0, 20}});
}

TEST(BurstDetector, ClearForgetsEveryHit) {
  FakeClock clock;
  BurstDetector detector(clock.reader());
  detector.add_damage(30.0, 2s);
  detector.clear();
  EXPECT_EQ(detector.size(), 0u);
  EXPECT_DOUBLE_EQ(detector.add_damage(1.0, 2s), 1.0);
}

// 9'223'372'036'854 ms is 9.223372036854e18 ns, just under the int64 maximum, so it converts
// exactly; one more millisecond would pass that maximum, so the result saturates. With the
// saturated window, a hit 200 years old still counts, and the sum is 2.0.
TEST(BurstDetector, HugeWindowSaturatesInsteadOfOverflowing) {
  EXPECT_EQ(burst_window(2000), 2000ms);
  EXPECT_EQ(burst_window(UINT64_MAX), std::chrono::nanoseconds::max());
  EXPECT_EQ(burst_window(9'223'372'036'855), std::chrono::nanoseconds::max());
  EXPECT_EQ(burst_window(9'223'372'036'854), std::chrono::milliseconds(9'223'372'036'854));

  FakeClock clock;
  BurstDetector detector(clock.reader());
  detector.add_damage(1.0, burst_window(UINT64_MAX));
  clock.advance(std::chrono::hours(24 * 365 * 200));
  EXPECT_DOUBLE_EQ(detector.add_damage(1.0, burst_window(UINT64_MAX)), 2.0);
}

TEST(BurstDetector, ReadsTheRealMonotonicClockByDefault) {
  BurstDetector detector;
  EXPECT_DOUBLE_EQ(detector.add_damage(1.0, 1h), 1.0);
  EXPECT_DOUBLE_EQ(detector.add_damage(2.0, 1h), 3.0);
}

struct IntensityCase {
  const char* name;
  DamageVibrationConfig config;
  double sum;
  std::uint8_t level;
};

DamageVibrationConfig intensities(std::uint8_t min_i, std::uint8_t max_i, double min_t, double max_t) {
  DamageVibrationConfig c{};
  c.min_intensity = min_i;
  c.max_intensity = max_i;
  c.min_damage_threshold = min_t;
  c.max_damage_threshold = max_t;
  return c;
}

// Each case is one evaluation of the formula, e.g. the narrow range: (26 − 2) / 48 × 2 + 10 = 11.
// The last three cases show the order of the final steps. A 30 is capped to 20 and then raised
// back to a min_intensity of 25. With min 9 above max 5, the formula yields 5, which is raised to
// 9.
TEST(ComputeIntensity, FollowsTheFormulaStepByStep) {
  const IntensityCase cases[] = {
      {"sum exactly at the threshold gives min_intensity", {}, 2.0, 3},
      {"8/48 of the way: 5.83 rounds to 6", {}, 10.0, 6},
      {"at max_damage_threshold", {}, 50.0, 20},
      {"above max_damage_threshold: ratio clamped to 1", {}, 1e9, 20},
      {"12.5 rounds away from zero to 13", intensities(0, 20, 0.0, 40.0), 25.0, 13},
      {"2.5 rounds to 3, not to even", intensities(0, 20, 0.0, 40.0), 5.0, 3},
      {"both intensities 0", intensities(0, 0, 2.0, 50.0), 30.0, 0},
      {"narrow range", intensities(10, 12, 2.0, 50.0), 26.0, 11},
      // Hand-made configurations that validation would refuse: the cap and the clamp still hold.
      {"above 20 is capped", intensities(0, 30, 0.0, 10.0), 10.0, 20},
      {"the clamp to min_intensity comes after the cap", intensities(25, 30, 0.0, 10.0), 10.0, 25},
      {"min above max gives min_intensity", intensities(9, 5, 0.0, 10.0), 10.0, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_intensity(c.sum, c.config), c.level) << c.name;
  }
}

// With a threshold of 0, a sum of 0 already qualifies and yields min_intensity 0.
TEST(ComputeIntensity, NothingBelowTheThreshold) {
  EXPECT_EQ(vibration_level(1.999999, DamageVibrationConfig{}), std::nullopt);
  EXPECT_EQ(vibration_level(2.0, DamageVibrationConfig{}), std::optional<std::uint8_t>(3));
  EXPECT_EQ(vibration_level(0.0, intensities(0, 20, 0.0, 40.0)), std::optional<std::uint8_t>(0));
}

}  // namespace
}  // namespace pulsaran::events
