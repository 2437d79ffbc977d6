// The shell with its real window on a private X display with a window manager (with_display.sh):
// the page from the embedded assets under its policy, calls and their answers, events, and the
// facilities the page uses.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "config/plugin_settings.hpp"
#include "fake_pointer.hpp"
#include "page_driver.hpp"
#include "platform/log/log.hpp"
#include "platform/util/base64.hpp"
#include "shell/application.hpp"
#include "signing_key.hpp"
#include "support/failing_allocations.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_tls.hpp"

namespace pulsaran::shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::read_file;
using testing::run_in_page;
using testing::write_file;
using testkit::LoopbackHttpServer;
using testkit::RecordedRequest;
using testkit::ScriptedReply;

// What setup registers, for a command to hand back.
struct SetupMarker {
  // Handed back by the marker command, so a later call can show that what setup registered through
  // the registry is still reachable from its own handle.
  std::string text;
};

// The program's side: a handful of commands that answer in every way a command can.
class TestProgram {
 public:
  // Bumped once for every call that reaches handle, unknown commands included; setup reads it to
  // show that no call came before it.
  std::atomic<int> messages{0};
  bool setup_saw_window = false;
  // Stays at -1 if setup never ran, so the setup test can tell "never ran" apart from "ran with
  // zero calls".
  int messages_at_setup = -1;

  // Records whether the window already exists and how many calls have arrived, then hands the
  // registry a shared SetupMarker for the marker command to find later.
  void setup(const Application& app, const app::AppHandle& handle) {
    setup_saw_window = app.window() != nullptr;
    messages_at_setup = messages.load();
    handle.registry->manage(std::make_shared<SetupMarker>(SetupMarker{"registered at setup"}));
  }

  // Returns true for every command it recognises, even when the call is left unanswered (drop),
  // and false otherwise; the shell turns false into "Command … not found", as the nope case
  // expects.
  bool handle(const app::AppHandle& handle, const app::Invocation& call) {
    ++messages;
    // A copy of the shared pointer, so the detached worker threads below keep the responder alive
    // after this handler has returned.
    const std::shared_ptr<app::Responder> responder = call.responder;
    if (call.command == "echo") {
      responder->resolve(call.args);
    } else if (call.command == "later") {
      // Answered from another thread, after the handler has long returned.
      std::thread([responder] {
        // The pause makes the answer arrive after the handler's return, so this case exercises a
        // late answer from a thread other than the handler's.
        std::this_thread::sleep_for(20ms);
        responder->resolve("from a worker");
      }).detach();
    } else if (call.command == "fail") {
      responder->reject("it failed");
    } else if (call.command == "twice") {
      // Only the first answer reaches the page; the expected result for this command is ok(1), and
      // the later resolve and reject are dropped.
      responder->resolve(1);
      responder->resolve(2);
      responder->reject("too late");
    } else if (call.command == "out_of_memory") {
      // Expected to reach the page as error("out of memory") while later calls in the same run are
      // still served.
      throw std::bad_alloc();
    } else if (call.command == "answer_cannot_be_posted") {
      // The answer is ready as JSON text before FailingAllocations is created, so only the work
      // inside resolve_json runs while allocations fail; the page then expects error("out of
      // memory").
      std::string answer = R"("never seen")";
      const testkit::FailingAllocations memory_runs_out;
      responder->resolve_json(std::move(answer));
    } else if (call.command == "throw") {
      throw std::runtime_error("it broke");
    } else if (call.command == "answer_then_throw") {
      // The resolve already counts as the answer, so the exception that follows does not replace
      // it; the page expects ok("answered first").
      responder->resolve("answered first");
      throw std::runtime_error("too late to matter");
    } else if (call.command == "drop") {
      // Reported as handled, then released unanswered.
    } else if (call.command == "marker") {
      // get<SetupMarker>() finds the object that setup passed to manage, so the answer is
      // "registered at setup".
      responder->resolve(handle.registry->get<SetupMarker>()->text);
    } else if (call.command == "emit") {
      // {event, count}: numbered events from a worker thread.
      const std::string event = call.args.find("event")->as_string();
      const std::uint64_t count = call.args.find("count")->as_number().u64();
      // The handle is captured by value so the worker can emit after the handler returns; the call
      // is resolved only after all count events have been emitted, so an awaited emit means every
      // event is already on its way.
      std::thread([handle, event, count, responder] {
        // Payloads are {i: 0} through {i: count-1}; for count 200 the page should see the values
        // 0..199 in that order.
        for (std::uint64_t i = 0; i < count; ++i) handle.emit(event, json::JsonObject{{"i", i}});
        responder->resolve(nullptr);
      }).detach();
    } else {
      return false;
    }
    return true;
  }
};

