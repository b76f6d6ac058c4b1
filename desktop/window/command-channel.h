// The page's command channel.
//
// A user script injected at document start defines a frozen
// `window.__corvanite` with `invoke(name, args)` -> Promise and
// `listen(event, handler)` -> unlisten; the handler receives
// {event, payload}. Messages arrive through the script-message handler
// "corvanite" and are accepted only while the main view shows the embedded
// page; `PageCommands` checks each before any work. Replies and events go
// back through one `UiQueue`. Content-security-policy violations are
// reported on standard error.
#pragma once

#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace corvanite::desktop {

class PageCommands;
class UiQueue;

class CommandChannel {
 public:
  // `reportUrl` is handed to the page with the bridge (`window.__corvanite.reportUrl`).
  CommandChannel(WebKitUserContentManager* content, PageCommands& commands, UiQueue& replies,
                 const std::string& reportUrl);
  // The view the channel serves (set once the view exists).
  void attach(WebKitWebView* view);
  // Hands one batch of replies and events to the page (main thread).
  static void deliver(WebKitWebView* view, const std::string& batchJson);

 private:
  static void onMessage(WebKitUserContentManager*, void* result, void* self);
  void handle(const std::string& text);

  WebKitWebView* view_ = nullptr;
  PageCommands& commands_;
  UiQueue& queue_;
};

}  // namespace corvanite::desktop
