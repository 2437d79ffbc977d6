#pragma once
// Randomness: bytes from the operating system, and a fast seeded generator for draws that need
// no secrecy (simulations, the random pick of a race).
//
//   auto nonce = util::random_u64();                  // std::expected<std::uint64_t, std::error_code>
//   auto rng = util::Prng::from_os();                 // seeded with 32 bytes from the OS
//   std::uniform_real_distribution<double> d(0, 1);  d(*rng);
//   bool heads = util::thread_rng()() & 1;            // per-thread generator, seeded once from the OS

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <system_error>

namespace pulsaran::util {

// Fills `out` from the operating system's random source (getrandom, else /dev/urandom).
std::expected<void, std::error_code> fill_random(std::span<std::uint8_t> out);
std::expected<std::uint64_t, std::error_code> random_u64();

// xoshiro256**: small, fast, good statistical quality; not for secrets.
// A UniformRandomBitGenerator, so the <random> distributions accept it.
class Prng {
 public:
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

  // The four words must not all be zero (such a state would only ever yield zeros).
  explicit Prng(const std::array<std::uint64_t, 4>& seed);
  // Seeds from 32 bytes of the operating system's random source.
  static std::expected<Prng, std::error_code> from_os();

  result_type operator()();

 private:
  std::array<std::uint64_t, 4> s_;
};

// The calling thread's generator, seeded from the operating system on the thread's first draw.
Prng& thread_rng();

}  // namespace pulsaran::util
