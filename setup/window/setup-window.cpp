/*
 * Shows the embedded setup page in a GTK window and carries commands and scripts between the page
 * and the program. create fills the one process-wide State, which the GTK and WebKit callbacks
 * read instead of taking user data. Page loads go through serveFile, and commands arrive in
 * onMessage, which calls the handler and answers through reply. Scripts given to eval wait in a
 * queue until the page has loaded and an idle callback runs them. create has to succeed before
 * run, and exitCode is meant to be read once the loop has ended.
 */
#include "setup/window/setup-window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "desktop/assets/asset-table.h"

// The program's icon (PNG), placed in read-only data by the build.
extern "C" const unsigned char corvanite_setup_icon_begin[];
extern "C" const unsigned char corvanite_setup_icon_end[];

namespace corvanite::setup {

namespace {

constexpr const char* kScheme = "corvanite";
constexpr const char* kPageOrigin = "corvanite://localhost/";
constexpr const char* kStartUrl = "corvanite://localhost/index.html";

// Defined before the page's own script runs; frozen so the page cannot swap it.
constexpr const char* kChannelScript = R"JS((() => {
  if (window.__corvanite) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvanite;
  if (!handler) return;
  const pending = new Map();
  let next = 1;
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    handler.postMessage(JSON.stringify({ kind: 'invoke', id, name: String(name), args: args === undefined ? {} : args }));
  });
  const listen = () => () => {};
  const reply = (id, ok, value) => {
    const waiter = pending.get(id);
    if (!waiter) return;
    pending.delete(id);
    if (ok) waiter.resolve(value); else waiter.reject(value);
  };
  Object.defineProperty(window, '__corvanite', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__corvanite_reply', { value: reply });
})();)JS";

// One instance serves the whole process, so a second create would overwrite the first window's
// view, handler and policy.
struct State {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  CommandHandler handler;
  std::string policy;
  int exitCode = 0;
  bool pageLoaded = false;
  // Guards scripts, pageLoaded and drainScheduled, which eval can touch from another thread. The
  // other fields are used without it and so belong to the main thread.
  std::mutex mutex;
  std::deque<std::string> scripts;  // waiting for the main thread (or the page)
  bool drainScheduled = false;
};

State& state() {
  static State s;
  return s;
}

// The user's languages as the page's navigator reports them ("he-il"), taken
// from the environment even when the C library lacks that locale.
std::vector<std::string> preferredLanguages() {
  std::vector<std::string> out;
  for (const char* const* name = g_get_language_names(); name && *name; ++name) {
    std::string tag = *name;
    // Cuts the encoding and modifier, so "he_IL.UTF-8" becomes "he_IL" here and "he-il" below.
    // Several names can shrink to the same tag, hence the duplicate check, which keeps the first
    // and so the user's order of preference.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    for (char& c : tag) c = c == '_' ? '-' : static_cast<char>(g_ascii_tolower(c));
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  }
  return out;
}

// The address is null before anything is loaded, which counts as not embedded. The slash that ends
// kPageOrigin keeps a longer host name starting with "localhost" from matching.
bool showsEmbeddedPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, kPageOrigin);
}

