/*
 * Gives SemanticVersion its text form and its precedence. Comparison goes major, minor, patch,
 * then the pre-release strings field by field, and never reads build metadata. The helpers rely on
 * parse having validated identifiers, for example that numeric ones have no leading zeros.
 */
#include "config/semantic_version.hpp"

#include <algorithm>

namespace pulsaran::config {

namespace {

bool all_digits(std::string_view s) { return std::ranges::all_of(s, detail::is_digit); }

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // No leading zeros, so the longer number is the bigger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier sorts below an alphanumeric one: "1" < "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  // "" against "rc.1" compares true with false, giving greater, so 1.0.0 > 1.0.0-rc.1. Two empty
  // strings compare equal.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // none sorts after any
  for (;;) {
    const std::size_t da = a.find('.');
    const std::size_t db = b.find('.');
    if (auto c = compare_identifier(a.substr(0, da), b.substr(0, db)); c != 0) return c;
    if (da == std::string_view::npos || db == std::string_view::npos) {
      // "alpha" against "alpha.1": the first fields are equal and only b has a dot, so a is less.
      return (da != std::string_view::npos) <=> (db != std::string_view::npos);  // more fields: bigger
    }
    a = a.substr(da + 1);
    b = b.substr(db + 1);
  }
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) text += '-' + pre_release;
  // Build metadata is kept in the text, so parse followed by to_string gives back the same string.
  if (!build.empty()) text += '+' + build;
  return text;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  return compare_pre_release(a.pre_release, b.pre_release);
}

}  // namespace pulsaran::config
