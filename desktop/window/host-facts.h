// What the desktop tells the page about the window, on the document element,
// so the page can stop its ambient motion while nobody looks and follow the
// desktop's wish for no animations:
//   data-host-animations="on|off"  GTK's gtk-enable-animations
//   data-host-window="active|inactive|hidden"  the main window is the active
//       one; hidden: minimised, withdrawn or not mapped
// A user script sets both at document start (so the first paint knows them);
// any change is set again in the loaded page and in the script for the next
// load. The page only reads them. No failure: a fact GTK cannot give keeps
// its last value.
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace corvanite::desktop {

struct HostFacts {
  bool animations = true;
  // "active", "inactive" or "hidden".
  std::string window = "active";
  bool operator==(const HostFacts&) const = default;
};

// The script that writes `facts` onto the document element.
std::string hostFactsScript(const HostFacts& facts);

// Follows the window and the GTK settings for the life of the program.
void installHostFacts(WebKitUserContentManager* content, GtkWidget* window, WebKitWebView* view);

}  // namespace corvanite::desktop
