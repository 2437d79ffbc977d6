/*
 * Connects the page in the main window to the program: it builds the application with its
 * facilities, opens the window and routes each message of the page. A message arrives through the
 * window's hook in on_message and is read as `{cmd, args}` by read_message. It is checked against
 * the context's permissions for the window's origin. Names starting with "plugin:" then go to the
 * facility table, and all others go to the program's handler; any failure rejects that call's
 * reply. run_until_closed runs start and then a GLib main loop that on_closed quits, and run ends
 * the process right after it.
 */
#include "shell/application.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "platform/log/log.hpp"
#include "shell/call_check.hpp"
#include "shell/facilities/facilities.hpp"
#include "shell/guarded.hpp"
#include "shell/log_target.hpp"
#include "shell/page_reply.hpp"
#include "shell/process.hpp"

namespace pulsaran::shell {

namespace {

// This is also the rejection text for a "plugin:" name the table lacks, for a program command the
// handler declines, and for any command when there is no handler.
std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

struct Message {
  std::string command;
  json::JsonValue args;
};

// The page's `{cmd, args}`; `args` defaults to an empty object.
std::expected<Message, std::string> read_message(JSCValue* value) {
  // JavaScriptCore serialises the value and it is parsed again, so the page's object is read as
  // plain JSON; a null result fails the call before anything is parsed.
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) return std::unexpected(std::string("invalid message from the page: not JSON"));
  auto tree = json::parse(text);
  g_free(text);
  if (!tree || !tree->is_object()) return std::unexpected(std::string("invalid message from the page: not an object"));
  const json::JsonValue* command = tree->find("cmd");
  if (command == nullptr || !command->is_string()) {
    return std::unexpected(std::string("invalid message from the page: `cmd` is not a string"));
  }
  // `args` starts as an empty object, so a message without it, or with `args: null`, reaches
  // handlers as {}. Any other non-object value, e.g. `args: [1]`, fails the call and names the
  // command.
  Message message{command->as_string(), json::JsonObject{}};
  if (const json::JsonValue* args = tree->find("args"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return std::unexpected("invalid args for command " + message.command + ": not an object");
    message.args = *args;
  }
  return message;
}

}  // namespace

Application::Application(config::AppContext context) : context_(std::move(context)) {}

// The page link lets go of the web view before the window that owns it is destroyed; loop_ is null
// unless run_until_closed created it.
Application::~Application() {
  page_->detach();
  window_.reset();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

// Runs once; a second call returns at once. `windows.front()` always has an element, because the
// constructor is private and build refuses a context without windows.
void Application::start() {
  if (started_) return;
  started_ = true;
  const config::WindowSettings& settings = context_.windows.front();
  WindowHooks hooks{
      [this](JSCValue* message, WebKitScriptMessageReply* reply) { on_message(message, reply); },
      [this] { page_->forget_listeners(); },
      [this] { on_closed(); },
  };
  window_ = std::make_unique<MainWindow>(context_, settings, std::move(hooks), allow_automation_);
  // The link is attached before setup, so the handle setup receives holds a page link already
  // bound to this view.
  page_->attach(window_->web_view());
  // The main loop has not run since the window was made, so no message of the page can have
  // been handled yet: setup comes first.
  if (setup_) setup_(handle());
}

void Application::run_until_closed() {
  start();
  // Setup may already have closed the window; on_closed then found no loop to quit, so a loop made
  // now would never be told to stop.
  if (closed()) return;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
}

void Application::run() {
  run_until_closed();
  // Closing the window ends the program and every task with it; the tasks own nothing that must
  // outlive them, so no destructor needs to run.
  std::fflush(nullptr);
  // _Exit skips static destructors and atexit handlers, hence the flush of every C stream just
  // before it.
  std::_Exit(0);
}

void Application::on_closed() {
  page_->detach();
  // loop_ is null when the window closes during start; run_until_closed's closed() check covers
  // that case.
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void Application::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  // The reply is shared, so a handler or facility that keeps a copy can answer after this call has
  // returned.
  auto reply = std::make_shared<PageReply>(raw_reply, jsc_value_get_context(value));
  // Whatever fails in here (a failed allocation included) fails this one call, whose promise in
  // the page is rejected with the failure's text; the program goes on. A call that was answered
  // before the failure keeps that answer.
  guarded("a call from the page", [&] { dispatch(value, reply); },
          [&](const char* error) { reply->reject(error); });
}

void Application::dispatch(JSCValue* value, const std::shared_ptr<PageReply>& reply) {
  auto message = read_message(value);
  if (!message) return reply->reject(std::move(message.error()));
  log::debug(kLogTarget, "Page call", {{"command", message->command}});

  const config::WindowSettings& settings = context_.windows.front();
  // The origin is taken from the view's current URI at the moment of the call; with no window, no
  // view or no URI, the call is checked as Remote.
  const char* uri = window_ && window_->web_view() ? webkit_web_view_get_uri(window_->web_view()) : nullptr;
  const CallSite site{settings.label, settings.label,
                      uri != nullptr && is_app_origin(uri) ? config::OriginKind::Local : config::OriginKind::Remote};
  if (auto permit = check_call(context_.permissions, message->command, site); !permit) {
    return reply->reject(std::move(permit.error()));
  }

  // Permission is checked first for both kinds of command, so a denied call is rejected even when
  // its name is unknown.
  if (message->command.starts_with("plugin:")) {
    const Facility* facility = facilities_.find(message->command);
    if (facility == nullptr) return reply->reject(not_found(message->command));
    return (*facility)(FacilityCall{std::move(message->args), reply});
  }
  // The name is copied before the move below, so the rejection can still name the command when the
  // handler returns false or is unset.
  const std::string command = message->command;
  if (!handler_ || !handler_(handle(), app::Invocation{std::move(message->command), std::move(message->args), reply})) {
    reply->reject(not_found(command));
  }
}

ApplicationBuilder& ApplicationBuilder::opener() {
  opener_ = true;
  return *this;
}

// Even default overrides make the updater wanted: build only checks whether the optional is
// engaged.
ApplicationBuilder& ApplicationBuilder::updater(UpdaterOverrides overrides) {
  updater_ = std::move(overrides);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::process() {
  process_ = true;
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::allow_automation() {
  allow_automation_ = true;
  return *this;
}

std::expected<std::unique_ptr<Application>, std::string> ApplicationBuilder::build(config::AppContext context) {
  if (context.windows.empty()) return std::unexpected(std::string("the application context has no window"));
  // No arguments: the program's command line is its own, GTK takes nothing from it.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("failed to initialise GTK: cannot open the display"));

  std::optional<ProcessImage> image;
  // The running executable's image is looked up only when a facility needs it, for process restart
  // or as the updater's default install target; a failed lookup fails the build.
  if (process_ || updater_) {
    auto current = ProcessImage::current();
    if (!current) return std::unexpected(std::move(current.error()));
    image = std::move(*current);
  }

  // It is constructed with new because the constructor is private and reachable only through the
  // friend declaration; make_unique could not call it.
  std::unique_ptr<Application> app(new Application(std::move(context)));
  const config::AppContext& ctx = app->context_;
  Application* raw = app.get();
  add_event_facility(app->facilities_, app->page_);
  add_app_facility(app->facilities_, ctx);
  // The window facility gets a getter rather than a pointer: the window exists only after start
  // and the getter yields null once it is closed. `raw` is valid while the Application owns this
  // facility table.
  add_window_facility(app->facilities_, [raw] { return raw->window(); });
  if (opener_) add_opener_facility(app->facilities_, ctx.permissions);
  if (updater_) {
    // When updater() was called, settings under "updater" must be in the context's plugins;
    // without them the whole build fails.
    const auto settings = ctx.plugins.find("updater");
    if (settings == ctx.plugins.end()) return std::unexpected(std::string("the application context has no updater settings"));
    // The install target is the override when one is given, else the executable found above, which
    // is present because updater_ is engaged.
    auto config = updater::UpdaterConfig::from_settings(settings->second, ctx.identity.package_version,
                                                        updater_->install_target.value_or(image->executable));
    if (!config) return std::unexpected(std::move(config.error()));
    config->fetch.ca_file = updater_->ca_file;
    add_updater_facility(app->facilities_, std::move(*config), ctx.identity.package_version.to_string(), app->page_);
  }
  if (process_) add_process_facility(app->facilities_, *image);
  // The hooks are moved out, so the builder's own setup and handler are left empty after build.
  app->setup_ = std::move(setup_);
  app->handler_ = std::move(handler_);
  app->allow_automation_ = allow_automation_;
  return app;
}

}  // namespace pulsaran::shell
