// LolClient against loopback HTTPS servers: decoding the real document over one kept-alive
// connection, and what every kind of failure becomes.

#include <functional>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lol/client.hpp"
#include "lol_peers.hpp"
#include "support/block_on.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peer_process.hpp"

namespace pulsaran::lol {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testkit::block_on;
using testkit::LoopbackHttpServer;
using testkit::ScriptedReply;

std::string read_fixture() {
  std::ifstream in(testkit::source_path("tests/peers/fixtures/allgamedata.json"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

LolClient client_for(const std::string& base_url) {
  auto client = LolClient::create(base_url);
  EXPECT_TRUE(client) << client.error().message();
  return std::move(*client);
}

std::string base_of(const LoopbackHttpServer& server) { return server.url("/liveclientdata"); }

TEST(LolClient, ReadsTheRealDocumentOverOneConnection) {
  LoopbackHttpServer server(LoopbackHttpServer::Tls::On, [](const testkit::RecordedRequest& request) {
    if (request.target == "/liveclientdata/allgamedata") return ScriptedReply::json(read_fixture());
    return ScriptedReply::text("", "text/plain", 404);
  });
  const LolClient client = client_for(base_of(server));
  for (int i = 0; i < 5; ++i) {
    auto data = block_on(client.get_all_game_data());
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_EQ(data->activePlayer.summonerName, "Paper Comet#EUW");
    EXPECT_EQ(data->gameData.mapNumber, 11u);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/liveclientdata/allgamedata");
  // The poll runs ten times a second: one connection and one handshake for all of them.
  EXPECT_EQ(server.accepted_connections(), 1u);
  EXPECT_EQ(server.tls_handshakes(), 1u);
}

TEST(LolClient, ActivePlayer) {
  LoopbackHttpServer server(LoopbackHttpServer::Tls::On, [](const testkit::RecordedRequest& request) {
    EXPECT_EQ(request.target, "/liveclientdata/activeplayer");
    return ScriptedReply::json(
        R"({"summonerName":"A","level":3,"currentGold":0,"championStats":{"currentHealth":500,"maxHealth":640.5,)"
        R"("armor":1,"magicResist":2,"attackDamage":3,"abilityPower":4,"moveSpeed":5}})");
  });
  auto player = block_on(client_for(base_of(server)).get_active_player());
  ASSERT_TRUE(player) << player.error().message();
  EXPECT_EQ(player->championStats.currentHealth, 500.0);
  EXPECT_EQ(player->championStats.level, std::nullopt);
}


struct ErrorCase {
  std::string name;
  std::string endpoint;
  // Sets up the far end and returns the API's base URL.
  std::function<std::string(std::unique_ptr<LoopbackHttpServer>&)> serve;
  // The expected text; `url` is the request's URL.
  std::function<std::string(const std::string& url)> text;
  bool game_not_running = false;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

std::function<std::string(std::unique_ptr<LoopbackHttpServer>&)> answering(ScriptedReply reply) {
  return [reply](std::unique_ptr<LoopbackHttpServer>& server) {
    server = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::On);
    server->reply_always(reply);
    return base_of(*server);
  };
}

std::function<std::string(const std::string&)> fixed(std::string text) {
  return [text](const std::string&) { return text; };
}

const auto kNotRunning = fixed("Game is not running or not in a match");
const auto kBadBody = fixed("Failed to parse response from allgamedata: error decoding response body");

ScriptedReply stalled_body() {
  ScriptedReply reply = ScriptedReply::json(R"({"activePlayer":{"summonerName":"a very long name indeed"}})");
  reply.piece_size = 8;
  reply.pause_between_pieces = 1500ms;
  return reply;
}

ScriptedReply slow_head() {
  ScriptedReply reply = ScriptedReply::json("{}");
  reply.delay_before_head = 3000ms;
  return reply;
}

ScriptedReply hang_up() {
  ScriptedReply reply;
  reply.close_without_answer = true;
  return reply;
}

const ErrorCase kErrorCases[] = {
    {"NothingListens", "allgamedata",
     [](auto&) { return "https://127.0.0.1:" + std::to_string(closed_port()) + "/liveclientdata"; }, kNotRunning, true},
    {"NoTlsOnThePort", "allgamedata",
     [](std::unique_ptr<LoopbackHttpServer>& server) {
       server = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::Off);
       return "https://127.0.0.1:" + std::to_string(server->port()) + "/liveclientdata";
     },
     kNotRunning, true},
    {"SlowHead", "allgamedata", answering(slow_head()), fixed("Request timeout after 2000ms")},
    {"SlowBody", "allgamedata", answering(stalled_body()), kBadBody},
    {"NotFound", "activeplayer", answering(ScriptedReply::text("{}", "application/json", 404)),
     fixed("API returned status 404 for activeplayer")},
    {"ServerError", "allgamedata", answering(ScriptedReply::text("oops", "text/plain", 500)),
     fixed("API returned status 500 for allgamedata")},
    {"NotJson", "allgamedata", answering(ScriptedReply::json("<html>")), kBadBody},
    {"EmptyBody", "allgamedata", answering(ScriptedReply::json("")), kBadBody},
    {"WrongRecord", "allgamedata", answering(ScriptedReply::json(R"({"activePlayer":{}})")), kBadBody},
    {"LevelWithFraction", "activeplayer",
     answering(ScriptedReply::json(
         R"({"summonerName":"A","level":5.0,"currentGold":0,"championStats":{"currentHealth":1,"maxHealth":1,)"
         R"("armor":1,"magicResist":1,"attackDamage":1,"abilityPower":1,"moveSpeed":1}})")),
     fixed("Failed to parse response from activeplayer: error decoding response body")},
    {"HangsUp", "allgamedata", answering(hang_up()),
     [](const std::string& url) { return "Request to allgamedata failed: error sending request for url (" + url + ")"; }},
};

template <class T>
std::optional<LolError> error_of(const std::expected<T, LolError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

class LolClientErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LolClientErrors, Maps) {
  const ErrorCase& c = GetParam();
  std::unique_ptr<LoopbackHttpServer> server;
  const std::string base = c.serve(server);
  const LolClient client = client_for(base);
  const auto error = c.endpoint == "allgamedata" ? error_of(block_on(client.get_all_game_data()))
                                                : error_of(block_on(client.get_active_player()));
  ASSERT_TRUE(error) << "succeeded";
  EXPECT_EQ(error->message(), c.text(base + "/" + c.endpoint));
  EXPECT_EQ(error->is<LolError::GameNotRunning>(), c.game_not_running);
}

INSTANTIATE_TEST_SUITE_P(, LolClientErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& test) { return test.param.name; });

TEST(LolClient, TalksToNothingButTheLoopbackAddress) {
  for (const char* base : {"https://example.com:2999/liveclientdata", "http://127.0.0.1:2999/liveclientdata",
                           "https://localhost:2999/liveclientdata", "https://127.0.0.1.example.com/liveclientdata",
                           "https://127.0.0.1:2999@example.com/liveclientdata"}) {
    auto client = LolClient::create(base);
    ASSERT_FALSE(client) << base;
    EXPECT_TRUE(client.error().is<LolError::ClientBuild>()) << client.error().message();
  }
  EXPECT_TRUE(LolClient::create());
}

TEST(LolClient, RefusesRedirectsToAnotherEndpoint) {
  LoopbackHttpServer elsewhere(LoopbackHttpServer::Tls::On);
  LoopbackHttpServer server(LoopbackHttpServer::Tls::On);
  server.reply_always(ScriptedReply::redirect(302, elsewhere.url("/liveclientdata/allgamedata")));
  auto data = block_on(client_for(base_of(server)).get_all_game_data());
  ASSERT_FALSE(data);
  EXPECT_TRUE(data.error().is<LolError::Request>()) << data.error().message();
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

}  // namespace
}  // namespace pulsaran::lol
