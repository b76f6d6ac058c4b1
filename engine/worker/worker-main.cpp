#include <csignal>

#include "engine/base/allocator-arenas.h"
#include "engine/worker/worker-pipeline.h"

int main(int argc, char** argv) {
  // Two shared heaps: the pipeline's stages run many threads in short bursts
  // (the resampler's slices, the decode, recall and fine-timing pools), but
  // the pipeline's own thread and its helpers rarely allocate at the same
  // moment (buffers are taken once per read or batch), so sharing costs no
  // measurable time.
  corvanite::allocator::limitArenas(2);
  // A closed reader shows as a failed write, which ends the worker with its error status.
  ::signal(SIGPIPE, SIG_IGN);
  return corvanite::worker::runWorker(argc > 1 ? argv[1] : "");
}
