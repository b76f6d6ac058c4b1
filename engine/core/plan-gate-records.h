// What the semantic and frame gates leave on a solve besides its links: the
// links they refused and each gate's summary line.
//
// A refusal list may also hold the solver's own entries of other shapes
// (its ambiguous links and semantic rejections): every entry keeps what it
// was read from in `record` and is written back as that record unless its
// typed fields changed; a refusal a gate made is written whole. Residuals and
// thresholds are milliseconds, lags seconds; NaN is written as null.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include "engine/base/json-writer.h"
#include "engine/core/solve-link.h"

namespace corvanite::plan {

// The frames a frame relation refusal compares: what the written frames give
// and what the lag asks for.
struct RefusedFrames {
  double actualDeltaFrames = std::numeric_limits<double>::quiet_NaN();
  double targetDeltaFrames = std::numeric_limits<double>::quiet_NaN();
};

// {i, j, lagSec, confidence, reason, maxResidualMs, thresholdMs,
//  precisionDetail?, actualDeltaFrames?, targetDeltaFrames?}
struct LinkRefusal {
  std::string i, j;
  double lagSec = std::numeric_limits<double>::quiet_NaN();
  double confidence = std::numeric_limits<double>::quiet_NaN();
  std::string reason;
  double maxResidualMs = std::numeric_limits<double>::quiet_NaN();
  double thresholdMs = std::numeric_limits<double>::quiet_NaN();
  std::optional<PrecisionRefusal> precisionDetail;  // a fine-timing refusal's own
  std::optional<RefusedFrames> frames;              // a frame relation refusal's
  Json record;                                      // the entry as read; null for a new one
};

LinkRefusal readLinkRefusal(const Json& entry);
Json toJson(const LinkRefusal& refusal);
Json toJson(const std::vector<LinkRefusal>& refusals);

// The semantic gate's line: {fps (null for a rate it refused), halfFrameMs,
// acceptedLinks, rejectedLinks, recentredLinks}.
struct PrecisionGateSummary {
  double fps = std::numeric_limits<double>::quiet_NaN();
  double halfFrameMs = std::numeric_limits<double>::quiet_NaN();
  double acceptedLinks = 0, rejectedLinks = 0, recentredLinks = 0;
  Json record;  // as read; null for a new one
};

PrecisionGateSummary readPrecisionGateSummary(const Json& summary);
Json toJson(const PrecisionGateSummary& summary);

// The frame gate's line: {fps, halfFrameMs, pass, acceptedLinks,
// rejectedLinks} and, when it passed, {quantizedVideoLinks, withinHalfFrame,
// maxVideoResidualMs}.
struct FrameGateSummary {
  double fps = std::numeric_limits<double>::quiet_NaN();
  double halfFrameMs = std::numeric_limits<double>::quiet_NaN();
  bool pass = false;
  double acceptedLinks = 0, rejectedLinks = 0;
  double quantizedVideoLinks = 0;
  double maxVideoResidualMs = 0;
  Json record;  // as read; null for a new one
};

FrameGateSummary readFrameGateSummary(const Json& summary);
Json toJson(const FrameGateSummary& summary);

}  // namespace corvanite::plan
