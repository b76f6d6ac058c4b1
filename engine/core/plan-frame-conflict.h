// Why the frame grid gate could not put a group on whole frames, as the solve
// carries it (`framePrecisionError`) and a phase refusal passes it on:
//
//   {code, detail}   detail one of
//     {i, j, reason "ACOUSTIC_FRAME_UNREPRESENTABLE", measuredLagsSec, thresholdMs}
//     {i, j, expectedFrame, actualFrame}
//
// Reading is lenient and never throws: ids read as their id text, numbers
// that are not numbers as NaN (frames as 0), a detail of neither shape as
// none.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::plan {

// A link whose measured lags no whole-frame delta fits within half a frame.
struct UnrepresentableLink {
  std::string i, j;
  std::vector<double> measuredLagsSec;
  double thresholdMs = 0;  // half a frame
  bool operator==(const UnrepresentableLink&) const = default;
};

// A link of the tree that the frames already placed contradict.
struct TreeFrameMismatch {
  std::string i, j;
  long long expectedFrame = 0, actualFrame = 0;
  bool operator==(const TreeFrameMismatch&) const = default;
};

using FrameConflict = std::variant<UnrepresentableLink, TreeFrameMismatch>;
Json toJson(const FrameConflict& conflict);
std::optional<FrameConflict> readFrameConflict(const Json& detail);

struct FramePrecisionError {
  std::optional<std::string> code;  // "POST_WRITE_TREE_FRAME_CONFLICT"
  std::optional<FrameConflict> detail;
  bool operator==(const FramePrecisionError&) const = default;
};
// {code, detail}, the absent parts left out.
Json toJson(const FramePrecisionError& error);
FramePrecisionError readFramePrecisionError(const Json& error);

}  // namespace corvanite::plan
