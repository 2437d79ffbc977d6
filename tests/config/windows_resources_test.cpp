// Compiles config/pulsaran.rc with mingw's windres and reads the fixed fields back from the .res.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using ::testing::ElementsAre;

// One entry of a .res file whose type and name are both numeric. data holds the payload bytes
// unparsed.
struct Resource {
  std::uint16_t type;
  std::uint16_t id;
  std::uint16_t language;
  std::string data;
};

// Reads little-endian. string_view::at throws std::out_of_range on a short buffer, so a truncated
// file fails the test instead of reading past the end.
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8);
}
// Two 16-bit halves, low first.
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16; }
// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The zero-terminated UTF-16 text at `at` (ASCII only), and where it ends.
std::string utf16_at(std::string_view b, std::size_t& at) {
  std::string text;
  // Each code unit is cut to one byte, so only ASCII text comes back intact. at ends just past the
  // terminating zero unit.
  for (std::uint16_t c; (c = le16(b, at)) != 0; at += 2) text += static_cast<char>(c);
  at += 2;
  return text;
}

// Resources with numeric type and name, as windres writes them into a .res file.
std::vector<Resource> read_res(std::string_view file) {
  std::vector<Resource> resources;
  std::size_t at = 0;
  // An entry needs at least a 32-byte header, so any shorter remainder ends the loop.
  while (at + 32 <= file.size()) {
    const std::uint32_t data_size = le32(file, at);
    const std::uint32_t header_size = le32(file, at + 4);
    EXPECT_EQ(le16(file, at + 8), 0xFFFF) << "numeric type";
    EXPECT_EQ(le16(file, at + 12), 0xFFFF) << "numeric name";
    // The 0xFFFF marker is followed by the numeric type, and the name likewise. The language is
    // read 10 bytes before the end of the header, whose size comes from the entry itself.
    resources.push_back({le16(file, at + 10), le16(file, at + 14), le16(file, at + header_size - 10),
                         std::string(file.substr(at + header_size, data_size))});
    // Entries start on 4-byte boundaries, so the next one begins after the padding.
    at = align4(at + header_size + data_size);
  }
  return resources;
}

// One node of a VS_VERSIONINFO tree.
struct VersionNode {
  std::string key;
  std::string value;  // raw bytes; text values still UTF-16
  std::vector<VersionNode> children;
};

// Reads the total length, the value length and the type flag, where 1 means text. Then come the
// UTF-16 key, padding to 4 bytes, the value, padding, and children until the node's end. A text
// value's length counts UTF-16 units, so 3 means 6 bytes.
VersionNode read_version_node(std::string_view b, std::size_t at) {
  const std::size_t end = at + le16(b, at);
  const std::uint16_t value_length = le16(b, at + 2);
  const bool text = le16(b, at + 4) == 1;
  std::size_t cursor = at + 6;
  VersionNode node{utf16_at(b, cursor), {}, {}};
  cursor = align4(cursor);
  const std::size_t value_bytes = text ? value_length * 2u : value_length;
  node.value = std::string(b.substr(cursor, value_bytes));
  cursor = align4(cursor + value_bytes);
  while (cursor < end) {
    node.children.push_back(read_version_node(b, cursor));
    // Each child is skipped by its own length field, then aligned.
    cursor = align4(cursor + le16(b, cursor));
  }
  return node;
}

// On a missing key it records a failure and returns the parent. The caller gets a valid reference
// and the test carries on.
const VersionNode& child(const VersionNode& node, std::string_view key) {
  for (const VersionNode& c : node.children) {
    if (c.key == key) return c;
  }
  ADD_FAILURE() << "no " << key << " under " << node.key;
  return node;
}

std::string utf16_value(const VersionNode& node) {
  std::size_t at = 0;
  // Two zero bytes are appended so a terminator exists even when the stored value has none.
  // Reading stops at the first zero unit.
  return utf16_at(node.value + std::string(2, '\0'), at);
}

// Runs windres once per process and keeps the raw .res bytes in file_ for every test in the suite.
class WindowsResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One file per process: CTest runs this suite's tests as parallel processes.
    const std::filesystem::path out =
        std::filesystem::path(::testing::TempDir()) / ("pulsaran-test-" + std::to_string(::getpid()) + ".res");
    const std::string command = std::string("cd '") + PULSARAN_SOURCE_DIR + "/config' && '" + PULSARAN_WINDRES +
                                "' --preprocessor='" + PULSARAN_CPP + "' -O res -i pulsaran.rc -o '" + out.string() +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    file_ = new std::string(std::istreambuf_iterator<char>(in), {});
    // The temporary file is removed as soon as its bytes are read.
    std::filesystem::remove(out);
  }
  static void TearDownTestSuite() { delete file_; }

  static std::vector<Resource> resources() { return read_res(*file_); }
  // Parses the file once, on the first call, and keeps the result. A missing resource records a
  // failure and yields the first entry instead.
  static const Resource& find(std::uint16_t type, std::uint16_t id) {
    static std::vector<Resource> all = resources();
    for (const Resource& r : all) {
      if (r.type == type && r.id == id) return r;
    }
    ADD_FAILURE() << "no resource " << type << "/" << id;
    return all.front();
  }

  static inline std::string* file_ = nullptr;
};

