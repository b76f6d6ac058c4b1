// The system's file and message dialogs, owned by the main window.
//
// Both are modal and answer later through `reply`, on the main thread: a file
// dialog with a path, a list of paths (multiple) or null when cancelled; a
// message box with true when OK was pressed, else false. A message box shows
// its title as its main text and the message below it.
#pragma once

#include "desktop/window/page-commands.h"

typedef struct _GtkWindow GtkWindow;

namespace corvanite::desktop {

void showFileDialog(GtkWindow* parent, const FileDialogRequest& request, shell::ReplyFn reply);
void showMessageDialog(GtkWindow* parent, const MessageRequest& request, shell::ReplyFn reply);

}  // namespace corvanite::desktop
