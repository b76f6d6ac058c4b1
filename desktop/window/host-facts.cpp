/*
 * One heap record is shared by all the handlers here. Apart from destroy, each signal leads to
 * apply, which reads the window and settings afresh, compares the result with what was last
 * published and, on a difference, replaces the injected user script and runs the same text in the
 * loaded page. Signal arguments are ignored, so the handlers do not depend on the order in which
 * signals arrive.
 */
#include "desktop/window/host-facts.h"

#include <webkit2/webkit2.h>

namespace corvanite::desktop {
namespace {

struct Follower {
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserScript* script = nullptr;
  HostFacts facts;
  bool started = false;
};

HostFacts readFacts(GtkWidget* window) {
  HostFacts facts;
  gboolean animations = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
  facts.animations = animations != FALSE;
  GdkWindow* gdk = gtk_widget_get_window(window);
  // Before the window is realized it has no GdkWindow; the state is then taken as zero and the
  // mapped test below still yields "hidden".
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
  if (!gtk_widget_get_mapped(window) || (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0) {
    facts.window = "hidden";
  } else {
    facts.window = gtk_window_is_active(GTK_WINDOW(window)) ? "active" : "inactive";
  }
  return facts;
}

void apply(Follower& f) {
  if (f.window == nullptr) return;
  const HostFacts now = readFacts(f.window);
  // The started flag lets the first call through even when the facts equal the defaults; without
  // it no script would be installed. Later signals that change neither fact stop here.
  if (f.started && now == f.facts) return;
  f.started = true;
  f.facts = now;
  const std::string script = hostFactsScript(now);
  // The old script goes first, or both would run at every document start. The unref drops this
  // record's own reference.
  if (f.script != nullptr) {
    webkit_user_content_manager_remove_script(f.content, f.script);
    webkit_user_script_unref(f.script);
  }
  f.script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(f.content, f.script);
  // With no URI nothing has been loaded yet, and the script just added covers the first load.
  if (webkit_web_view_get_uri(f.view) != nullptr) {
    webkit_web_view_evaluate_javascript(f.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void onChange(Follower* f) { apply(*f); }

}  // namespace

std::string hostFactsScript(const HostFacts& facts) {
  // Any unknown value becomes "active", so only three fixed words can enter the quoted script
  // text, which is not escaped.
  const std::string window = facts.window == "inactive" || facts.window == "hidden" ? facts.window : "active";
  return std::string("(() => { const root = document.documentElement; if (!root) return; ") +
         "root.dataset.hostAnimations = '" + (facts.animations ? "on" : "off") + "'; " +
         "root.dataset.hostWindow = '" + window + "'; })();";
}

void installHostFacts(WebKitUserContentManager* content, GtkWidget* window, WebKitWebView* view) {
  auto* f = new Follower;  // lives as long as the program
  f->content = content;
  f->window = window;
  f->view = view;
  apply(*f);
  g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-enable-animations", G_CALLBACK(onChange), f);
  g_signal_connect_swapped(window, "notify::is-active", G_CALLBACK(onChange), f);
  g_signal_connect_swapped(window, "map", G_CALLBACK(onChange), f);
  g_signal_connect_swapped(window, "unmap", G_CALLBACK(onChange), f);
  // The settings object can outlive the window and still signal; the null pointer makes apply
  // return early.
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](Follower* follower) { follower->window = nullptr; }), f);
  g_signal_connect_swapped(window, "window-state-event", G_CALLBACK(+[](Follower* follower) -> gboolean {
                             apply(*follower);
                             return FALSE;
                           }),
                           f);
}

}  // namespace corvanite::desktop
