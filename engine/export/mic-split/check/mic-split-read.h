// Reading a finished FCP 7 XML text (xmeml) for the sync check: the sequence
// rate, the full file definitions, the tracks and their clip items.
//
// Frames are whole frames of the sequence rate. Reading never fails: a
// document without a sequence rate reads with `fps` unset, elements that
// cannot be read are left out, and a text that stops parsing keeps what came
// before the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanite::mic_split {

struct FileDef {
  std::string id;
  std::string path;            // from the first pathurl, as a local path
  bool audioOnly = false;      // no `video` element inside
  double sampleRate = 48000;   // first samplerate
  std::optional<std::int64_t> durationFrames;  // first duration
};

struct ClipItem {
  std::string id;
  std::string name;            // first `name`
  std::string fileId;          // first `file` element, full or reference
  std::optional<std::int64_t> start, end, in, out;
  std::size_t track = 0;       // index into Document::tracks
};

struct Track {
  bool sound = false;
  std::vector<std::size_t> clips;  // indices into Document::clips, in order
};

struct Document {
  std::optional<double> fps;   // sequence rate (NTSC applied)
  std::map<std::string, FileDef> files;   // full definitions by id (first one wins)
  std::vector<Track> tracks;
  std::vector<ClipItem> clips;
  std::vector<std::size_t> cameras;    // clip indices, document order
  std::vector<std::size_t> recorders;  // clip indices, document order
};

Document readDocument(std::string_view xml);

// Whole number text (white space around it and a "+" allowed).
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace corvanite::mic_split
