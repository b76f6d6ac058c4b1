// The desktop program from start to exit.
//
// `runDesktopApp` builds the built-in configuration on a thread with an
// 8 MiB stack, runs the start-up hook (legacy move, housekeeping), opens the
// main window on the embedded page and runs the GTK main loop. When the loop
// ends, every running engine tree is killed before the process ends.
// Failures: no configuration thread ("unable to create thread with 8MiB
// stack", abort); the configuration failing on its thread (exit 101); no
// display ("error while running Corvanite: ...", exit 1). Without an
// application data folder the window still opens (website data for this run
// only, no housekeeping) and the commands that need the folder answer its error.
#pragma once

#include <string>
#include <vector>

namespace corvanite::desktop {

// Set only by the test host.
struct DesktopTestHooks {
  // Body of an async function run once the page has loaded; its result is
  // printed as JSON on standard output and the program then quits.
  std::string script;
  // A text/uri-list delivered as a drop onto the view once the script runs.
  std::string dropUriList;
  // A text/uri-list offered by a second window, "Corvanite drag source" at
  // (1320, 860), for a real drag onto the view.
  std::string dragSourceUriList;
  // Steps played on the open file dialog (media picker, save or folder
  // dialog), 500 ms apart: "folder PATH" opens a folder, "select PATH" adds
  // an item of it to the selection, "unselect" clears it, "name NAME" types
  // a file name, "type PATH" types a path into the location entry, "enter"
  // activates the focused widget, "shot PNG" saves the screen,
  // "press take|open|cancel" clicks that button and waits for the dialog
  // to close before the next step, "poke take|open|cancel" clears the
  // selection and clicks a button that leaves the dialog open.
  std::vector<std::string> dialogSteps;
  // In place of the build's update settings: feed address, key, authority.
  std::string updateFeed;
  std::string updatePubkey;
  std::string updateCaFile;
  // The built-in configuration fails on its thread (the start-up failure path).
  bool failConfiguration = false;
};

int runDesktopApp(const DesktopTestHooks* hooks = nullptr);

}  // namespace corvanite::desktop
