// The HTTP thread runs out of memory in the middle of a request: the request fails with the
// error's text instead of waiting for an answer that never comes, and the thread serves the
// next request as before.

#include "platform/http/curl_engine.hpp"
#include "platform/http/http_client.hpp"
#include "support/block_on.hpp"
#include "support/failing_allocations.hpp"
#include "support/loopback_http_server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace pulsaran::http {
namespace {

using namespace std::chrono_literals;
using testkit::block_on;
using testkit::LoopbackHttpServer;
using testkit::RecordedRequest;
using testkit::ScriptedReply;

// Arms or disarms failing allocations on the HTTP thread, once it has run the jobs before.
void http_thread_allocations_fail(bool failing) {
  std::promise<void> done;
  detail::CurlEngine::shared()->post([&] {
    testkit::fail_allocations_on_this_thread(failing);
    done.set_value();
  });
  done.get_future().wait();
}

// The body of `url`; `on_head` runs once the head has arrived, before the body is read.
Task<std::expected<std::string, HttpError>> get_body(HttpClient client, std::string url, std::function<void()> on_head) {
  auto response = co_await client.get(std::move(url));
  if (!response) co_return std::unexpected(response.error());
  on_head();
  co_return co_await response->bytes();
}

TEST(HttpClientOutOfMemory, FailsTheRequestAtEveryStageAndServesTheNextOne) {
  enum class Stage { SettingUp, Head, Body };
  struct Case {
    const char* name;
    Stage stage;
    std::string text;
  };
  LoopbackHttpServer server;
  ScriptedReply flowing = ScriptedReply::text(std::string(400'000, 'b'));
  flowing.framing = ScriptedReply::Framing::Chunked;  // no length to set memory aside for
  flowing.piece_size = 1000;
  flowing.pause_between_pieces = 5ms;
  server.set_handler([&](const RecordedRequest& request) {
    // The request has gone out and the head has not come back yet.
    if (request.target == "/head") http_thread_allocations_fail(true);
    if (request.target == "/body") return flowing;
    return ScriptedReply::text("fine");
  });
  const Case cases[] = {
      {"setting up", Stage::SettingUp, "error sending request for url (" + server.url("/set-up") + ")"},
      {"reading the head", Stage::Head, "error sending request for url (" + server.url("/head") + ")"},
      {"reading the body", Stage::Body, "error decoding response body"},
  };
  auto client = HttpClient::create();
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server.url(c.stage == Stage::SettingUp ? "/set-up" : c.stage == Stage::Head ? "/head" : "/body");
    if (c.stage == Stage::SettingUp) http_thread_allocations_fail(true);
    auto body = block_on(get_body(*client, url, [] { http_thread_allocations_fail(true); }));
    http_thread_allocations_fail(false);
    ASSERT_FALSE(body) << "the whole body arrived";
    EXPECT_EQ(body.error().text(), c.text);
    EXPECT_EQ(body.error().detail(), "out of memory");

    auto next = block_on(get_body(*client, server.url("/next"), [] {}));
    EXPECT_EQ(next.value_or(next.error().detail()), "fine");
  }
}

}  // namespace
}  // namespace pulsaran::http
