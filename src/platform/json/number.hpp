#pragma once
// A JSON number as the reader found it: a non-negative integer literal, a negative integer
// literal or anything else (fraction, exponent, or an integer too large for 64 bits). The kind
// decides what a typed field accepts (5.0 is no integer) and how an error names the value.

#include <cstdint>
#include <string>

namespace pulsaran::json {

class JsonNumber {
 public:
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };

  constexpr JsonNumber() noexcept : kind_(Kind::Unsigned), u_(0) {}
  static constexpr JsonNumber from_u64(std::uint64_t v) noexcept { return JsonNumber(Kind::Unsigned, v); }
  // A negative integer; 0 and above are kept as Unsigned, as the reader would have found them.
  static constexpr JsonNumber from_i64(std::int64_t v) noexcept {
    return v < 0 ? JsonNumber(Kind::Signed, static_cast<std::uint64_t>(v)) : from_u64(static_cast<std::uint64_t>(v));
  }
  static JsonNumber from_f64(double v) noexcept;

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr bool is_u64() const noexcept { return kind_ == Kind::Unsigned; }
  constexpr bool is_i64() const noexcept { return kind_ == Kind::Signed; }
  constexpr bool is_f64() const noexcept { return kind_ == Kind::Float; }

  // The stored value of the matching kind (precondition: that kind).
  constexpr std::uint64_t u64() const noexcept { return u_; }
  constexpr std::int64_t i64() const noexcept { return static_cast<std::int64_t>(u_); }
  double f64() const noexcept;
  // Any kind converted to the nearest double.
  double as_f64() const noexcept;

  friend bool operator==(const JsonNumber& a, const JsonNumber& b) noexcept;

 private:
  constexpr JsonNumber(Kind kind, std::uint64_t bits) noexcept : kind_(kind), u_(bits) {}
  Kind kind_;
  std::uint64_t u_;  // the integer, or the double's bits
};

// Shortest text that reads back to the same double, laid out as the reference writer lays it
// out: "2.0", "0.00001", "1e-7", "1.8446744073709552e19". Precondition: finite.
void append_f64(std::string& out, double value);
// The same for a 32-bit float (shorter digits, exponent form beyond 13 integer digits).
void append_f32(std::string& out, float value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);
// Appends the number as the writer writes it (a non-finite float as null).
void append_number(std::string& out, const JsonNumber& number);

}  // namespace pulsaran::json
