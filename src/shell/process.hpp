#pragma once
// The running program as the operating system started it, and its restart: a fresh start of the
// same executable file with the same arguments, replacing this process.
//
//   auto image = ProcessImage::current();      // at start-up, before an update can replace the file
//   std::string why = restart_process(*image); // returns only when the restart failed

#include <expected>
#include <string>
#include <vector>

namespace pulsaran::shell {

struct ProcessImage {
  std::string executable;         // absolute path of the executable file
  std::vector<std::string> args;  // the command line, the program path first, as bytes

  // Read from /proc/self. Take it early: once an update has replaced the file, the kernel's name
  // for the running image carries " (deleted)", which is stripped here all the same.
  static std::expected<ProcessImage, std::string> current();
};

// The command-line arguments of this process, the program path first, byte for byte.
std::vector<std::string> command_line_args();

// Replaces this process with `image.executable` run with `image.args`: the file as it is now, so
// an installed update starts. Open descriptors are not inherited. Returns the failure's text.
std::string restart_process(const ProcessImage& image);

}  // namespace pulsaran::shell
