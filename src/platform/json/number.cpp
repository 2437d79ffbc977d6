#include "platform/json/number.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace pulsaran::json {

JsonNumber JsonNumber::from_f64(double v) noexcept { return JsonNumber(Kind::Float, std::bit_cast<std::uint64_t>(v)); }

double JsonNumber::f64() const noexcept { return std::bit_cast<double>(u_); }

double JsonNumber::as_f64() const noexcept {
  switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Signed: return static_cast<double>(static_cast<std::int64_t>(u_));
    case Kind::Float: break;
  }
  return f64();
}

bool operator==(const JsonNumber& a, const JsonNumber& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  return a.kind_ == JsonNumber::Kind::Float ? a.f64() == b.f64() : a.u_ == b.u_;
}

namespace {

// Lays out the shortest digits d1 d2 ... dn with the value 0.d1...dn * 10^point as the
// reference does: plain decimals while the point falls within `max_int_digits` digits of the
// front or `min_point` zeros after it, else d1.d2...dn "e" exponent.
void layout(std::string& out, const char* digits, int n, int point, int max_int_digits, int min_point) {
  const int exponent = point - n;  // value = digits * 10^exponent
  if (exponent >= 0 && point <= max_int_digits) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(exponent), '0');
    out.append(".0");
  } else if (point > 0 && point <= max_int_digits) {
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<std::size_t>(n - point));
  } else if (point > min_point && point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, point - 1);
    out.append(buf, r.ptr);
  }
}

// std::to_chars gives the shortest round-trip digits (ties to even, as the reference's Ryu does)
// in the form "d.ddde±x"; this takes them apart and lays them out anew.
template <class F>
void append_float(std::string& out, F value, int max_int_digits, int min_point) {
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) {
    out.append("0.0");
    return;
  }
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  char digits[24];
  int n = 0;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp10);
  layout(out, digits, n, exp10 + 1, max_int_digits, min_point);
}

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, 16, -5); }

void append_f32(std::string& out, float value) { append_float(out, value, 13, -6); }

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_number(std::string& out, const JsonNumber& number) {
  switch (number.kind()) {
    case JsonNumber::Kind::Unsigned: append_u64(out, number.u64()); return;
    case JsonNumber::Kind::Signed: append_i64(out, number.i64()); return;
    case JsonNumber::Kind::Float: break;
  }
  const double f = number.f64();
  if (std::isfinite(f)) {
    append_f64(out, f);
  } else {
    out.append("null");
  }
}

}  // namespace pulsaran::json
