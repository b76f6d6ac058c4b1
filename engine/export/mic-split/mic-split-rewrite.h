// Rewriting recorder clip items of an FCP 7 XML text into parts (pure text
// work): the part clip items, the piece's file definition with its own
// timecode, self-link clip indices of a changed track, and the rule that the
// first element of every file id is its full definition.
//
// Frames are whole frames of the sequence rate. Nothing here fails: an element
// that is not there is simply not rewritten.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/export/mic-split/mic-split-read.h"

namespace corvanite::mic_split {

// Timecode text of a frame count at a nominal rate; drop-frame only at 30/60.
std::string formatFrames(long long value, int nominalRate, bool dropFrame = false);

struct PieceDefinition {
  std::string key;                 // the piece key; file id "file-mic-" + key
  std::string fileName;            // the piece's file name
  std::string path;                // absolute path of the piece
  std::int64_t durationFrames = 0; // piece length + 2 frames
  std::optional<int> channels;     // listened stream's channels (layout)
  double sourceStartSec = 0;       // where the piece starts in the recorder
  std::int64_t partStartFrame = 0; // timeline frame of the part
  double fps = 25;
  bool matchingTimecode = false;
};

// The recorder's full definition turned into the piece's.
std::string pieceFileDefinition(const std::string& recorderDef, const PieceDefinition& piece);

struct PartSpec {
  std::string id;                  // clip id of the part
  std::int64_t start = 0, end = 0; // timeline frames
  // Original part: in/out into the recorder. Piece part: the piece.
  std::int64_t in = 0, out = 0;
  std::optional<std::string> pieceDef;  // full definition of the piece (piece part)
  std::string pieceFileId;
};

// One part's clip item made from the recorder's clip item text.
std::string partClipItem(const std::string& recorderClip, const std::string& recorderId,
                         const PartSpec& part);

// In a track's text, every clip item's link to itself gets its position (from
// 1) and, when given, the track's index among the sound tracks (from 1).
std::string renumberSelfLinks(const std::string& trackText, std::optional<int> trackIndex = std::nullopt);

// The first `file` element of every id becomes its full definition (from
// `definitions` when a reference comes first); later full ones references.
std::string normaliseFileDefinitions(const std::string& xml,
                                     const std::map<std::string, FileDef>& definitions);

// Links every mic piece to its camera's picture: the camera's clip item and
// the clip items it is linked to gain a link to each of its pieces, and each
// piece carries the camera's links and its fellow pieces'. `cameraOfPiece`
// maps piece clip ids to camera clip ids (both as the text writes them).
// Track and clip indices are read from the text itself.
std::string linkPieces(const std::string& xml, const std::map<std::string, std::string>& cameraOfPiece);

}  // namespace corvanite::mic_split