// `{ok: result}` or `{error: message}` of one call from the page.
std::string invoke_script(std::string_view command, std::string_view args_json = "{}") {
  // The command is JSON-quoted, which also makes it a valid JS string literal, but args_json is
  // pasted in as raw JS, so it can be any expression, such as "new Proxy({a: 1}, {})" or "5". For
  // example, invoke_script("fail") builds: try { return {ok: await
  // window.__PULSARAN__.invoke("fail", {})}; } catch (e) { return {error: e.message}; }.
  return "try { return {ok: await window.__PULSARAN__.invoke(" + json::to_string(json::JsonValue(command)) + ", " +
         std::string(args_json) + ")}; } catch (e) { return {error: e.message}; }";
}

// Expected results in the same {ok} / {error} shape that invoke_script returns, so whole answers
// can be compared with one EXPECT_EQ.
json::JsonValue ok(json::JsonValue value) { return json::JsonObject{{"ok", std::move(value)}}; }
json::JsonValue error(std::string text) { return json::JsonObject{{"error", std::move(text)}}; }

// A JSON string literal is also a valid JS string literal, so quotes, spaces and `$(...)` in text
// survive intact inside page scripts.
std::string js_string(std::string_view text) { return json::to_string(json::JsonValue(text)); }

// One application, window and page serve every test in this suite, so a test that moves, resizes
// or minimises the window puts it back for the tests after it.
class ShellWindow : public ::testing::Test {
 protected:
  // The temp dir has to exist first: the fake opener, the update payload and the executable to
  // replace all live there, and the opener must already be on PATH when the application starts.
  static void SetUpTestSuite() {
    temp_ = std::make_unique<testing::TempDir>();
    key_ = std::make_unique<testing::SigningKey>();
    install_fake_opener();

    // 300,000 bytes served in 64 KiB pieces gives 4 pieces of 65,536 bytes plus one of 37,856, so
    // the download reports progress more than once.
    update_payload_ = std::string(300'000, 'u');
    write_file(*temp_ / "update.bin", update_payload_);
    // The signature covers the payload file on disk and is served base64-encoded in the manifest,
    // to be checked against key_'s public key, which the updater settings carry.
    const std::string signature = key_->sign(*temp_ / "update.bin");
    // The update replaces a copy of a real executable: this very test program.
    std::filesystem::copy_file("/proc/self/exe", *temp_ / "pulsaran");

    // The feed is served over TLS, and the updater is given the test CA file so that it accepts
    // this server.
    feed_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Tls::On);
    // The handler reaches feed_ through the static, so the manifest can point the download at this
    // same server's /update.bin.
    feed_->set_handler([signature](const RecordedRequest& request) {
      if (request.target == "/latest.json") {
        return ScriptedReply::json(json::to_string(json::JsonValue(json::JsonObject{
            {"version", "0.3.0"},
            {"notes", "Faster vibrations"},
            {"pub_date", "2025-06-01T12:00:00Z"},
            {"platforms", json::JsonObject{{"linux-x86_64", json::JsonObject{{"url", feed_->url("/update.bin")},
                                                                             {"signature", util::base64_encode(signature)}}}}}})));
      }
      if (request.target == "/update.bin") {
        ScriptedReply reply = ScriptedReply::text(update_payload_, "application/octet-stream");
        reply.piece_size = 64 * 1024;
        return reply;
      }
      // Any other path answers 404, so a wrong URL fails the update instead of downloading
      // something else.
      return ScriptedReply::text("not here", "text/plain", 404);
    });
    // This plain server stands in for any other origin; tests check that it is never contacted.
    foreign_ = std::make_unique<LoopbackHttpServer>();

    config::AppContext context = testing::test_context();
    context.plugins.insert_or_assign(
        "updater", config::UpdaterSettings{{feed_->url("/latest.json")}, key_->pubkey_base64()}.to_json());
    program_ = std::make_unique<TestProgram>();
    // The setup and handler lambdas capture nothing and go through program_ and app_; setup
    // dereferences app_, which is set only after build returns, so setup must run later, during
    // start.
    auto built = ApplicationBuilder()
                     .opener()
                     .updater({testkit::TestTls::shared().ca_file, *temp_ / "pulsaran"})
                     .setup([](app::AppHandle handle) { program_->setup(*app_, handle); })
                     .invoke_handler([](app::AppHandle handle, app::Invocation call) {
                       return program_->handle(handle, call);
                     })
                     .build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    app_->start();
    // Each attempt may wait up to 2 s in the page; the suite goes on only once the page's module
    // script has set moduleRan.
    ASSERT_TRUE(pump_until([] {
      auto loaded = run_in_page(view(), "return window.moduleRan === true", 2s);
      return loaded && *loaded == json::JsonValue(true);
    })) << "the test page did not load";
  }

