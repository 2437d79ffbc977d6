// Authentication against a loopback backend: the request it posts, the statuses and bodies it
// accepts or refuses with their texts, an unreachable backend, and its log span and events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lovense/auth.hpp"
#include "platform/log/log.hpp"
#include "runtime/support.hpp"
#include "support/loopback_http_server.hpp"

namespace pulsaran::lovense {
namespace {

using testing::block_on;
using testkit::LoopbackHttpServer;
using testkit::ScriptedReply;

constexpr std::string_view kUid = "pulsaran_1a2b3c4d";
constexpr std::string_view kValidAnswer =
    R"({"auth_token":"tok","socket_io_url":"https://io.example:443?ntoken=n","socket_io_path":"/socket.io"})";

class Authenticate : public ::testing::Test {
 protected:
  std::expected<LovenseAuthResponse, LovenseError> run(const std::string& server_url) {
    return block_on(authenticate(client_, server_url, kUid, kUid));
  }
  // The display text of the failure, or "ok".
  std::string outcome(const std::string& server_url) {
    auto result = run(server_url);
    return result ? "ok" : result.error().to_string();
  }

  LoopbackHttpServer server_;
  http::HttpClient client_ = http::HttpClient::create().value();
};

TEST_F(Authenticate, PostsTheIdentityToTheEndpointWithoutTrailingSlashes) {
  server_.reply_always(ScriptedReply::json(std::string(kValidAnswer)));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {server_.base_url(), "/api/lovense/auth"},
      {server_.base_url() + "/", "/api/lovense/auth"},
      {server_.base_url() + "///", "/api/lovense/auth"},
      {server_.base_url() + "/v2/", "/v2/api/lovense/auth"},
  };
  for (const auto& [base, target] : cases) {
    const auto before = server_.request_count();
    auto result = run(base);
    ASSERT_TRUE(result) << base << ": " << result.error().to_string();
    EXPECT_EQ(*result, (LovenseAuthResponse{"tok", "https://io.example:443?ntoken=n", "/socket.io"}));
    const auto request = server_.requests().at(before);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, target) << base;
    EXPECT_EQ(request.body, R"({"uid":"pulsaran_1a2b3c4d","uname":"pulsaran_1a2b3c4d"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_FALSE(request.header("Cookie"));
  }
}

TEST_F(Authenticate, TheStatusDecidesAndTheBodyMustBeTheRecord) {
  struct Case {
    ScriptedReply reply;
    std::string want;
  };
  const std::string parse_failure = "Authentication failed: Failed to parse response: error decoding response body";
  const std::vector<Case> cases = {
      {ScriptedReply::json(std::string(kValidAnswer), 200), "ok"},
      {ScriptedReply::json(std::string(kValidAnswer), 299), "ok"},
      {ScriptedReply::json(R"({"x":[1,{"y":null}],"auth_token":"t","socket_io_url":"u","socket_io_path":"p","z":1})"),
       "ok"},
      {ScriptedReply::json(R"(["t","u","p"])"), "ok"},
      {ScriptedReply::json(std::string(kValidAnswer), 300),
       "Authentication failed: Server auth failed (300 Multiple Choices): " + std::string(kValidAnswer)},
      {ScriptedReply::json(std::string(kValidAnswer), 404),
       "Authentication failed: Server auth failed (404 Not Found): " + std::string(kValidAnswer)},
      {ScriptedReply::text("bad credentials", "text/plain", 401),
       "Authentication failed: Server auth failed (401 Unauthorized): bad credentials"},
      {ScriptedReply::text("", "text/plain", 503), "Authentication failed: Server auth failed (503 Service Unavailable): "},
      {ScriptedReply::text("x", "text/plain", 599), "Authentication failed: Server auth failed (599 <unknown status code>): x"},
      {ScriptedReply::text("caf\xe9", "text/plain; charset=iso-8859-1", 500),
       "Authentication failed: Server auth failed (500 Internal Server Error): caf\xc3\xa9"},
      {ScriptedReply::json("{}"), parse_failure},
      {ScriptedReply::json(""), parse_failure},
      {ScriptedReply::json(R"({"auth_token":"t","socket_io_url":"u"})"), parse_failure},
      {ScriptedReply::json(R"({"auth_token":5,"socket_io_url":"u","socket_io_path":"p"})"), parse_failure},
      {ScriptedReply::json(R"(["t","u"])"), parse_failure},
      {ScriptedReply::text("<html>ok</html>", "text/html"), parse_failure},
  };
  for (const auto& c : cases) {
    server_.reply_always(c.reply);
    EXPECT_EQ(outcome(server_.base_url()), c.want) << c.reply.status << " " << c.reply.body;
  }
}

TEST_F(Authenticate, AnUnreachableBackendIsAnHttpError) {
  std::string url;
  {
    LoopbackHttpServer gone;
    url = gone.base_url();
  }
  auto result = run(url + "/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LovenseError::Kind::Http);
  EXPECT_EQ(result.error().to_string(), "HTTP request failed: error sending request for url (" + url + "/api/lovense/auth)");

  ScriptedReply drop;
  drop.close_without_answer = true;
  server_.reply_always(drop);
  result = run(server_.base_url());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LovenseError::Kind::Http);
  EXPECT_TRUE(result.error().to_string().starts_with("HTTP request failed: error sending request for url ("))
      << result.error().to_string();
}

TEST_F(Authenticate, LogsInItsSpan) {
  const std::string target = "pulsaran_lib::lovense::auth";
  const std::string endpoint = server_.base_url() + "/api/lovense/auth";
  {
    log::ScopedCapture capture;
    server_.reply_always(ScriptedReply::json(std::string(kValidAnswer)));
    ASSERT_TRUE(run(server_.base_url() + "/"));
    const auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Authenticating via server: " + endpoint);
    EXPECT_EQ(records[0].level, log::Level::Info);
    EXPECT_EQ(records[1].message, "Authentication successful");
    EXPECT_EQ(records[1].level, log::Level::Info);
    for (const auto& r : records) {
      EXPECT_EQ(r.target, target);
      EXPECT_EQ(r.spans, std::vector<std::string>{"authenticate"});
      const std::vector<std::pair<std::string, std::string>> fields = {
          {"server_url", server_.base_url() + "/"}, {"uname", std::string(kUid)}, {"uid", std::string(kUid)}};
      EXPECT_EQ(r.fields, fields);
    }
  }
  {
    log::ScopedCapture capture;
    server_.reply_always(ScriptedReply::text("denied", "text/plain", 401));
    ASSERT_FALSE(run(server_.base_url()));
    const auto warnings = capture.sink().find("Server auth failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(*warnings[0].field("status"), "401");
    EXPECT_EQ(*warnings[0].field("error"), "denied");
  }
  {
    log::ScopedCapture capture;
    server_.reply_always(ScriptedReply::json("{}"));
    ASSERT_FALSE(run(server_.base_url()));
    const auto warnings = capture.sink().find("Failed to parse server auth response");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(*warnings[0].field("error"), "error decoding response body");
    EXPECT_TRUE(capture.sink().find("Authentication successful").empty());
  }
  {
    // A user name and password in the base URL go to the backend, not into the log.
    log::ScopedCapture capture;
    server_.reply_always(ScriptedReply::json(std::string(kValidAnswer)));
    const std::string with_credentials = "http://pulsaran:s3cret@127.0.0.1:" + std::to_string(server_.port()) + "/";
    ASSERT_TRUE(run(with_credentials));
    const auto records = capture.sink().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].message, "Authenticating via server: " + endpoint);
    for (const auto& r : records) EXPECT_EQ(*r.field("server_url"), server_.base_url() + "/");
    EXPECT_TRUE(server_.requests().back().header("Authorization").has_value());
  }
}

}  // namespace
}  // namespace pulsaran::lovense
