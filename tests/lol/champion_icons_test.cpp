// Champion icons from the icon host peer: the cache, the once-fetched version and its fallback,
// and every failure ending in no icon.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "lol/champion_icons.hpp"
#include "lol_peers.hpp"
#include "platform/log/log.hpp"

namespace pulsaran::lol {
namespace {

using testing::closed_port;
using testing::count_of;
using testing::icons_from;
using testing::requests_seen;
using testing::start_icon_host;
using testkit::block_on;

std::optional<std::string> icon(ChampionIcons& icons, std::string name) {
  return block_on(icons.get_champion_icon(std::move(name)));
}


TEST(ChampionIcons, FetchesOnceThenAnswersFromTheCache) {
  // Bytes that use the whole alphabet, padding included.
  auto host = start_icon_host(R"({"icons":{"Annie":{"bodyBase64":"AP8Q+/8/vr0="}}})");
  ASSERT_TRUE(host);
  auto icons = icons_from(*host);
  log::ScopedCapture capture;

  EXPECT_EQ(icon(*icons, "Annie"), "data:image/png;base64,AP8Q+/8/vr0=");
  EXPECT_EQ(requests_seen(*host),
            (std::vector<std::string>{"GET /api/versions.json", "GET /cdn/15.2.1/img/champion/Annie.png"}));
  const auto fetched = capture.sink().find("Fetched Data Dragon version");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(*fetched[0].field("version"), "15.2.1");
  ASSERT_EQ(capture.sink().find("Champion icon cached").size(), 1u);

  EXPECT_EQ(icon(*icons, "Annie"), "data:image/png;base64,AP8Q+/8/vr0=");
  EXPECT_TRUE(requests_seen(*host).empty());
  const auto hits = capture.sink().find("Champion icon cache hit");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].target, "pulsaran_lib::lol::client");
  EXPECT_EQ(*hits[0].field("champion"), "Annie");
}

TEST(ChampionIcons, NamesAreTakenAsGiven) {
  auto host = start_icon_host();
  ASSERT_TRUE(host);
  auto icons = icons_from(*host);
  for (const char* name : {"annie", "Annie", "Kha'Zix"}) EXPECT_TRUE(icon(*icons, name)) << name;
  EXPECT_EQ(requests_seen(*host), (std::vector<std::string>{
                                      "GET /api/versions.json",
                                      "GET /cdn/15.2.1/img/champion/annie.png",
                                      "GET /cdn/15.2.1/img/champion/Annie.png",
                                      "GET /cdn/15.2.1/img/champion/Kha'Zix.png",
                                  }));
}

TEST(ChampionIcons, ConcurrentFirstCallsFetchTheVersionListOnce) {
  auto host = start_icon_host(R"({"versions":{"delayMs":300}})");
  ASSERT_TRUE(host);
  auto icons = icons_from(*host);
  const std::vector<std::string> names{"Ahri", "Garen", "Jinx", "Leona", "Thresh", "Ahri"};
  std::vector<std::future<std::optional<std::string>>> calls;
  for (const auto& name : names) {
    calls.push_back(boost::asio::co_spawn(AsyncRuntime::instance().executor(), icons->get_champion_icon(name),
                                          boost::asio::use_future));
  }
  for (auto& call : calls) EXPECT_TRUE(call.get());
  const auto requests = requests_seen(*host);
  EXPECT_EQ(count_of(requests, "GET /api/versions.json"), 1u);
  // Two calls for one uncached name both fetch it; the later insertion wins.
  EXPECT_EQ(count_of(requests, "GET /cdn/15.2.1/img/champion/Ahri.png"), 2u);
  EXPECT_EQ(requests.size(), 1u + names.size());
}

