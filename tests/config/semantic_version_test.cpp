/*
 * Checks three things about SemanticVersion. First, that parse accepts well-formed versions and
 * splits them into their parts. Second, that it refuses each kind of malformed text with its own
 * message. Third, that comparison follows precedence, where numeric fields compare as numbers and
 * build metadata is ignored.
 */
#include "config/semantic_version.hpp"

#include <gtest/gtest.h>

namespace pulsaran::config {
namespace {

TEST(SemanticVersion, ParsesTheProgramVersionAndItsParts) {
  const auto v = SemanticVersion::parse("0.2.2");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 2u);
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());

  // to_string rebuilds the text with its pre-release and build parts unchanged.
  const auto full = SemanticVersion::parse("1.20.300-rc.1+build.5");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  EXPECT_EQ(full->to_string(), "1.20.300-rc.1+build.5");
}

TEST(SemanticVersion, RefusesMalformedText) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "expected major.minor.patch"},
      {"1.2", "expected major.minor.patch"},
      {"1.2.3.4", "unexpected character in patch"},
      {"01.2.3", "leading zero in major"},
      {"1.02.3", "leading zero in minor"},
      {"1.2.x", "unexpected character in patch"},
      {"1..3", "empty minor"},
      {"1.2.3-", "empty identifier in pre-release"},
      {"1.2.3-a..b", "empty identifier in pre-release"},
      {"1.2.3-01", "leading zero in pre-release"},
      {"1.2.3-a_b", "unexpected character in pre-release"},
      {"1.2.3+", "empty identifier in build metadata"},
      {"18446744073709551616.0.0", "major is too large"},
      {" 1.2.3", "unexpected character in major"},
  };
  for (const auto& c : cases) {
    const auto v = SemanticVersion::parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
  // Leading zeros are fine in build metadata and in alphanumeric identifiers.
  EXPECT_TRUE(SemanticVersion::parse("1.2.3-0a+001").has_value());
}

// Each pair is compared both ways. The chain shows 0.2.2 < 0.2.10 and beta.2 < beta.11, so numbers
// are not compared as text. It also shows that a pre-release sorts below its release.
TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is lower than the next: the example chain of semver.org, plus numeric fields compared
  // as numbers.
  const char* chain[] = {"0.2.1",       "0.2.2",      "0.2.10",      "0.10.0",      "1.0.0-alpha",
                         "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",      "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(*SemanticVersion::parse(chain[i]), *SemanticVersion::parse(chain[i + 1]))
        << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(*SemanticVersion::parse(chain[i + 1]), *SemanticVersion::parse(chain[i]));
  }
  // Versions that differ only in build metadata compare equal.
  EXPECT_EQ(*SemanticVersion::parse("1.0.0+a"), *SemanticVersion::parse("1.0.0+b"));
}

}  // namespace
}  // namespace pulsaran::config
