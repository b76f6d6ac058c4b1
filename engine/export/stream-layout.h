// Which audio stream of a file the sync listened to, and the shape of every
// audio stream beside it: what the mic pass decodes from and what the
// exporters declare. It sits below both, so the exporters need nothing of the
// mic pass; its name stays the mic pass's, where it began.
#pragma once

#include <vector>

namespace corvanite::mic_split {

// Which audio stream the sync listened to (from 0 among the audio streams)
// and every audio stream's channel count, in stream order.
struct StreamLayout {
  int index = 0;
  std::vector<int> channels;
};

}  // namespace corvanite::mic_split
