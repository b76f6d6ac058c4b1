// The native media picker: one dialog that takes several files, several
// folders, or both at once.
//
// A GTK file-open dialog with multiple selection and one added button, labelled
// with the given title and styled as the dialog's main action, that takes
// whatever is selected at that moment (folders included) and closes the
// dialog. With nothing selected the button does nothing and the dialog stays
// open. The dialog's own Open button answers its selection as GTK returns it.
// Answers through `reply` on the main thread: absolute paths, or null when
// cancelled or closed.
#pragma once

#include <string>

#include "desktop/shell/commands.h"

typedef struct _GtkWindow GtkWindow;

namespace corvanite::desktop {

inline constexpr int kPickerTakeSelection = 1001;  // response id of the added button

void showMediaPicker(GtkWindow* parent, const std::string& title, shell::ReplyFn reply);

}  // namespace corvanite::desktop
