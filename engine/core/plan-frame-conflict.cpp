/*
 * Converts the frame gate's failure to JSON and back. The record's shape tells the two conflicts
 * apart: only the unrepresentable link is written with a reason, and reading tests that reason
 * before it looks for frame keys.
 */
#include "engine/core/plan-frame-conflict.h"

#include "engine/base/json-read.h"

namespace corvanite::plan {

Json toJson(const FrameConflict& conflict) {
  if (const auto* link = std::get_if<UnrepresentableLink>(&conflict))
    return Json{{"i", link->i},
                {"j", link->j},
                {"reason", "ACOUSTIC_FRAME_UNREPRESENTABLE"},
                {"measuredLagsSec", link->measuredLagsSec},
                {"thresholdMs", link->thresholdMs}};
  const auto& tree = std::get<TreeFrameMismatch>(conflict);
  return Json{{"i", tree.i}, {"j", tree.j}, {"expectedFrame", tree.expectedFrame}, {"actualFrame", tree.actualFrame}};
}

std::optional<FrameConflict> readFrameConflict(const Json& detail) {
  if (!detail.is_object()) return std::nullopt;
  const std::string i = json_read::idOf(detail, "i"), j = json_read::idOf(detail, "j");
  if (json_read::textOr(detail, "reason") == "ACOUSTIC_FRAME_UNREPRESENTABLE") {
    UnrepresentableLink link{i, j, {}, json_read::numberOrNaN(detail, "thresholdMs")};
    for (const Json& lag : json_read::list(detail, "measuredLagsSec"))
      link.measuredLagsSec.push_back(json_read::numberOrNaN(lag));
    return link;
  }
  // Fractions are cut toward zero: 12.7 reads as 12.
  const auto frame = [&](const char* key) { return static_cast<long long>(json_read::finiteOr(detail, key, 0)); };
  // One of the two keys is enough; the other frame then reads as 0.
  if (json_read::has(detail, "expectedFrame") || json_read::has(detail, "actualFrame"))
    return TreeFrameMismatch{i, j, frame("expectedFrame"), frame("actualFrame")};
  return std::nullopt;
}

Json toJson(const FramePrecisionError& error) {
  // Begun as an object, so an error with neither part is written as {} and not as null.
  Json out = Json::object();
  if (error.code) out["code"] = *error.code;
  if (error.detail) out["detail"] = toJson(*error.detail);
  return out;
}

FramePrecisionError readFramePrecisionError(const Json& error) {
  return {json_read::text(error, "code"), readFrameConflict(json_read::member(error, "detail"))};
}

}  // namespace corvanite::plan
