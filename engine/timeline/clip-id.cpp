// Tail clip ids: one prefix, made and read here only.
#include "engine/timeline/clip-id.h"

namespace corvanite::timeline {
namespace {
constexpr std::string_view kTailPrefix = "tail-";
}  // namespace

std::string tailClipId(std::string_view sourceId) {
  std::string id(kTailPrefix);
  id += sourceId;
  return id;
}

std::optional<std::string> tailClipSource(std::string_view clipId) {
  if (clipId.substr(0, kTailPrefix.size()) != kTailPrefix) return std::nullopt;
  return std::string(clipId.substr(kTailPrefix.size()));
}

}  // namespace corvanite::timeline
