/*
 * Builds and runs the main window. MainWindow's constructor sets up an ephemeral WebKit context
 * with the app scheme, then a content manager with the init scripts and the "pulsaran" message
 * handler, then the web view, then the GTK window from WindowSettings, and finally loads the start
 * page. Static callbacks receive the MainWindow as user data and forward events to WindowHooks
 * through guarded(). Navigations outside kAppOrigin and new-window requests are refused. Button
 * presses are remembered so start_dragging can begin a move with them. on_destroy clears window_
 * and view_, which start_dragging, minimize, close and the destructor check.
 */
#include "shell/window.hpp"

#include <cmath>
#include <cstdlib>

#include "platform/log/log.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/guarded.hpp"
#include "shell/log_target.hpp"

namespace pulsaran::shell {

namespace {

constexpr const char* kMessageHandler = "pulsaran";

GdkPixbuf* icon_pixbuf(const config::DefaultWindowIcon& icon) {
  // The pixel buffer must hold exactly width × height × 4 RGBA bytes, so a 16 × 16 icon needs
  // 1024. Any other size, or a zero width, gives no icon.
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0) return nullptr;
  // The icon's pixels are constant data of the program: GDK only reads them.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
}

// Rounds half away from zero: 799.5 becomes 800.
int logical(double pixels) { return static_cast<int>(std::lround(pixels)); }

}  // namespace

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

