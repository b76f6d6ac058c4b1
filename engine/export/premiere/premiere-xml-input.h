// The Premiere build's input as a record: what `fromFolder` makes and
// `build` takes (PremiereXmlInput {jobId, sequenceName, fps, width, height,
// placements, unmatched, includeUnmatched, trackLabels, outputContract}).
//
// Reading never fails: the gates judge what was given, so every field keeps
// what they tell apart. Texts are kept as given ("" when absent or not text;
// the gates clean them), numbers only when finite, a number the gates hold
// to be finite when given also keeps whether it was (`RowField` state), and a
// record keeps its unknown keys in `extra` to write them back after its own.
// `stampMatchingTimecode` gives every row a start timecode equal to where its
// first frame sits on the written sequence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-row.h"
#include "engine/export/premiere/premiere-xml-row-facts.h"
#include "engine/export/stream-layout.h"

namespace corvanite::premiere_xml {

// A track label of the plan {kind, trackIndex, name}.
struct TrackLabel {
  std::string kind;                  // as given; "" when not text
  std::optional<double> trackIndex;  // finite
  std::string name;                  // cleaned; a number or flag as its text
  Json extra = Json::object();
};
TrackLabel readTrackLabel(const Json& label);
Json toJson(const TrackLabel& label);

// What the sync claims of its output. A value that is not a record reads as
// a contract that claims nothing (and so fails the test).
struct OutputContract {
  std::string schema;  // "" when not text
  std::optional<double> version, chronologyResolvedGroups, chronologyVerifiedGroups, frameOffsetFps;
  // Each true only when given as true.
  bool semanticValidated = false, precisionBeforeRecall = false, preserveChronology = false,
       verifiedComponentsSeparated = false, framePrecisionValidated = false;
  bool chronology = false;             // a chronology claim is made (any of its keys given)
  std::string chronologyAnchorDevice;  // cleaned
  Json record;                         // as given, written back whole
};
OutputContract readOutputContract(const Json& contract);
Json toJson(const OutputContract& contract);

// The evidence a row cites, as the planner wrote it.
using plan::MatchEvidence;
using plan::Witness;

// One row: a placement of the edited plan, or a file of the shelf.
struct PremiereInputRow : RowOrigin {
  std::string id, nodeId, name, path, kind, reason, sourceTimecode;
  std::optional<std::vector<MatchEvidence>> matchEvidence;  // none when not a list
  std::optional<double> atSec, inSec, outSec, durationSec, videoTrack, audioTrack, audioChannels, sampleRate, width,
      height, sourceFrameRate, frameOffset, frameOffsetFps, labelColor;
  plan::RowField<double> confidence, offsetSec, driftPpm;  // wrongType: given but not a finite number
  std::optional<mic_split::StreamLayout> audioStreams;     // at most 64 streams of 1 to 32 channels
  bool keepCameraAudio = true;         // false only when given as false
  bool hasAudio = true;                // false only when given as false
  bool evidenceRemovedByEdit = false;  // true only when given as true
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
