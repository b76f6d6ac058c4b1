// Everything the page may ask, checked in one place before any work.
//
// `PageCommands::invoke` takes a command name and its argument object from
// the page and answers through `reply` exactly once. A framework command
// ("plugin:<component>|<command>") outside the capability is refused before
// anything runs; inside it, the ones this platform offers run here (file
// reads only inside the file-access scope), the rest are refused as not
// available. The shell's own commands go to `ShellCommands`. Any other name
// is an unknown command. No GTK here: the window's actions come in as hooks.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/config/generated-context.h"
#include "desktop/shell/commands.h"

namespace corvanite::desktop {

// A file dialog as the page asks for it ("plugin:dialog|open" / "|save").
struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::string defaultPath;
  bool directory = false;
  bool multiple = false;
  // Filters: a name and its extensions (without the dot).
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

// A message box ("plugin:dialog|message"): one OK button, or OK and Cancel.
struct MessageRequest {
  std::string title;
  std::string message;
  std::string kind = "info";  // "info", "warning" or "error"
  std::string okLabel;        // empty: the system's own
  std::string cancelLabel;    // empty: no cancel button
};

struct WindowActions {
  std::function<void(const std::string& title)> setTitle;
  std::function<void()> toggleMaximize;
  std::function<void()> startDragging;
  std::function<void()> exit;
  std::function<void()> restart;
  // Answer through the reply: a path, a list of paths or null (cancelled).
  std::function<void(const FileDialogRequest&, shell::ReplyFn)> fileDialog;
  // Answers true when OK was pressed.
  std::function<void(const MessageRequest&, shell::ReplyFn)> messageDialog;
  // Hand a URL or a file to the system; an error text on failure (for a
  // file, through `done` once the file manager or the fallback answered).
  std::function<std::string(const std::string& url)> openUrl;
  std::function<void(const std::string& path, std::function<void(const std::string& error)> done)> revealItem;
  // The update facility: the update found or null; install, then an empty answer.
  std::function<void(shell::ReplyFn)> checkUpdate;
  std::function<void(shell::ReplyFn)> installUpdate;
};

// True when `url` matches one of the opener patterns ("https://*", "mailto:*").
bool openerAllows(const std::vector<std::string>& patterns, const std::string& url);

class PageCommands {
 public:
  PageCommands(const GeneratedContext& context, shell::ShellCommands& shell, WindowActions window);

  void invoke(const std::string& name, const Json& args, const shell::ReplyFn& reply);

 private:
  bool framework(const std::string& name, const Json& args, const shell::ReplyFn& reply);

  const GeneratedContext& context_;
  shell::ShellCommands& shell_;
  WindowActions window_;
};

}  // namespace corvanite::desktop
