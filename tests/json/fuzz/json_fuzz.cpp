// libFuzzer target over the JSON reader and the typed records (built by scripts/fuzz-json).
// Besides "no crash, no leak, no hang" it checks what must hold for any input: a tree survives
// being written and read again; a record read from text is the record read from its tree; a
// record survives being written and read again; a text error points inside the text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/damage_vibration_config.hpp"
#include "lol/game_data.hpp"
#include "lovense/auth.hpp"
#include "lovense/models.hpp"
#include "lovense/socketio.hpp"
#include "platform/json/json.hpp"

namespace {

using namespace pulsaran;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "json_fuzz: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_position(const json::JsonError& error, std::string_view text) {
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  if (error.line == 0 || error.line > lines) fail("error line outside the text:", error.to_string());
  if (error.column > text.size()) fail("error column outside the text:", error.to_string());
}

template <class T>
void check_record(std::string_view text, const std::expected<json::JsonValue, json::JsonError>& tree) {
  const auto from_text = json::from_text<T>(text);
  if (!from_text) check_position(from_text.error(), text);
  if (!tree) return;
  const auto from_tree = json::from_value<T>(*tree);
  if (!from_tree && from_tree.error().line != 0) fail("tree error with a position");
  if (from_text) {
    if (!from_tree) fail("read from text but not from its tree:", from_tree.error().to_string());
    if (json::to_string(*from_text) != json::to_string(*from_tree)) fail("text and tree give different records");
  }
  if (from_tree) {
    const std::string written = json::to_string(*from_tree);
    const auto again = json::from_text<T>(written);
    if (!again) fail("a written record does not read back:", again.error().to_string());
    if (json::to_string(*again) != written) fail("a written record reads back changed:", written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto tree = json::parse(text);
  if (tree) {
    const std::string written = json::to_string(*tree);
    const auto again = json::parse(written);
    if (!again) fail("a written tree does not parse:", again.error().to_string());
    if (!(*again == *tree)) fail("a written tree parses to another tree:", written);
    if (json::to_string(*again) != written) fail("writing is not stable:", written);
    const auto indented = json::parse(json::indent(written));
    if (!indented || !(*indented == *tree)) fail("the indented form parses to another tree");
  } else {
    check_position(tree.error(), text);
  }

  check_record<lovense::OpenPacket>(text, tree);
  check_record<lovense::QrCodeData>(text, tree);
  check_record<lovense::DeviceInfo>(text, tree);
  check_record<lovense::LovenseAuthResponse>(text, tree);
  check_record<lol::AllGameData>(text, tree);
  check_record<lol::ActivePlayer>(text, tree);
  check_record<events::DamageVibrationConfig>(text, tree);
  check_record<std::optional<std::uint8_t>>(text, tree);
  check_record<std::uint32_t>(text, tree);
  check_record<std::vector<std::int64_t>>(text, tree);
  check_record<double>(text, tree);
  return 0;
}
