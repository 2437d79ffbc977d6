#include "events/bridge_event.hpp"

#include <gtest/gtest.h>

namespace pulsaran::events {
namespace {

TEST(BridgeEvent, JsonFormOfEveryVariant) {
  using E = BridgeEvent;
  const struct {
    BridgeEvent event;
    const char* json;
  } cases[] = {
      {{E::Started{}}, R"({"type":"Started"})"},
      {{E::Stopped{}}, R"({"type":"Stopped"})"},
      {{E::DamageProcessed{8.5, 10.0, 6}},
       R"({"type":"DamageProcessed","data":{"hit_damage_pct":8.5,"accumulated_damage_pct":10.0,"intensity":6}})"},
      {{E::DamageProcessed{1.5, 1.5, std::nullopt}},
       R"({"type":"DamageProcessed","data":{"hit_damage_pct":1.5,"accumulated_damage_pct":1.5,"intensity":null}})"},
      {{E::DamageProcessed{0.1, 0.30000000000000004, 0}},
       R"({"type":"DamageProcessed","data":{"hit_damage_pct":0.1,"accumulated_damage_pct":0.30000000000000004,"intensity":0}})"},
      {{E::VibrationSent{6, 1}}, R"({"type":"VibrationSent","data":{"intensity":6,"duration_sec":1}})"},
      {{E::VibrationSent{20, 4294967295}},
       R"({"type":"VibrationSent","data":{"intensity":20,"duration_sec":4294967295}})"},
      {{E::Error{"Not connected to Lovense"}}, R"({"type":"Error","data":{"message":"Not connected to Lovense"}})"},
      {{E::Error{"WebSocket error: \"x\"\n"}}, R"({"type":"Error","data":{"message":"WebSocket error: \"x\"\n"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.to_json(), c.json);
  }
}

}  // namespace
}  // namespace pulsaran::events
