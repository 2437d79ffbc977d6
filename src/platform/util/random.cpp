/*
 * Supplies OS randomness and a fast per-thread generator. fill_random draws from getrandom(2) and
 * falls back to reading /dev/urandom when that call is missing. random_u64 and Prng::from_os build
 * on it, and from_os fills the four 64-bit state words of Prng. thread_rng keeps one seeded Prng
 * per thread and aborts the process if no source works.
 */
#include "platform/util/random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pulsaran::util {
namespace {

std::expected<void, std::error_code> fill_from_urandom(std::span<std::uint8_t> out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    // An interrupted read is retried. A read returning 0 is reported below as EIO, so an exhausted
    // source cannot loop forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::system_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

// k must lie in 1..63, since a shift by 64 is undefined; the callers pass 7 and 45.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

std::expected<void, std::error_code> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only the part not yet filled is handed to the fallback.
      if (errno == ENOSYS) return fill_from_urandom(out.subspan(done));
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::uint64_t, std::error_code> random_u64() {
  std::array<std::uint8_t, 8> bytes;
  if (auto ok = fill_random(bytes); !ok) return std::unexpected(ok.error());
  std::uint64_t value;
  // The eight bytes are read in the machine's native byte order.
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

Prng::Prng(const std::array<std::uint64_t, 4>& seed) : s_(seed) {
  // The update only XORs, shifts and rotates the state, so all zeros would stay all zeros; such a
  // seed gets a nonzero first word.
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 0x9e3779b97f4a7c15ULL;
}

std::expected<Prng, std::error_code> Prng::from_os() {
  std::array<std::uint8_t, 32> bytes;
  if (auto ok = fill_random(bytes); !ok) return std::unexpected(ok.error());
  std::array<std::uint64_t, 4> seed;
  std::memcpy(seed.data(), bytes.data(), bytes.size());
  return Prng(seed);
}

Prng::result_type Prng::operator()() {
  // The output is taken from s_[1] before the state advances.
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

Prng& thread_rng() {
  // Per thread so that draws need no lock; a worker thread seeds once and keeps its generator.
  thread_local Prng rng = [] {
    auto seeded = Prng::from_os();
    if (!seeded) {
      // getrandom(2) only fails on kernels older than 3.17 without /dev/urandom: nothing to run on.
      std::fprintf(stderr, "pulsaran: no random source: %s\n", seeded.error().message().c_str());
      std::abort();
    }
    return *seeded;
  }();
  return rng;
}

}  // namespace pulsaran::util
