// The exact mic for the Premiere target: `splitLayout` runs the mic pass over
// the clips of a Premiere layout and answers the layout with every measured
// recorder clip cut into its parts, ready to render.
//
// A recorder's slot-0 parts take its place on its own track (the first keeps
// its id, the others "<id>-p<k>"); further slots go on added tracks after the
// last sound track, named and typed as the recorder's own ("<id>-t<slot>-p<k>").
// A camera's piece is named "<recorder> · <camera>" and linked both ways with
// the camera's clips; a cut piece plays its own file ("file-mic-<key>", whose
// timecode is the recorder's at the piece's start, or one hour plus the
// timeline frame with `matchingTimecode`). Frames are whole frames of the
// sequence rate. On a failure (the pass could not run: piece folder, ffmpeg)
// nothing is changed and the Failure says why.
#pragma once

#include <vector>

#include "engine/export/mic-split/pass/mic-pass.h"
#include "engine/export/premiere/premiere-xml-layout.h"

namespace corvanite::mic_split {

// The layout's clips as the pass takes them, in document order: cameras (clips
// of a picture track whose file has a picture) and recorders (clips of a sound
// track whose file has none), at the rate the document states.
struct LayoutInput {
  MicInput input;
  std::vector<std::size_t> cameraClips, recorderClips;  // clip of each
};
LayoutInput layoutInput(const premiere_xml::Layout& layout);

// Puts the pass's parts into the layout `input` was taken from.
void applyParts(premiere_xml::Layout& layout, const LayoutInput& input, const MicResult& result,
                bool matchingTimecode);

struct SplitLayoutResult {
  premiere_xml::Layout layout;
  MicSplitReport report;
};

Expected<SplitLayoutResult> splitLayout(const premiere_xml::Layout& layout, const SplitOptions& opts);

}  // namespace corvanite::mic_split
