// Every row of the reference library's golden vectors, compared byte for byte: the record read
// (from text or from a parsed tree) and written back, or the error's display text.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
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

// The environment variable PULSARAN_GOLDEN_DIR wins when it is set and non-empty; otherwise the
// directory fixed at build time through the PULSARAN_GOLDEN_DIR_DEFAULT macro is used.
std::filesystem::path golden_dir() {
  if (const char* dir = std::getenv("PULSARAN_GOLDEN_DIR"); dir != nullptr && *dir != '\0') return dir;
  return PULSARAN_GOLDEN_DIR_DEFAULT;
}

// Undoes the files' escapes: \\ \t \n \r and \xHH.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A byte that is not a backslash is copied as it is, and so is a backslash that ends the
    // field, since it has no escape letter after it.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    // The pre-increment moves i onto the escape letter, so the loop's own ++i then steps past it.
    const char e = field[++i];
    switch (e) {
      case '\\': out.push_back('\\'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 'x':
        // The two bytes after 'x' are read as hexadecimal, so "\x09" becomes a tab; std::stoi
        // throws if they are not hex digits.
        out.push_back(static_cast<char>(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16)));
        // This skips the two hex digits, so the loop's ++i lands on the byte after them.
        i += 2;
        break;
      // An unknown escape is kept verbatim, backslash included.
      default:
        out.push_back('\\');
        out.push_back(e);
    }
  }
  return out;
}

// Skips the header line, splits each later line on tabs and unescapes every field, so "a\tb" gives
// the row {"a", "b"}. EXPECT_TRUE does not stop the test on an unopenable file; the empty result
// then fails the callers' ASSERT_FALSE(rows.empty()).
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
      // On the last field, tab is npos and tab - start is huge, so substr clamps it to the end of
      // the line.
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

// On success the record is written back with our own writer, so what is compared is written text,
// not the values in memory.
template <class T>
Outcome outcome_of(const std::expected<T, json::JsonError>& r) {
  if (r) return {"ok", json::to_string(*r)};
  return {"err", r.error().to_string()};
}

// Kind "text" reads the record straight from the text. Any other kind parses first, and a parse
// error is returned as it is, position included.
template <class T>
Outcome read_as(const std::string& kind, const std::string& input) {
  if (kind == "text") return outcome_of(json::from_text<T>(input));
  // "value" and "args": the text becomes a tree first, then the record is read from the tree.
  const auto tree = json::parse(input);
  if (!tree) return {"err", tree.error().to_string()};
  return outcome_of(json::from_value<T>(*tree));
}

using Reader = std::function<Outcome(const std::string& kind, const std::string& input)>;

// The table is keyed by column 0 of records.tsv and is built once, on first use.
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

// The reference reads floats without correct rounding: it keeps the first 19 or so digits as an
// integer, converts that to a double and multiplies or divides by one power of ten (two roundings).
// This redoes its arithmetic, to tell such a difference from a fault of ours.
std::optional<double> reference_float(std::string_view token) {
  // Each power comes from std::stod and so is correctly rounded. The table covers 1e0 to 1e308,
  // which is also the largest step the loop below takes.
  static const std::vector<double> pow10 = [] {
    std::vector<double> p;
    for (int i = 0; i <= 308; ++i) p.push_back(std::stod("1e" + std::to_string(i)));
    return p;
  }();
  bool negative = false;
  std::size_t i = 0;
  if (token[i] == '-') {
    negative = true;
    ++i;
  }
  std::uint64_t significand = 0;
  int exponent = 0;
  bool full = false;
  const auto digit = [&](char c, bool fraction) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // This test guarantees significand * 10 + d cannot exceed the uint64 maximum. Once full is set
    // it stays set, even if a later digit would still fit.
    if (!full && significand <= (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      significand = significand * 10 + d;
      if (fraction) --exponent;
    } else {
      full = true;  // further digits are dropped
      // A dropped digit of the integer part still scales the value by ten; a dropped fraction
      // digit changes nothing.
      if (!fraction) ++exponent;
    }
  };
  for (; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) digit(token[i], false);
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) digit(token[i], true);
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) exponent += std::stoi(std::string(token.substr(i + 1)));
  // The first rounding: a 64-bit integer converted to a double.
  double f = static_cast<double>(significand);
  for (;;) {
    const auto magnitude = static_cast<std::size_t>(exponent < 0 ? -exponent : exponent);
    // When the power is in the table, one multiply or divide makes the second rounding. Infinity
    // after a multiply stands for the reference's overflow.
    if (magnitude < pow10.size()) {
      if (exponent >= 0) {
        f *= pow10[magnitude];
        if (std::isinf(f)) return std::nullopt;
      } else {
        f /= pow10[magnitude];
      }
      break;
    }
    // Zero stays zero for any exponent, so there is no overflow to report.
    if (f == 0.0) break;
    if (exponent >= 0) return std::nullopt;
    // An exponent below -308 is reached in steps: exponent -400 divides by 1e308 here, then by
    // 1e92 on the next pass.
    f /= 1e308;
    exponent += 308;
  }
  // The sign is applied last, so "-0" yields -0.0.
  return negative ? -f : f;
}

// The number tokens outside strings, and the text with each of them replaced by '#'.
std::vector<std::string> number_tokens(std::string_view text, std::string* skeleton = nullptr) {
  std::vector<std::string> tokens;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skipping the byte after a backslash keeps an escaped quote from ending the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t j = i + 1;
      while (j < text.size() && std::strchr("0123456789.eE+-", text[j]) != nullptr) ++j;
      tokens.emplace_back(text.substr(i, j - i));
      if (skeleton != nullptr) skeleton->push_back('#');
      // Setting i to j - 1 lets the loop's ++i land on the first byte after the token; the
      // continue keeps the token's bytes out of the skeleton.
      i = j - 1;
      continue;
    }
    if (skeleton != nullptr) skeleton->push_back(c);
  }
  return tokens;
}

