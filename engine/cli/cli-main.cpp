#include <csignal>

#include "engine/cli/cli.h"

int main(int argc, char** argv) {
  // A closed reader shows as a failed write, which ends the engine with its error status.
  ::signal(SIGPIPE, SIG_IGN);
  return corvanite::cli::runEngine(argc, argv);
}
