/*
 * Reads an editing document by searching its text, without building an XML tree. `findElement`
 * gives the range of one element, `firstValue` and `attributeAt` read contents and attributes, and
 * `readDocument` combines them in passes: the rate, the file definitions by id, then the tracks
 * with their clips. A last pass sorts clips into cameras and recorders, which needs both the files
 * and the track kinds found before.
 */
#include "engine/export/mic-split/mic-split-read.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "engine/export/file-url.h"
#include "engine/export/xml-text.h"

namespace corvanite::mic_split {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tells `<in>` from a longer name with the same beginning, such as `<info>`. A name cut off by the
// end of the text does not count.
bool tagNameEnds(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  char c = text[pos];
  return c == '>' || c == '/' || isSpace(c);
}

std::size_t skipSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  return pos;
}

// `pos` may equal the text's size but not exceed it, or `substr` throws; the callers pass what
// `skipSpace` answers, which stays within the text.
bool startsAt(std::string_view text, std::size_t pos, std::string_view what) {
  return text.substr(pos, what.size()) == what;
}

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && isSpace(s[a])) ++a;
  while (b > a && isSpace(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// Value of `<timebase>` directly followed (white space allowed) by `<ntsc>`,
// both right after a `<rate>`: the first such block at or after `from`.
std::optional<double> firstRateBlock(std::string_view xml, std::size_t from) {
  std::size_t pos = from;
  while (true) {
    std::size_t r = xml.find("<rate>", pos);
    if (r == std::string_view::npos) return std::nullopt;
    pos = r + 6;
    std::size_t p = skipSpace(xml, pos);
    // `pos` is already past this `<rate>`, so `continue` goes on to the next one and the loop
    // always advances.
    if (!startsAt(xml, p, "<timebase>")) continue;
    p += 10;
    std::size_t close = xml.find("</timebase>", p);
    if (close == std::string_view::npos) return std::nullopt;
    std::string tb = trim(xml.substr(p, close - p));
    p = skipSpace(xml, close + 11);
    if (!startsAt(xml, p, "<ntsc>")) continue;
    p += 6;
    std::size_t nclose = xml.find("</ntsc>", p);
    if (nclose == std::string_view::npos) return std::nullopt;
    std::string ntsc = trim(xml.substr(p, nclose - p));
    char* endp = nullptr;
    double timebase = std::strtod(tb.c_str(), &endp);
    // The whole text must be a number above 0, else the next block is tried. With ntsc `TRUE`, a
    // timebase of 24 gives about 23.976.
    if (tb.empty() || endp != tb.c_str() + tb.size() || !(timebase > 0)) continue;
    return ntsc == "TRUE" ? timebase * 1000.0 / 1001.0 : timebase;
  }
}

}  // namespace

// Accepts surrounding white space and a leading plus, which `from_chars` itself refuses. The rest
// must be used up, so "12.5" gives nothing, as do empty text and a value too large for 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  const char* b = t.data();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// The range runs from the open tag to the first close tag of that name after it, with no count of
// nesting, or covers just the tag when it closes itself. Offsets are relative to the `text` passed
// in. An element that is never closed gives nothing.
std::optional<TextRange> findElement(std::string_view text, std::string_view tag,
                                     std::size_t from) {
  std::string open = "<" + std::string(tag);
  std::size_t pos = from;
  while (true) {
    std::size_t s = text.find(open, pos);
    if (s == std::string_view::npos) return std::nullopt;
    if (!tagNameEnds(text, s + open.size())) {
      pos = s + 1;
      continue;
    }
    std::size_t gt = text.find('>', s);
    if (gt == std::string_view::npos) return std::nullopt;
    if (text[gt - 1] == '/') return TextRange{s, gt + 1};
    std::string close = "</" + std::string(tag) + ">";
    std::size_t c = text.find(close, gt);
    if (c == std::string_view::npos) return std::nullopt;
    return TextRange{s, c + close.size()};
  }
}

// Takes the first such element at whatever depth it sits. The content comes back raw, neither
// trimmed nor unescaped, so callers do that themselves. A self-closing element gives an empty
// string, a missing one gives nothing.
std::optional<std::string> firstValue(std::string_view text, std::string_view tag) {
  auto r = findElement(text, tag);
  if (!r) return std::nullopt;
  std::string_view el = text.substr(r->begin, r->end - r->begin);
  std::size_t gt = el.find('>');
  if (el[gt - 1] == '/') return std::string();
  std::size_t close = el.rfind("</");
  return std::string(el.substr(gt + 1, close - gt - 1));
}

std::optional<std::string> attributeAt(std::string_view text, std::size_t at,
                                       std::string_view name) {
  std::size_t gt = text.find('>', at);
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view tag = text.substr(at, gt - at);
  std::size_t pos = 0;
  while (true) {
    std::size_t p = tag.find(name, pos);
    if (p == std::string_view::npos) return std::nullopt;
    pos = p + 1;
    if (p == 0 || !isSpace(tag[p - 1])) continue;
    std::size_t q = skipSpace(tag, p + name.size());
    if (q >= tag.size() || tag[q] != '=') continue;
    q = skipSpace(tag, q + 1);
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
    char quote = tag[q];
    std::size_t e = tag.find(quote, q + 1);
    if (e == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(q + 1, e - q - 1));
  }
}

Document readDocument(std::string_view xml) {
  Document doc;
  // Searching from the sequence on keeps a rate written before it from being taken as the
  // document's.
  if (auto seq = findElement(xml, "sequence")) doc.fps = firstRateBlock(xml, seq->begin);

  // Full file definitions (the first one of each id).
  for (std::size_t pos = 0;;) {
    auto r = findElement(xml, "file", pos);
    if (!r) break;
    pos = r->begin + 1;
    std::string_view el = xml.substr(r->begin, r->end - r->begin);
    std::size_t gt = el.find('>');
    if (el[gt - 1] == '/') continue;  // reference
    auto id = attributeAt(xml, r->begin, "id");
    // An element without an id, or repeating a known one, is skipped whole, so the first
    // definition stands.
    if (!id || doc.files.count(*id)) {
      pos = r->end;
      continue;
    }
    FileDef def;
    def.id = *id;
    def.range = *r;
    def.text = std::string(el);
    if (auto url = firstValue(el, "pathurl")) def.path = file_url::urlToPath(trim(*url));
    def.audioOnly = !findElement(el, "video").has_value();
    if (auto sr = firstValue(el, "samplerate")) {
      std::string t = trim(*sr);
      char* endp = nullptr;
      double v = std::strtod(t.c_str(), &endp);
      // Text that is not entirely a positive number leaves the sample rate as it was.
      if (!t.empty() && endp == t.c_str() + t.size() && v > 0) def.sampleRate = v;
    }
    if (auto d = firstValue(el, "duration")) def.durationFrames = parseInteger(*d);
    doc.files.emplace(def.id, std::move(def));
    pos = r->end;
  }

  for (std::size_t pos = 0;;) {
    auto tr = findElement(xml, "track", pos);
    if (!tr) break;
    pos = tr->end;
    Track track;
    track.range = *tr;
    std::string_view tt = xml.substr(tr->begin, tr->end - tr->begin);
    if (tt.find("premiereChannelType") != std::string_view::npos) track.sound = true;
    for (std::size_t sp = 0; !track.sound;) {
      auto st = findElement(tt, "sourcetrack", sp);
      if (!st) break;
      sp = st->end;
      std::string inner;
      std::string_view body = tt.substr(st->begin, st->end - st->begin);
      std::size_t gt = body.find('>');
      // White space is dropped so that an indented `<mediatype>` compares equal to the compact
      // form; it has to come first inside `<sourcetrack>`.
      for (char c : body.substr(gt + 1)) {
        if (!isSpace(c)) inner.push_back(c);
      }
      if (inner.rfind("<mediatype>audio</mediatype>", 0) == 0) track.sound = true;
    }
    std::size_t trackIndex = doc.tracks.size();
    for (std::size_t cp = 0;;) {
      auto cr = findElement(tt, "clipitem", cp);
      if (!cr) break;
      cp = cr->end;
      std::string_view ct = tt.substr(cr->begin, cr->end - cr->begin);
      ClipItem clip;
      // `cr` is relative to the track's text, so the track's start is added: a clip at 50..90 in a
      // track at 1000 becomes 1050..1090.
      clip.range = {tr->begin + cr->begin, tr->begin + cr->end};
      clip.track = trackIndex;
      clip.id = attributeAt(ct, 0, "id").value_or("");
      if (auto n = firstValue(ct, "name")) clip.name = xml_text::unescape(*n);
      // The clip may hold a full definition or a mere reference; only the id is taken, and the
      // last pass looks it up in `doc.files`.
      if (auto f = findElement(ct, "file")) clip.fileId = attributeAt(ct, f->begin, "id").value_or("");
      if (auto v = firstValue(ct, "start")) clip.start = parseInteger(*v);
      if (auto v = firstValue(ct, "end")) clip.end = parseInteger(*v);
      if (auto v = firstValue(ct, "in")) clip.in = parseInteger(*v);
      if (auto v = firstValue(ct, "out")) clip.out = parseInteger(*v);
      track.clips.push_back(doc.clips.size());
      doc.clips.push_back(std::move(clip));
    }
    doc.tracks.push_back(std::move(track));
  }

  for (std::size_t i = 0; i < doc.clips.size(); ++i) {
    const ClipItem& c = doc.clips[i];
    auto f = doc.files.find(c.fileId);
    // A clip with an unknown file, or whose start, end or in could not be read, stays in
    // `doc.clips` but is listed as neither camera nor recorder. A missing out does not matter
    // here.
    if (f == doc.files.end() || !c.start || !c.end || !c.in) continue;
    bool sound = doc.tracks[c.track].sound;
    // Track kind and file kind must agree: the sound of a file with video, on a sound track, is in
    // neither list.
    if (!sound && !f->second.audioOnly) doc.cameras.push_back(i);
    if (sound && f->second.audioOnly) doc.recorders.push_back(i);
  }
  return doc;
}

}  // namespace corvanite::mic_split
