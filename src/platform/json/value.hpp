#pragma once
// JsonValue: a parsed JSON tree. Objects keep one value per key, in ascending byte order of the
// keys (a key given twice keeps its last value), so a record read from a tree meets its keys in
// that order, as the reference's map does.

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

  JsonValue() noexcept {}
  JsonValue(std::nullptr_t) noexcept {}
  JsonValue(bool b) noexcept : kind_(Kind::Bool), b_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  JsonValue(I i) noexcept
      : kind_(Kind::Number),
        n_(std::is_signed_v<I> ? JsonNumber::from_i64(static_cast<std::int64_t>(i))
                               : JsonNumber::from_u64(static_cast<std::uint64_t>(i))) {}
  JsonValue(double f) noexcept : kind_(Kind::Number), n_(JsonNumber::from_f64(f)) {}
  JsonValue(JsonNumber n) noexcept : kind_(Kind::Number), n_(n) {}
  JsonValue(std::string s) noexcept : kind_(Kind::String), s_(std::move(s)) {}
  JsonValue(std::string_view s) : kind_(Kind::String), s_(s) {}
  JsonValue(const char* s) : kind_(Kind::String), s_(s) {}
  JsonValue(Array a) noexcept : kind_(Kind::Array), a_(std::move(a)) {}
  JsonValue(Object o) noexcept : kind_(Kind::Object), o_(std::move(o)) {}

  JsonValue(const JsonValue& other) { copy_from(other); }
  JsonValue(JsonValue&& other) noexcept { move_from(std::move(other)); }
  JsonValue& operator=(const JsonValue& other) {
    if (this != &other) {
      JsonValue copy(other);
      destroy();
      move_from(std::move(copy));
    }
    return *this;
  }
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (this != &other) {
      destroy();
      move_from(std::move(other));
    }
    return *this;
  }
  ~JsonValue() { destroy(); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_number() const noexcept { return kind_ == Kind::Number; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Accessors with the matching kind as precondition (the if_ forms check it).
  bool as_bool() const noexcept { return expect(Kind::Bool).b_; }
  const JsonNumber& as_number() const noexcept { return expect(Kind::Number).n_; }
  const std::string& as_string() const noexcept { return expect(Kind::String).s_; }
  const Array& as_array() const noexcept { return expect(Kind::Array).a_; }
  Array& as_array() noexcept { return const_cast<Array&>(std::as_const(*this).as_array()); }
  const Object& as_object() const noexcept { return expect(Kind::Object).o_; }
  Object& as_object() noexcept { return const_cast<Object&>(std::as_const(*this).as_object()); }

  // nullptr when the value is of another kind.
  const std::string* if_string() const noexcept { return kind_ == Kind::String ? &s_ : nullptr; }
  const Array* if_array() const noexcept { return kind_ == Kind::Array ? &a_ : nullptr; }
  const Object* if_object() const noexcept { return kind_ == Kind::Object ? &o_ : nullptr; }
  const JsonNumber* if_number() const noexcept { return kind_ == Kind::Number ? &n_ : nullptr; }

  // The member `key` of an object; nullptr for a missing key or a value that is no object.
  const JsonValue* find(std::string_view key) const noexcept;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class detail::TreeBuilder;  // builds values in place, on null values

  const JsonValue& expect(Kind kind) const noexcept {
    assert(kind_ == kind);
    (void)kind;
    return *this;
  }
  void destroy() noexcept;
  void move_from(JsonValue&& other) noexcept;  // precondition: *this holds nothing
  void copy_from(const JsonValue& other);      // the same

  // The builder's ways in; precondition: the value is null.
  void set_bool(bool b) noexcept {
    b_ = b;
    kind_ = Kind::Bool;
  }
  void set_number(JsonNumber n) noexcept {
    new (&n_) JsonNumber(n);
    kind_ = Kind::Number;
  }
  void set_string(std::string_view s) {
    new (&s_) std::string(s);
    kind_ = Kind::String;
  }
  template <class It>
  void set_array(It first, It last) {
    new (&a_) Array(first, last);
    kind_ = Kind::Array;
  }
  void set_object(std::vector<JsonObject::Member>&& sorted_members) {
    new (&o_) Object(JsonObject::from_sorted(std::move(sorted_members)));
    kind_ = Kind::Object;
  }

  Kind kind_ = Kind::Null;
  union {
    bool b_;
    JsonNumber n_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

}  // namespace pulsaran::json
