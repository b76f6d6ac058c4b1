/*
 * Connects two WebKit signal handlers that hold the view to one URI scheme. The policy handler
 * settles navigation and new-window decisions itself, and the create handler supplies no view when
 * WebKit asks for one.
 */
#include "desktop/window/navigation-policy.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "desktop/window/asset-scheme.h"

namespace corvanite::desktop {
namespace {

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Returning FALSE leaves other decisions, such as those on responses, to WebKit's default
  // handling; TRUE means the decision was made here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string prefix = std::string(kScheme) + ":";
  // The colon belongs to the prefix so that a longer scheme starting with the same letters does
  // not match.
  if (uri != nullptr && std::string(uri).rfind(prefix, 0) == 0) {
    webkit_policy_decision_use(decision);
  } else {
    std::fprintf(stderr, "corvanite: navigation refused: %s\n", uri != nullptr ? uri : "");
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void installNavigationPolicy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
}

}  // namespace corvanite::desktop
