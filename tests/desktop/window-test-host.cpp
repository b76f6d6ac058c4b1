// The desktop program with test hooks: runs a script in the loaded page,
// prints its result as JSON and quits; optionally delivers a file drop and
// plays steps on the open file dialog through its own widgets.
//
//   corvanite-window-test --script FILE [--drop URI-LIST] [--dialog STEP]...
//                       [--update-feed URL --update-pubkey KEY --update-ca PEM]
//                       [--drag-source URI-LIST] [--fail-configuration]
//
// A real X drag needs a second client that owns the drag source; the drop is
// delivered through the same code path the GTK drop signal takes instead.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "desktop/window/desktop-app.h"

int main(int argc, char** argv) {
  corvanite::desktop::DesktopTestHooks hooks;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--fail-configuration") {
      hooks.failConfiguration = true;
      --i;
    } else if (i + 1 >= argc) {
      std::cerr << "corvanite-window-test: " << flag << " needs a value\n";
      return 2;
    } else if (flag == "--script") {
      std::ifstream in(argv[i + 1]);
      hooks.script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (flag == "--dialog") {
      hooks.dialogSteps.push_back(argv[i + 1]);
    } else if (flag == "--update-feed") {
      hooks.updateFeed = argv[i + 1];
    } else if (flag == "--update-pubkey") {
      hooks.updatePubkey = argv[i + 1];
    } else if (flag == "--update-ca") {
      hooks.updateCaFile = argv[i + 1];
    } else if (flag == "--drop") {
      hooks.dropUriList = argv[i + 1];
    } else if (flag == "--drag-source") {
      hooks.dragSourceUriList = argv[i + 1];
    } else {
      std::cerr << "usage: corvanite-window-test --script FILE [--drop URI-LIST] [--dialog STEP]...\n"
                   "  [--update-feed URL] [--update-pubkey KEY] [--update-ca PEM]\n"
                   "  [--drag-source URI-LIST] [--fail-configuration]\n";
      return 2;
    }
  }
  return corvanite::desktop::runDesktopApp(&hooks);
}
