// Reading the update feed's document and deciding whether it offers an update.

#include "shell/updater/feed.hpp"

#include <gtest/gtest.h>

#include "platform/util/base64.hpp"

namespace pulsaran::shell::updater {
namespace {

// Signature text the feed carries in base64. parse_feed must hand it back decoded, byte for byte.
const std::string kSignature = "untrusted comment: x\nRUQ=\ntrusted comment: t\nAA==\n";

// Inserts version and the platforms object into the document unchecked, so a test can pass
// malformed pieces. Notes and publication date are fixed.
std::string feed(std::string_view version, std::string_view platforms) {
  return R"({"version": ")" + std::string(version) + R"(", "notes": "Notes", "pub_date": "2025-06-01T12:00:00Z", "platforms": )" +
         std::string(platforms) + "}";
}

// A single linux-x86_64 entry whose signature is kSignature encoded in base64.
std::string linux_entry(std::string_view url = "https://updates.example/pulsaran-0.3.0") {
  return R"({"linux-x86_64": {"url": ")" + std::string(url) + R"(", "signature": ")" + util::base64_encode(kSignature) +
         R"("}})";
}

TEST(UpdateFeed, ReadsTheReleaseOfThisPlatform) {
  // The leading v is dropped from version_text, and the parsed version equals 0.3.0.
  auto release = parse_feed(feed("v0.3.0", linux_entry()));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version_text, "0.3.0");
  EXPECT_EQ(release->version, *config::SemanticVersion::parse("0.3.0"));
  EXPECT_EQ(release->notes, "Notes");
  EXPECT_EQ(release->pub_date, "2025-06-01T12:00:00Z");
  EXPECT_EQ(release->url, "https://updates.example/pulsaran-0.3.0");
  EXPECT_EQ(release->signature, kSignature);
}

TEST(UpdateFeed, NamesWhatIsWrongWithABadDocument) {
  const struct {
    std::string document;
    std::string error;
  } cases[] = {
      {"not json", "the update feed is not valid JSON: expected ident at line 1 column 2"},
      {"[]", "the update feed is not a JSON object"},
      {R"({"platforms": {}})", "the update feed lacks `version`"},
      {feed("0.3", linux_entry()), "the update feed's version \"0.3\" is invalid: expected major.minor.patch"},
      {R"({"version": "0.3.0"})", "the update feed lacks a `platforms` object"},
      {feed("0.3.0", R"({"windows-x86_64": {"url": "u", "signature": "s"}})"),
       "the platform `linux-x86_64` was not found in the update feed"},
      {feed("0.3.0", R"({"linux-x86_64": {"signature": "AA=="}})"), "the update feed lacks `url` of `linux-x86_64`"},
      {feed("0.3.0", R"({"linux-x86_64": {"url": "u"}})"), "the update feed lacks `signature` of `linux-x86_64`"},
      {feed("0.3.0", R"({"linux-x86_64": {"url": "u", "signature": 5}})"),
       "the update feed's `signature` of `linux-x86_64` is not a string"},
      {feed("0.3.0", R"({"linux-x86_64": {"url": "u", "signature": "****"}})"),
       "the update feed's signature is not valid base64: invalid base64 character"},
  };
  // Each document fails at one point, and the message names it. The third case has an empty
  // platforms object yet reports the missing version, so version is checked before the platform
  // entry.
  for (const auto& c : cases) {
    auto release = parse_feed(c.document);
    ASSERT_FALSE(release) << c.document;
    EXPECT_EQ(release.error(), c.error) << c.document;
  }
}

TEST(UpdateFeed, OffersOnlyANewerVersion) {
  const auto current = *config::SemanticVersion::parse("0.2.2");
  const struct {
    std::string version;
    bool offered;
  } cases[] = {
      {"0.2.3", true}, {"0.3.0", true}, {"1.0.0", true}, {"0.2.2", false},
      {"0.2.2+build.7", false},  // build metadata takes no part in the order
      {"0.2.1", false}, {"0.2.3-rc.1", true}, {"0.2.2-rc.1", false},
  };
  for (const auto& c : cases) {
    auto release = parse_feed(feed(c.version, linux_entry()));
    ASSERT_TRUE(release) << c.version;
    EXPECT_EQ(newer_release(*release, current).has_value(), c.offered) << c.version;
  }
}

}  // namespace
}  // namespace pulsaran::shell::updater
