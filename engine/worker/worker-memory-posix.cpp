#include "engine/worker/worker-memory.h"

#include <malloc.h>

namespace corvanite::worker {

void shareHeaps() {
#ifdef M_ARENA_MAX
  // Two: the pipeline's own thread and its helpers rarely allocate at the
  // same moment (buffers are taken once per read or batch), so sharing costs
  // no measurable time.
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace corvanite::worker
