/*
 * Tests how the program learns its bundle type. bundle_type_from_marker maps a text-and-length
 * marker to a BundleType, and this test binary must carry the "NSS" marker in its own ELF section,
 * ".pulsbnd". That section is checked by parsing the running executable through Linux's
 * /proc/self/exe as 64-bit ELF.
 */
#include "shell/bundle_type.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace pulsaran::shell {
namespace {

// Matching is exact and case-sensitive, and the length must be exactly 3. A null text or an
// oversized length yields no type instead of a read beyond the text.
TEST(BundleType, ReadsTheMarkerText) {
  const struct {
    const char* text;
    std::uint64_t length;
    std::optional<BundleType> type;
  } cases[] = {
      {"DEB", 3, BundleType::Deb},
      {"RPM", 3, BundleType::Rpm},
      {"APP", 3, BundleType::App},
      {"MSI", 3, BundleType::Msi},
      {"NSS", 3, BundleType::Nsis},
      {"nss", 3, std::nullopt},
      {"UNK", 3, std::nullopt},
      {"NSSX", 4, std::nullopt},
      {"NSS", 2, std::nullopt},
      {"NSS", 0, std::nullopt},
      {"NSS", 1ULL << 40, std::nullopt},  // never read past the text
      {nullptr, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle_type_from_marker({c.text, c.length}), c.type) << (c.text ? c.text : "null") << "/" << c.length;
  }
  EXPECT_EQ(bundle_type_name(BundleType::Nsis), "nsis");
  EXPECT_EQ(bundle_type_name(BundleType::Deb), "deb");
}

TEST(BundleType, TheExecutableIsMarkedAsAnNsisBundle) {
  EXPECT_EQ(bundle_type(), BundleType::Nsis);
  const config::BundleTypeMarker marker = config::current_bundle_type_marker();
  EXPECT_EQ(std::string(marker.text, marker.length), "NSS");
}

TEST(BundleType, TheMarkerHasADataSectionOfItsOwn) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const std::string elf(std::istreambuf_iterator<char>(in), {});
  ASSERT_GE(elf.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header;
  std::memcpy(&header, elf.data(), sizeof header);
  ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  // Section headers are copied from e_shoff, and their names are offsets into the string table
  // section given by e_shstrndx.
  std::memcpy(sections.data(), elf.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  const char* names = elf.data() + sections.at(header.e_shstrndx).sh_offset;
  bool found = false;
  for (const Elf64_Shdr& section : sections) {
    if (std::string_view(names + section.sh_name) != ".pulsbnd") continue;
    found = true;
    EXPECT_EQ(section.sh_size, 16u) << "one record: pointer and length";
    EXPECT_EQ(section.sh_type, static_cast<Elf64_Word>(SHT_PROGBITS));
    // SHT_PROGBITS with SHF_ALLOC means the section holds data loaded into memory, where the
    // marker is read at run time.
    EXPECT_TRUE(section.sh_flags & SHF_ALLOC);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace pulsaran::shell
