/*
 * Reads one required string argument, or builds the error text the page's call is rejected with.
 */
#include "shell/facility.hpp"

namespace pulsaran::shell {

std::expected<std::string, std::string> text_argument(const json::JsonValue& args, std::string_view key,
                                                      std::string_view command) {
  const json::JsonValue* value = args.find(key);
  // A missing key and a wrong type give different messages. For key "url" and command "open_url",
  // a missing key reads "invalid args `url` for command `open_url`: command open_url missing
  // required key url".
  if (value == nullptr) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: command " + std::string(command) + " missing required key " + std::string(key));
  }
  if (!value->is_string()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: expected a string");
  }
  return value->as_string();
}

}  // namespace pulsaran::shell
