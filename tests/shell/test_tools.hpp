#pragma once
// Small tools of the shell's tests: temporary folders, whole files, and programs run to their end.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pulsaran::shell::testing {

// Runs a program (no shell) and returns its exit status, or -1 when it could not run or was killed.
int run_program(const std::vector<std::string>& argv);

struct ProgramRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// The same, with the named environment variables removed, keeping what the program printed.
ProgramRun run_program_output(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace pulsaran::shell::testing
