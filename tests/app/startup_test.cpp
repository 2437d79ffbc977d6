// Start-up without a window: the "--dev" flag, the backend address from the environment, and
// the setup step with its start-up task wiring the game watcher to the page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "lib/setup.hpp"
#include "lol/lol_peers.hpp"
#include "platform/log/log.hpp"
#include "support/block_on.hpp"

namespace pulsaran::app {
namespace {

using namespace std::chrono_literals;
using testing::Shell;
using testkit::block_on;

TEST(Startup, DevFlagIsOneWholeArgument) {
  struct Case {
    std::vector<const char*> argv;
    bool dev;
  };
  const std::vector<Case> cases = {
      {{"pulsaran"}, false},
      {{}, false},
      {{"pulsaran", "--dev"}, true},
      {{"--dev"}, true},  // the program path counts too
      {{"pulsaran", "--dev", "--verbose"}, true},
      {{"pulsaran", "--verbose", "--dev"}, true},
      {{"pulsaran", "--dev", "--dev"}, true},
      {{"pulsaran", "--DEV"}, false},
      {{"pulsaran", "--Dev"}, false},
      {{"pulsaran", "-dev"}, false},
      {{"pulsaran", "--dev=1"}, false},
      {{"pulsaran", " --dev"}, false},
      {{"pulsaran", "--dev "}, false},
      {{"pulsaran", "dev"}, false},
      {{"pulsaran", "---dev"}, false},
      {{"pulsaran", "\xff--dev"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const char* a : c.argv) shown += std::string("[") + a + "]";
    EXPECT_EQ(has_dev_flag(static_cast<int>(c.argv.size()), c.argv.data()), c.dev) << shown;
  }
}

TEST(Startup, BuiltInBackendIsAnHttpsBaseWithoutPath) {
  const std::string_view url = DEFAULT_SERVER_URL;
  ASSERT_TRUE(url.starts_with("https://"));
  const std::string_view host = url.substr(8);
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find_first_of("/?#"), std::string_view::npos);
}

// Restores PULSARAN_API_URL as it was.
class ApiUrlEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("PULSARAN_API_URL")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) setenv("PULSARAN_API_URL", saved_->c_str(), 1);
    else unsetenv("PULSARAN_API_URL");
  }
  std::optional<std::string> saved_;
};

TEST_F(ApiUrlEnv, BackendUrlIsTakenExactlyAsSet) {
  unsetenv("PULSARAN_API_URL");
  EXPECT_EQ(server_url_from_environment(), DEFAULT_SERVER_URL);
  for (const char* value : {"", "http://127.0.0.1:8080", "https://example.test/", "  https://example.test  ", "not a url",
                            "https://b\xc3\xbc" "cher.test"}) {
    setenv("PULSARAN_API_URL", value, 1);
    EXPECT_EQ(server_url_from_environment(), value) << value;
  }
  // Not valid UTF-8: as if unset.
  for (const char* value : {"https://\xff.test", "\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    setenv("PULSARAN_API_URL", value, 1);
    EXPECT_EQ(server_url_from_environment(), DEFAULT_SERVER_URL);
  }
}

TEST(Startup, Utf8Validation) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {"", true},
           {"plain ascii", true},
           {"\xc3\xbc", true},                  // U+00FC
           {"\xe2\x82\xac", true},              // U+20AC
           {"\xf0\x9f\x98\x80", true},          // U+1F600
           {"\xf4\x8f\xbf\xbf", true},          // U+10FFFF
           {"\xc0\xaf", false},                 // overlong "/"
           {"\xe0\x80\xaf", false},             // overlong
           {"\xed\xa0\x80", false},             // a surrogate
           {"\xf4\x90\x80\x80", false},         // past U+10FFFF
           {"\xc3", false},                     // cut short
           {"\xe2\x82", false},
           {"\x80", false},                     // a lone continuation byte
           {"\xc3\x28", false},                 // a continuation that is not one
           {"\xf5\x80\x80\x80", false},
           {"\xff", false},
       }) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(std::string(c.text));
  }
}

TEST_F(ApiUrlEnv, TheStateLogsItsBackendAndTheDevFlag) {
  // The URL is used as set; the log shows it without a user name or password.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"https://api.example/", "https://api.example/"},
      {"https://pulsaran:s3cret@api.example/", "https://api.example/"},
  };
  for (const auto& [value, logged] : cases) {
    log::ScopedCapture capture;
    setenv("PULSARAN_API_URL", value, 1);
    auto state = make_app_state(true);
    EXPECT_EQ(state->server_url, value);
    EXPECT_TRUE(state->dev_mode);
    const auto configured = capture.sink().find("Pulsaran API server configured");
    ASSERT_EQ(configured.size(), 1U);
    EXPECT_EQ(configured[0].level, log::Level::Info);
    EXPECT_EQ(configured[0].target, "pulsaran_lib");
    EXPECT_EQ(*configured[0].field("server_url"), logged);
    EXPECT_EQ(*configured[0].field("dev_mode"), "true");
    EXPECT_EQ(block_on([](const AppState& s) -> Task<bool> { co_return !*co_await s.lovense_client->read(); }(*state)), true);
  }
}

TEST(Startup, SetupRegistersTheStateAndWiresTheWatcherToThePage) {
  auto game = lol::testing::start_game_client(R"({"allgamedata":[{"health":1000,"maxHealth":1000}]})");
  auto icon_host = lol::testing::start_icon_host();
  ASSERT_TRUE(game && icon_host);
  log::ScopedCapture capture;
  Shell shell;
  GameEndpoints endpoints;
  endpoints.live_client_base_url = lol::testing::live_client_url(game->port());
  endpoints.icons = lol::testing::icons_from(*icon_host);
  auto state = std::make_shared<AppState>("http://127.0.0.1:1", false, endpoints);

  setup(shell.app, state);
  EXPECT_EQ(shell.registry->get<AppState>(), state);
  // The forwarders were subscribed before the first poll: the page sees the match from its start.
  const auto states = shell.emitter->wait_for("lol:gamestate", 3);
  ASSERT_GE(states.size(), 3U);
  EXPECT_TRUE(states[0].payload.starts_with(R"({"inGame":true,"summonerName":"Paper Comet#EUW","championName":"Annie",)"))
      << states[0].payload;
  EXPECT_EQ(shell.call("lol_is_game_running"), "ok true");
  EXPECT_EQ(shell.call("lovense_get_status"), R"(ok "Disconnected")");
  EXPECT_EQ(shell.call("is_dev_mode"), "ok false");

  // Once, under this module's target (the polling task logs the same words under its own).
  std::size_t started = 0;
  for (const auto& r : testing::wait_for_records(capture.sink(), "Game state watcher started", 2))
    started += r.target == "pulsaran_lib" ? 1 : 0;
  EXPECT_EQ(started, 1U);
  testing::stop_watcher(*state, capture.sink());
}

TEST_F(ApiUrlEnv, SetupWithTheFlagBuildsTheStateFromTheEnvironment) {
  setenv("PULSARAN_API_URL", "http://127.0.0.1:1/", 1);
  log::ScopedCapture capture;
  Shell shell;
  setup(shell.app, true);
  auto state = shell.registry->get<AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->server_url, "http://127.0.0.1:1/");
  EXPECT_EQ(shell.call("is_dev_mode"), "ok true");
  EXPECT_EQ(shell.call("lol_get_game_state").substr(0, 18), R"(ok {"inGame":false)");
  testing::stop_watcher(*state, capture.sink());
}

}  // namespace
}  // namespace pulsaran::app
