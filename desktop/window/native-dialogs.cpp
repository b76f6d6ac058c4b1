/*
 * Shows each requested dialog without blocking and answers from its "response" signal. The show
 * functions move the reply into a heap-allocated `Pending`, which GTK carries as the signal's user
 * data; the handler reads the result, releases the dialog, calls the reply and deletes the
 * `Pending`. Cancelling counts as a successful answer, so `ok` is true whichever way the dialog
 * ends.
 */
#include "desktop/window/native-dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <utility>

namespace corvanite::desktop {
namespace {

// Belongs to one dialog and is deleted by the handler that receives it, so nothing may keep the
// pointer beyond the response.
struct Pending {
  shell::ReplyFn reply;
  bool multiple = false;
};

void onFileResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Stays null for every response but accept, so cancelling and closing look the same to the
  // caller.
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (pending->multiple) {
      answer = Json::array();
      // GTK hands over both the list and its strings: each name is freed once the JSON has copied
      // it, the list cells after the loop.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f != nullptr; f = f->next) {
        answer.push_back(static_cast<const char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    } else if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
      answer = file;
      g_free(file);
    }
  }
  // Drops the reference gtk_file_chooser_native_new returned, since a native dialog is no widget
  // and no parent owns it. The names must have been read from the chooser by now.
  g_object_unref(dialog);
  pending->reply({true, answer});
  delete pending;
}

void onMessageResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Closing the box without a button gives a delete-event response, which differs from OK and so
  // answers false.
  pending->reply({true, response == GTK_RESPONSE_OK});
  delete pending;
}

}  // namespace

void showFileDialog(GtkWindow* parent, const FileDialogRequest& request, shell::ReplyFn reply) {
  // A save takes precedence over `directory`.
  const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The platform's own dialog where it offers one (a portal), else GTK's.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action,
      request.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK does not accept multiple selection for a save; `fileDialogRequest` keeps `multiple` false
  // there.
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Without a folder of its own the dialog opens in the home folder: GTK's
  // default is the program's working folder for a save, and the "Recent"
  // list for a folder, where a typed path is taken as a search.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  if (!request.defaultPath.empty()) {
    const std::filesystem::path path = request.defaultPath;
    // With an error code a missing or unreadable path counts as "not a folder" instead of
    // throwing.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      // For a save to "/data/out.txt" with /data present, the dialog opens /data and proposes
      // "out.txt"; a bare "out.txt" stays in the home folder and only fills in the name.
      if (path.has_parent_path() && path.is_absolute() && std::filesystem::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      if (request.save) {
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      } else if (path.is_absolute()) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
      }
    }
  }
  for (const auto& [name, extensions] : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const std::string& ext : extensions) {
      // Extensions match in either case, as on the systems the files come from.
      std::string pattern = "*.";
      // "mp3" becomes "*.[mM][pP]3": a digit has no case and stays single, as do the bytes of
      // non-ASCII letters, which the ASCII functions leave alone.
      for (char c : ext) {
        const char lower = static_cast<char>(g_ascii_tolower(c));
        const char upper = static_cast<char>(g_ascii_toupper(c));
        pattern += lower == upper ? std::string(1, c) : std::string{'[', lower, upper, ']'};
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new Pending{std::move(reply), request.multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(onFileResponse), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void showMessageDialog(GtkWindow* parent, const MessageRequest& request, shell::ReplyFn reply) {
  // Any kind other than "warning" and "error" is shown as information.
  const GtkMessageType type = request.kind == "warning" ? GTK_MESSAGE_WARNING
                              : request.kind == "error" ? GTK_MESSAGE_ERROR
                                                        : GTK_MESSAGE_INFO;
  // A modal dialog often shows no title bar of its own (and none without a
  // window manager), so the title also heads the dialog as its main text.
  const bool titled = !request.title.empty();
  // The text is passed through "%s" because the function expects a printf format: a percent sign
  // in a title or message must not be read as a directive.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", titled ? request.title.c_str() : request.message.c_str());
  if (titled) {
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  }
  if (!request.cancelLabel.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancelLabel.c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.okLabel.empty() ? "_OK" : request.okLabel.c_str(),
                        GTK_RESPONSE_OK);
  // Lets Enter press OK, even when a cancel button was added before it.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* pending = new Pending{std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(onMessageResponse), pending);
  gtk_widget_show(dialog);
}

}  // namespace corvanite::desktop
