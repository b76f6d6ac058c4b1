// Work over a small pool of threads whose results are taken in order: the
// engine's one `inOrder` (engine/base/ordered-pool.h).
#pragma once

#include "engine/base/ordered-pool.h"

namespace corvanite::mic_split {

using corvanite::inOrder;

}  // namespace corvanite::mic_split
