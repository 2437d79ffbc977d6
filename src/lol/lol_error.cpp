/*
 * Gives each LolError kind its fixed display text.
 */
#include "lol/lol_error.hpp"

namespace pulsaran::lol {

namespace {
// Merges the lambdas into one callable, so std::visit picks the lambda that matches the held kind.
// A new kind without a lambda here stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

std::string LolError::message() const {
  // For example, Status{404, "allgamedata"} reads "API returned status 404 for allgamedata".
  return std::visit(
      Overload{
          [](const GameNotRunning&) { return std::string("Game is not running or not in a match"); },
          [](const Timeout& e) { return "Request timeout after " + std::to_string(e.milliseconds) + "ms"; },
          [](const ClientBuild& e) { return "Failed to build HTTP client: " + e.message; },
          [](const Request& e) { return "Request to " + e.endpoint + " failed: " + e.message; },
          [](const Status& e) { return "API returned status " + std::to_string(e.status) + " for " + e.endpoint; },
          [](const Parse& e) { return "Failed to parse response from " + e.endpoint + ": " + e.message; },
      },
      value_);
}

}  // namespace pulsaran::lol