  // The application goes first, while the servers and files it may still be using exist; the temp
  // dir goes last.
  static void TearDownTestSuite() {
    app_.reset();
    feed_.reset();
    foreign_.reset();
    key_.reset();
    temp_.reset();
  }

  // xdg-open stand-in: each run leaves its arguments, NUL-separated, in a file of its own.
  static void install_fake_opener() {
    std::filesystem::create_directories(*temp_ / "bin");
    std::filesystem::create_directories(*temp_ / "opened");
    write_file(*temp_ / "bin" / "xdg-open",
               "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + (*temp_ / "opened").string() + "/$$.tmp\"\n" +
                   "mv \"" + (*temp_ / "opened").string() + "/$$.tmp\" \"" + (*temp_ / "opened").string() + "/$$\"\n");
    ::chmod((*temp_ / "bin" / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", ((*temp_ / "bin").string() + ":" + (path == nullptr ? "/usr/bin:/bin" : path)).c_str(), 1);
  }

  // Argument lists of every xdg-open run so far.
  static std::vector<std::vector<std::string>> opened() {
    std::vector<std::vector<std::string>> runs;
    for (const auto& entry : std::filesystem::directory_iterator(*temp_ / "opened")) {
      // Runs still being written are skipped; they show up on a later poll once renamed.
      if (entry.path().extension() == ".tmp") continue;
      const std::string raw = read_file(entry.path());
      std::vector<std::string> args;
      // Each argument ends in a NUL, so each find stops just past one argument; for example
      // "a\0b\0" yields {"a", "b"}, and an empty file yields an empty list.
      for (std::size_t start = 0; start < raw.size();) {
        const std::size_t end = raw.find('\0', start);
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
      }
      runs.push_back(std::move(args));
    }
    return runs;
  }

  static WebKitWebView* view() { return app_->window()->web_view(); }
  static GtkWindow* window() { return app_->window()->gtk_window(); }

  // On failure the check reports the script body along with the error and returns a null
  // JsonValue, so the caller's comparison fails instead of dereferencing an empty result.
  static json::JsonValue page(std::string_view body) {
    auto result = run_in_page(view(), body);
    EXPECT_TRUE(result) << result.error() << "\nin: " << body;
    return result ? std::move(*result) : json::JsonValue();
  }

  static std::pair<int, int> position() {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window(), &x, &y);
    return {x, y};
  }

  static inline std::unique_ptr<testing::TempDir> temp_;
  static inline std::unique_ptr<testing::SigningKey> key_;
  static inline std::unique_ptr<LoopbackHttpServer> feed_;
  static inline std::unique_ptr<LoopbackHttpServer> foreign_;
  static inline std::string update_payload_;
  static inline std::unique_ptr<TestProgram> program_;
  static inline std::unique_ptr<Application> app_;
};

TEST_F(ShellWindow, ServesThePageFromTheEmbeddedAssetsUnderItsPolicy) {
  // The page is served under the app's own scheme and host, not from a file or http URL.
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "pulsaran://localhost/index.html");
  // The module script runs ('self'), so does the page's inline script, whose hash the build
  // listed; an inline script added later has no listed hash, and 'unsafe-inline' does not save it.
  EXPECT_EQ(page("return [window.moduleRan === true, window.inlineRan === true, window.unlistedRan === undefined, "
                 "window.violations, Object.isFrozen(window.__PULSARAN__)]"),
            (json::JsonValue::Array{true, true, true, json::JsonValue::Array{"script-src-elem"}, true}));
  // Fetching the page from inside itself returns the same response headers the shell served,
  // policy included.
  const json::JsonValue policy =
      page("const r = await fetch('/index.html'); return r.headers.get('content-security-policy');");
  ASSERT_TRUE(policy.is_string());
  EXPECT_NE(policy.as_string().find("script-src 'self' 'unsafe-inline' 'sha256-"), std::string::npos) << policy.as_string();
  EXPECT_NE(policy.as_string().find("img-src 'self' https://ddragon.leagueoflegends.com data:"), std::string::npos);
}

