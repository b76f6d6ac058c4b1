// One published link of a solve and the evidence the gates judge it by: its
// lag, its three semantic witnesses, its fitted-line evidence, a fine-timing
// refusal and the frame gate's nearest-frame placement.
//
// Read as solve.h reads (ids as id text, a number missing or not a number is
// NaN, an object or list field of another type is absent); each record keeps
// what it was read from in `record` and is written back from it with only
// the typed fields that no longer read as the record does, so an unchanged
// link is the same text, an edited field keeps its key's place and a new key
// follows. Times in seconds, residuals of a placement in milliseconds.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::plan {

// One of a link's three witnesses: where it was measured and how far its own
// lag sat from the link's (a fine witness also by its waveform).
struct SemanticWitness {
  std::string position;  // "start", "middle" or "end"; "" when not text
  double startSec = std::numeric_limits<double>::quiet_NaN();
  double durationSec = std::numeric_limits<double>::quiet_NaN();
  double residualSec = std::numeric_limits<double>::quiet_NaN();
  bool hasWaveformLag = false;  // the key is there, whatever it holds
  double waveformLagSec = std::numeric_limits<double>::quiet_NaN();
  double waveformSimilarity = std::numeric_limits<double>::quiet_NaN();
  std::string measurement;
  Json record = Json::object();
};

// The line fitted through the witnesses.
struct SemanticEvidence {
  double driftPpm = std::numeric_limits<double>::quiet_NaN();
  double fitResidualSec = std::numeric_limits<double>::quiet_NaN();
  double centerResidualSec = std::numeric_limits<double>::quiet_NaN();
  Json record = Json::object();
};

// Why fine timing would not vouch for the link ({code, detail}).
struct PrecisionRefusal {
  std::string code, detail;
  Json record = Json::object();
};

// A link published on the nearest frame rather than within half a frame.
struct FrameQuantization {
  std::string i, j;
  double deltaFrames = 0;  // from i to j
  double fps = std::numeric_limits<double>::quiet_NaN();
  double maxResidualMs = 0, thresholdMs = 0;
  std::string mode;
  Json record = Json::object();
};

// One published relationship: `j` starts `lagSec` after `i`.
struct SolveLink {
  std::string i, j;   // id text, "" when absent
  bool tree = false;  // true only for the boolean true
  double lagSec = std::numeric_limits<double>::quiet_NaN();
  double recentreSec = std::numeric_limits<double>::quiet_NaN();  // the move onto the witnesses' line
  double coarseLagSec = std::numeric_limits<double>::quiet_NaN();  // the lag before that move
  bool videoDriftLine = false;  // moved onto a clean line only; left to the frame grid
  std::optional<std::vector<SemanticWitness>> witnesses;
  std::optional<SemanticEvidence> evidence;
  std::optional<PrecisionRefusal> precisionRefusal;  // present and not null
  std::optional<FrameQuantization> frameQuantization;
  std::string iKind, jKind;  // "video" for a camera
  double confidence = std::numeric_limits<double>::quiet_NaN();
  bool periodic = false;
  Json record;  // the link as written
};

SolveLink readSolveLink(const Json& link);
Json toJson(const SolveLink& link);

SemanticWitness readSemanticWitness(const Json& witness);
Json toJson(const SemanticWitness& witness);
PrecisionRefusal readPrecisionRefusal(const Json& refusal);
Json toJson(const PrecisionRefusal& refusal);
FrameQuantization readFrameQuantization(const Json& quantization);
Json toJson(const FrameQuantization& quantization);

}  // namespace corvanite::plan
