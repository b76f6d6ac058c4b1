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

#include "desktop/config/generated-context.h"
#include "desktop/shell/commands.h"

namespace corvanite::desktop {

struct WindowActions {
  std::function<void(const std::string& title)> setTitle;
  std::function<void()> toggleMaximize;
  std::function<void()> startDragging;
  std::function<void()> exit;
};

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
