#include "signing_key.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/util/base64.hpp"

extern char** environ;

namespace pulsaran::shell::testing {

int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pulsaran-shell-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SigningKey::SigningKey() {
  const int status = run_program({"minisign", "-G", "-W", "-q", "-p", (dir_ / "key.pub").string(), "-s",
                                  (dir_ / "key.sec").string()});
  if (status != 0) throw std::runtime_error("minisign -G failed");
}

std::string SigningKey::pubkey_base64() const { return util::base64_encode(read_file(dir_ / "key.pub")); }

std::string SigningKey::sign(const std::filesystem::path& file, Format format, std::string_view trusted_comment) const {
  const std::filesystem::path signature = dir_ / "signature.minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-x", signature.string(),
                                "-t", std::string(trusted_comment), "-m", file.string()};
  if (format == Format::Legacy) argv.insert(argv.begin() + 2, "-l");
  if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
  return read_file(signature);
}

}  // namespace pulsaran::shell::testing
