#pragma once
// JsonValue: a parsed JSON tree. Objects keep one value per key, in ascending byte order of the
// keys (a key given twice keeps its last value), so a record read from a tree meets its keys in
// that order, as the reference's map does.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/number.hpp"

namespace pulsaran::json {

class JsonValue;
namespace detail {
class TreeBuilder;
}

class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;
  using const_iterator = std::vector<Member>::const_iterator;

  JsonObject();
  JsonObject(std::initializer_list<Member> members);
  JsonObject(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(const JsonObject&);
  JsonObject& operator=(JsonObject&&) noexcept;
  ~JsonObject();

  // Sets `key` to `value`, replacing an earlier value of that key.
  JsonValue& insert_or_assign(std::string key, JsonValue value);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  friend bool operator==(const JsonObject& a, const JsonObject& b);

  // Takes members already in ascending key order with unique keys (the parser's own output).
  static JsonObject from_sorted(std::vector<Member> members);

 private:
  std::vector<Member> members_;
};

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Object = JsonObject;

  JsonValue() noexcept = default;
  JsonValue(std::nullptr_t) noexcept {}
  JsonValue(bool b) noexcept : data_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  JsonValue(I i) noexcept
      : data_(std::is_signed_v<I> ? JsonNumber::from_i64(static_cast<std::int64_t>(i))
                                  : JsonNumber::from_u64(static_cast<std::uint64_t>(i))) {}
  JsonValue(double f) noexcept : data_(JsonNumber::from_f64(f)) {}
  JsonValue(JsonNumber n) noexcept : data_(n) {}
  JsonValue(std::string s) noexcept : data_(std::move(s)) {}
  JsonValue(std::string_view s) : data_(std::string(s)) {}
  JsonValue(const char* s) : data_(std::string(s)) {}
  JsonValue(Array a) noexcept : data_(std::move(a)) {}
  JsonValue(Object o) noexcept : data_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_number() const noexcept { return kind() == Kind::Number; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors with the matching kind as precondition.
  bool as_bool() const { return std::get<bool>(data_); }
  const JsonNumber& as_number() const { return std::get<JsonNumber>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // nullptr when the value is of another kind.
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&data_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&data_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&data_); }
  const JsonNumber* if_number() const noexcept { return std::get_if<JsonNumber>(&data_); }

  // The member `key` of an object; nullptr for a missing key or a value that is no object.
  const JsonValue* find(std::string_view key) const noexcept;

  friend bool operator==(const JsonValue& a, const JsonValue& b) = default;

 private:
  friend class detail::TreeBuilder;  // builds values in place
  std::variant<std::monostate, bool, JsonNumber, std::string, Array, Object> data_;
};

}  // namespace pulsaran::json
