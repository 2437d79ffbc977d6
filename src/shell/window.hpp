#pragma once
// The window "main": a GTK window holding one WebKit web view, built from the application's
// `WindowSettings`. The view shows the embedded page from the app's own scheme, never leaves
// that origin, keeps no website data on disk and runs its web processes in WebKit's sandbox.
// Main thread only; neither copyable nor movable, since GTK signal handlers point at it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_context.hpp"
#include "shell/gobject_ref.hpp"

namespace pulsaran::shell {

// The scheme of the page's own origin, and that origin.
inline constexpr std::string_view kAppScheme = "pulsaran";
inline constexpr std::string_view kAppOrigin = "pulsaran://localhost";

// Whether `uri` lies in the page's own origin.
bool is_app_origin(std::string_view uri);

struct WindowHooks {
  // A call from the page: `{cmd, args}` and the reply to answer it with.
  std::function<void(JSCValue* message, WebKitScriptMessageReply* reply)> on_message;
  // A new document was committed (its event listeners start from nothing).
  std::function<void()> on_new_document;
  // The window is being destroyed.
  std::function<void()> on_destroyed;
};

class MainWindow {
 public:
  // `context` must outlive the window: the scheme handler answers from its asset table.
  MainWindow(const config::AppContext& context, const config::WindowSettings& settings, WindowHooks hooks,
             bool allow_automation);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  bool closed() const { return window_ == nullptr; }

  // The page's title bar: moves the window from the last mouse press in the page.
  std::expected<void, std::string> start_dragging();
  void minimize();
  void close();

 private:
  struct Press {
    guint button;
    gint root_x;
    gint root_y;
    guint32 time;
  };

  // Called by GTK and WebKit, so no exception may leave them: what can throw runs through guarded().
  static void on_destroy(GtkWidget* widget, MainWindow* self) noexcept;
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, MainWindow* self) noexcept;
  static gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, MainWindow* self) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, MainWindow* self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, MainWindow* self) noexcept;
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             MainWindow* self) noexcept;
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    MainWindow* self) noexcept;
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, MainWindow* self) noexcept;

  const config::AppContext& context_;
  WindowHooks hooks_;
  GRef<WebKitWebContext> web_context_;
  GRef<WebKitUserContentManager> content_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  std::optional<Press> last_press_;
};

}  // namespace pulsaran::shell
