// Types of the job file's keys, checked before anything runs.
//
// `checkJobKeys` looks at every key the engine reads (whatever the command)
// and answers the first one whose value has the wrong type, as a reason text
// naming the key ("runtimesRoot must be text"); nullopt when every key is
// usable. Paths hold no NUL character and runtimesRoot is absolute. The keys
// of the export's `options` are checked the same way ("options.exactMic must
// be true or false"). A key that is absent or null counts as not given.
// Unknown keys are ignored: the shell and the window may add their own.
#pragma once

#include <optional>
#include <string>

#include "engine/base/json-writer.h"

namespace corvanite::cli {

std::optional<std::string> checkJobKeys(const Json& job);

}  // namespace corvanite::cli
