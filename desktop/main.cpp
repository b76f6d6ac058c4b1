/*
 * Runs the desktop application and exits with its return code.
 */
#include "desktop/window/desktop-app.h"

int main() { return corvanite::desktop::runDesktopApp(); }
