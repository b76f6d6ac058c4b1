/*
 * Converts correction plans to and from JSON and settles which of two layers answers a question
 * about the plan. The accessors prefer the phase plan, but differ in when they fall back to the
 * clock plan. Writing lays the phase keys over the clock keys in one flat object, so reading has
 * to infer from the keys present which layers existed, then empty the clock fields that the phase
 * plan had overwritten.
 */
#include "engine/core/correction-plan.h"

#include "engine/base/json-read.h"

namespace corvanite::clock_correction {
namespace {

std::vector<CorrectionDirective> directivesOf(const Json& plan) {
  std::vector<CorrectionDirective> out;
  for (const Json& d : json_read::list(plan, "corrections")) out.push_back(readDirective(d));
  return out;
}

}  // namespace

Json toJson(const PlanDetail& detail) {
  if (const auto* text = std::get_if<std::string>(&detail)) return *text;
  if (const auto* conflict = std::get_if<plan::FrameConflict>(&detail)) return plan::toJson(*conflict);
  return nullptr;
}

PlanDetail readPlanDetail(const Json& detail) {
  if (detail.is_string()) return detail.get<std::string>();
  if (auto conflict = plan::readFrameConflict(detail)) return *conflict;
  return std::monostate{};
}

Json toJson(const PhasePlan& p) {
  Json out = Json::object();
  out["block"] = p.block;
  if (p.framePhase) out["mode"] = "frame-phase";
  if (p.code) out["code"] = *p.code;
  // An engaged detail holding no value is written as null, which keeps it distinct from a detail
  // that was never set and has no key.
  if (p.detail) out["detail"] = toJson(*p.detail);
  out["corrections"] = toJson(p.corrections);
  if (p.frameRoundingAccepted) out["frameRoundingAccepted"] = true;
  return out;
}

PhasePlan readPhasePlan(const Json& record) {
  PhasePlan p;
  p.block = json_read::isTrue(record, "block");
  p.framePhase = json_read::textOr(record, "mode") == "frame-phase";
  p.code = json_read::text(record, "code");
  if (const Json* detail = json_read::find(record, "detail")) p.detail = readPlanDetail(*detail);
  p.corrections = directivesOf(record);
  p.frameRoundingAccepted = json_read::isTrue(record, "frameRoundingAccepted");
  return p;
}

ClockPlan readClockPlan(const Json& record) {
  ClockPlan p;
  p.block = json_read::isTrue(record, "block");
  p.code = json_read::text(record, "code");
  p.detail = json_read::textOr(record, "detail");
  p.mode = json_read::textOr(record, "mode", "none");
  p.corrections = directivesOf(record);
  for (const Json& w : json_read::list(record, "videoWarnings")) p.videoWarnings.push_back(readVideoWarning(w));
  p.thresholdMs = json_read::numberOr(record, "thresholdMs", 0);
  return p;
}

// A phase plan decides alone: its false wins even over a blocking clock plan. With neither plan
// the answer is false.
bool CorrectionPlan::block() const {
  if (phase) return phase->block;
  return clock && clock->block;
}

// Unlike block(), a phase plan without a code does not end the search; the clock plan's code still
// shows through.
std::optional<std::string> CorrectionPlan::code() const {
  if (phase && phase->code) return phase->code;
  return clock ? clock->code : std::nullopt;
}

PlanDetail CorrectionPlan::detail() const {
  if (phase && phase->detail) return *phase->detail;
  // Clock detail counts only in mode "refuse"; in other modes its text is ignored.
  if (clock && clock->mode == "refuse") return clock->detail;
  return std::monostate{};
}

const std::vector<CorrectionDirective>& CorrectionPlan::corrections() const {
  // The shared empty list gives the returned reference something to bind to when there is no plan.
  // Otherwise the reference points into this object and must not outlive it.
  static const std::vector<CorrectionDirective> none;
  if (phase) return phase->corrections;
  return clock ? clock->corrections : none;
}

const std::vector<VideoWarning>& CorrectionPlan::videoWarnings() const {
  static const std::vector<VideoWarning> none;
  return clock ? clock->videoWarnings : none;
}

Json toJson(const CorrectionPlan& p) {
  // With neither plan, a default phase plan is written: block false and an empty corrections list.
  if (!p.clock) return toJson(p.phase.value_or(PhasePlan{}));
  Json out = toJson(*p.clock);
  out["videoWarnings"] = toJson(p.clock->videoWarnings);
  if (p.phase) {
    const Json over = toJson(*p.phase);
    for (auto it = over.begin(); it != over.end(); ++it) out[it.key()] = it.value();
  }
  return out;
}

CorrectionPlan readCorrectionPlan(const Json& record) {
  CorrectionPlan p;
  auto present = [&](const char* key) { return json_read::find(record, key) != nullptr; };
  if (!present("mode") && !present("thresholdMs")) {
    p.phase = readPhasePlan(record);
    return p;
  }
  p.clock = readClockPlan(record);
  const std::string mode = p.clock->mode;
  // A detail marks a phase plan only outside mode "refuse", because a refusing clock plan carries
  // a detail of its own.
  const bool phased =
      mode == "frame-phase" || present("frameRoundingAccepted") || (mode != "refuse" && present("detail"));
  if (!phased) return p;
  // The clock plan under a phase plan had nothing to correct; its mode shows
  // in whether it wrote the consistency bound.
  p.phase = readPhasePlan(record);
  // These values were read from keys the phase plan had written over, so they are its words;
  // p.phase already holds them.
  p.clock->block = false;
  p.clock->code.reset();
  p.clock->detail.clear();
  p.clock->corrections.clear();
  if (mode == "frame-phase") p.clock->mode = present("consistencyPpm") ? "advisory" : "none";
  return p;
}

}  // namespace corvanite::clock_correction
