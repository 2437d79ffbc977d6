#pragma once
// Semantic versions (semver.org 2.0.0): what the shell reports as the program's version and what
// the updater compares a feed's offer against.
//
//   auto v = SemanticVersion::parse("0.2.2");          // {0, 2, 2}
//   bool newer = *SemanticVersion::parse("0.3.0-rc.1") > *v;

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pulsaran::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers after "-", empty when none
  std::string build;        // after "+", empty when none; takes no part in ordering

  // Fails with a short description of the first fault ("leading zero in minor", ...).
  static constexpr std::expected<SemanticVersion, std::string> parse(std::string_view text);

  std::string to_string() const;

  // Precedence: numbers, then a pre-release sorts before its release, identifiers compared one by
  // one (numeric ones as numbers and below alphanumeric ones).
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  // Equal precedence; the build part is ignored like in the ordering.
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

namespace detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

constexpr std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return std::unexpected("empty " + std::string(what));
  if (text.size() > 1 && text.front() == '0') return std::unexpected("leading zero in " + std::string(what));
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::unexpected("unexpected character in " + std::string(what));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(std::string(what) + " is too large");
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of a pre-release take no
// leading zero.
constexpr std::expected<void, std::string> check_identifiers(std::string_view text, bool numeric_rule,
                                                             std::string_view what) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty()) return std::unexpected("empty identifier in " + std::string(what));
    bool numeric = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return std::unexpected("unexpected character in " + std::string(what));
      numeric = numeric && is_digit(c);
    }
    if (numeric_rule && numeric && part.size() > 1 && part.front() == '0') {
      return std::unexpected("leading zero in " + std::string(what));
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace detail

constexpr std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (auto ok = detail::check_identifiers(version.build, false, "build metadata"); !ok) {
      return std::unexpected(ok.error());
    }
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (auto ok = detail::check_identifiers(version.pre_release, true, "pre-release"); !ok) {
      return std::unexpected(ok.error());
    }
    text = text.substr(0, dash);
  }
  const std::size_t dot1 = text.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::unexpected(std::string("expected major.minor.patch"));
  auto major = detail::parse_number(text.substr(0, dot1), "major");
  auto minor = detail::parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  auto patch = detail::parse_number(text.substr(dot2 + 1), "patch");
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace pulsaran::config
