// The read-back manifest of a Premiere document: every clip as laid out, with
// the row facts it came from, the shelf files left out, the tracks as named,
// the contract and the frame precision measured. It is what the document
// claims, kept beside it in memory (never written to disk): the export checks
// its media paths after writing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/export/premiere/premiere-xml-input.h"
#include "engine/export/premiere/premiere-xml-row-facts.h"

namespace corvanite::premiere_xml {

// A shelf file left out of the document (includeUnmatched false).
struct OmittedClip {
  std::string sourceId, path, kind, reason;
};
Json toJson(const OmittedClip& clip);

// Written frames measured against the evidence they came from.
struct PostWritePrecision {
  double fps = 0, halfFrameMs = 0;
  std::size_t relationships = 0;
  std::optional<double> maxResidualMs;
  bool pass = true;
  std::optional<int> quantizedVideoLinks;  // with it `withinHalfFrame` (a contract claiming frame precision)
  bool withinHalfFrame = true;
};
Json toJson(const PostWritePrecision& precision);

// A track named in the document.
struct NamedTrack {
  bool sound = false;
  std::size_t trackIndex = 0;
  std::string name;
};

struct ReadbackClip : RowFacts {
  std::string id, sourceId, path;
  bool sound = false;
  std::size_t trackIndex = 0;
  long long startFrame = 0, endFrame = 0, inFrame = 0, outFrame = 0;
  int channels = 0;                  // sound clips only
  std::optional<int> sourceChannel;  // sound clips: the file's audio track, from 1
};
Json toJson(const ReadbackClip& clip);

struct ReadbackManifest {
  int version = 1;  // 2 with an output contract
  std::string jobId, sequenceName;
  double fps = 0;
  int timebase = 0;
  long long sequenceDurationFrames = 0;
  std::optional<long long> unmatchedBoundaryFrame;
  std::vector<ReadbackClip> video, audio;
  std::vector<OmittedClip> omitted;
  std::vector<NamedTrack> trackLabels;
  std::optional<OutputContract> outputContract;
  PostWritePrecision postWritePrecision;
};
// {schema: "corvanite-production-xml-readback", version, ...}
Json toJson(const ReadbackManifest& manifest);

}  // namespace corvanite::premiere_xml
