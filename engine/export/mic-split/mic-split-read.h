// Reading an FCP 7 XML text (xmeml) by pattern, for the mic pass and the sync
// check: the sequence rate, the full file definitions, the tracks and their
// clip items, each with the byte range it occupies in the text so the mic pass
// can splice its rewritten clip items back in.
//
// Frames are whole frames of the sequence rate; ranges are half-open byte
// offsets into the text that was read. Reading never fails: a document without
// a sequence rate reads with `fps` unset, and elements that cannot be read are
// left out. Also offers the small text edits the rewrite needs.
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

// --- small text edits on one element's text ---------------------------------

// Range of the first element `<tag>...</tag>` or `<tag .../>` at or after `from`
// (only whole tag names: "track" never matches "trackindex").
std::optional<TextRange> findElement(std::string_view text, std::string_view tag,
                                     std::size_t from = 0);
// Text between the first `<tag>` and its `</tag>`.
std::optional<std::string> firstValue(std::string_view text, std::string_view tag);
// Replaces the content of the first `<tag>...</tag>`; false when there is none.
bool replaceFirstValue(std::string& text, std::string_view tag, std::string_view value);
// Value of attribute `name` in the start tag beginning at `at`.
std::optional<std::string> attributeAt(std::string_view text, std::size_t at,
                                       std::string_view name);
// Replaces the value of attribute `name` in the first start tag of `text`.
bool replaceFirstAttribute(std::string& text, std::string_view name, std::string_view value);
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace corvanite::mic_split
