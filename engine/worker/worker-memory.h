// How the worker process holds its memory. Its stages run many threads for
// short bursts (the resampler's slices, the decode, recall and fine-timing
// pools); the allocator would give each thread busy at once a heap of its
// own, where freed blocks stay resident, so the resident peak followed the
// number of threads ever busy together rather than what is live.
// `shareHeaps` puts every thread on a few shared heaps; called once, first
// thing in main. Never fails (a platform without the setting keeps its own).
#pragma once

namespace corvanite::worker {

void shareHeaps();

}  // namespace corvanite::worker