TEST_F(ShellWindow, RefusesImagesFromOtherOrigins) {
  // The same image bytes as a data: URI; the policy allows data: for img-src, so it should load
  // like /logo.png.
  const std::string png = util::base64_encode(read_file(std::filesystem::path(PULSARAN_TEST_PAGE_DIR) / "logo.png"));
  const struct {
    std::string source;
    std::string outcome;
  } cases[] = {
      {"/logo.png", "loaded"},
      {"data:image/png;base64," + png, "loaded"},
      {foreign_->url("/pixel.png"), "refused by img-src"},
      {"https://example.com/pixel.png", "refused by img-src"},
  };
  for (const auto& c : cases) {
    // A refused image is an error plus a policy violation; an error without one would leave the
    // script waiting, and the test failing when the page does not answer.
    const json::JsonValue outcome = page(
        "const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation',"
        "    (e) => resolve(e.effectiveDirective), {once: true}));"
        "const image = new Image();"
        "const loaded = await new Promise((resolve) => {"
        "  image.onload = () => resolve(true);"
        "  image.onerror = () => resolve(false);"
        "  image.src = " + js_string(c.source) + ";"
        "});"
        "return loaded ? 'loaded' : 'refused by ' + await violation;");
    EXPECT_EQ(outcome, json::JsonValue(c.outcome)) << c.source;
  }
  // Refused images never reach the network, so the foreign server records no request at all.
  EXPECT_EQ(foreign_->request_count(), 0U);
}

TEST_F(ShellWindow, CancelsNavigationToOtherOrigins) {
  // The capture collects shell log lines, and the test waits for the cancel message instead of a
  // fixed delay.
  log::ScopedCapture capture;
  // The flag is set on the current document; finding it still true afterwards shows the page was
  // neither replaced nor reloaded.
  page("window.stayed = true; location.href = " + js_string(foreign_->url("/elsewhere")) + "; return null;");
  ASSERT_TRUE(pump_until([&] { return !capture.sink().find("Navigation away from the page cancelled").empty(); }));
  EXPECT_EQ(page("return window.stayed === true"), json::JsonValue(true));
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "pulsaran://localhost/index.html");
  EXPECT_EQ(foreign_->request_count(), 0U);
}

