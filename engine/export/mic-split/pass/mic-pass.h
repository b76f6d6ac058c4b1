// The mic pass over placed clips (no document text): for every recorder clip
// it measures each camera clip over it, decides that camera's own piece, cuts
// the pieces that do not keep and answers, per recorder, the parts that play
// in its place. The Premiere and FCPXML writers render these parts.
//
// Timeline and source positions are whole frames of `fps` (start..end
// half-open; in = the source frame at start). A piece `keep`s when its
// correction is below 0.2 ms and no clock follows: it plays the recorder
// itself. Expected refusals are report records ("weak", "implausible",
// "DISK_FULL", "CUT_FAILED"); the pass fails only when it cannot run at all:
// the piece folder cannot be made (its errno code) or ffmpeg cannot be run
// ("FFMPEG_MISSING", "FFMPEG_FAILED"). Measuring runs one process at a time;
// pieces are cut over a small pool, their results and the progress calls in
// the same order as one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/sequence-rate.h"
#include "engine/export/mic-split/mic-split.h"

namespace corvanite::mic_split {

// One placed clip with its media.
struct MicClip {
  std::string id;       // as the report names it
  std::string path;     // media path
  std::int64_t start = 0, end = 0, in = 0;
  double sampleRate = 48000;                   // recorders: the file's rate
  std::optional<std::int64_t> durationFrames;  // the file's length, when known
};

struct MicInput {
  double fps = kDefaultSequenceFps;
  std::vector<MicClip> cameras;    // in document order
  std::vector<MicClip> recorders;  // in document order
};

// A cut piece file.
struct CutPiece {
  std::string key;                  // content key; file id "file-mic-" + key
  std::string fileName;
  std::string path;                 // absolute
  std::int64_t durationFrames = 0;  // piece length + 2 frames
  std::optional<int> channels;      // the listened stream's (with a layout)
};

// One part of a recorder clip after the pass.
struct MicPart {
  std::int64_t start = 0, end = 0;     // timeline frames
  std::size_t slot = 0;                // 0: the recorder's own track; k: its k-th added track
  std::optional<std::size_t> camera;   // the camera (index into cameras) whose piece this is
  double sourceStartSec = 0;           // where the piece starts in the recorder
  std::optional<CutPiece> piece;       // none: plays the recorder itself
};

struct RecorderParts {
  // Empty: the recorder stays as it is. Otherwise its parts, slot by slot,
  // each slot in time order; slot 0 covers the whole clip.
  std::vector<MicPart> parts;
  std::size_t slots = 0;
};

struct MicResult {
  std::vector<RecorderParts> recorders;  // one per input recorder
  MicSplitReport report;
};

Expected<MicResult> runMicPass(const MicInput& input, const SplitOptions& opts);

}  // namespace corvanite::mic_split
