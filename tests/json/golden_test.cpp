// Every row of the reference library's golden vectors, compared byte for byte: the record read
// (from text or from a parsed tree) and written back, or the error's display text.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "events/damage_vibration_config.hpp"
#include "lol/game_data.hpp"
#include "lovense/auth.hpp"
#include "lovense/models.hpp"
#include "lovense/socketio.hpp"
#include "platform/json/json.hpp"

namespace pulsaran {
namespace {

using json::JsonValue;

std::filesystem::path golden_dir() {
  if (const char* dir = std::getenv("PULSARAN_GOLDEN_DIR"); dir != nullptr && *dir != '\0') return dir;
  return PULSARAN_GOLDEN_DIR_DEFAULT;
}

// Undoes the files' escapes: \\ \t \n \r and \xHH.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    const char e = field[++i];
    switch (e) {
      case '\\': out.push_back('\\'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 'x':
        out.push_back(static_cast<char>(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
        break;
      default:
        out.push_back('\\');
        out.push_back(e);
    }
  }
  return out;
}

std::vector<std::vector<std::string>> read_tsv(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(unescape(std::string_view(line).substr(start, tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

// The outcome in the files' terms: "ok" and the written result, or "err" and the error text.
struct Outcome {
  std::string outcome;
  std::string result;
};

template <class T>
Outcome outcome_of(const std::expected<T, json::JsonError>& r) {
  if (r) return {"ok", json::to_string(*r)};
  return {"err", r.error().to_string()};
}

template <class T>
Outcome read_as(const std::string& kind, const std::string& input) {
  if (kind == "text") return outcome_of(json::from_text<T>(input));
  // "value" and "args": the text becomes a tree first, then the record is read from the tree.
  const auto tree = json::parse(input);
  if (!tree) return {"err", tree.error().to_string()};
  return outcome_of(json::from_value<T>(*tree));
}

using Reader = std::function<Outcome(const std::string& kind, const std::string& input)>;

const std::map<std::string, Reader>& readers() {
  static const std::map<std::string, Reader> table = {
      {"OpenPacket", read_as<lovense::OpenPacket>},
      {"QrCodeData", read_as<lovense::QrCodeData>},
      {"QrCodeInfo", read_as<lovense::QrCodeInfo>},
      {"DeviceInfo", read_as<lovense::DeviceInfo>},
      {"Toy", read_as<lovense::Toy>},
      {"LovenseAuthResponse", read_as<lovense::LovenseAuthResponse>},
      {"AllGameData", read_as<lol::AllGameData>},
      {"Player", read_as<lol::Player>},
      {"GameStats", read_as<lol::GameStats>},
      {"ChampionStats", read_as<lol::ChampionStats>},
      {"DamageVibrationConfig", read_as<events::DamageVibrationConfig>},
      {"intensity:u8", read_as<std::uint8_t>},
      {"durationSec:u32", read_as<std::uint32_t>},
      {"intensity:Option<u8>", read_as<std::optional<std::uint8_t>>},
      {"Value", read_as<JsonValue>},
  };
  return table;
}

// Rows where this reader deliberately differs from the reference, with the reason.
struct KnownDifference {
  std::string record;
  std::string kind;
  std::string input;
  std::string reason;
};

const std::vector<KnownDifference>& known_differences() {
  static const std::vector<KnownDifference> table = {
      {"Value", "text", "1.7976931348623158e308",
       "the reference's float parsing is not correctly rounded and overflows; this reader rounds "
       "correctly to the largest double, 1.7976931348623157e308"},
  };
  return table;
}

const KnownDifference* known_difference(const std::vector<std::string>& row) {
  for (const auto& k : known_differences()) {
    if (k.record == row[0] && k.kind == row[1] && k.input == row[2]) return &k;
  }
  return nullptr;
}

std::string shorten(const std::string& s) { return s.size() > 200 ? s.substr(0, 200) + "..." : s; }

// The neighbourhood of the first byte where two long texts part.
std::string around_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const std::size_t from = i > 60 ? i - 60 : 0;
  return "...at byte " + std::to_string(i) + ": expected \"" + a.substr(from, 120) + "\"\n  got \"" +
         b.substr(from, 120) + "\"";
}

TEST(GoldenRecords, EveryRowMatchesTheReference) {
  const auto rows = read_tsv(golden_dir() / "records.tsv");
  ASSERT_FALSE(rows.empty());
  std::size_t passed = 0, known = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), 5u) << "row " << i + 2;
    const auto reader = readers().find(row[0]);
    ASSERT_NE(reader, readers().end()) << "no reader for record " << row[0];
    const Outcome got = reader->second(row[1], row[2]);
    const bool same = got.outcome == row[3] && got.result == row[4];
    if (same) {
      ++passed;
    } else if (const auto* k = known_difference(row)) {
      ++known;
      std::cout << "known difference (" << k->reason << "): " << row[0] << " " << row[1] << " " << row[2]
                << " -> " << got.outcome << " " << got.result << "\n";
    } else {
      ADD_FAILURE() << "row " << i + 2 << ": " << row[0] << " " << row[1] << " " << shorten(row[2])
                    << "\n  expected: " << row[3] << " " << shorten(row[4]) << "\n  got:      " << got.outcome
                    << " " << shorten(got.result) << "\n  " << around_difference(row[4], got.result);
    }
  }
  std::cout << "records.tsv: " << passed << " of " << rows.size() << " rows identical, " << known
            << " known differences\n";
}

struct FloatHolder {
  std::optional<double> v;
};

constexpr auto json_description(json::tag<FloatHolder>) {
  return json::record<FloatHolder>("FloatHolder", json::optional("v", &FloatHolder::v));
}

double from_bits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }

// What our writer prints for one row of floats.tsv.
std::string write_float_row(const std::string& name, const std::string& bits) {
  using events::DamageVibrationConfig;
  if (name.find("(serialised as f32)") != std::string::npos) {
    std::string out;
    json::append_f32(out, std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(bits, nullptr, 16))));
    return out;
  }
  if (name.starts_with("to_value(FloatHolder{v:Some(")) {
    return json::to_string(json::to_value(FloatHolder{from_bits(bits)}));
  }
  if (name == "FloatHolder{v:None}") return json::to_string(FloatHolder{});
  if (name.starts_with("FloatHolder{v:Some(")) return json::to_string(FloatHolder{from_bits(bits)});
  if (name.starts_with("Value::from(")) return json::to_string(JsonValue(from_bits(bits)));
  if (name == "DamageVibrationConfig::default() to_string") return DamageVibrationConfig::defaults().to_json();
  if (name == "DamageVibrationConfig::default() to_string_pretty") {
    return json::to_string_pretty(DamageVibrationConfig::defaults());
  }
  if (name == "DamageVibrationConfig{min 0.1, max 100/3}") {
    DamageVibrationConfig config;
    config.min_damage_threshold = 0.1;
    config.max_damage_threshold = 100.0 / 3.0;
    return config.to_json();
  }
  if (name == "u64::MAX") return json::to_string(std::numeric_limits<std::uint64_t>::max());
  if (name == "i64::MIN") return json::to_string(std::numeric_limits<std::int64_t>::min());
  if (name == "i32 -0 (integer)") return json::to_string(std::int32_t{-0});
  return json::to_string(from_bits(bits));
}

TEST(GoldenFloats, EveryRowMatchesTheReference) {
  const auto rows = read_tsv(golden_dir() / "floats.tsv");
  ASSERT_FALSE(rows.empty());
  std::size_t passed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), 5u) << "row " << i + 2;
    const std::string got = write_float_row(row[0], row[1]);
    if (got == row[3]) {
      ++passed;
    } else {
      ADD_FAILURE() << "row " << i + 2 << " (" << row[0] << "): expected " << row[3] << ", got " << got;
    }
    // Every finite double the writer prints must read back to the same bits.
    if (row[1].size() == 16 && row[4] != "-") {
      const double value = from_bits(row[1]);
      if (std::isfinite(value)) {
        const auto back = json::parse(json::to_string(value));
        ASSERT_TRUE(back.has_value()) << row[0];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back->as_number().as_f64()), std::bit_cast<std::uint64_t>(value))
            << row[0] << " does not read back";
      }
    }
  }
  std::cout << "floats.tsv: " << passed << " of " << rows.size() << " rows identical\n";
}

}  // namespace
}  // namespace pulsaran
