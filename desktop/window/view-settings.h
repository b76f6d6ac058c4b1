// The main view's settings: what the page may do (no developer tools, no
// windows opened by script, no access from file URLs) and how it is drawn.
// WebKit paints only the rectangles that changed into its backing store and
// the window hands those to X. Composited drawing would build every layer of
// the whole window again on each frame, which without a GPU (Xvfb, most
// Linux desktops without a GPU compositor) runs in software: a percentage
// changing during a sync then costs a frame of the whole window. No failure.
#pragma once

typedef struct _WebKitSettings WebKitSettings;

namespace corvanite::desktop {

void applyViewSettings(WebKitSettings* settings);

}  // namespace corvanite::desktop
