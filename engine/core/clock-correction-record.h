// What was done to one recording's sound over the correction passes of a
// sync: its cumulative tempo and delay, and one step per pass. The sync
// report carries the records ("corrections", in source order); the export
// reads them back. Times are seconds, rates ppm.
//   step       one pass: the directive's ppm and tempo, the delay applied,
//              the copy's duration, whether an earlier copy was reused
//   record     tempo = product of the steps' tempos, ppm = (tempo - 1) x 1e6
//              (from the tempo, not summed: passes multiply), the delay in
//              source time, standard errors of the passes added in quadrature
// Reading is lenient and never throws: a missing or mistyped number reads as
// its default; keys the record does not know are kept and written after its
// own, so a read record is written back with them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::clock_correction {

struct CorrectionStep {
  double ppm = 0;
  double tempo = 1;
  double phaseDelaySec = 0;
  double correctedDurationSec = 0;
  bool cached = false;
  std::optional<double> standardErrorPpm;  // when the pass's rate came from the recorder clock fit
  Json extra = Json::object();

  bool operator==(const CorrectionStep&) const = default;
};

struct CorrectionRecord {
  std::string sourceId;
  std::string name;
  double ppm = 0;
  double tempo = 1;
  double phaseDelaySec = 0;
  bool cached = false;                     // the latest copy was reused
  double originalDurationSec = 0;
  double correctedDurationSec = 0;
  int passes = 0;
  std::vector<CorrectionStep> steps;
  std::optional<double> standardErrorPpm;
  Json extra = Json::object();

  bool operator==(const CorrectionRecord&) const = default;
};

// {ppm, tempo, phaseDelaySec, correctedDurationSec, cached, [standardErrorPpm], ...}
Json toJson(const CorrectionStep& step);
CorrectionStep readCorrectionStep(const Json& step);
// {sourceId, name, ppm, tempo, phaseDelaySec, cached, originalDurationSec,
//  correctedDurationSec, passes, steps, [standardErrorPpm], ...}
Json toJson(const CorrectionRecord& record);
CorrectionRecord readCorrectionRecord(const Json& record);

// `record` after one more pass: `step` appended, tempo and delay composed
// (an earlier delay is in source time, so it shrinks by this pass's tempo),
// ppm recomputed from the tempo, the copy's facts taken from the step.
CorrectionRecord withStep(CorrectionRecord record, const CorrectionStep& step);

}  // namespace corvanite::clock_correction
