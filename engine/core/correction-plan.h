// The correction plan of one pass: the clock plan, and the frame-phase plan
// laid over it when the clocks left nothing to correct.
//
//   PhasePlan       the frame-phase planner's answer (plan-phase-correction.h)
//   CorrectionPlan  what the worker acts on and writes in its lines
//
// Written form of a correction plan: the clock plan's keys (ClockPlan's
// toJson, then videoWarnings when it has none), the phase plan's keys set
// over them (new ones after). When fine timing fails before any planning, the
// plan is a phase-shaped refusal on its own. Reading is lenient, never
// throws, and reads back every plan the worker writes to the same bytes.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/clock-correction.h"
#include "engine/core/plan-frame-conflict.h"

namespace corvanite::clock_correction {

// A refusal's detail: a text, or the frame gate's conflict; none is written
// null (the gate gave no conflict). Read: a text, a conflict of a known shape,
// else none.
using PlanDetail = std::variant<std::monostate, std::string, plan::FrameConflict>;
Json toJson(const PlanDetail& detail);
PlanDetail readPlanDetail(const Json& detail);

// {block, [mode "frame-phase"], [code], [detail], corrections,
// [frameRoundingAccepted true]}
struct PhasePlan {
  bool block = false;
  bool framePhase = false;               // corrections to make (mode "frame-phase")
  std::optional<std::string> code;       // refusals only
  std::optional<PlanDetail> detail;
  std::vector<CorrectionDirective> corrections;
  bool frameRoundingAccepted = false;
};

Json toJson(const PhasePlan& plan);
PhasePlan readPhasePlan(const Json& plan);

// Lenient: a missing or mistyped field reads as its default; the mode
// "refuse" makes `block` true only when the record says so.
ClockPlan readClockPlan(const Json& plan);

struct CorrectionPlan {
  std::optional<ClockPlan> clock;        // absent when fine timing failed first
  std::optional<PhasePlan> phase;

  // What the plan says, the phase plan's word over the clock plan's.
  bool block() const;
  std::optional<std::string> code() const;
  PlanDetail detail() const;             // none when there is none
  const std::vector<CorrectionDirective>& corrections() const;
  const std::vector<VideoWarning>& videoWarnings() const;
};

Json toJson(const CorrectionPlan& plan);
CorrectionPlan readCorrectionPlan(const Json& plan);

}  // namespace corvanite::clock_correction