MainWindow::MainWindow(const config::AppContext& context, const config::WindowSettings& settings, WindowHooks hooks,
                       bool allow_automation)
    : context_(context), hooks_(std::move(hooks)) {
  // Website data lives in memory only: the program stores nothing on disk.
  web_context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  // Configured while the context has no view yet; the view is created further down.
  webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
  // One local page: WebKit's page and memory caches would only hold copies of embedded files.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_automation_allowed(web_context_.get(), allow_automation);
  if (allow_automation) {
    // Every handler takes this as user data, which lets the destructor disconnect them all by it.
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
  register_asset_scheme(web_context_.get(), context_);

  content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (std::string_view script : context_.assets.init_scripts()) {
    const std::string source(script);
    // Each script is copied into a NUL-terminated string first, since a string_view need not end
    // in one.
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), user_script);
    // The manager keeps its own reference, so this one is dropped.
    webkit_user_script_unref(user_script);
  }
  // The signal detail must match kMessageHandler, or messages from the page reach no handler.
  g_signal_connect(content_.get(), "script-message-with-reply-received::pulsaran", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kMessageHandler, nullptr);

  // Built with g_object_new because the automation flag can only be set at construction.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       content_.get(), "is-controlled-by-automation", allow_automation, nullptr));
  WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
  // The web view prints nothing of the page's console by default; with logging on it helps.
  webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, std::getenv("PULSARAN_LOG") != nullptr);
  // The page paints its own background; what it leaves transparent shows the desktop.
  const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(view_, &clear);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (settings.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    // When the screen offers no RGBA visual, the window stays opaque. app_paintable keeps GTK from
    // painting its own background over the page.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, logical(settings.width), logical(settings.height));
  GdkGeometry geometry{};
  int hints = 0;
  // GdkGeometry sets both dimensions together, so a bound missing on one side defaults to 0 for
  // minimums and to G_MAXSHORT for maximums.
  if (settings.min_width || settings.min_height) {
    geometry.min_width = logical(settings.min_width.value_or(0.0));
    geometry.min_height = logical(settings.min_height.value_or(0.0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    geometry.max_width = logical(settings.max_width.value_or(G_MAXSHORT));
    geometry.max_height = logical(settings.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_decorated(window_, settings.decorations);
  gtk_window_set_resizable(window_, settings.resizable);
  // Centering wins over a stored position, which is used only when both x and y are given.
  if (settings.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (settings.x && settings.y) {
    gtk_window_move(window_, logical(*settings.x), logical(*settings.y));
  }
  gtk_window_set_keep_above(window_, settings.always_on_top);
  if (settings.maximized) gtk_window_maximize(window_);
  if (settings.fullscreen) gtk_window_fullscreen(window_);
  // gtk_window_set_icon keeps its own reference, so the local one is released at once.
  if (GdkPixbuf* icon = icon_pixbuf(context_.default_window_icon)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  const std::string uri = std::string(kAppOrigin) + "/" + settings.url;
  webkit_web_view_load_uri(view_, uri.c_str());
  if (settings.visible) gtk_widget_show_all(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() {
  // Handlers are disconnected before the widget is destroyed, so on_destroy and
  // hooks_.on_destroyed do not run for an object being torn down.
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (web_context_) g_signal_handlers_disconnect_by_data(web_context_.get(), this);
  // A null window_ means GTK already destroyed the window, and view_ along with it.
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

std::expected<void, std::string> MainWindow::start_dragging() {
  if (window_ == nullptr) return std::unexpected(std::string("The window is closed"));
  // The press must still be held down, since on_button_release clears it.
  if (!last_press_) return std::unexpected(std::string("No mouse button is held down to drag the window with"));
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), last_press_->root_x, last_press_->root_y,
                             last_press_->time);
  return {};
}

void MainWindow::minimize() {
  if (window_ != nullptr) gtk_window_iconify(window_);
}

void MainWindow::close() {
  if (window_ != nullptr) gtk_window_close(window_);
}

void MainWindow::on_destroy(GtkWidget*, MainWindow* self) noexcept {
  // Nulling both pointers makes closed() true and makes start_dragging refuse and minimize and
  // close do nothing.
  self->window_ = nullptr;
  self->view_ = nullptr;
  guarded("the window's end", [self] {
    if (self->hooks_.on_destroyed) self->hooks_.on_destroyed();
  });
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, MainWindow* self) noexcept {
  // Only single presses are recorded, so double- and triple-click events do not replace the stored
  // press.
  if (event->type == GDK_BUTTON_PRESS) {
    // Root coordinates are rounded to whole pixels for the move drag.
    self->last_press_ = Press{event->button, static_cast<gint>(std::lround(event->x_root)),
                              static_cast<gint>(std::lround(event->y_root)), event->time};
  }
  return FALSE;  // the page gets the press as usual
}

gboolean MainWindow::on_button_release(GtkWidget*, GdkEventButton* event, MainWindow* self) noexcept {
  // A drag started after the button is up would stick the window to the pointer.
  if (self->last_press_ && self->last_press_->button == event->button) self->last_press_.reset();
  return FALSE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      MainWindow*) noexcept {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Same-origin navigations are left to WebKit; everything else, a null URI included, is
      // ignored and logged.
      if (uri != nullptr && is_app_origin(uri)) return FALSE;  // WebKit's default: go ahead
      webkit_policy_decision_ignore(decision);
      guarded("a cancelled navigation", [uri] {
        log::warn(kLogTarget, "Navigation away from the page cancelled", {{"uri", uri == nullptr ? "" : uri}});
      });
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Links meant for a new window go to the link opener; the view opens no other window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, MainWindow* self) noexcept {
  // Only the commit of a new document calls the hook; other load stages are ignored.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("a new document", [self] {
    if (self->hooks_.on_new_document) self->hooks_.on_new_document();
  });
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                MainWindow* self) noexcept {
  // Handled even when it fails: WebKit answers a reply that nobody took with `undefined`.
  guarded("a call from the page", [&] {
    if (self->hooks_.on_message) self->hooks_.on_message(value, reply);
  });
  // TRUE tells WebKit the message is handled, whatever the hook did with the reply.
  return TRUE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       MainWindow* self) noexcept {
  WebKitApplicationInfo* info = webkit_application_info_new();
  // Identifies the program to the automation driver by product name and package version.
  webkit_application_info_set_name(info, self->context_.identity.product_name.c_str());
  const auto& version = self->context_.identity.package_version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected for each session, with the same MainWindow as user data.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* MainWindow::on_automation_create_web_view(WebKitAutomationSession*, MainWindow* self) noexcept {
  // The driver works on the one window the program has.
  return self->view_;
}

}  // namespace pulsaran::shell
