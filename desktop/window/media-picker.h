// The native media picker: one dialog that takes several files, several
// folders, or both at once.
//
// A GTK file-open dialog with multiple selection and one added button, labelled
// with the given title and styled as the dialog's main action, that takes
// whatever is selected at that moment (folders included) and closes the
// dialog. With nothing selected the button does nothing and the dialog stays
// open; it is the only action (a double click on a file presses it). Paths come
// in the order the user picked them (`inPickOrder`), not the list's order.
// Answers through `reply` on the main thread: absolute paths, or null when
// cancelled or closed.
#pragma once

#include <string>
#include <vector>

#include "desktop/shell/commands.h"

typedef struct _GtkWindow GtkWindow;

namespace corvanite::desktop {

inline constexpr int kPickerTakeSelection = 1001;  // response id of the added button

// The selection `selection` (in the list's order) ordered as it was picked:
// the paths of `picked` still selected keep their places, newly selected ones
// follow in the list's order (several at once, as a range pick gives them).
std::vector<std::string> inPickOrder(const std::vector<std::string>& picked,
                                     const std::vector<std::string>& selection);

void showMediaPicker(GtkWindow* parent, const std::string& title, shell::ReplyFn reply);

}  // namespace corvanite::desktop
