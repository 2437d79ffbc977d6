#pragma once
// A collision-free hash index over a fixed set of keys, searched for at compile time, so that a
// look-up is one hash, one slot read and one key comparison whatever the number of keys.
//
//   constexpr std::string_view keys[] = {"/index.html", "/app.js"};
//   constexpr auto index = make_perfect_index<std::size(keys), 4>(keys);   // 4 >= n*n slots
//   std::optional<std::size_t> i = index.view().find(keys, "/app.js");      // 1

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pulsaran::config {

// FNV-1a over the key, started from the seed mixed into the offset basis.
constexpr std::uint64_t perfect_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h ^ (h >> 29);
}

// The index as stored data: slot i holds 1 + the position of its key, or 0 when empty.
struct PerfectIndexView {
  std::uint64_t seed = 0;
  std::span<const std::uint16_t> slots;

  // The position of `key` among `keys` (the list the index was built from), if it is one of them.
  std::optional<std::size_t> find(std::span<const std::string_view> keys, std::string_view key) const {
    if (slots.empty()) return std::nullopt;
    const std::uint16_t slot = slots[perfect_hash(key, seed) & (slots.size() - 1)];
    if (slot == 0 || keys[slot - 1u] != key) return std::nullopt;
    return slot - 1u;
  }
};

// A table of at least n*n slots gives a random seed a better than even chance of placing every
// key alone, so the search ends after a handful of seeds.
constexpr std::size_t perfect_index_slots(std::size_t key_count) {
  std::size_t slots = 1;
  while (slots < key_count * key_count) slots <<= 1;
  return slots;
}

template <std::size_t Slots>
struct PerfectIndex {
  static_assert(Slots != 0 && (Slots & (Slots - 1)) == 0, "the slot count must be a power of two");
  std::uint64_t seed = 0;
  std::array<std::uint16_t, Slots> slots{};
  bool found = false;

  constexpr PerfectIndexView view() const { return {seed, slots}; }
};

template <std::size_t Slots>
constexpr PerfectIndex<Slots> make_perfect_index(std::span<const std::string_view> keys) {
  PerfectIndex<Slots> index;
  if (keys.size() >= 0xffff) return index;
  for (std::uint64_t seed = 0; seed < 4096; ++seed) {
    index.seed = seed;
    index.slots.fill(0);
    bool placed_all = true;
    for (std::size_t i = 0; i < keys.size() && placed_all; ++i) {
      std::uint16_t& slot = index.slots[perfect_hash(keys[i], seed) & (Slots - 1)];
      if (slot != 0) placed_all = false;
      else slot = static_cast<std::uint16_t>(i + 1);
    }
    if (placed_all) {
      index.found = true;
      return index;
    }
  }
  return index;
}

}  // namespace pulsaran::config
