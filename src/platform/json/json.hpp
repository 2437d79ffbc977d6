#pragma once
// The program's JSON: a tree (JsonValue), a strict reader, a compact writer and typed records.
// Error texts and number forms match the reference library's, because they reach the user.
//
// Trees:
//   auto tree = json::parse(text);                 // std::expected<JsonValue, JsonError>
//   if (!tree) show(tree.error().to_string());     // "trailing comma at line 1 column 8"
//   const JsonValue* sid = tree->find("sid");      // objects keep keys sorted, last duplicate wins
//   std::string out = json::to_string(*tree);      // compact
//
// Records (see record.hpp for the rules): declare the struct and, beside it, its description:
//   struct OpenPacket { std::string sid; std::uint64_t pingInterval = 0; std::uint64_t pingTimeout = 0; };
//   constexpr auto json_description(json::tag<OpenPacket>) {
//     return json::record<OpenPacket>("OpenPacket",
//         json::required("sid", &OpenPacket::sid),
//         json::required("pingInterval", &OpenPacket::pingInterval),
//         json::required("pingTimeout", &OpenPacket::pingTimeout));
//   }
//   auto packet = json::from_text<OpenPacket>(text);     // streaming, errors with positions
//   auto packet = json::from_value<OpenPacket>(tree);    // from a parsed tree, no positions
//   std::string text = json::to_string(packet);          // keys in declaration order
//   JsonValue tree = json::to_value(packet);
// The same three work for plain types: json::from_value<std::uint8_t>(arg) refuses 5.0
// ("invalid type: floating point `5.0`, expected u8") and 256 ("invalid value: ..."),
// std::optional<T> takes null as empty, std::vector<T> an array, JsonValue anything.
// json::to_string_pretty(x) indents by two spaces, keeping the members' order.
// A type that no description fits (an enumeration written as its name, say) specialises
// json::Codec<T> with the functions it needs: write(std::string&, const T&),
// read(detail::TextDecoder&, T&), read(detail::ValueReader&, const JsonValue&, T&) (codec.hpp).

#include "platform/json/codec.hpp"
#include "platform/json/error.hpp"
#include "platform/json/number.hpp"
#include "platform/json/record.hpp"
#include "platform/json/tree.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
