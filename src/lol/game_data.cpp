#include "lol/game_data.hpp"

namespace pulsaran::json {
template std::expected<lol::AllGameData, JsonError> from_text<lol::AllGameData>(std::string_view);
template std::expected<lol::ActivePlayer, JsonError> from_text<lol::ActivePlayer>(std::string_view);
}  // namespace pulsaran::json
