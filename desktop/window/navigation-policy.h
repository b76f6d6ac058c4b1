// The main view stays on the embedded page: navigation to any scheme but
// "corvanite" is denied (and reported on standard error), and no new
// window is ever opened.
#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace corvanite::desktop {

void installNavigationPolicy(WebKitWebView* view);

}  // namespace corvanite::desktop