struct VersionCase {
  std::string name;
  std::string versions;  // the peer's "versions" answer; empty: the list cannot be reached
  std::string version;   // the one every icon uses
  bool warned;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class DataDragonVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(DataDragonVersion, IsSetOnceForTheProcess) {
  const VersionCase& c = GetParam();
  auto host = start_icon_host(c.versions.empty() ? "{}" : R"({"versions":)" + c.versions + "}");
  ASSERT_TRUE(host);
  DataDragonSettings settings{
      .cdn_base = "https://127.0.0.1:" + std::to_string(host->port()) + "/cdn",
      .versions_url = "https://127.0.0.1:" + std::to_string(host->port()) + "/api/versions.json",
      .extra_root_certificates = testkit::TestTls::shared().ca_cert_pem,
  };
  if (c.versions.empty()) settings.versions_url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/api/versions.json";
  ChampionIcons icons(settings);
  log::ScopedCapture capture;

  EXPECT_TRUE(icon(icons, "Annie"));
  EXPECT_TRUE(icon(icons, "Ahri"));
  EXPECT_EQ(block_on(icons.get_data_dragon_version()), c.version);

  std::vector<std::string> expected;
  if (!c.versions.empty()) expected.push_back("GET /api/versions.json");
  expected.push_back("GET /cdn/" + c.version + "/img/champion/Annie.png");
  expected.push_back("GET /cdn/" + c.version + "/img/champion/Ahri.png");
  EXPECT_EQ(requests_seen(*host), expected);
  EXPECT_EQ(capture.sink().find("Failed to fetch Data Dragon version, using fallback").size(), c.warned ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(, DataDragonVersion,
                         ::testing::Values(
                             VersionCase{"FirstOfTheList", R"({"body":"[\"14.3.1\",\"14.2.1\"]"})", "14.3.1", false},
                             VersionCase{"StatusIsNotLookedAt", R"({"status":404,"body":"[\"14.3.1\"]"})", "14.3.1", false},
                             VersionCase{"Unreachable", "", "15.1.1", true},
                             VersionCase{"ErrorPage", R"({"status":500,"body":"<html>oops"})", "15.1.1", false},
                             VersionCase{"EmptyList", R"({"body":"[]"})", "15.1.1", false},
                             VersionCase{"NotTexts", R"({"body":"[15]"})", "15.1.1", false}),
                         [](const auto& test) { return test.param.name; });

TEST(ChampionIcons, FailuresGiveNoIconAndAreTriedAgain) {
  auto host = start_icon_host(R"({"icons":{"Zed":{"status":404},"Empty":{"body":""}}})");
  ASSERT_TRUE(host);
  auto icons = icons_from(*host);
  log::ScopedCapture capture;

  EXPECT_EQ(icon(*icons, "Zed"), std::nullopt);
  EXPECT_EQ(icon(*icons, "Zed"), std::nullopt);
  EXPECT_EQ(count_of(requests_seen(*host), "GET /cdn/15.2.1/img/champion/Zed.png"), 2u);
  const auto failed = capture.sink().find("Champion icon request failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(*failed[0].field("status"), "404");

  // Whatever a 2xx answer carries is the icon, an empty body included.
  EXPECT_EQ(icon(*icons, "Empty"), "data:image/png;base64,");
  EXPECT_EQ(icon(*icons, "Empty"), "data:image/png;base64,");
  EXPECT_EQ(count_of(requests_seen(*host), "GET /cdn/15.2.1/img/champion/Empty.png"), 1u);
}

TEST(ChampionIcons, UnreachableHost) {
  ChampionIcons icons({.cdn_base = "https://127.0.0.1:" + std::to_string(closed_port()) + "/cdn",
                       .versions_url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/api/versions.json"});
  log::ScopedCapture capture;
  EXPECT_EQ(icon(icons, "Annie"), std::nullopt);
  const auto failed = capture.sink().find("Failed to fetch champion icon");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].field("error")->find("error sending request for url"), std::string::npos);
}

TEST(ChampionIcons, OneCachePerProcess) {
  EXPECT_EQ(ChampionIcons::process_wide(), ChampionIcons::process_wide());
}

}  // namespace
}  // namespace pulsaran::lol
