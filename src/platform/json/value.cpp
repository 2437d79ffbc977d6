/*
 * Keeps a JsonObject's members in a vector sorted by key, so lookups, insertion and erasure all
 * find their place by binary search. JsonValue is a tagged union: kind_ names the live member, and
 * destroy, move_from and copy_from create or end that member to match. Equality compares kinds
 * first, then the live members.
 */
#include "platform/json/value.hpp"

#include <algorithm>
#include <new>

namespace pulsaran::json {

namespace {

// Taking members as auto& serves both the const and non-const finds; keys compare as string_view,
// so no string is built for the search.
auto lower_bound_key(auto& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const JsonObject::Member& m, std::string_view k) { return std::string_view(m.first) < k; });
}

}  // namespace

JsonObject::JsonObject() = default;
JsonObject::JsonObject(const JsonObject&) = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(const JsonObject&) = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

// Each member goes through insert_or_assign, so a repeated key keeps the value listed last.
JsonObject::JsonObject(std::initializer_list<Member> members) {
  for (const auto& m : members) insert_or_assign(m.first, m.second);
}

// The vector is taken as it is: keys must already be ascending and unique, or the binary searches
// of find and erase can miss members.
JsonObject JsonObject::from_sorted(std::vector<Member> members) {
  JsonObject o;
  o.members_ = std::move(members);
  return o;
}

JsonValue& JsonObject::insert_or_assign(std::string key, JsonValue value) {
  auto it = lower_bound_key(members_, key);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  // Inserting at the lower bound keeps the order; e.g. adding "b" to {"a","c"} places it between
  // them.
  return members_.emplace(it, std::move(key), std::move(value))->second;
}

const JsonValue* JsonObject::find(std::string_view key) const {
  auto it = lower_bound_key(members_, key);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  auto it = lower_bound_key(members_, key);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

bool JsonObject::erase(std::string_view key) {
  auto it = lower_bound_key(members_, key);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

std::size_t JsonObject::size() const noexcept { return members_.size(); }
bool JsonObject::empty() const noexcept { return members_.empty(); }
JsonObject::const_iterator JsonObject::begin() const noexcept { return members_.begin(); }
JsonObject::const_iterator JsonObject::end() const noexcept { return members_.end(); }

bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

// After the live member's destructor runs, the kind becomes Null, so a second call does nothing.
void JsonValue::destroy() noexcept {
  switch (kind_) {
    case Kind::String: s_.~basic_string(); break;
    case Kind::Array: a_.~Array(); break;
    case Kind::Object: o_.~Object(); break;
    default: break;
  }
  kind_ = Kind::Null;
}

// Placement new assumes this value holds no live member, as after destroy; other keeps its kind
// with a moved-from member.
void JsonValue::move_from(JsonValue&& other) noexcept {
  switch (other.kind_) {
    case Kind::Null: break;
    case Kind::Bool: b_ = other.b_; break;
    case Kind::Number: new (&n_) JsonNumber(other.n_); break;
    case Kind::String: new (&s_) std::string(std::move(other.s_)); break;
    case Kind::Array: new (&a_) Array(std::move(other.a_)); break;
    case Kind::Object: new (&o_) Object(std::move(other.o_)); break;
  }
  kind_ = other.kind_;
}

void JsonValue::copy_from(const JsonValue& other) {
  switch (other.kind_) {
    case Kind::Null: break;
    case Kind::Bool: b_ = other.b_; break;
    case Kind::Number: new (&n_) JsonNumber(other.n_); break;
    case Kind::String: new (&s_) std::string(other.s_); break;
    case Kind::Array: new (&a_) Array(other.a_); break;
    case Kind::Object: new (&o_) Object(other.o_); break;
  }
  kind_ = other.kind_;
}

// Objects hold sorted members, so two objects built with keys inserted in different orders compare
// equal.
bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Bool: return a.b_ == b.b_;
    case JsonValue::Kind::Number: return a.n_ == b.n_;
    case JsonValue::Kind::String: return a.s_ == b.s_;
    case JsonValue::Kind::Array: return a.a_ == b.a_;
    case JsonValue::Kind::Object: return a.o_ == b.o_;
  }
  return false;
}

// Any value that is not an object yields nullptr rather than an error.
const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  const auto* object = if_object();
  return object ? object->find(key) : nullptr;
}

}  // namespace pulsaran::json
