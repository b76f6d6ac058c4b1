/*
 * Shows a modal file dialog and returns at once; the answer comes later through the reply
 * callback, as an array of paths in the order they were picked, or null. Each selection change is
 * merged into a heap record that also holds the callback. The response handler merges once more,
 * closes the dialog, replies and frees the record.
 */
#include "desktop/window/media-picker.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace corvanite::desktop {
namespace {

struct Pending {
  shell::ReplyFn reply;
  std::vector<std::string> picked;  // the selection in the order it was made
};

std::vector<std::string> selectedPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f != nullptr; f = f->next) {
    const char* path = static_cast<const char*>(f->data);
    if (path != nullptr && *path != '\0') paths.emplace_back(path);
    // The caller owns both the strings and the list, so each name is freed after it is copied and
    // the nodes after the loop.
    g_free(f->data);
  }
  g_slist_free(files);
  return paths;
}

void onSelectionChanged(GtkFileChooser* chooser, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // A deselected path is dropped at once, so picking it again later puts it at the end.
  pending->picked = inPickOrder(pending->picked, selectedPaths(chooser));
}

void onResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  Json answer = nullptr;
  // Other responses, such as Cancel or closing the dialog, keep the answer null. A plain accept
  // with nothing selected still replies, with an empty array.
  if (response == kPickerTakeSelection || response == GTK_RESPONSE_ACCEPT) {
    const std::vector<std::string> paths =
        inPickOrder(pending->picked, selectedPaths(GTK_FILE_CHOOSER(dialog)));
    // The added button with nothing selected leaves the dialog open.
    if (response == kPickerTakeSelection && paths.empty()) return;
    answer = paths;
  }
  // Disconnecting first keeps signals raised during teardown from reaching the record. The reply
  // runs once the dialog is gone, and before the delete because the callback lives in the record.
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->reply({true, answer});
  delete pending;
}

}  // namespace

// Keeps earlier picks that are still selected, then appends new ones in the chooser's order. With
// picked a, b, c and selection c, d, a the result is a, c, d: b was deselected and d is new.
std::vector<std::string> inPickOrder(const std::vector<std::string>& picked,
                                     const std::vector<std::string>& selection) {
  std::vector<std::string> out;
  for (const std::string& path : picked) {
    if (std::find(selection.begin(), selection.end(), path) != selection.end()) out.push_back(path);
  }
  for (const std::string& path : selection) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  }
  return out;
}

void showMediaPicker(GtkWindow* parent, const std::string& title, shell::ReplyFn reply) {
  // One action, the page's own words: a second "Open" beside it only opened
  // folders, which a double click already does.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  // Answers are file system paths, so only local files may be chosen.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  GtkWidget* take = gtk_dialog_add_button(GTK_DIALOG(dialog), title.c_str(), kPickerTakeSelection);
  gtk_style_context_add_class(gtk_widget_get_style_context(take), GTK_STYLE_CLASS_SUGGESTED_ACTION);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kPickerTakeSelection);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* pending = new Pending{std::move(reply), {}};
  g_signal_connect(dialog, "selection-changed", G_CALLBACK(onSelectionChanged), pending);
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), pending);
  gtk_widget_show(dialog);
}

}  // namespace corvanite::desktop
