// Build tool: compresses the UI build's files with brotli and writes them, with the content-
// security-policy hashes of the scripts they need, as one C++ source defining an `AssetBundle`.
//
//   embed_frontend --out embedded.cpp --function embedded_frontend --dir dist
//                  [--init-script page/init.js]... /index.html /assets/app.js ...
//
// Inline scripts of each page get a per-page hash; each init script (injected by the shell into
// every page) gets a global one. Inline styles get none on purpose: a hash in "style-src" would
// switch off its 'unsafe-inline', on which the page's style attributes depend.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/base64.hpp"

namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path out;
  std::string function;
  fs::path dir;
  std::vector<fs::path> init_scripts;
  std::vector<std::string> keys;
};

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::expected<std::string, std::string> compress(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(std::string("brotli failed"));
  }
  out.resize(size);
  return out;
}

// "'sha256-<base64 of the digest>'", the form a policy source takes.
std::string csp_sha256(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return "'sha256-" + pulsaran::util::base64_encode(std::span<const std::uint8_t>(digest.data(), length)) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The text of every non-empty <script> element, skipping comments. Enough for a bundler's page;
// not a general HTML parser.
std::vector<std::string> inline_scripts(std::string_view html) {
  const std::string folded = lower(html);
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while (at < folded.size()) {
    const std::size_t comment = folded.find("<!--", at);
    const std::size_t open = folded.find("<script", at);
    if (open == std::string::npos) break;
    if (comment < open) {
      const std::size_t end = folded.find("-->", comment + 4);
      if (end == std::string::npos) break;
      at = end + 3;
      continue;
    }
    const std::size_t tag_end = folded.find('>', open);
    if (tag_end == std::string::npos) break;
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string text(html.substr(tag_end + 1, close - tag_end - 1));
    if (!text.empty()) scripts.push_back(std::move(text));
    at = close;
  }
  return scripts;
}

// A C++ string literal that holds `text` exactly.
std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n\"\n    \""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '?': out += "\\?"; break;  // no trigraphs
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\%03o", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string byte_array(std::string_view name, std::string_view bytes) {
  std::ostringstream out;
  out << "constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "\n};\n";
  return out.str();
}

std::string hash_array(std::string_view name, const std::vector<std::string>& hashes) {
  std::string out = "constexpr CspHash " + std::string(name) + "[] = {\n";
  for (const auto& h : hashes) out += "    {CspHashKind::Script, \"" + h + "\"},\n";
  return out + "};\n";
}

bool valid_key(std::string_view key) {
  if (key.size() < 2 || key.front() != '/' || key.back() == '/') return false;
  for (std::string_view part : {std::string_view("/../"), std::string_view("/./"), std::string_view("//")}) {
    if ((std::string(key) + "/").find(part) != std::string::npos) return false;
  }
  return key.find('\\') == std::string_view::npos && key.find('"') == std::string_view::npos;
}