TEST_F(ShellWindow, AnswersEveryCallExactlyOnce) {
  const struct {
    std::string command;
    std::string args;
    json::JsonValue answer;
  } cases[] = {
      {"echo", "{a: 1, b: [true, null, 'x']}",
       ok(json::JsonObject{{"a", 1}, {"b", json::JsonValue::Array{true, nullptr, "x"}}})},
      // A framework's reactive proxy, which WebKit alone cannot send, arrives as plain data.
      {"echo", "new Proxy({a: 1}, {})", ok(json::JsonObject{{"a", 1}})},
      {"later", "{}", ok("from a worker")},
      {"fail", "{}", error("it failed")},
      {"twice", "{}", ok(1)},
      // A command that throws fails its own call only; the calls after it are served as before.
      {"out_of_memory", "{}", error("out of memory")},
      // The answer cannot be posted to the main thread: the failure is answered instead.
      {"answer_cannot_be_posted", "{}", error("out of memory")},
      {"throw", "{}", error("it broke")},
      {"answer_then_throw", "{}", ok("answered first")},
      {"drop", "{}", error("The call ended without an answer")},
      {"marker", "{}", ok("registered at setup")},
      {"nope", "{}", error("Command nope not found")},
      {"echo", "5", error("invalid args for command echo: not an object")},
      {"plugin:app|version", "{}", ok("0.2.2")},
      {"plugin:app|name", "{}", ok("pulsaran")},
      // Allowed by the permission table, but not a facility of this shell.
      {"plugin:path|resolve", "{}", error("Command plugin:path|resolve not found")},
      // Refused by the permission table before anything runs.
      {"plugin:window|maximize", "{}", error("Command plugin:window|maximize not allowed by ACL")},
      {"plugin:window|set_title", "{}", error("Command plugin:window|set_title not allowed by ACL")},
      {"plugin:process|exit", "{}", error("Command plugin:process|exit not allowed by ACL")},
      {"plugin:opener|open_path", "{}", error("Command plugin:opener|open_path not allowed by ACL")},
      {"plugin:webview|set_webview_zoom", "{}", error("Command plugin:webview|set_webview_zoom not allowed by ACL")},
      {"plugin:nosuch|thing", "{}", error("Command plugin:nosuch|thing not allowed by ACL")},
      // The process facility was not registered for this window: allowed, but nobody serves it.
      {"plugin:process|restart", "{}", error("Command plugin:process|restart not found")},
  };
  for (const auto& c : cases) {
    // Builds where allocations cannot be made to fail skip this case, since FailingAllocations
    // would not trigger the failure there.
    if (c.command == "answer_cannot_be_posted" && !testkit::kAllocationsCanFail) continue;
    EXPECT_EQ(page(invoke_script(c.command, c.args)), c.answer) << c.command;
  }

  // Messages that are not calls at all are answered too.
  EXPECT_EQ(page("try { await window.webkit.messageHandlers.pulsaran.postMessage(42); return 'answered'; }"
                 "catch (e) { return e.message; }"),
            json::JsonValue("invalid message from the page: not an object"));
}

TEST_F(ShellWindow, RunsSetupAfterTheWindowExistsAndBeforeTheFirstCall) {
  EXPECT_TRUE(program_->setup_saw_window);
  // Zero means setup finished before the handler saw any call, including the suite's own load
  // check.
  EXPECT_EQ(program_->messages_at_setup, 0);
}