// Writing both doubles with our writer compares values by their printed form.
std::string written(double f) {
  std::string out;
  json::append_f64(out, f);
  return out;
}

// A row may differ only where the reference's float rounding explains it: each of our number
// tokens that differs from the expected one comes from an input number that the reference reads
// as the expected value and a correctly rounding reader as ours; or the reference overflows to
// "number out of range" where the correct value is the largest finite double.
std::optional<std::string> float_rounding_explains(const std::vector<std::string>& row, const Outcome& got) {
  std::vector<std::pair<std::string, std::string>> explained;  // (ours, reference's)
  bool reference_overflows = false;
  // Every number token of the input (column 2) is read alone, by both our reader and the
  // reference's arithmetic.
  for (const auto& token : number_tokens(row[2])) {
    const auto ours = json::parse(token);
    // Only tokens our reader keeps as f64 can carry a rounding difference; integer literals are
    // skipped.
    if (!ours || !ours->is_number() || !ours->as_number().is_f64()) continue;
    const auto reference = reference_float(token);
    if (!reference) {
      reference_overflows = true;
      continue;
    }
    const std::string a = written(ours->as_number().f64());
    const std::string b = written(*reference);
    // Only tokens on which the two readings print differently are kept, as (ours, reference's)
    // pairs.
    if (a != b) explained.emplace_back(a, b);
  }
  // The reference failing where we succeed is excused only by its overflow, and only when its
  // message is "number out of range".
  if (row[3] == "err" && got.outcome == "ok") {
    if (reference_overflows && row[4].starts_with("number out of range")) {
      return "the reference overflows on a number whose correctly rounded value is finite";
    }
    return std::nullopt;
  }
  // From here on, both sides must have read the input successfully.
  if (row[3] != got.outcome || row[3] != "ok") return std::nullopt;
  std::string skeleton_want, skeleton_have;
  const auto want = number_tokens(row[4], &skeleton_want);
  const auto have = number_tokens(got.result, &skeleton_have);
  // Outside the numbers, the texts must agree.
  if (want.size() != have.size() || skeleton_want != skeleton_have || explained.empty()) return std::nullopt;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == have[i]) continue;
    // Each output number that differs must be the written form of one input token as we read it,
    // paired with the same token as the reference reads it.
    if (std::find(explained.begin(), explained.end(), std::pair(have[i], want[i])) == explained.end()) {
      return std::nullopt;
    }
  }
  std::string reason = "the reference rounds";
  for (const auto& [ours, reference] : explained) reason += " " + ours + " to " + reference;
  return reason;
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
    } else if (const auto reason = float_rounding_explains(row, got)) {
      ++known;
      std::cout << "known difference, row " << i + 2 << " (" << row[0] << " " << row[1] << "): " << *reason << "\n";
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

// v is optional, so one record covers both the None row and the Some rows.
constexpr auto json_description(json::tag<FloatHolder>) {
  return json::record<FloatHolder>("FloatHolder", json::optional("v", &FloatHolder::v));
}

// The hex string is the 64-bit pattern of the double.
double from_bits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }

// What our writer prints for one row of floats.tsv.
std::string write_float_row(const std::string& name, const std::string& bits) {
  using events::DamageVibrationConfig;
  // Rows written as f32 carry a 32-bit pattern instead.
  if (name.find("(serialised as f32)") != std::string::npos) {
    std::string out;
    json::append_f32(out, std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(bits, nullptr, 16))));
    return out;
  }
  if (name.starts_with("to_value(FloatHolder{v:Some(")) {
    // This goes through a tree first, so it checks the tree's writer, not the record's.
    return json::to_string(json::to_value(FloatHolder{from_bits(bits)}));
  }
  if (name == "FloatHolder{v:None}") return json::to_string(FloatHolder{});
  if (name.starts_with("FloatHolder{v:Some(")) return json::to_string(FloatHolder{from_bits(bits)});
  if (name.starts_with("Value::from(")) return json::to_string(JsonValue(from_bits(bits)));
  if (name == "DamageVibrationConfig::default() to_string") return json::to_string(DamageVibrationConfig::defaults());
  if (name == "DamageVibrationConfig::default() to_string_pretty") {
    return json::to_string_pretty(DamageVibrationConfig::defaults());
  }
  if (name == "DamageVibrationConfig{min 0.1, max 100/3}") {
    DamageVibrationConfig config;
    config.min_damage_threshold = 0.1;
    config.max_damage_threshold = 100.0 / 3.0;
    return json::to_string(config);
  }
  if (name == "u64::MAX") return json::to_string(std::numeric_limits<std::uint64_t>::max());
  if (name == "i64::MIN") return json::to_string(std::numeric_limits<std::int64_t>::min());
  // An integer has no negative zero, so this writes the integer 0.
  if (name == "i32 -0 (integer)") return json::to_string(std::int32_t{-0});
  // Any other row writes the plain double given by its bits.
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
        // Comparing bit patterns also tells -0.0 from 0.0. NaN and infinities never get here
        // because of the isfinite check.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back->as_number().as_f64()), std::bit_cast<std::uint64_t>(value))
            << row[0] << " does not read back";
      }
    }
  }
  std::cout << "floats.tsv: " << passed << " of " << rows.size() << " rows identical\n";
}

}  // namespace
}  // namespace pulsaran
