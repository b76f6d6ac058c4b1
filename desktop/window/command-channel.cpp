/*
 * Carries calls from the page to the shell and brings replies and events back. The constructor
 * injects the bridge script and registers the message handler; `attach` must follow, since
 * messages are dropped while no view is known. A call gets a number in the page, passes through
 * `onMessage` and `handle` to the commands, and its reply is queued under the same number.
 * `deliver` later hands a batch to the script, which settles the matching promise or calls the
 * listeners.
 */
#include "desktop/window/command-channel.h"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "desktop/window/asset-scheme.h"
#include "desktop/window/page-commands.h"
#include "desktop/window/ui-queue.h"
#include "engine/base/json-depth.h"

namespace corvanite::desktop {
namespace {

constexpr const char* kHandlerName = "corvanite";

// Each invoke stores its promise under a fresh id, so replies may come back in any order; a reply
// with an unknown id is skipped. If the message cannot be turned into JSON or posted, the entry is
// removed and the promise rejected at once. Listeners are wrapped in an object of their own, so
// one function registered twice counts twice and each unlisten removes just its own. Delivery
// walks a copy of the set, so a handler may unlisten while it runs, and a handler that throws does
// not stop the others.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__corvanite) return;
  const handler = window.webkit.messageHandlers.corvanite;
  const post = (message) => handler.postMessage(JSON.stringify(message));
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post({ kind: 'invoke', id, name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });
  const listen = (event, handler) => {
    const key = String(event);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = { handler };
    listeners.get(key).add(entry);
    return () => { const set = listeners.get(key); if (set) set.delete(entry); };
  };
  const deliver = (batch) => {
    for (const message of batch) {
      if (message.kind === 'reply') {
        const waiting = pending.get(message.id);
        if (!waiting) continue;
        pending.delete(message.id);
        (message.ok ? waiting.resolve : waiting.reject)(message.value);
      } else if (message.kind === 'event') {
        const set = listeners.get(message.event);
        if (!set) continue;
        for (const entry of [...set]) {
          try { entry.handler({ event: message.event, payload: message.payload }); }
          catch (error) { console.error(error); }
        }
      }
    }
  };
  Object.defineProperty(window, '__corvanite', { value: Object.freeze({ invoke, listen, reportUrl: __REPORT_URL__ }) });
  Object.defineProperty(window, '__corvanite_deliver', { value: deliver });
  // Whether the page listens for an event: the test drop waits for it.
  Object.defineProperty(window, '__corvanite_listening', {
    value: (event) => (listeners.get(String(event))?.size ?? 0) > 0,
  });
  document.addEventListener('securitypolicyviolation', (e) => {
    post({ kind: 'csp', directive: e.violatedDirective, blocked: e.blockedURI });
  });
})();)JS";

bool showsEmbeddedPage(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  // The slash after the host is part of the prefix, so a longer host name that merely begins with
  // "localhost" does not match.
  const std::string prefix = std::string(kScheme) + "://localhost/";
  return uri != nullptr && std::string(uri).rfind(prefix, 0) == 0;
}

}  // namespace

CommandChannel::CommandChannel(WebKitUserContentManager* content, PageCommands& commands,
                               UiQueue& replies, const std::string& reportUrl)
    : commands_(commands), queue_(replies) {
  std::string bridge = kBridgeScript;
  const std::string slot = "__REPORT_URL__";
  // The JSON text of a string is also a quoted and escaped script literal, so the address can
  // replace the bare slot. The slot must stay in the script: without it `find` gives npos and
  // `replace` throws.
  bridge.replace(bridge.find(slot), slot.size(), toJsonText(Json(reportUrl)));
  // Injected before the page's own scripts run, so they can rely on the bridge from their first
  // line, and only in the top frame, so embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(
      bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive unheard. The name after
  // "::" must equal `kHandlerName` and the one the script posts to. The signal keeps a bare
  // pointer to this object, which must therefore stay at its address while the content manager can
  // still emit.
  g_signal_connect(content, "script-message-received::corvanite", G_CALLBACK(&CommandChannel::onMessage),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
}

void CommandChannel::attach(WebKitWebView* view) { view_ = view; }

void CommandChannel::deliver(WebKitWebView* view, const std::string& batchJson) {
  if (view == nullptr) return;
  // The batch is pasted in as a script expression and must be a JSON array, since the page's
  // function loops over it. No callback is given, so a failure of the script is not reported here.
  const std::string script = "window.__corvanite_deliver(" + batchJson + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void CommandChannel::onMessage(WebKitUserContentManager*, void* result, void* self) {
  auto* channel = static_cast<CommandChannel*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  channel->handle(text);
  // The text belongs to this function and is freed only after `handle` returns, which has worked
  // on its own string copy.
  g_free(text);
}

void CommandChannel::handle(const std::string& text) {
  // Only the embedded page of the main window may talk to the shell.
  if (!showsEmbeddedPage(view_)) return;
  Json message = parseOrDiscarded(text);
  if (!message.is_object()) return;
  const std::string kind = message.value("kind", "");
  if (kind == "csp") {
    std::fprintf(stderr, "corvanite: content security policy violation: %s blocked %s\n",
                 message.value("directive", "").c_str(), message.value("blocked", "").c_str());
    return;
  }
  if (kind != "invoke" || !message.contains("id") || !message["id"].is_number_integer() ||
      !message.contains("name") || !message["name"].is_string()) {
    // A malformed call is dropped without a reply, as there may be no usable id to answer to.
    return;
  }
  const long long id = message["id"].get<long long>();
  UiQueue* queue = &queue_;
  // The callback holds the queue and the id but not the channel, so a command may answer long
  // after this function has returned; the queue must still exist then. Missing "args" become an
  // empty object.
  commands_.invoke(message["name"].get<std::string>(), message.value("args", Json::object()),
                   [queue, id](shell::Reply reply) { queue->postReply(id, reply.ok, reply.value); });
}

}  // namespace corvanite::desktop
