/*
 * Runs programs with posix_spawnp and waits for them to end. It can also drop environment
 * variables for the child and collect the child's stdout and stderr in a file in a temporary
 * folder. It also reads and writes whole files, and provides a temporary folder that mkdtemp
 * creates and the destructor removes.
 */
#include "test_tools.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace pulsaran::shell::testing {

namespace {

// Returns the exit status, or -1 when spawning or waiting fails or the child did not exit
// normally, such as when a signal killed it. argv must not be empty, because args[0] names the
// program, which is looked up in PATH.
int spawn_and_wait(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions, char** env) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv) { return spawn_and_wait(argv, nullptr, environ); }

ProgramRun run_program_output(const std::vector<std::string>& argv, const std::vector<std::string>& unset) {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool drop = false;
    // Drops an entry only when it is exactly NAME=...; unsetting "DISPLAY" drops "DISPLAY=:0" but
    // keeps "DISPLAYX=1".
    for (const std::string& name : unset) drop = drop || (text.starts_with(name) && text.substr(name.size()).starts_with('='));
    if (!drop) kept.emplace_back(text);
  }
  std::vector<char*> env;
  // These pointers point into `kept`, so it must not change until the spawn is done.
  for (std::string& entry : kept) env.push_back(entry.data());
  env.push_back(nullptr);

  TempDir dir;
  const std::string output = (dir / "output").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens stdout onto the file, then makes stderr a copy of it, so both streams land in one file
  // in the order they are written.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  ProgramRun run;
  run.status = spawn_and_wait(argv, &actions, env.data());
  posix_spawn_file_actions_destroy(&actions);
  // Read only after the child has ended; the folder and the file go when `dir` leaves scope.
  run.output = read_file(output);
  return run;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pulsaran-shell-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, hence the writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so that the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace pulsaran::shell::testing
