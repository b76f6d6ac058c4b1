#include <csignal>

#include "engine/base/allocator-arenas.h"
#include "engine/cli/cli.h"

int main(int argc, char** argv) {
  // One shared heap, set before any thread starts: a thread that allocated
  // before the export's own limit would keep a heap of its own, and what it
  // freed would stay resident beside the held sound.
  corvanite::allocator::limitArenas(1);
  // A closed reader shows as a failed write, which ends the engine with its error status.
  ::signal(SIGPIPE, SIG_IGN);
  return corvanite::cli::runEngine(argc, argv);
}
