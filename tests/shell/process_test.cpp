// Restarting the process: the same executable path with the same arguments, so that a freshly
// installed update is what starts.

#include "shell/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "test_tools.hpp"

namespace pulsaran::shell {
namespace {

using testing::read_file;
using testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

class Restart : public ::testing::Test {
 protected:
  Restart() {
    std::filesystem::copy_file(RESTART_PROBE, probe());
    ::chmod(probe().c_str(), 0755);
  }
  std::filesystem::path probe() const { return dir_ / "probe"; }
  std::filesystem::path record() const { return dir_ / "record"; }

  // Runs the probe to its end and returns its exit status.
  int run_probe(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{probe().string(), record().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(argv);
  }

  TempDir dir_;
};

TEST_F(Restart, StartsTheSameProgramWithTheSameArguments) {
  ASSERT_EQ(run_probe({"same", "two words", "--dev", ""}), 0);
  const auto runs = lines_of(read_file(record()));
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0], runs[1]);  // the same process id (replaced in place) and the same arguments
  const std::string pid = runs[0].substr(0, runs[0].find('|'));
  EXPECT_EQ(runs[0], pid + "|" + probe().string() + "|" + record().string() + "|same|two words|--dev|");
}

TEST_F(Restart, StartsTheFileNowAtTheProgramsPath) {
  // An installed update has replaced the executable while the old image runs.
  testing::write_file(dir_ / "replacement",
                      "#!/bin/sh\necho \"replacement|$*\" >> \"" + record().string() + "\"\n");
  ::chmod((dir_ / "replacement").c_str(), 0755);
  ASSERT_EQ(run_probe({"replace", "x"}), 0);
  const auto runs = lines_of(read_file(record()));
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[1], "replacement|" + record().string() + " replace x");
}

TEST(CommandLine, ReadsThisProcessesArgumentsByteForByte) {
  const auto args = command_line_args();
  ASSERT_FALSE(args.empty());
  auto image = ProcessImage::current();
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->args, args);
  EXPECT_TRUE(std::filesystem::equivalent(image->executable, "/proc/self/exe"));
}

#ifdef PULSARAN_PROGRAM
TEST(StartUp, WithoutADisplayTheProgramEndsWithStatus101) {
  const auto run = testing::run_program_output({PULSARAN_PROGRAM}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.output.find("error while running the application: failed to initialise GTK: cannot open the display"),
            std::string::npos)
      << run.output;
}
#endif

}  // namespace
}  // namespace pulsaran::shell