void runScript(const std::string& script) {
  webkit_web_view_evaluate_javascript(state().view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Takes the whole queue under the lock but runs it after release, so a thread calling eval doesn't
// wait on WebKit. The flag is cleared first, so a script pushed after the swap schedules a new
// drain. If the page isn't loaded yet the queue stays as it is, and onLoadChanged schedules the
// next attempt.
gboolean drainScripts(gpointer) {
  State& s = state();
  std::deque<std::string> batch;
  {
    std::lock_guard lock(s.mutex);
    s.drainScheduled = false;
    if (!s.pageLoaded || !s.view) return G_SOURCE_REMOVE;
    batch.swap(s.scripts);
  }
  for (const auto& script : batch) runScript(script);
  return G_SOURCE_REMOVE;
}

void scheduleDrain() {
  // Called with the mutex held.
  State& s = state();
  // One pending idle callback serves any number of pushes, since it takes the whole queue.
  // g_idle_add may be called from any thread, and its callback runs in the main loop.
  if (s.drainScheduled) return;
  s.drainScheduled = true;
  g_idle_add(drainScripts, nullptr);
}

// Answers a request for the page's scheme with an inflated asset. A request from another view, an
// unknown key or a failed inflate finishes with an error, so the request isn't left hanging.
void serveFile(WebKitURISchemeRequest* request, gpointer) {
  State& s = state();
  if (webkit_uri_scheme_request_get_web_view(request) != s.view) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not this window's page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string key = webkit_uri_scheme_request_get_path(request);
  if (key.empty() || key == "/") key = "/index.html";
  const corvanite::desktop::EmbeddedAsset* asset =
      corvanite::desktop::findAsset(corvanite::desktop::embeddedAssets(), key);
  auto bytes = asset ? corvanite::desktop::inflateAsset(*asset) : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes have to outlive this function because WebKit reads the stream later. The string
  // therefore moves to the heap and is deleted by the GBytes free function when the last reference
  // goes.
  auto* held = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(held->data(), held->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, corvanite::desktop::contentTypeFor(key).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", s.policy.c_str());
  // The response takes ownership of the headers, so unlike the objects released below they get no
  // unref here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// Settles the page's promise with this id. valueJson is pasted into the script as an expression,
// so it has to be complete JSON: an empty string would leave a syntax error and the promise would
// stay pending. This goes straight to the view, not through the eval queue.
void reply(long long id, const CommandReply& answer) {
  runScript("window.__corvanite_reply && window.__corvanite_reply(" + std::to_string(id) + ", " +
            (answer.ok ? "true" : "false") + ", " + answer.valueJson + ");");
}

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  State& s = state();
  if (!showsEmbeddedPage(s.view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // With exceptions turned off, malformed text gives a discarded value, which then fails the
  // is_object check and is dropped without an answer.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!message.is_object() || message.value("kind", "") != "invoke" || !message.contains("id") ||
      !message["id"].is_number_integer() || !message.contains("name") || !message["name"].is_string()) {
    return;
  }
  const long long id = message["id"].get<long long>();
  const std::string name = message["name"].get<std::string>();
  auto answer = s.handler(name);
  // An unknown command still gets an answer, so the page's promise rejects instead of waiting
  // forever. dump adds the quotes and escapes that make the text valid JSON.
  if (!answer) answer = CommandReply{false, nlohmann::json("command " + name + " not found").dump()};
  if (s.view) reply(id, *answer);
}

// Keeps the view on the embedded page: new windows and navigations outside kPageOrigin are
// ignored. TRUE tells WebKit the decision is made here, and FALSE leaves it to the default, which
// also covers response decisions.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !g_str_has_prefix(uri, kPageOrigin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  State& s = state();
  // eval tests pageLoaded under this same mutex, so no script is stranded: either it was queued
  // before and is seen here, or eval sees the flag set and schedules the drain itself.
  std::lock_guard lock(s.mutex);
  s.pageLoaded = true;
  if (!s.scripts.empty()) scheduleDrain();
}

// The carried icon for the task bar and the switcher; the window still opens
// without one.
void setWindowIcon(GtkWindow* window) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  const auto size = static_cast<gsize>(corvanite_setup_icon_end - corvanite_setup_icon_begin);
  const bool read = gdk_pixbuf_loader_write(loader, corvanite_setup_icon_begin, size, nullptr);
  // The loader has to be closed before it is released, even after a failed write, so close comes
  // first in the condition. The pixbuf belongs to the loader, so the unref waits until the window
  // has taken its own reference.
  if (gdk_pixbuf_loader_close(loader, nullptr) && read) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  }
  g_object_unref(loader);
}

// Closing the window counts as a normal end with exit code 0. TRUE stops GTK's default handling,
// which would destroy the window while State still points to it.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
  state().exitCode = 0;
  gtk_main_quit();
  return TRUE;
}

}  // namespace

