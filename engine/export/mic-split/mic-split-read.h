// Reading a finished FCP 7 XML text (xmeml) by pattern, for the sync check:
// the sequence rate, the full file definitions, the tracks and their clip
// items, each with the byte range it occupies in the text.
//
// Frames are whole frames of the sequence rate; ranges are half-open byte
// offsets into the text that was read. Reading never fails: a document without
// a sequence rate reads with `fps` unset, and elements that cannot be read are
// left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanite::mic_split {

struct TextRange {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte
};

struct FileDef {
  std::string id;
  std::string path;            // from the first pathurl, as a local path
  bool audioOnly = false;      // no `video` element inside
  double sampleRate = 48000;   // first samplerate
  std::optional<std::int64_t> durationFrames;  // first duration
  TextRange range;             // the whole `<file ...>...</file>` element
  std::string text;            // its text
};

struct ClipItem {
  std::string id;
  std::string name;            // first `name`, entities undone
  std::string fileId;          // first `file` element, full or reference
  std::optional<std::int64_t> start, end, in, out;
  TextRange range;             // the whole `<clipitem ...>...</clipitem>`
  std::size_t track = 0;       // index into Document::tracks
};

struct Track {
  bool sound = false;
  TextRange range;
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

// --- reading one element's text ----------------------------------------------

// Range of the first element `<tag>...</tag>` or `<tag .../>` at or after `from`
// (only whole tag names: "track" never matches "trackindex").
std::optional<TextRange> findElement(std::string_view text, std::string_view tag,
                                     std::size_t from = 0);
// Text between the first `<tag>` and its `</tag>`.
std::optional<std::string> firstValue(std::string_view text, std::string_view tag);
// Value of attribute `name` in the start tag beginning at `at`.
std::optional<std::string> attributeAt(std::string_view text, std::size_t at,
                                       std::string_view name);
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace corvanite::mic_split
