#include "platform/util/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace pulsaran::util {
namespace {

TEST(Random, OsBytesFillTheWholeBufferAndDiffer) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(fill_random(a).has_value());
  ASSERT_TRUE(fill_random(b).has_value());
  EXPECT_NE(a, b);  // 2^-512 chance of a false failure
  // A short fill would leave the zeroed tail: 16 zero bytes in a row is a 2^-128 event.
  std::array<std::uint8_t, 4096> big{};
  ASSERT_TRUE(fill_random(big).has_value());
  EXPECT_NE(std::vector(big.end() - 16, big.end()), std::vector<std::uint8_t>(16, 0));
  EXPECT_TRUE(fill_random(std::span<std::uint8_t>()).has_value());

  std::set<std::uint64_t> seen;
  for (int i = 0; i < 100; ++i) seen.insert(random_u64().value());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Random, PrngFollowsTheXoshiro256StarStarSequence) {
  Prng rng({1, 2, 3, 4});
  // Reference outputs of xoshiro256** for the state {1, 2, 3, 4}.
  EXPECT_EQ(rng(), 11520u);
  EXPECT_EQ(rng(), 0u);
  EXPECT_EQ(rng(), 1509978240u);
  EXPECT_EQ(rng(), 1215971899390074240u);

  Prng zero({0, 0, 0, 0});  // an all-zero state is repaired instead of yielding zeros forever
  EXPECT_NE(zero() | zero() | zero(), 0u);
}

TEST(Random, OsSeededGeneratorsDiffer) {
  auto a = Prng::from_os();
  auto b = Prng::from_os();
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)(), (*b)());

  std::uint64_t main_draw = thread_rng()();
  std::uint64_t other_draw = 0;
  std::thread([&] { other_draw = thread_rng()(); }).join();
  EXPECT_NE(main_draw, other_draw);  // each thread seeds its own generator
}

}  // namespace
}  // namespace pulsaran::util
