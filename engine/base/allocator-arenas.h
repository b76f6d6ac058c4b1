// How many heaps (arenas) the allocator keeps for the threads of a process.
// By default each thread busy at the same moment gets a heap of its own, and
// what it frees stays resident there, so a process whose pools run many
// threads in short bursts peaks at the threads ever busy together rather than
// at what is live. `limitArenas` caps the heaps at `count` (at least 1) for
// the rest of the process; call it before the threads start. Never fails: a
// platform without the setting keeps its own.
#pragma once

namespace corvanite::allocator {

void limitArenas(int count);

}  // namespace corvanite::allocator
