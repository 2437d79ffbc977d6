#pragma once
// The error of every access to the game client's Live Client Data API. Its display texts reach
// the user and the log, so they are fixed.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pulsaran::lol {

class LolError {
 public:
  // Nothing accepted the connection: the game is closed or not in a match. The watcher treats
  // this kind alone as "no match".
  struct GameNotRunning {
    bool operator==(const GameNotRunning&) const = default;
  };
  struct Timeout {
    std::uint64_t milliseconds;
    bool operator==(const Timeout&) const = default;
  };
  struct ClientBuild {
    std::string message;
    bool operator==(const ClientBuild&) const = default;
  };
  struct Request {
    std::string endpoint;
    std::string message;
    bool operator==(const Request&) const = default;
  };
  struct Status {
    std::uint16_t status;
    std::string endpoint;
    bool operator==(const Status&) const = default;
  };
  struct Parse {
    std::string endpoint;
    std::string message;
    bool operator==(const Parse&) const = default;
  };
  using Variant = std::variant<GameNotRunning, Timeout, ClientBuild, Request, Status, Parse>;

  template <class Kind>
    requires std::is_constructible_v<Variant, Kind&&>
  LolError(Kind&& kind) : value_(std::forward<Kind>(kind)) {}  // NOLINT: implicit by design

  template <class Kind>
  bool is() const {
    return std::holds_alternative<Kind>(value_);
  }
  const Variant& value() const { return value_; }

  // "Game is not running or not in a match", "Request timeout after 2000ms", ...
  std::string message() const;

  bool operator==(const LolError&) const = default;

 private:
  Variant value_;
};

}  // namespace pulsaran::lol
