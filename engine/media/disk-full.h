// Whether a failure is the disk (or the user's quota) being full, so that it
// can be answered as "DISK_FULL" and not as the step that met it.
//
// `mentionsDiskFull`: the text says so ("No space left", "ENOSPC", "disk
// full", "quota exceeded", any case), as FFmpeg's error text or an errno
// message does. `isDiskFull`: the code is "ENOSPC", "EDQUOT" or "DISK_FULL",
// or the code and detail mention it. Pure; never fail.
#pragma once

#include <string_view>

#include "engine/base/failure.h"

namespace corvanite {

bool mentionsDiskFull(std::string_view text);
bool isDiskFull(const Failure& failure);

}  // namespace corvanite
