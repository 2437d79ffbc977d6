#pragma once
// Which kind of installer delivered this executable. The record sits in a data section of its
// own, ".pulsbnd" (eight characters, so it is also a valid PE section name), where a packager can
// find it and point it at another text; so it is read through volatile, never folded at build.

#include <cstdint>

namespace pulsaran::config {

struct BundleTypeMarker {
  const char* text;  // not terminated; only `length` bytes belong to it
  std::uint64_t length;
};
static_assert(sizeof(BundleTypeMarker) == 16, "two 64-bit words");

// The record as the running executable holds it ({"NSS", 3} as built).
BundleTypeMarker current_bundle_type_marker();

}  // namespace pulsaran::config