TEST_F(ShellWindow, DeliversListenedEventsInOrderAndNothingElse) {
  // Every emit call resolves only after its worker has emitted everything, so fence events emitted
  // afterwards arrive behind the ticks; waiting for fence N shows that all earlier ticks were
  // delivered. settle polls every 5 ms, up to 1000 times. After unlisten, 5 more ticks are emitted
  // and none may arrive, so the count stays at 200.
  const json::JsonValue result = page(R"(
    const shell = window.__PULSARAN__;
    const ticks = [];
    let fences = 0;
    shell.on('test:tick', (payload) => ticks.push(payload.i));
    shell.on('test:fence', () => { fences += 1; });
    const settle = async (done) => { for (let i = 0; i < 1000 && !done(); i++) await new Promise((r) => setTimeout(r, 5)); };

    await shell.invoke('plugin:event|listen', {event: 'test:tick'});
    await shell.invoke('plugin:event|listen', {event: 'test:fence'});
    await shell.invoke('emit', {event: 'test:tick', count: 200});
    await shell.invoke('emit', {event: 'test:fence', count: 1});
    await settle(() => fences === 1);
    const listened = ticks.slice();

    await shell.invoke('plugin:event|unlisten', {event: 'test:tick'});
    await shell.invoke('emit', {event: 'test:tick', count: 5});
    await shell.invoke('emit', {event: 'test:fence', count: 1});
    await settle(() => fences === 2);
    let refused;
    try { await shell.invoke('plugin:event|listen', {event: 'no spaces'}); } catch (e) { refused = e.message; }
    return {listened, after: ticks.length, refused};
  )");
  json::JsonValue::Array expected;
  for (int i = 0; i < 200; ++i) expected.emplace_back(i);
  // The list must be exactly 0..199 in order: no event lost, duplicated or reordered.
  EXPECT_EQ(*result.find("listened"), json::JsonValue(expected));
  EXPECT_EQ(*result.find("after"), json::JsonValue(200));
  EXPECT_EQ(*result.find("refused"),
            json::JsonValue("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
}

TEST_F(ShellWindow, OpensLinksWithTheSystemHandlerAndNothingOutsideTheScope) {
  // Quotes, spaces and shell syntax reach the handler as one argument, untouched.
  const std::string odd = "https://example.com/a b?q='x';echo pwned&r=$(id)";
  // A file: URL falls outside the opener's scope and is refused before anything runs, so the fake
  // opener never records a run for it.
  EXPECT_EQ(page(invoke_script("plugin:opener|open_url", "{url: 'file:///etc/passwd'}")),
            error("Not allowed to open url file:///etc/passwd"));
  EXPECT_EQ(page(invoke_script("plugin:opener|open_url", "{url: " + js_string(odd) + "}")), ok(nullptr));
  // The handler runs in its own process, so the test polls until its output file has been renamed
  // into place.
  ASSERT_TRUE(pump_until([] { return opened().size() == 1; }));
  EXPECT_EQ(opened().front(), std::vector<std::string>{odd});

  // The page script sends a link meant for a new window to the opener; the page stays.
  page("document.getElementById('external').click(); return null;");
  ASSERT_TRUE(pump_until([] { return opened().size() == 2; }));
  const auto runs = opened();
  // The clicked link adds exactly one run with exactly one argument, while the page stays at its
  // own URI.
  EXPECT_TRUE(std::ranges::count(runs, std::vector<std::string>{"https://example.com/from-link"}) == 1);
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "pulsaran://localhost/index.html");
}

TEST_F(ShellWindow, IsTheWindowThatTheContextDescribes) {
  EXPECT_STREQ(gtk_window_get_title(window()), "Pulsaran");
  EXPECT_FALSE(gtk_window_get_decorated(window()));
  GdkPixbuf* icon = gtk_window_get_icon(window());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 48);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 48);
  // Transparent: a visual with an alpha channel, and a web view that paints no background.
  EXPECT_EQ(gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(window()))), 32);
  GdkRGBA background{};
  webkit_web_view_get_background_color(view(), &background);
  EXPECT_EQ(background.alpha, 0.0);
  // Nothing on disk, web processes sandboxed, no automation in this build.
  EXPECT_TRUE(webkit_web_view_is_ephemeral(view()));
  WebKitWebContext* web_context = webkit_web_view_get_context(view());
  EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(web_context));
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(web_context));

  int width = 0;
  int height = 0;
  gtk_window_get_size(window(), &width, &height);
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 800);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  const auto [x, y] = position();
  // The window is centred on the primary monitor; on a 1920 x 1080 screen at 0,0 that puts it at
  // 360,140, give or take one pixel.
  EXPECT_NEAR(x, screen.x + (screen.width - 1200) / 2, 1);
  EXPECT_NEAR(y, screen.y + (screen.height - 800) / 2, 1);

  // Asked to shrink below its minimum, it stops at 900 x 600.
  gtk_window_resize(window(), 500, 300);
  EXPECT_TRUE(pump_until([] {
    int w = 0;
    int h = 0;
    gtk_window_get_size(window(), &w, &h);
    return w == 900 && h == 600;
  }));
  // Restores the suite's shared window to its starting size for later tests; the wait's result is
  // not checked here.
  gtk_window_resize(window(), 1200, 800);
  pump_until([] {
    int w = 0;
    int h = 0;
    gtk_window_get_size(window(), &w, &h);
    return w == 1200 && h == 800;
  });
}

