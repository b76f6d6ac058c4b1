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

// A window the fine timing tried for a witness ({startSec, durationSec,
// accepted, measurement}); only its start is read, the rest passes through.
struct WindowAttempt {
  double startSec = std::numeric_limits<double>::quiet_NaN();  // after the overlap's start, as the witness's
  Json record = Json::object();
};

// One of a link's three witnesses: where it was measured and how far its own
// lag sat from the link's. The solver also keeps how clearly the window
// correlated and the onsets on each side; a fine witness adds its waveform
// measurement (the same confidence and peak ratio, at the fine hop). One
// record for the solver, the recall, the gates and the re-plan draft.
struct SemanticWitness {
  std::string position;  // "start", "middle" or "end"; "" when not text
  double startSec = std::numeric_limits<double>::quiet_NaN();     // after the overlap's start, in a's time
  double durationSec = std::numeric_limits<double>::quiet_NaN();
  double residualSec = std::numeric_limits<double>::quiet_NaN();  // the window's lag minus the link's
  double confidence = std::numeric_limits<double>::quiet_NaN();
  double peakRatio = std::numeric_limits<double>::quiet_NaN();
  int aSpikes = 0, bSpikes = 0;  // 0 when absent
  // The fine measurement ("" and NaN when the witness is coarse).
  std::string measurement;
  double hopSec = std::numeric_limits<double>::quiet_NaN();
  double spectralOverlap = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> channelPair;  // two channel indices
  bool hasWaveformLag = false;  // the key is there, whatever it holds
  double waveformLagSec = std::numeric_limits<double>::quiet_NaN();
  double waveformSimilarity = std::numeric_limits<double>::quiet_NaN();
  double waveformSamples = std::numeric_limits<double>::quiet_NaN();
  double waveformSampleRate = std::numeric_limits<double>::quiet_NaN();
  std::optional<std::vector<WindowAttempt>> attempts;  // the fine timing's tries, in order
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

// Where a measurement looked (the solver publishes it on every link).
struct ComparisonWindow {
  std::string mode;                    // "full", "bounded-short" or "focused"
  double aStartSec = 0;
  double bStartSec = 0;
  double aDurationSec = 0;             // "full" and "bounded-short"
  double bDurationSec = 0;
  double durationSec = 0;              // "focused"
  double hintSec = 0;                  // "bounded-short"
  bool operator==(const ComparisonWindow&) const = default;
};

// One published relationship: `j` starts `lagSec` after `i`. The solver
// makes it (its defaults are the solver's) and writes it whole
// (align::solverJson); the recall seeds it; the gates, the fine timing and
// the re-plan draft read it from that text and write it back from `record`.
struct SolveLink {
  std::string i, j;   // id text, "" when absent
  std::string iKind = "audio", jKind = "audio";  // "video" for a camera
  double lagSec = 0;
  double confidence = 0;
  double peakRatio = 0;
  bool tree = false;  // true only for the boolean true
  bool periodic = false;
  bool spectrallyResolved = false;
  std::string evidenceType = "onset";
  std::optional<ComparisonWindow> comparisonWindow;
  std::optional<std::vector<SemanticWitness>> witnesses;  // the solver writes none as []
  std::optional<SemanticEvidence> evidence;
  // Set by the gates and the fine timing.
  double recentreSec = std::numeric_limits<double>::quiet_NaN();  // the move onto the witnesses' line
  double coarseLagSec = std::numeric_limits<double>::quiet_NaN();  // the lag before that move
  bool videoDriftLine = false;  // moved onto a clean line only; left to the frame grid
  std::optional<PrecisionRefusal> precisionRefusal;  // present and not null
  std::optional<FrameQuantization> frameQuantization;
  Json record;  // the link as written (null for a link the solver made)
};

SolveLink readSolveLink(const Json& link);
Json toJson(const SolveLink& link);

// The window's keys as its mode has them; none when `window` is not an
// object (a missing time reads as 0, a missing mode as "full").
std::optional<ComparisonWindow> readComparisonWindow(const Json& window);
Json toJson(const ComparisonWindow& window);

SemanticWitness readSemanticWitness(const Json& witness);
Json toJson(const SemanticWitness& witness);
// The evidence line's three numbers; none when `evidence` is not an object.
std::optional<SemanticEvidence> readSemanticEvidence(const Json& evidence);
Json toJson(const SemanticEvidence& evidence);
PrecisionRefusal readPrecisionRefusal(const Json& refusal);
Json toJson(const PrecisionRefusal& refusal);
FrameQuantization readFrameQuantization(const Json& quantization);
Json toJson(const FrameQuantization& quantization);

}  // namespace corvanite::plan
