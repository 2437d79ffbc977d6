/*
 * Follows the page's configuration JSON through from_json, validate and the event manager's store.
 * from_json reads an object by key or an array by position and keeps defaults for anything absent.
 * It rejects wrong types, out-of-range integers and other JSON shapes with fixed messages.
 * validate reports a single broken rule. set_config stores an invalid configuration as the
 * defaults and logs one warning. A separate test pins the exact text to_json writes.
 */
#include "bridge_support.hpp"
#include "events/damage_vibration_config.hpp"
#include "events/event_manager.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pulsaran::events {
namespace {

using C = DamageVibrationConfig;
using testing::block_on;

// One "config" argument as the page sends it, followed through reading, validation and storing.
struct ConfigCase {
  // Every input is well-formed JSON, so any failure comes from from_json, never from the parser.
  const char* input;
  // Reading succeeds with `read`, or fails with `read_error` and nothing is stored.
  std::optional<C> read;
  const char* read_error;
  // The validation text of the configuration read; nullptr when it is valid and stored as read.
  const char* invalid;
};

// Where two rules break at once, the cases show which message wins: {30, 25} reports check1 rather
// than check2, and {-5, -10} reports check3 rather than check4.
const char* const check1 = "min_intensity cannot be greater than max_intensity";
const char* const check2 = "max_intensity cannot exceed 20";
const char* const check3 = "min_damage_threshold must be less than max_damage_threshold";
const char* const check4 = "min_damage_threshold cannot be negative";

// Reading keeps defaults for absent keys and ignores unknown ones. An array fills the fields in
// declaration order, so [4, 16] sets min_intensity and max_intensity. 255 as min_intensity fails
// check1 against the default max of 20. -0.0 passes check4 because it does not compare below zero.
const ConfigCase config_cases[] = {
    {"{}", C{}, nullptr, nullptr},
    {"[]", C{}, nullptr, nullptr},
    {R"({"max_intensity": 12})", C{.max_intensity = 12}, nullptr, nullptr},
    {R"({"min_intensity": 10, "max_intensity": 5})", C{.min_intensity = 10, .max_intensity = 5}, nullptr, check1},
    {R"({"min_intensity": 30, "max_intensity": 25})", C{.min_intensity = 30, .max_intensity = 25}, nullptr, check1},
    {R"({"min_intensity": 255})", C{.min_intensity = 255}, nullptr, check1},
    {R"({"min_intensity": 5, "max_intensity": 25})", C{.min_intensity = 5, .max_intensity = 25}, nullptr, check2},
    {R"({"min_damage_threshold": 10, "max_damage_threshold": 10})",
     C{.min_damage_threshold = 10.0, .max_damage_threshold = 10.0}, nullptr, check3},
    {R"({"min_damage_threshold": -5, "max_damage_threshold": -10})",
     C{.min_damage_threshold = -5.0, .max_damage_threshold = -10.0}, nullptr, check3},
    {R"({"min_damage_threshold": -1, "max_damage_threshold": 30})",
     C{.min_damage_threshold = -1.0, .max_damage_threshold = 30.0}, nullptr, check4},
    {R"({"min_damage_threshold": 0})", C{.min_damage_threshold = 0.0}, nullptr, nullptr},
    {R"({"min_damage_threshold": -0.0})", C{.min_damage_threshold = -0.0}, nullptr, nullptr},
    {R"({"min_intensity": 0, "max_intensity": 0})", C{.min_intensity = 0, .max_intensity = 0}, nullptr, nullptr},
    {R"({"vibration_duration_sec": 0, "burst_window_ms": 0})", C{.vibration_duration_sec = 0, .burst_window_ms = 0},
     nullptr, nullptr},
    {R"({"min_damage_threshold": 5})", C{.min_damage_threshold = 5.0}, nullptr, nullptr},
    {R"({"burst_window_ms": 18446744073709551615, "vibration_duration_sec": 4294967295})",
     C{.vibration_duration_sec = 4294967295u, .burst_window_ms = 18446744073709551615u}, nullptr, nullptr},
    {R"({"max_intensity": 15, "enabled": true, "extra": [1, {"x": null}]})", C{.max_intensity = 15}, nullptr, nullptr},
    {R"([4, 16])", C{.min_intensity = 4, .max_intensity = 16}, nullptr, nullptr},
    {R"([1, 2, 3, 4, 5.5, 6])",
     C{1, 2, 3, 4, 5.5, 6.0}, nullptr, nullptr},
    {R"({"min_intensity": 3.0})", std::nullopt, "invalid type: floating point `3.0`, expected u8", nullptr},
    {R"({"min_intensity": null})", std::nullopt, "invalid type: null, expected u8", nullptr},
    {R"({"min_intensity": "5"})", std::nullopt, R"(invalid type: string "5", expected u8)", nullptr},
    {R"({"max_intensity": 256})", std::nullopt, "invalid value: integer `256`, expected u8", nullptr},
    {R"({"vibration_duration_sec": 4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32",
     nullptr},
    {R"({"burst_window_ms": -1})", std::nullopt, "invalid value: integer `-1`, expected u64", nullptr},
    {R"({"burst_window_ms": 1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u64", nullptr},
    {R"({"max_damage_threshold": null})", std::nullopt, "invalid type: null, expected f64", nullptr},
    {R"({"max_damage_threshold": "50"})", std::nullopt, R"(invalid type: string "50", expected f64)", nullptr},
    {R"([1, 2, 3, 4, 5, 6, 7])", std::nullopt, "invalid length 7, expected fewer elements in array", nullptr},
    {R"([null])", std::nullopt, "invalid type: null, expected u8", nullptr},
    {R"("fast")", std::nullopt, R"(invalid type: string "fast", expected struct DamageVibrationConfig)", nullptr},
    {R"(7)", std::nullopt, "invalid type: integer `7`, expected struct DamageVibrationConfig", nullptr},
    {R"(true)", std::nullopt, "invalid type: boolean `true`, expected struct DamageVibrationConfig", nullptr},
    {R"(null)", std::nullopt, "invalid type: null, expected struct DamageVibrationConfig", nullptr},
};

TEST(DamageVibrationConfig, ReadValidateAndStore) {
  // Stored before each case, so that a stored default shows.
  const C earlier{.min_intensity = 1, .max_intensity = 2, .vibration_duration_sec = 3, .burst_window_ms = 4,
                  .min_damage_threshold = 5.0, .max_damage_threshold = 6.0};
  for (const ConfigCase& c : config_cases) {
    SCOPED_TRACE(c.input);
    const auto tree = json::parse(c.input);
    ASSERT_TRUE(tree) << tree.error().to_string();
    // Only a failed read skips the manager; a configuration that reads but fails validation is
    // still handed to set_config.
    const auto read = C::from_json(*tree);
    if (!c.read) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().to_string(), c.read_error);
      continue;  // the shell refuses the command: nothing reaches the bridge
    }
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, *c.read);

    const auto valid = read->validate();
    if (c.invalid) {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error(), c.invalid);
    } else {
      EXPECT_TRUE(valid);
    }

    // A fresh capture and manager for each case, so the warning count and the stored value belong
    // to this case alone.
    log::ScopedCapture capture;
    EventManager manager;
    block_on(manager.set_config(earlier));
    block_on(manager.set_config(*read));
    // An invalid configuration does not leave `earlier` in place; it is replaced by the defaults.
    EXPECT_EQ(block_on(manager.get_config()), c.invalid ? C::defaults() : *read);
    const auto warnings = capture.sink().find("Invalid configuration, using defaults");
    if (c.invalid) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].level, log::Level::Warn);
      EXPECT_EQ(warnings[0].target, "pulsaran_lib::events::manager");
      EXPECT_EQ(*warnings[0].field("error"), c.invalid);
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

// Keys come out in field order, whole floats keep a .0 fraction, and 1e21 is written in exponent
// form.
TEST(DamageVibrationConfig, WrittenWithKeysInOrderAndFloatsWithTheirFraction) {
  EXPECT_EQ(C::defaults().to_json(),
            R"({"min_intensity":3,"max_intensity":20,"vibration_duration_sec":1,"burst_window_ms":2000,)"
            R"("min_damage_threshold":2.0,"max_damage_threshold":50.0})");
  EXPECT_EQ((C{.min_damage_threshold = 0.1, .max_damage_threshold = 1e21}).to_json(),
            R"({"min_intensity":3,"max_intensity":20,"vibration_duration_sec":1,"burst_window_ms":2000,)"
            R"("min_damage_threshold":0.1,"max_damage_threshold":1e21})");
}

TEST(DamageVibrationConfig, ManagerStartsWithTheDefaults) {
  EventManager manager;
  EXPECT_EQ(block_on(manager.get_config()), C::defaults());
}

}  // namespace
}  // namespace pulsaran::events
