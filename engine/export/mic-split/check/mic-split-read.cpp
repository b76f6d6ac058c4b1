/*
 * Turns an FCP 7 XML text into the flat lists that the sync check pairs up. File definitions are
 * read first, then tracks with their clip items, and a last pass sorts clips into cameras and
 * recorders, because that choice needs both the clip's file and the kind of its track. Clips,
 * tracks and files refer to each other by index or id, not by pointer, so the vectors may grow
 * while reading. Values that are missing or malformed stay unset instead of stopping the read.
 */
#include "engine/export/mic-split/check/mic-split-read.h"

#include <charconv>
#include <cstdlib>

#include "engine/base/xml-read.h"
#include "engine/export/file-url.h"

namespace corvanite::mic_split {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && isSpace(s[a])) ++a;
  while (b > a && isSpace(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// A positive number text, whole of it.
std::optional<double> positive(const std::string& text) {
  // The trimmed copy is also what gives strtod the terminated string it needs, which a string_view
  // would not guarantee.
  const std::string t = trim(text);
  char* endp = nullptr;
  const double v = std::strtod(t.c_str(), &endp);
  // The end pointer must reach the end of the text, so "25fps" is refused instead of read as 25.
  // Writing the test as !(v > 0) turns away NaN along with zero and negatives.
  if (t.empty() || endp != t.c_str() + t.size() || !(v > 0)) return std::nullopt;
  return v;
}

// Trimmed text of the first element `name` below `under`.
std::optional<std::string> firstText(pugi::xml_node under, std::string_view name) {
  // A missing element gives nothing, while one that is present but blank gives an empty string.
  const pugi::xml_node n = xml_read::firstNamed(under, name);
  if (!n) return std::nullopt;
  return trim(xml_read::text(n));
}

std::optional<std::int64_t> firstInteger(pugi::xml_node under, std::string_view name) {
  auto t = firstText(under, name);
  return t ? parseInteger(*t) : std::nullopt;
}

// `stop` itself is not tested, so a caller can limit the search to the levels below it. The
// default empty node matches no parent, and the walk then goes up to the root.
bool insideOf(pugi::xml_node n, std::string_view name, pugi::xml_node stop = {}) {
  for (auto p = n.parent(); p && p != stop; p = p.parent())
    if (xml_read::isNamed(p, name)) return true;
  return false;
}

// The first `<rate>` from the sequence's start on whose children begin with
// `<timebase>` and `<ntsc>`, with a positive time base.
std::optional<double> sequenceRate(pugi::xml_node root) {
  const pugi::xml_node sequence = xml_read::firstNamed(root, "sequence");
  if (!sequence) return std::nullopt;
  for (pugi::xml_node rate : xml_read::elementsNamed(root, "rate")) {
    // Source offsets tell document order here: a rate written ahead of the sequence, such as one
    // in an earlier clip, is passed over.
    if (rate.offset_debug() < sequence.offset_debug()) continue;
    const pugi::xml_node timebase = rate.first_child();
    const pugi::xml_node ntsc = timebase.next_sibling();
    if (!xml_read::isNamed(timebase, "timebase") || !xml_read::isNamed(ntsc, "ntsc")) continue;
    const auto base = positive(xml_read::text(timebase));
    if (!base) continue;
    // NTSC slows the nominal base by 1000/1001, so 30 becomes about 29.97. Only the exact
    // upper-case "TRUE" switches it on.
    return trim(xml_read::text(ntsc)) == "TRUE" ? *base * 1000.0 / 1001.0 : *base;
  }
  return std::nullopt;
}

// A sound track holds clips with a channel type or starts a source track
// with the audio media type.
bool isSoundTrack(pugi::xml_node track) {
  const auto typed = [](pugi::xml_node e) { return static_cast<bool>(e.attribute("premiereChannelType")); };
  // find_node looks only at descendants, hence the separate test of the track element itself.
  if (typed(track) || track.find_node(typed)) return true;
  for (pugi::xml_node source : xml_read::elementsNamed(track, "sourcetrack")) {
    const pugi::xml_node first = source.first_child();
    if (xml_read::isNamed(first, "mediatype") && trim(xml_read::text(first)) == "audio") return true;
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  const char* b = t.data();
  // from_chars takes a leading minus but not a plus, so the plus is stepped over first.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
  // Numbers too large for 64 bits set the error code, and leftovers as in "12.5" leave the pointer
  // short of the end; both give nothing.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

Document readDocument(std::string_view xml) {
  Document doc;
  const xml_read::Document parsed = xml_read::parse(xml);
  const pugi::xml_node root = parsed.root();
  doc.fps = sequenceRate(root);

  // Full file definitions (the first one of each id); a reference is empty.
  for (pugi::xml_node file : xml_read::elementsNamed(root, "file")) {
    const pugi::xml_attribute id = file.attribute("id");
    // The `count` test lets the first definition of an id stand, and a file nested in another file
    // is not taken as a definition of its own.
    if (!file.first_child() || !id || doc.files.count(id.value()) || insideOf(file, "file")) continue;
    FileDef def;
    def.id = id.value();
    if (auto url = firstText(file, "pathurl")) def.path = file_url::urlToPath(*url);
    def.audioOnly = !xml_read::firstNamed(file, "video");
    if (auto sr = firstText(file, "samplerate"))
      if (auto v = positive(*sr)) def.sampleRate = *v;
    def.durationFrames = firstInteger(file, "duration");
    doc.files.emplace(def.id, std::move(def));
  }

  for (pugi::xml_node element : xml_read::elementsNamed(root, "track")) {
    if (insideOf(element, "track")) continue;
    Track track;
    track.sound = isSoundTrack(element);
    // The track is appended only after its clips are read, so the current size is the index it
    // will get.
    const std::size_t trackIndex = doc.tracks.size();
    for (pugi::xml_node item : xml_read::elementsNamed(element, "clipitem")) {
      // elementsNamed can also return clip items nested in another one; only the outermost below
      // this track count.
      if (insideOf(item, "clipitem", element)) continue;
      ClipItem clip;
      clip.track = trackIndex;
      clip.id = item.attribute("id").value();
      if (auto n = xml_read::firstNamed(item, "name")) clip.name = xml_read::text(n);
      clip.fileId = xml_read::firstNamed(item, "file").attribute("id").value();
      clip.start = firstInteger(item, "start");
      clip.end = firstInteger(item, "end");
      clip.in = firstInteger(item, "in");
      clip.out = firstInteger(item, "out");
      // Must come before the push_back, while the size is still the new clip's index.
      track.clips.push_back(doc.clips.size());
      doc.clips.push_back(std::move(clip));
    }
    doc.tracks.push_back(std::move(track));
  }

  for (std::size_t i = 0; i < doc.clips.size(); ++i) {
    const ClipItem& c = doc.clips[i];
    auto f = doc.files.find(c.fileId);
    // verify() looks up the file and dereferences start, end and in without testing them, relying
    // on this filter. `out` is not needed for pairing and may be unset.
    if (f == doc.files.end() || !c.start || !c.end || !c.in) continue;
    const bool sound = doc.tracks[c.track].sound;
    // Track kind and file kind must agree: a file with picture placed on a sound track is neither
    // camera nor recorder, though it stays in `clips`.
    if (!sound && !f->second.audioOnly) doc.cameras.push_back(i);
    if (sound && f->second.audioOnly) doc.recorders.push_back(i);
  }
  return doc;
}

}  // namespace corvanite::mic_split
