// The setup's window: a frameless, fixed-size GTK window centred on the
// screen, carrying the program's icon for the task bar and the switcher,
// whose WebKitGTK view shows the embedded page through the scheme
// "corvanite". The page sends commands through `window.__corvanite.invoke`
// (a script-message channel accepted only from the embedded page); the
// window hands them to the command handler on the main thread and answers
// each with its reply. `eval` may be called from any thread; the script runs
// on the main thread, in order.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "setup/app/setup-context.h"

namespace corvanite::setup {

struct CommandReply {
  bool ok = true;
  std::string valueJson = "null";
};

// Returns nullopt for a command that does not exist.
using CommandHandler = std::function<std::optional<CommandReply>(const std::string& name)>;

class SetupWindow {
 public:
  // Builds the window "main" (GTK must be initialised); false when it cannot.
  bool create(const SetupContext& context, CommandHandler handler);
  bool exists() const;
  void eval(const std::string& script);
  // Starts a system window move with the mouse (the page's "drag").
  bool beginDrag();
  // Runs the main loop until `quit`.
  void run();
  void quit(int exitCode);
  int exitCode() const;
};

}  // namespace corvanite::setup
