// The rows of a Premiere build once the gates before the tracks have passed:
// normalised, shifted so the programme starts at frame 0, the shelf placed,
// frame-precision origins and start/end/in/out frames computed.
//
//   start, end   timeline frames of the sequence rate (end exclusive)
//   in, out      source frames at the sequence rate; out - in == end - start,
//                in >= 0 and out <= duration (the clip's declared length)
//
// `prepare` runs every gate up to the group checks, in order; failures as in
// premiere-xml.h.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/export/premiere/premiere-xml-manifest.h"
#include "engine/export/premiere/premiere-xml-row-facts.h"
#include "engine/export/premiere/premiere-xml.h"

namespace corvanite::premiere_xml::detail {

// The facts: texts cleaned (`syncGroupId` null, absent or another type as
// given), numbers settled.
struct PreparedRow : RowFacts, RowNames {
  bool shelf = false;
  double atSec = 0, inSec = 0, outSec = 0;
  std::optional<double> videoTrack, audioTrack;
  int audioChannels = 1;
  int sampleRate = 48000;
  int width = 1920, height = 1080;
  std::optional<mic_split::StreamLayout> layout;  // normalised
  std::optional<double> sourceFrameRate;
  long long start = 0, end = 0, in = 0, out = 0, duration = 1;

  bool video() const { return kind == "video"; }
  // A picture whose own sound goes on the timeline too.
  bool keepsSound() const { return video() && keepCameraAudio && hasAudio; }
};

struct Prepared {
  Rate rate;
  std::string jobId;
  std::string sequenceName;
  int width = 1920, height = 1080;
  bool hasContract = false;
  std::optional<OutputContract> contract;  // none when the input gives null or nothing
  std::vector<TrackLabel> trackLabels;
  std::vector<PreparedRow> rows;  // placements, then shelf rows
  std::optional<long long> boundaryFrame;
  std::vector<OmittedClip> omitted;
  PostWritePrecision postWritePrecision;
};

Expected<Prepared> prepare(const PremiereXmlInput& input);

// A refusal's detail: named values, written in their order as the JSON text
// of a record ("null" when there are none).
using DetailValue = std::variant<std::nullptr_t, int, long long, std::size_t, double, std::string>;
using RefusalDetail = std::vector<std::pair<std::string, DetailValue>>;
Failure refusal(const char* code, const RefusalDetail& detail = {});

}  // namespace corvanite::premiere_xml::detail
