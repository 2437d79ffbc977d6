// A program that restarts itself through the shell's process facility, for process_test.cpp.
//
//   restart_probe RECORD MODE [ARGS...]
//
// Every run appends "pid|arg0|arg1|..." to RECORD. The first run (PROBE_RESTARTED unset) then
// restarts; with MODE "replace" it first renames the file "replacement" beside RECORD over its
// own executable, as an installed update would. A restart that fails exits with status 3.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "shell/process.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::filesystem::path record = argv[1];
  const std::string mode = argv[2];
  {
    std::ofstream out(record, std::ios::app);
    out << getpid();
    for (int i = 0; i < argc; ++i) out << '|' << argv[i];
    out << '\n';
  }
  if (std::getenv("PROBE_RESTARTED") != nullptr) return 0;
  ::setenv("PROBE_RESTARTED", "1", 1);

  auto image = pulsaran::shell::ProcessImage::current();
  if (!image) return 3;
  if (mode == "replace") std::filesystem::rename(record.parent_path() / "replacement", image->executable);
  std::fprintf(stderr, "%s\n", pulsaran::shell::restart_process(*image).c_str());
  return 3;
}
