#pragma once
// Access to the Live Client Data API that the game client serves on this machine while a match
// runs. The endpoint presents a certificate that cannot be validated, so this client accepts it
// without checks; that is why it talks to nothing but that loopback address and follows no
// redirect away from it.
//
//   auto client = lol::LolClient::create();
//   auto data = co_await client->get_all_game_data();  // std::expected<AllGameData, LolError>
//   if (!data) log(data.error().message());           // "Game is not running or not in a match"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lol/game_data.hpp"
#include "lol/lol_error.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/async_runtime.hpp"

namespace pulsaran::lol {

// The game client's API: https, the IPv4 loopback address, port 2999, no "/" at the end.
inline constexpr std::string_view LIVE_CLIENT_BASE_URL = "https://127.0.0.1:2999/liveclientdata";

// Total limit of one request, from the start of connecting until the body has been read.
inline constexpr std::chrono::milliseconds LIVE_CLIENT_TIMEOUT{2000};

// The largest answer taken from the game client: a match's whole document is some tens of KiB,
// so whatever else listens on the port cannot make the program hold more than this.
inline constexpr std::size_t LIVE_CLIENT_MAX_BODY = std::size_t{8} << 20;

// What a request's failure to send becomes: no connection means no game; a time-out keeps its
// own kind; anything else is a failed request naming the URL.
LolError map_request_error(std::string_view endpoint, const http::HttpError& error);
LolError request_error(std::string_view endpoint, const http::HttpError& error);
LolError parse_error(std::string_view endpoint, const http::HttpError& error);

class LolClient {
 public:
  // `base_url` is the API's address; only tests give another (a loopback peer of theirs). One
  // that is not https on 127.0.0.1 is refused (LolError::ClientBuild).
  static std::expected<LolClient, LolError> create(std::string base_url = std::string(LIVE_CLIENT_BASE_URL));

  // GET <base>/<endpoint> decoded as a T. The body is only read for a 2xx status.
  template <class T>
  Task<std::expected<T, LolError>> get(std::string endpoint) const {
    auto body = co_await fetch(endpoint);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto record = json::from_text<T>(*body);
    if (!record) co_return std::unexpected(parse_error(endpoint, http::HttpError::decoding(record.error().to_string())));
    co_return std::move(*record);
  }

  Task<std::expected<AllGameData, LolError>> get_all_game_data() const { return get<AllGameData>("allgamedata"); }
  Task<std::expected<ActivePlayer, LolError>> get_active_player() const { return get<ActivePlayer>("activeplayer"); }

 private:
  LolClient(http::HttpClient http, std::string base_url) : http_(std::move(http)), base_url_(std::move(base_url)) {}

  // The body of a 2xx answer, as text.
  Task<std::expected<std::string, LolError>> fetch(std::string_view endpoint) const;

  http::HttpClient http_;
  std::string base_url_;
};

}  // namespace pulsaran::lol