std::expected<std::string, std::string> generate(const Options& options) {
  std::ostringstream out;
  out << "// Generated by embed_frontend from " << options.dir.filename().string() << "/; do not edit.\n"
      << "#include <cstdint>\n#include <iterator>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"config/asset_table.hpp\"\n\n"
      << "namespace pulsaran::config {\nnamespace {\n\n";

  std::set<std::string, std::less<>> seen;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  std::vector<std::size_t> plain_sizes;
  for (std::size_t i = 0; i < options.keys.size(); ++i) {
    const std::string& key = options.keys[i];
    if (!valid_key(key)) return std::unexpected("not a table key: " + key);
    if (!seen.insert(key).second) return std::unexpected("key given twice: " + key);
    auto plain = read_file(options.dir / key.substr(1));
    if (!plain) return std::unexpected(plain.error());
    auto packed = compress(*plain);
    if (!packed) return std::unexpected(packed.error() + " on " + key);
    plain_sizes.push_back(plain->size());
    out << "// " << key << ": " << plain->size() << " bytes, " << packed->size() << " compressed\n"
        << byte_array("kData" + std::to_string(i), *packed) << '\n';
    if (key.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (const auto& script : inline_scripts(*plain)) hashes.push_back(csp_sha256(script));
      page_hashes.emplace_back(key, std::move(hashes));
    }
  }

  out << "constexpr std::string_view kKeys[] = {\n";
  for (const auto& key : options.keys) out << "    \"" << key << "\",\n";
  out << "};\n\nconstexpr EmbeddedAsset kEntries[] = {\n";
  for (std::size_t i = 0; i < options.keys.size(); ++i) {
    out << "    {kKeys[" << i << "], kData" << i << ", " << plain_sizes[i] << "},\n";
  }
  out << "};\n\n"
      << "constexpr auto kIndex = make_perfect_index<perfect_index_slots(std::size(kKeys))>(kKeys);\n"
      << "static_assert(kIndex.found, \"no collision-free seed for these keys\");\n\n";

  std::vector<std::string> global_hashes;
  std::string scripts = "constexpr std::string_view kInitScripts[] = {\n";
  for (const auto& path : options.init_scripts) {
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error());
    global_hashes.push_back(csp_sha256(*text));
    scripts += "    " + string_literal(*text) + ",\n";
  }
  scripts += "};\n";
  if (!options.init_scripts.empty()) out << scripts << '\n' << hash_array("kGlobalHashes", global_hashes) << '\n';

  for (std::size_t i = 0; i < page_hashes.size(); ++i) {
    if (!page_hashes[i].second.empty()) out << hash_array("kPageHashes" + std::to_string(i), page_hashes[i].second);
  }
  out << "constexpr PageHashes kPages[] = {\n";
  for (std::size_t i = 0; i < page_hashes.size(); ++i) {
    out << "    {\"" << page_hashes[i].first << "\", "
        << (page_hashes[i].second.empty() ? "{}" : "kPageHashes" + std::to_string(i)) << "},\n";
  }
  out << "};\n\n";

  const bool any_scripts = !options.init_scripts.empty();
  out << "constexpr AssetBundle kBundle{\n"
      << "    .entries = kEntries,\n    .keys = kKeys,\n    .index = kIndex.view(),\n"
      << "    .global_hashes = " << (any_scripts ? "kGlobalHashes" : "{}") << ",\n"
      << "    .page_hashes = " << (page_hashes.empty() ? "{}" : "kPages") << ",\n"
      << "    .init_scripts = " << (any_scripts ? "kInitScripts" : "{}") << ",\n};\n\n"
      << "}  // namespace\n\nconst AssetBundle& " << options.function << "() { return kBundle; }\n\n"
      << "}  // namespace pulsaran::config\n";
  return out.str();
}

std::expected<Options, std::string> parse_arguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--out" && has_value) options.out = argv[++i];
    else if (arg == "--function" && has_value) options.function = argv[++i];
    else if (arg == "--dir" && has_value) options.dir = argv[++i];
    else if (arg == "--init-script" && has_value) options.init_scripts.emplace_back(argv[++i]);
    else if (arg.starts_with("--")) return std::unexpected("unknown option " + std::string(arg));
    else options.keys.emplace_back(arg);
  }
  if (options.out.empty() || options.function.empty() || options.dir.empty() || options.keys.empty()) {
    return std::unexpected(std::string(
        "usage: embed_frontend --out FILE --function NAME --dir DIST [--init-script FILE]... KEY..."));
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_arguments(argc, argv);
  if (!options) {
    std::fprintf(stderr, "embed_frontend: %s\n", options.error().c_str());
    return 2;
  }
  auto source = generate(*options);
  if (!source) {
    std::fprintf(stderr, "embed_frontend: %s\n", source.error().c_str());
    return 1;
  }
  // Written beside the target and renamed, so an interrupted run leaves no half file behind.
  const fs::path partial = options->out.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    out << *source;
    if (!out.flush()) {
      std::fprintf(stderr, "embed_frontend: cannot write %s\n", partial.c_str());
      return 1;
    }
  }
  std::error_code error;
  fs::rename(partial, options->out, error);
  if (error) {
    std::fprintf(stderr, "embed_frontend: %s\n", error.message().c_str());
    return 1;
  }
  return 0;
}
