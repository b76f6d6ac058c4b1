// The order of version texts ("0.2.9" < "0.2.10", "1.0" == "1.0.0").
//
// Both texts are split at "." and "-"; each part counts as the number formed
// by its leading digits (0 when it has none); a missing part counts as 0; the
// first difference decides. Never fails.
#pragma once

#include <string_view>

namespace corvanite::update {

int compareVersions(std::string_view a, std::string_view b);
inline bool isOlderVersion(std::string_view a, std::string_view b) { return compareVersions(a, b) < 0; }

}  // namespace corvanite::update
