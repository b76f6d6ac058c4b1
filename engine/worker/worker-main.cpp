#include <csignal>

#include "engine/worker/worker-memory.h"
#include "engine/worker/worker-pipeline.h"

int main(int argc, char** argv) {
  corvanite::worker::shareHeaps();
  // A closed reader shows as a failed write, which ends the worker with its error status.
  ::signal(SIGPIPE, SIG_IGN);
  return corvanite::worker::runWorker(argc > 1 ? argv[1] : "");
}
