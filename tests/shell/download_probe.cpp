// A program that downloads an update on a thread of its own, as the shell does, for
// updater_test.cpp to end half way.
//
//   download_probe TARGET FEED_URL PUBKEY CA_FILE [--stop-before-rename]
//
// Prints "flowing" once the first bytes of the update are on disk. When its input ends it ends
// with _Exit(0), as closing the window does, whatever the download is doing. A download that ends
// by itself prints how. With --stop-before-rename, a verified update stops just before it is
// renamed over TARGET, prints "renaming" and waits there to be killed.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "file_system_hooks.hpp"
#include "shell/updater/updater.hpp"

namespace {

// Unbuffered, so that the line is out before whatever ends the process.
void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pulsaran::shell::updater;
  const bool stop_before_rename = argc == 6 && std::string_view(argv[5]) == "--stop-before-rename";
  if (argc != 5 && !stop_before_rename) return 2;
  UpdaterConfig config;
  config.install_target = argv[1];
  config.endpoints = {argv[2]};
  config.pubkey = argv[3];
  config.fetch.ca_file = argv[4];
  config.current_version = *pulsaran::config::SemanticVersion::parse("0.0.1");
  const Updater updater(std::move(config));
  auto found = updater.check();
  if (!found || !*found) {
    say(found ? "no update" : "check failed: " + found.error());
    return 3;
  }

  if (stop_before_rename) {
    pulsaran::shell::testing::before_rename_onto(argv[1], [] {
      say("renaming");
      for (;;) ::pause();
    });
  }

  std::thread([&updater, release = **found] {
    bool flowing = false;
    DownloadEvents events;
    events.progress = [&](std::size_t) {
      if (!std::exchange(flowing, true)) say("flowing");
    };
    auto installed = updater.download_and_install(release, events);
    say(installed ? "installed" : "failed: " + installed.error());
  }).detach();

  std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  std::_Exit(0);
}
