#pragma once
// The desktop application: the shell's stand-in for a web-view application framework on
// WebKitGTK. The program registers the facilities it wants, its setup step and its command
// handler, builds the application from its `AppContext`, and hands over control:
//
//   auto app = ApplicationBuilder()
//                  .opener().updater().process()
//                  .setup([](app::AppHandle handle) { ... })
//                  .invoke_handler([](app::AppHandle handle, app::Invocation call) { return false; })
//                  .build(std::move(context));
//   if (!app) fail(app.error());
//   (*app)->run();  // creates the window "main", runs setup, serves the page; ends the process
//
// Everything here runs on the GTK main thread; `AppHandle`s and responders may travel anywhere.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>

#include "config/app_context.hpp"
#include "lib/app_handle.hpp"
#include "shell/facility.hpp"
#include "shell/page_link.hpp"
#include "shell/window.hpp"

namespace pulsaran::shell {

class PageReply;

// Called once, on the main thread, after the window exists and before any message of the page.
using SetupHook = std::function<void(app::AppHandle)>;
// Every program command (a name without "plugin:"); false when the name is not one of them.
using InvokeHandler = std::function<bool(app::AppHandle, app::Invocation)>;

// Test seams of the updater; the program leaves them alone.
struct UpdaterOverrides {
  std::string ca_file;                                // CAs to trust instead of the system's
  std::optional<std::filesystem::path> install_target;  // instead of the running executable
};

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Creates the window "main" and runs the setup step; from then on the main loop serves the page.
  void start();
  // start(), then the main loop until the window is closed.
  void run_until_closed();
  // run_until_closed(), then the end of the process: nothing is kept, nothing shut down.
  [[noreturn]] void run();

  bool closed() const { return started_ && (window_ == nullptr || window_->closed()); }
  MainWindow* window() const { return window_ && !window_->closed() ? window_.get() : nullptr; }
  app::AppHandle handle() const { return {page_, registry_}; }
  const config::AppContext& context() const { return context_; }

 private:
  friend class ApplicationBuilder;
  explicit Application(config::AppContext context);
  void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void dispatch(JSCValue* message, const std::shared_ptr<PageReply>& reply);
  void on_closed();

  config::AppContext context_;
  std::shared_ptr<PageLink> page_ = PageLink::create();
  std::shared_ptr<app::StateRegistry> registry_ = std::make_shared<app::StateRegistry>();
  FacilityTable facilities_;
  SetupHook setup_;
  InvokeHandler handler_;
  bool allow_automation_ = false;
  bool started_ = false;
  std::unique_ptr<MainWindow> window_;
  GMainLoop* loop_ = nullptr;
};

class ApplicationBuilder {
 public:
  // The link opener. Its page script (the click rule for links meant for a new window) is part of
  // the page scripts that the asset table carries, whose hashes the page's policy lists.
  ApplicationBuilder& opener();
  // Self-update from the feed and with the public key of the context's updater settings.
  ApplicationBuilder& updater(UpdaterOverrides overrides = {});
  // Restart of the process.
  ApplicationBuilder& process();
  ApplicationBuilder& setup(SetupHook hook);
  ApplicationBuilder& invoke_handler(InvokeHandler handler);
  // Lets a WebDriver (WebKitWebDriver) drive the window: for end-to-end test builds only.
  ApplicationBuilder& allow_automation();

  // Connects to the display and prepares everything but the window. Fails with the reason when
  // there is no display or the context's settings cannot be used.
  std::expected<std::unique_ptr<Application>, std::string> build(config::AppContext context);

 private:
  bool opener_ = false;
  std::optional<UpdaterOverrides> updater_;
  bool process_ = false;
  bool allow_automation_ = false;
  SetupHook setup_;
  InvokeHandler handler_;
};

}  // namespace pulsaran::shell