bool SetupWindow::create(const SetupContext& context, CommandHandler handler) {
  State& s = state();
  s.handler = std::move(handler);
  s.policy = context.contentSecurityPolicy;

  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  std::vector<std::string> languages = preferredLanguages();
  // These pointers borrow from languages, which must stay unchanged until the call below. The list
  // ends with a null pointer, as the WebKit function expects.
  std::vector<const char*> names;
  for (const auto& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  if (languages.size() > 0) webkit_web_context_set_preferred_languages(web, names.data());
  // The scheme and the script channel are set up before the view exists, so its first load already
  // finds both.
  webkit_web_context_register_uri_scheme(web, kScheme, serveFile, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Only the top frame gets the channel; a nested frame has no __corvanite object.
  WebKitUserScript* channel = webkit_user_script_new(kChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, channel);
  webkit_user_script_unref(channel);
  // The signal's detail, the name registered below and messageHandlers.corvanite in kChannelScript
  // must stay the same word. Connecting before registering leaves no gap in which a message could
  // be missed.
  g_signal_connect(content, "script-message-received::corvanite", G_CALLBACK(onMessage), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler(content, "corvanite")) return false;

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                        content, nullptr));
  g_object_unref(web);
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // Painted without layers, as the program's own window: a machine without a
  // usable GL showed a blank card otherwise.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  // No context menu: the page is the whole window.
  g_signal_connect(s.view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // The same colour as #09080f in the window's style below (9, 8 and 15 in hex are 09, 08 and 0f),
  // so change both together.
  GdkRGBA card{9 / 255.0, 8 / 255.0, 15 / 255.0, 1.0};
  webkit_web_view_set_background_color(s.view, &card);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!s.window) return false;
  gtk_window_set_title(GTK_WINDOW(s.window), context.windowTitle.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), context.width, context.height);
  // GTK sizes a non-resizable window by its requested size, not its default size, so this call is
  // what holds the given width and height.
  gtk_widget_set_size_request(s.window, context.width, context.height);
  gtk_window_set_resizable(GTK_WINDOW(s.window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(s.window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(s.window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_position(GTK_WINDOW(s.window), GTK_WIN_POS_CENTER);
  gtk_window_set_wmclass(GTK_WINDOW(s.window), context.packageName.c_str(), "Corvanite");
  setWindowIcon(GTK_WINDOW(s.window));
  // The card's colour until the page paints, so the window never flashes white.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #09080f; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(s.window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "delete-event", G_CALLBACK(onDelete), nullptr);
  // Loading starts after the signals are connected, because onLoadChanged has to see the load
  // finish or queued scripts would never run.
  webkit_web_view_load_uri(s.view, kStartUrl);
  gtk_widget_show_all(s.window);
  gtk_window_present(GTK_WINDOW(s.window));
  return true;
}

bool SetupWindow::exists() const { return state().window != nullptr; }

// Returns before the script has run and reports no result. A script given before the page has
// loaded simply waits in the queue.
void SetupWindow::eval(const std::string& script) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.scripts.push_back(script);
  if (s.pageLoaded) scheduleDrain();
}

bool SetupWindow::beginDrag() {
  State& s = state();
  if (!s.window) return false;
  GdkDisplay* display = gtk_widget_get_display(s.window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is the left mouse button. The request comes from a page message, not a GTK button
  // event, so the pointer's position is asked from the device in root coordinates.
  gtk_window_begin_move_drag(GTK_WINDOW(s.window), 1, x, y, gtk_get_current_event_time());
  return true;
}

void SetupWindow::run() { gtk_main(); }

// The code is stored before the loop is told to stop, so it is in place when run returns.
void SetupWindow::quit(int exitCode) {
  state().exitCode = exitCode;
  gtk_main_quit();
}

int SetupWindow::exitCode() const { return state().exitCode; }

}  // namespace corvanite::setup
