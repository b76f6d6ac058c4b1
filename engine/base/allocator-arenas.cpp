/*
 * Caps malloc's arenas through mallopt where the C library defines that option.
 */
#include "engine/base/allocator-arenas.h"

#include <malloc.h>

namespace corvanite::allocator {

void limitArenas(int count) {
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, count);
#else
  (void)count;
#endif
}

}  // namespace corvanite::allocator
