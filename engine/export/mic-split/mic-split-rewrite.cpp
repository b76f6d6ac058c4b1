/*
 * Edits xmeml as plain text: elements are located by pattern, the bytes around them are copied as
 * they stand, and the values that differ for a part are replaced. The text from
 * pieceFileDefinition is what partClipItem expects in PartSpec::pieceDef, where it takes the place
 * of the recorder's file element. The functions on whole tracks or documents copy into a fresh
 * string behind a moving read position, so offsets into the input stay valid throughout.
 * linkPieces reads track and clip positions from the text it is given, so clips must already stand
 * where they will stay.
 */
#include "engine/export/mic-split/mic-split-rewrite.h"

#include "engine/base/timecode.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <variant>
#include <vector>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"
#include "engine/export/file-url.h"
#include "engine/export/xml-text.h"

namespace corvanite::mic_split {
namespace {

std::string trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The remainder in C++ takes the sign of the dividend, so a negative frame needs m added: -1 with
// m 2160000 gives 2159999. m must be positive.
long long floorMod(long long a, long long m) {
  long long r = a % m;
  return r < 0 ? r + m : r;
}

// Applies `edit` to the content of the first element `tag` inside `text`.
template <class Edit>
void editInside(std::string& text, const std::string& tag, Edit&& edit) {
  // The range covers the element's own tags, so the callback sees them too. It edits a copy that
  // may change length, and without such an element it is not called.
  auto r = findElement(text, tag);
  if (!r) return;
  std::string inner = text.substr(r->begin, r->end - r->begin);
  edit(inner);
  text.replace(r->begin, r->end - r->begin, inner);
}

}  // namespace

// A rate of 0 or less is passed on as 1.
std::string formatFrames(long long value, int nominalRate, bool dropFrame) {
  return timecode::formatFrames(static_cast<double>(value), nominalRate > 0 ? nominalRate : 1, dropFrame);
}

std::string pieceFileDefinition(const std::string& recorderDef, const PieceDefinition& piece) {
  // Starting from the recorder's text carries over whatever is not replaced below, such as the
  // sample rate.
  std::string def = recorderDef;
  replaceFirstAttribute(def, "id", "file-mic-" + piece.key);
  replaceFirstValue(def, "name", xml_text::escape(cleanText(piece.fileName, std::string::npos)));
  // Pieces are written by this engine under an absolute path.
  const auto url = file_url::fcp7Url(piece.path);
  if (const auto* text = std::get_if<std::string>(&url)) replaceFirstValue(def, "pathurl", xml_text::escape(*text));
  replaceFirstValue(def, "duration", std::to_string(piece.durationFrames));
  if (piece.channels) replaceFirstValue(def, "channelcount", std::to_string(*piece.channels));
  editInside(def, "timecode", [&](std::string& tc) {
    // The rounded sequence rate is just a fallback; a positive timebase in the timecode element
    // takes precedence, because the frame number there counts in that rate.
    int nominal = static_cast<int>(jsRound(piece.fps));
    bool ntsc = false;
    if (auto tb = firstValue(tc, "timebase")) {
      if (auto v = parseInteger(*tb); v && *v > 0) nominal = static_cast<int>(*v);
    }
    if (auto nt = firstValue(tc, "ntsc")) ntsc = trimmed(*nt) == "TRUE";
    // Seconds become frames at the real rate, while the label counts at the nominal one. With
    // timebase 30 and NTSC, a piece 10 s into the recorder is 299.7, so 300 frames after the
    // recorder's first frame.
    const double sourceRate = ntsc ? nominal * 1000.0 / 1001.0 : nominal;
    long long frame = 0;
    if (piece.matchingTimecode) {
      // Matching timecode starts the timeline at one hour: at 25 fps a part at frame 250 gets
      // 90000 + 250 = 90250, which reads 01:00:10:00.
      frame = 3600 * static_cast<long long>(jsRound(piece.fps)) + piece.partStartFrame;
    } else {
      long long base = 0;
      if (auto fv = firstValue(tc, "frame")) base = parseInteger(*fv).value_or(0);
      frame = base + jsRoundToInt(piece.sourceStartSec * sourceRate);
    }
    // Timecode wraps at 24 hours. At 25 that is 2160000 frames, so 2160010 becomes 10.
    frame = floorMod(frame, static_cast<long long>(nominal) * 86400);
    bool drop = false;
    // The recorder's drop-frame format is kept just for timecode that continues the recorder's
    // own; matching timecode is written as non-drop.
    if (!piece.matchingTimecode) {
      if (auto df = firstValue(tc, "displayformat")) drop = trimmed(*df) == "DF";
    }
    // Number and text come from the same wrapped frame, so the two cannot disagree.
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
  // The search resumes behind the inserted text. Were part.id equal to recorderId, resuming at p
  // would find the same link forever.
  for (std::size_t p = t.find(oldRef); p != std::string::npos; p = t.find(oldRef, p + newRef.size()))
    t.replace(p, oldRef.size(), newRef);
  replaceFirstValue(t, "start", std::to_string(part.start));
  replaceFirstValue(t, "end", std::to_string(part.end));
  replaceFirstValue(t, "in", std::to_string(part.in));
  replaceFirstValue(t, "out", std::to_string(part.out));
  if (part.pieceDef) {
    // Two frames more than the part, in step with PieceDefinition::durationFrames: a part from 100
    // to 350 gets 252.
    replaceFirstValue(t, "duration", std::to_string(part.end - part.start + 2));
    replaceFirstValue(t, "masterclipid", part.pieceFileId);
    // Confined to sourcetrack because link elements carry a trackindex as well, and that one must
    // not change here.
    editInside(t, "sourcetrack",
               [](std::string& st) { replaceFirstValue(st, "trackindex", "1"); });
    // Swapped last on purpose: an earlier replacement that found no value of the clip's own and
    // landed inside the old file element goes away with it, and the piece's definition enters
    // untouched.
    if (auto f = findElement(t, "file")) t.replace(f->begin, f->end - f->begin, *part.pieceDef);
  }
  return t;
}

// Walks the track clip by clip and, within a clip, link by link. Links that name another clip are
// copied as they are, as is the text between elements.
std::string renumberSelfLinks(const std::string& trackText, std::optional<int> trackIndex) {
  std::string out;
  std::size_t pos = 0;
  int position = 0;
  while (true) {
    auto c = findElement(trackText, "clipitem", pos);
    if (!c) break;
    out += trackText.substr(pos, c->begin - pos);
    std::string clip = trackText.substr(c->begin, c->end - c->begin);
    // A clip without any link still takes up a position, so the count must advance before links
    // are looked at.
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
      // Both sides are unescaped, so an id matches even where the two places write its entities
      // differently.
      if (ref && xml_text::unescape(trimmed(*ref)) == xml_text::unescape(id)) {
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
    // A slash right before the first closing bracket marks the self-closing form, which is a
    // reference without content.
    const bool reference = el[gt - 1] == '/';
    const std::string id = attributeAt(el, 0, "id").value_or("");
    // Insertion succeeds at the first sight of an id. A reference followed by the full element
    // thus comes out as the full element followed by a reference; a first reference whose id has
    // no definition stays as it is.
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

namespace {

// The `<link>` elements of a clip item's text, each whole.
std::vector<std::string> linksOf(std::string_view clip) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto l = findElement(clip, "link", pos)) {
    out.emplace_back(clip.substr(l->begin, l->end - l->begin));
    pos = l->end;
  }
  return out;
}

// The white space before the element that begins at `at`.
std::string indentBefore(std::string_view text, std::size_t at) {
  // Gives an empty string when anything but spaces and tabs stands between the line start and the
  // element, so callers can tell that there is no indentation to copy.
  const std::size_t nl = text.rfind('\n', at);
  if (nl == std::string_view::npos) return "";
  std::string_view ws = text.substr(nl + 1, at - nl - 1);
  return ws.find_first_not_of(" \t") == std::string_view::npos ? std::string(ws) : "";
}

}  // namespace

// Works in two passes: the first gathers, by clip index, which links to add or to replace, and the
// second writes the text out once with those changes.
std::string linkPieces(const std::string& xml, const std::map<std::string, std::string>& cameraOfPiece) {
  if (cameraOfPiece.empty()) return xml;
  const Document doc = readDocument(xml);
  std::map<std::string, std::size_t> clipById;
  // emplace keeps the first clip when an id occurs twice.
  for (std::size_t i = 0; i < doc.clips.size(); ++i) clipById.emplace(doc.clips[i].id, i);
  // Sound track number (from 1) and position in its track of every clip.
  std::map<std::size_t, std::pair<int, int>> placeOf;
  int soundTrack = 0;
  for (const Track& t : doc.tracks) {
    if (!t.sound) continue;
    ++soundTrack;
    int position = 0;
    // Clips on picture tracks get no entry, so a piece has to stand on a sound track for the
    // lookup with at further down.
    for (std::size_t c : t.clips) placeOf[c] = {soundTrack, ++position};
  }
  auto clipText = [&](std::size_t i) {
    return std::string_view(xml).substr(doc.clips[i].range.begin, doc.clips[i].range.end - doc.clips[i].range.begin);
  };

  // Per camera: its own links and the links naming its pieces.
  std::map<std::string, std::vector<std::string>> piecesOf;
  // A pair with either id absent from the text is dropped here, which is what lets the later
  // clipById.at calls succeed.
  for (const auto& [piece, camera] : cameraOfPiece)
    if (clipById.count(piece) && clipById.count(camera)) piecesOf[camera].push_back(piece);
  std::map<std::size_t, std::vector<std::string>> appendTo;  // clip -> link texts to add
  std::map<std::size_t, std::vector<std::string>> replaceLinks;  // piece clip -> its links
  for (const auto& [camera, pieces] : piecesOf) {
    const std::size_t ci = clipById.at(camera);
    const std::vector<std::string> cameraLinks = linksOf(clipText(ci));
    std::vector<std::string> pieceLinks;
    for (const std::string& piece : pieces) {
      const auto [track, position] = placeOf.at(clipById.at(piece));
      pieceLinks.push_back("<link><linkclipref>" + piece + "</linkclipref><mediatype>audio</mediatype><trackindex>" +
                           std::to_string(track) + "</trackindex><clipindex>" + std::to_string(position) +
                           "</clipindex></link>");
    }
    // The camera and every clip linked to it.
    std::vector<std::size_t> group = {ci};
    for (const std::string& l : cameraLinks) {
      auto ref = firstValue(l, "linkclipref");
      if (!ref) continue;
      auto it = clipById.find(trimmed(*ref));
      if (it != clipById.end() && it->second != ci) group.push_back(it->second);
    }
    for (std::size_t g : group) {
      auto& add = appendTo[g];
      add.insert(add.end(), pieceLinks.begin(), pieceLinks.end());
    }
    std::vector<std::string> all = cameraLinks;
    all.insert(all.end(), pieceLinks.begin(), pieceLinks.end());
    // A piece's own links came from the recorder's clip item, so they are replaced, not extended.
    // The new list includes the piece's link to itself.
    for (const std::string& piece : pieces) replaceLinks[clipById.at(piece)] = all;
  }

  // The ranges in doc refer to xml, so the result is assembled separately, clip after clip in
  // ascending order.
  std::string out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < doc.clips.size(); ++i) {
    const bool append = appendTo.count(i) > 0, replace = replaceLinks.count(i) > 0;
    if (!append && !replace) continue;
    const ClipItem& c = doc.clips[i];
    out += xml.substr(pos, c.range.begin - pos);
    std::string t(clipText(i));
    std::vector<std::string> links = linksOf(t);
    // Where the links stand: after the last one, else before the closing tag.
    std::size_t first = t.rfind("</clipitem>"), last = first;
    if (auto l = findElement(t, "link")) {
      first = l->begin;
      std::size_t p = 0;
      while (auto m = findElement(t, "link", p)) {
        last = m->end;
        p = m->end;
      }
    }
    std::string indent = indentBefore(t, first);
    // Links that do not start a line take the closing tag's indentation plus one tab.
    if (indent.empty()) indent = indentBefore(t, t.rfind("</clipitem>")) + "\t";
    std::vector<std::string> now = replace ? replaceLinks.at(i) : links;
    // Replacement wins for a clip that is in both maps, since its new list already holds the piece
    // links.
    if (append && !replace) now.insert(now.end(), appendTo.at(i).begin(), appendTo.at(i).end());
    std::string block;
    for (std::size_t k = 0; k < now.size(); ++k) block += (k ? "\n" + indent : "") + now[k];
    // The block then sits directly before the closing tag, which needs a line break and its
    // indentation again.
    if (links.empty()) block += "\n" + indentBefore(t, first);
    t.replace(first, last - first, block);
    out += t;
    pos = c.range.end;
  }
  out += xml.substr(pos);
  return out;
}

}  // namespace corvanite::mic_split
