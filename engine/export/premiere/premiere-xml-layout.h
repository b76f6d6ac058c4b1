// The Premiere document as laid out, before any text: `layout` runs the gates
// and places every row's clips on dense tracks with their file records and
// links; `render` writes the FCP 7 XML text of a layout. Between the two the
// mic pass may put its parts into the layout (mic-split-premiere.h).
//
// Frames are whole frames of the sequence rate; track and clip positions count
// from 0 here and from 1 in the document. Links hold the track and position
// they name as the document writes them. A file's first use in the document
// writes its full definition (the first record with its id), every later use a
// reference. Pure: nothing is read or written.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/export/premiere/premiere-xml-manifest.h"
#include "engine/export/premiere/premiere-xml.h"

namespace corvanite::premiere_xml {

struct Timecode {
  std::string text = "00:00:00:00";
  long long frame = 0;
  bool dropFrame = false;
};

struct FileRecord {
  std::string id, name, url;
  Rate rate;
  long long duration = 0;
  Timecode timecode;
  bool picture = false;
  int width = 0, height = 0;
  int channels = 0;  // 0: no sound
  int sampleRate = 48000;
};

struct Link {
  std::string clipId;
  bool sound = false;
  std::size_t track = 0, position = 0;
  bool compact = false;  // one line, no group index (a mic piece's link)
};

struct Clip {
  std::string id, name;
  bool sound = false;
  std::size_t file = 0;  // index into Layout::files
  long long duration = 0, start = 0, end = 0, in = 0, out = 0;
  int channels = 0;      // sound: the row's channels (mono or stereo clip)
  int sourceTrack = 0;   // sound: the file's audio track, from 1
  std::string lognote;
  std::optional<std::string> label;
  std::vector<Link> links;
};

struct Track {
  // Where the mic pass took a clip away without a part in its place (all its
  // pieces on other tracks, or none of an added track's cut): an empty line.
  static constexpr std::size_t kGap = static_cast<std::size_t>(-1);
  std::string name;
  bool stereo = false;             // sound tracks: Premiere's track type
  std::vector<std::size_t> clips;  // indices into Layout::clips (or kGap), in order
};

// What the document tells the user about the clips that did not sync: the
// shelf's marker and each such clip's log note ("<notePrefix><reason>", or
// the prefix and `noMatch` without a reason).
// `reasons` gives the words for a reason code; a code without words is
// written as it is.
struct ShelfTexts {
  std::string marker = "Not synced", notePrefix = "Not synced · ", noMatch = "No match found";
  std::map<std::string, std::string> reasons;
};
// In the export's language: Hebrew for a code beginning with "he" (any case),
// English for any other code and for none; never a text of another session.
ShelfTexts shelfTexts(const std::string& language);
// The window's own words in its language (`notSynced`, `noMatch`, `reasons`
// by code) laid over `base`; what is missing or not text keeps `base`'s.
ShelfTexts withWindowTexts(ShelfTexts base, const Json& texts);

struct Layout {
  Rate rate;
  ShelfTexts texts;
  std::string sequenceName;
  int width = 1920, height = 1080;
  long long duration = 0;
  std::optional<long long> boundaryFrame;  // where the shelf of unsynced clips starts
  std::vector<FileRecord> files;
  std::vector<Clip> clips;
  std::vector<Track> videoTracks, audioTracks;
  ReadbackManifest manifest;  // of the laid-out clips
};

// Codes as `build`.
Expected<Layout> layout(const PremiereXmlInput& input, const ShelfTexts& texts = shelfTexts(""));

Document render(const Layout& layout);

}  // namespace corvanite::premiere_xml
