#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "lib/dispatch_command.hpp"
#include "lib/setup.hpp"
#include "platform/log/log.hpp"
#include "shell/application.hpp"
#include "shell/process.hpp"

namespace pulsaran::app {

namespace {

// The context is large constant data built in one deep pass: it gets a roomy stack of its own.
constexpr std::size_t kContextStackBytes = std::size_t{8} << 20;

// Start-up cannot go on: one line on stderr and the status of a failed start.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

void* context_thread(void* result) {
  pthread_setname_np(pthread_self(), "app-context");
  try {
    static_cast<std::optional<config::AppContext>*>(result)->emplace(config::context_thread_main());
  } catch (...) {
    // Ended abnormally: the empty result tells the joining thread.
  }
  return nullptr;
}

config::AppContext build_context_on_its_own_thread() {
  std::optional<config::AppContext> context;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A stack size refused here must not quietly become the default stack.
  int created = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  if (created == 0) created = pthread_create(&thread, &attributes, context_thread, &context);
  pthread_attr_destroy(&attributes);
  if (created != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_join(thread, nullptr);
  if (!context) fail("the generated application context failed during its creation");
  return std::move(*context);
}

}  // namespace

void run() {
  log::init_from_env();

  const std::vector<std::string> args = shell::command_line_args();
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const bool dev_mode = has_dev_flag(static_cast<int>(argv.size()), argv.data());

  shell::ApplicationBuilder builder;
  builder.opener();
  builder.updater();
  builder.process();
  builder.setup([dev_mode](AppHandle handle) { setup(handle, dev_mode); });
  builder.invoke_handler(dispatch_command);
#ifdef PULSARAN_WEBDRIVER_BUILD
  // The end-to-end test build only: lets WebKitWebDriver drive the window.
  builder.allow_automation();
#endif

  config::AppContext context = build_context_on_its_own_thread();
  auto app = builder.build(std::move(context));
  if (!app) fail("error while running the application: " + app.error());
  (*app)->run();
}

}  // namespace pulsaran::app