TEST_F(WindowsResources, VersionResource) {
  const Resource& version = find(16, 1);  // RT_VERSION
  EXPECT_EQ(version.language, 1033);
  const VersionNode root = read_version_node(version.data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  // The fixed part is 13 32-bit fields, 52 bytes. field(i) reads the i-th of them.
  ASSERT_EQ(root.value.size(), 52u);
  const auto field = [&](std::size_t index) { return le32(root.value, 4 * index); };
  EXPECT_EQ(field(0), 0xFEEF04BDu) << "signature";
  EXPECT_EQ(field(2), 0x00000002u) << "file version 0.2";
  // Each version is split into a high and a low word of two 16-bit halves. 0x00000002 and
  // 0x00020000 read as 0.2 and 2.0, which gives 0.2.2.0.
  EXPECT_EQ(field(3), 0x00020000u) << "file version .2.0";
  EXPECT_EQ(field(4), 0x00000002u) << "product version 0.2";
  EXPECT_EQ(field(5), 0x00020000u) << "product version .2.0";
  EXPECT_EQ(field(6), 0x3Fu) << "flags mask";
  EXPECT_EQ(field(7), 0u) << "flags";
  EXPECT_EQ(field(8), 0x40004u) << "Windows NT, 32-bit interface";
  EXPECT_EQ(field(9), 1u) << "application";
  EXPECT_EQ(field(10), 0u) << "subtype";
  EXPECT_EQ(field(11), 0u) << "date";
  EXPECT_EQ(field(12), 0u) << "date";

  const VersionNode& table = child(child(root, "StringFileInfo"), "000004b0");
  std::map<std::string, std::string> strings;
  // Collects every string of the table so the comparison also fails on extra or missing keys.
  for (const VersionNode& s : table.children) strings[s.key] = utf16_value(s);
  EXPECT_EQ(strings, (std::map<std::string, std::string>{{"CompanyName", "drav"},
                                                         {"FileDescription", "pulsaran"},
                                                         {"FileVersion", "0.2.1"},
                                                         {"ProductName", "pulsaran"},
                                                         {"ProductVersion", "0.2.1"}}));
  const VersionNode& translation = child(child(root, "VarFileInfo"), "Translation");
  ASSERT_EQ(translation.value.size(), 4u);
  EXPECT_EQ(le16(translation.value, 0), 0x0000) << "language neutral";
  EXPECT_EQ(le16(translation.value, 2), 1200) << "UTF-16";
}

// The group holds a 6-byte header with the count at offset 4, then 14-byte entries. An entry has
// its width byte at 0, bits per pixel at 6, image byte size at 8 and image id at 12. The third
// entry starts at 6+2×14 = 34.
TEST_F(WindowsResources, IconGroup32512WithThree32BitImages) {
  const Resource& group = find(14, 32512);  // RT_GROUP_ICON
  EXPECT_EQ(group.language, 1033);
  ASSERT_EQ(le16(group.data, 2), 1) << "icons, not cursors";
  ASSERT_EQ(le16(group.data, 4), 3) << "three images";
  std::vector<int> sizes;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t entry = 6 + 14 * i;
    const int size = static_cast<unsigned char>(group.data[entry]);
    sizes.push_back(size);
    EXPECT_EQ(le16(group.data, entry + 6), 32) << "bits per pixel";
    const std::uint16_t image_id = le16(group.data, entry + 12);
    EXPECT_EQ(image_id, i + 1);
    const Resource& image = find(3, image_id);  // RT_ICON
    // The size the group records must equal the icon resource's actual payload. The bitmap's own
    // width, at offset 4, must equal the width byte in the group.
    EXPECT_EQ(le32(group.data, entry + 8), image.data.size());
    EXPECT_EQ(le32(image.data, 4), static_cast<std::uint32_t>(size)) << "bitmap width";
  }
  EXPECT_THAT(sizes, ElementsAre(48, 32, 16));
}

// Only substrings are searched, so attribute order and formatting do not matter.
TEST_F(WindowsResources, ManifestSelectsCommonControls6AndNothingElse) {
  const Resource& manifest = find(24, 1);  // RT_MANIFEST
  EXPECT_EQ(manifest.language, 1033);
  const std::string& xml = manifest.data;
  EXPECT_NE(xml.find("manifestVersion=\"1.0\""), std::string::npos);
  for (const char* attribute :
       {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
    EXPECT_NE(xml.find(attribute), std::string::npos) << attribute;
  }
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "compatibility", "trustInfo"}) {
    EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
  }
}

TEST_F(WindowsResources, NothingElse) {
  std::vector<std::pair<int, int>> kinds;
  for (const Resource& r : resources()) {
    // Entries of type 0 are left out. All other entries must be exactly these six (type, id) pairs
    // after sorting.
    if (r.type != 0) kinds.emplace_back(r.type, r.id);
  }
  std::ranges::sort(kinds);
  EXPECT_THAT(kinds, ElementsAre(std::pair(3, 1), std::pair(3, 2), std::pair(3, 3), std::pair(14, 32512),
                                 std::pair(16, 1), std::pair(24, 1)));
}

}  // namespace