TEST_F(ShellWindow, MovesWithThePointerWhenThePageStartsADrag) {
  const auto [x0, y0] = position();
  // The point 100,60 from the window's origin is where the page's title bar is expected to take
  // the press.
  testing::move_pointer(x0 + 100, y0 + 60);
  // A condition that is never true just runs the main loop for the full 100 ms.
  pump_until([] { return false; }, 100ms);  // let the web view see the pointer arrive
  testing::press_button(1);
  // The page's title bar answers the press with start_dragging.
  ASSERT_TRUE(pump_until([] {
    auto started = run_in_page(view(), "return window.dragResult ? await window.dragResult : null", 2s);
    return started && *started == json::JsonValue("started");
  }));
  // Ten steps of (15, 9) move the pointer 150 right and 90 down in total, so a window that follows
  // it should end up at x0+150, y0+90.
  for (int step = 1; step <= 10; ++step) {
    testing::move_pointer(x0 + 100 + 15 * step, y0 + 60 + 9 * step);
    pump_until([] { return false; }, 20ms);
  }
  testing::release_button(1);
  EXPECT_TRUE(pump_until([&] {
    const auto [x, y] = position();
    return std::abs(x - (x0 + 150)) <= 1 && std::abs(y - (y0 + 90)) <= 1;
  })) << "window at " << position().first << "," << position().second << ", expected " << x0 + 150 << ","
      << y0 + 90;
}

TEST_F(ShellWindow, MinimisesWhenThePageAsks) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window()));
  const auto iconified = [gdk_window] { return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0; };
  ASSERT_FALSE(iconified());
  EXPECT_EQ(page(invoke_script("plugin:window|minimize")), ok(nullptr));
  EXPECT_TRUE(pump_until(iconified));
  // Brings the shared window back from minimised for the tests that follow.
  gtk_window_present(window());
  EXPECT_TRUE(pump_until([&] { return !iconified(); }));
}

TEST_F(ShellWindow, ChecksDownloadsVerifiesAndInstallsAnUpdate) {
  // check returns a resource id that download_and_install takes, and progress arrives as channel
  // messages. The script polls until the last message is Finished, then tries id 999, which was
  // never issued.
  const json::JsonValue result = page(R"(
    const shell = window.__PULSARAN__;
    const update = await shell.invoke('plugin:updater|check');
    const messages = [];
    const channel = shell.channel((message) => messages.push(message));
    await shell.invoke('plugin:updater|download_and_install', {rid: update.rid, onEvent: channel});
    for (let i = 0; i < 1000 && messages.at(-1)?.event !== 'Finished'; i++) await new Promise((r) => setTimeout(r, 5));
    let stale;
    try { await shell.invoke('plugin:updater|download_and_install', {rid: 999, onEvent: channel}); } catch (e) { stale = e.message; }
    return {update, messages, stale};
  )");
  const json::JsonValue& update = *result.find("update");
  EXPECT_EQ(*update.find("version"), json::JsonValue("0.3.0"));
  EXPECT_EQ(*update.find("currentVersion"), json::JsonValue("0.2.2"));
  EXPECT_EQ(*update.find("date"), json::JsonValue("2025-06-01T12:00:00Z"));
  EXPECT_EQ(*update.find("body"), json::JsonValue("Faster vibrations"));

  const auto& messages = result.find("messages")->as_array();
  // Started plus Finished plus at least one Progress message between them.
  ASSERT_GE(messages.size(), 3U);
  EXPECT_EQ(messages.front(), (json::JsonValue(json::JsonObject{
                                  {"event", "Started"},
                                  {"data", json::JsonObject{{"contentLength", update_payload_.size()}}}})));
  EXPECT_EQ(messages.back(), (json::JsonValue(json::JsonObject{{"event", "Finished"}})));
  std::uint64_t downloaded = 0;
  // Every message between the first and the last must be Progress, and their chunk lengths must
  // add up to the full 300,000 bytes.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(*messages[i].find("event"), json::JsonValue("Progress"));
    downloaded += messages[i].find("data")->find("chunkLength")->as_number().u64();
  }
  EXPECT_EQ(downloaded, update_payload_.size());
  // The copied executable has been replaced by the payload, and it keeps the mode bits of the
  // program it was copied from.
  EXPECT_EQ(read_file(*temp_ / "pulsaran"), update_payload_);
  EXPECT_EQ(std::filesystem::status(*temp_ / "pulsaran").permissions(),
            std::filesystem::status("/proc/self/exe").permissions());
  EXPECT_EQ(*result.find("stale"), json::JsonValue("resource id 999 is invalid"));
}

