// Clip ids the timeline gives rows it makes itself.
//
// A source the sync dropped (no usable sound, failed analysis) is shown as a
// "tail" clip after the programme; its id is "tail-" + the source id, so an
// edit that removes it can be traced back to the file. Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanite::timeline {

std::string tailClipId(std::string_view sourceId);

// The source id of a tail clip id; nullopt for any other id.
std::optional<std::string> tailClipSource(std::string_view clipId);

}  // namespace corvanite::timeline
