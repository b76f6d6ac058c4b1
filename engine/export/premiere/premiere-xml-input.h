// The Premiere build's input as a record: what `fromFolder` makes and
// `build` takes (PremiereXmlInput {jobId, sequenceName, fps, width, height,
// placements, unmatched, includeUnmatched, trackLabels, outputContract}).
//
// Reading never fails: the gates judge what was given, so every field keeps
// what they tell apart. Texts are kept as given ("" when absent or not text;
// the gates clean them), numbers only when finite, a number the gates hold
// to be finite when given also keeps whether it was (`RowField` state), and a
// record keeps its unknown keys to write them back after its own.
// `stampMatchingTimecode` gives every row a start timecode equal to where its
// first frame sits on the written sequence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-plan.h"
#include "engine/core/placement-row.h"
#include "engine/export/premiere/premiere-xml-row-facts.h"
#include "engine/export/stream-layout.h"

namespace corvanite::premiere_xml {

// The plan's track labels and output contract (engine/core/placement-plan.h).
// The input writes a label as {kind, trackIndex, name, ...its other keys},
// the kind "" when not text, the index null when not a finite number and the
// name cleaned; a contract whole, as given.
using plan::OutputContract;
using plan::TrackLabel;
using plan::readOutputContract;
using plan::readTrackLabel;
// A label's name cleaned; a number or flag as its text, "" when absent.
std::string cleanedName(const TrackLabel& label);
Json toJson(const TrackLabel& label);
Json toJson(const OutputContract& contract);

// The evidence a row cites, as the planner wrote it.
using plan::MatchEvidence;
using plan::Witness;

// One row: a placement of the edited plan, or a file of the shelf.
struct PremiereInputRow : RowOrigin, RowNames {
  std::optional<std::vector<MatchEvidence>> matchEvidence;  // none when not a list
  std::optional<double> atSec, inSec, outSec, durationSec, videoTrack, audioTrack, audioChannels, sampleRate, width,
      height, sourceFrameRate, frameOffset, frameOffsetFps, labelColor;
  plan::RowField<double> confidence, offsetSec, driftPpm;  // wrongType: given but not a finite number
  std::optional<mic_split::StreamLayout> audioStreams;     // at most 64 streams of 1 to 32 channels
  Json extra = Json::object();
};
PremiereInputRow readPremiereInputRow(const Json& row);
Json toJson(const PremiereInputRow& row);

struct PremiereXmlInput {
  std::string jobId, sequenceName;  // as given
  std::optional<double> fps, width, height;
  std::vector<PremiereInputRow> placements, unmatched;
  bool includeUnmatched = true;     // false only when given as false
  std::vector<TrackLabel> trackLabels;
  std::optional<OutputContract> outputContract;  // none when null or absent
  bool matchingTimecode = false;    // rows stamped (written only when true)
  Json extra = Json::object();
};
PremiereXmlInput readPremiereXmlInput(const Json& input);
Json toJson(const PremiereXmlInput& input);

// Sets `sourceTimecode` and `sourceFrameRate` of every row and
// `matchingTimecode`; returns the same input. Positions count from the
// programme's first frame, as the document writes them (the earliest
// placement at 01:00:00:00 plus its in-point); a picture counts at its own
// rate, sound at the sequence's (missing or 0: 25).
PremiereXmlInput& stampMatchingTimecode(PremiereXmlInput& input, double sequenceFps);

}  // namespace corvanite::premiere_xml