TEST(AppOrigin, IsThePagesSchemeAndHostAndNothingLikeThem) {
  const struct {
    std::string_view uri;
    bool app;
  } cases[] = {
      {"pulsaran://localhost", true},          {"pulsaran://localhost/", true},
      {"pulsaran://localhost/index.html", true}, {"pulsaran://localhost?x", true},
      {"pulsaran://localhost.example.com/", false}, {"pulsaran://localhost:8080/", false},
      {"pulsaran://other/", false},            {"https://localhost/", false},
      {"PULSARAN://localhost/", false},        {"about:blank", false},
  };
  // Only the exact scheme and host, in that letter case and with no port, counts; a longer host, a
  // port, another scheme or an uppercase scheme does not.
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.uri), c.app) << c.uri;
}

// Its own window, since closing it is the end of it.
TEST(ShellWindowClose, ClosingTheWindowFromThePageEndsTheLoop) {
  // Built with no commands or plugins beyond the builder's defaults, and closing ends this
  // application, which is why it does not share the suite's window.
  auto built = ApplicationBuilder().build(testing::test_context());
  ASSERT_TRUE(built) << built.error();
  Application& app = **built;
  app.start();
  ASSERT_TRUE(pump_until([&] {
    auto loaded = run_in_page(app.window()->web_view(), "return window.moduleRan === true", 2s);
    return loaded && *loaded == json::JsonValue(true);
  }));
  const char* close = "window.__PULSARAN__.invoke('plugin:window|close')";
  // Fired without a callback: the close ends the loop, so there is no result worth waiting for.
  webkit_web_view_evaluate_javascript(app.window()->web_view(), close, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A guard, should the close never come: it fails the test instead of hanging it.
  bool gave_up = false;
  struct Guard {
    Application* app;
    bool* gave_up;
  } guard{&app, &gave_up};
  // After 20 s the timer marks gave_up and closes the window itself, so run_until_closed returns
  // and the test fails instead of hanging. guard lives on the stack, which holds because the timer
  // has either fired or been removed before this function returns.
  const guint timer = g_timeout_add_seconds(
      20,
      [](gpointer data) -> gboolean {
        auto* g = static_cast<Guard*>(data);
        *g->gave_up = true;
        if (MainWindow* w = g->app->window()) w->close();
        return G_SOURCE_REMOVE;
      },
      &guard);
  app.run_until_closed();
  // The source removed itself when it fired, so it is removed here only when it never ran.
  if (!gave_up) g_source_remove(timer);
  EXPECT_FALSE(gave_up);
  EXPECT_TRUE(app.closed());
  // After the close the application no longer hands out a window.
  EXPECT_EQ(app.window(), nullptr);
}

}  // namespace
}  // namespace pulsaran::shell
