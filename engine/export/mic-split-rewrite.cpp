/*
 * Edits FCP 7 XML as text: existing elements are copied and single values replaced, so whatever is
 * not named here stays as the source wrote it. A cut piece's definition is made from the
 * recorder's and handed to the clip rewrite, which puts it into one part of the split clip. Once
 * the parts are joined into their track, the track's self links are renumbered. File definitions
 * are settled last, over the whole text, because splitting changes which mention of a file comes
 * first.
 */
#include "engine/export/mic-split-rewrite.h"

#include "engine/export/timecode.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"

namespace corvanite::mic_split {
namespace {

std::string trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Result lies in 0 to m-1 for a positive m, where % would keep the sign: -1 modulo 5 gives 4, not
// -1.
long long floorMod(long long a, long long m) {
  long long r = a % m;
  return r < 0 ? r + m : r;
}

// Applies `edit` to the content of the first element `tag` inside `text`.
template <class Edit>
void editInside(std::string& text, const std::string& tag, Edit&& edit) {
  // Without the element the text stays as it is and edit is not called.
  auto r = findElement(text, tag);
  if (!r) return;
  std::string inner = text.substr(r->begin, r->end - r->begin);
  edit(inner);
  text.replace(r->begin, r->end - r->begin, inner);
}

}  // namespace

// Expects unescaped text. It goes through the input once, so the ampersands it inserts are not
// escaped again.
std::string escapeAttributeText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string formatFrames(long long value, int nominalRate, bool dropFrame) {
  return timecode::formatFrames(static_cast<double>(value), nominalRate > 0 ? nominalRate : 1, dropFrame);
}

std::string pieceFileDefinition(const std::string& recorderDef, const PieceDefinition& piece) {
  std::string def = recorderDef;
  replaceFirstAttribute(def, "id", "file-mic-" + piece.key);
  replaceFirstValue(def, "name", escapeText(cleanText(piece.fileName, std::string::npos)));
  replaceFirstValue(def, "pathurl", escapeAttributeText(pathToUrl(piece.path)));
  replaceFirstValue(def, "duration", std::to_string(piece.durationFrames));
  if (piece.channels) replaceFirstValue(def, "channelcount", std::to_string(*piece.channels));
  editInside(def, "timecode", [&](std::string& tc) {
    int nominal = static_cast<int>(jsRound(piece.fps));
    bool ntsc = false;
    if (auto tb = firstValue(tc, "timebase")) {
      // The definition's own timebase wins over the piece's rate when it is a positive integer.
      if (auto v = parseInteger(*tb); v && *v > 0) nominal = static_cast<int>(*v);
    }
    if (auto nt = firstValue(tc, "ntsc")) ntsc = trimmed(*nt) == "TRUE";
    // Seconds convert at the true rate: a timebase of 30 with ntsc TRUE runs at about 29.97 frames
    // a second.
    const double sourceRate = ntsc ? nominal * 1000.0 / 1001.0 : nominal;
    long long frame = 0;
    if (piece.matchingTimecode) {
      // One hour plus the part's place on the timeline: at 25 fps, frame 500 becomes 90500, or
      // 01:00:20:00.
      frame = 3600 * static_cast<long long>(jsRound(piece.fps)) + piece.partStartFrame;
    } else {
      long long base = 0;
      if (auto fv = firstValue(tc, "frame")) base = parseInteger(*fv).value_or(0);
      // Otherwise the piece continues the recorder's own timecode: base 1000 and a start of 12.5 s
      // at 24 fps give 1300.
      frame = base + jsRoundToInt(piece.sourceStartSec * sourceRate);
    }
    // Wraps at 24 hours. A piece that starts before the recording can give a negative frame: -1 at
    // 25 becomes 2159999.
    frame = floorMod(frame, static_cast<long long>(nominal) * 86400);
    bool drop = false;
    if (!piece.matchingTimecode) {
      if (auto df = firstValue(tc, "displayformat")) drop = trimmed(*df) == "DF";
    }
    replaceFirstValue(tc, "frame", std::to_string(frame));
    replaceFirstValue(tc, "string", formatFrames(frame, nominal, drop));
  });
  return def;
}

std::string partClipItem(const std::string& recorderClip, const std::string& recorderId,
                         const PartSpec& part) {
  std::string t = recorderClip;
  // Ids stay as the text writes them (already escaped).
  replaceFirstAttribute(t, "id", part.id);
  const std::string oldRef = "<linkclipref>" + recorderId + "</linkclipref>";
  const std::string newRef = "<linkclipref>" + part.id + "</linkclipref>";
  // The search goes on behind the inserted text. The first part keeps the recorder's id, so old
  // and new reference are equal there and searching from p again would never end.
  for (std::size_t p = t.find(oldRef); p != std::string::npos; p = t.find(oldRef, p + newRef.size()))
    t.replace(p, oldRef.size(), newRef);
  replaceFirstValue(t, "start", std::to_string(part.start));
  replaceFirstValue(t, "end", std::to_string(part.end));
  replaceFirstValue(t, "in", std::to_string(part.in));
  replaceFirstValue(t, "out", std::to_string(part.out));
  if (part.pieceDef) {
    // A piece file is two frames longer than the part that plays it.
    replaceFirstValue(t, "duration", std::to_string(part.end - part.start + 2));
    replaceFirstValue(t, "masterclipid", part.pieceFileId);
    editInside(t, "sourcetrack",
               [](std::string& st) { replaceFirstValue(st, "trackindex", "1"); });
    // Each such part carries a full definition here; normaliseFileDefinitions later reduces
    // repeats to references.
    if (auto f = findElement(t, "file")) t.replace(f->begin, f->end - f->begin, *part.pieceDef);
  }
  return t;
}

// Splitting moves the later clips of a track, so each clip's link to itself needs its new
// position. If the second clip becomes three, they are 2, 3 and 4 and the former third is 5. Links
// that name another clip are left alone.
std::string renumberSelfLinks(const std::string& trackText, std::optional<int> trackIndex) {
  std::string out;
  std::size_t pos = 0;
  int position = 0;
  while (true) {
    auto c = findElement(trackText, "clipitem", pos);
    if (!c) break;
    out += trackText.substr(pos, c->begin - pos);
    std::string clip = trackText.substr(c->begin, c->end - c->begin);
    ++position;
    const std::string id = attributeAt(clip, 0, "id").value_or("");
    std::string rebuilt;
    std::size_t lp = 0;
    while (true) {
      auto l = findElement(clip, "link", lp);
      if (!l) break;
      rebuilt += clip.substr(lp, l->begin - lp);
      std::string link = clip.substr(l->begin, l->end - l->begin);
      auto ref = firstValue(link, "linkclipref");
      if (ref && unescapeEntities(trimmed(*ref)) == unescapeEntities(id)) {
        replaceFirstValue(link, "clipindex", std::to_string(position));
        if (trackIndex) replaceFirstValue(link, "trackindex", std::to_string(*trackIndex));
      }
      rebuilt += link;
      lp = l->end;
    }
    rebuilt += clip.substr(lp);
    out += rebuilt;
    pos = c->end;
  }
  out += trackText.substr(pos);
  return out;
}

// The first mention of an id carries the full definition and later ones become references. This
// restores a definition whose clip was given a piece instead. A reference to an id not in
// definitions stays as written.
std::string normaliseFileDefinitions(const std::string& xml,
                                     const std::map<std::string, FileDef>& definitions) {
  std::string out;
  std::set<std::string> seen;
  std::size_t pos = 0;
  while (true) {
    auto f = findElement(xml, "file", pos);
    if (!f) break;
    out += xml.substr(pos, f->begin - pos);
    std::string el = xml.substr(f->begin, f->end - f->begin);
    const std::size_t gt = el.find('>');
    const bool reference = el[gt - 1] == '/';
    const std::string id = attributeAt(el, 0, "id").value_or("");
    if (seen.insert(id).second) {
      auto d = definitions.find(id);
      if (reference && d != definitions.end()) el = d->second.text;
    } else if (!reference) {
      el = "<file id=\"" + id + "\"/>";
    }
    out += el;
    pos = f->end;
  }
  out += xml.substr(pos);
  return out;
}

}  // namespace corvanite::mic_split
