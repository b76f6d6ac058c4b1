/*
 * Turns a Premiere layout into clip lists for the mic pass and writes the parts it answers into a
 * copy of the layout. `layoutInput` records which layout clip each camera and recorder came from,
 * and `applyParts` uses those indices to swap recorder clips for their parts, adding a file record
 * from `pieceFile` for each cut piece. `linkPieces` comes last, since links name tracks and
 * positions that are settled only once the parts stand on their tracks.
 */
#include "engine/export/mic-split/mic-split-premiere.h"

#include <map>
#include <variant>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"
#include "engine/base/timecode.h"
#include "engine/export/file-url.h"

namespace corvanite::mic_split {
namespace {

using premiere_xml::Clip;
using premiere_xml::FileRecord;
using premiere_xml::Layout;
using premiere_xml::Link;
using premiere_xml::Track;

// For a positive m the answer lies in 0..m-1, unlike `%`: -5 with m = 100 gives 95.
long long floorMod(long long a, long long m) {
  const long long r = a % m;
  return r < 0 ? r + m : r;
}

// The recorder's file record made the piece's: its own name, place, length and
// channels, and the timecode where the piece starts.
FileRecord pieceFile(const FileRecord& recorder, const MicPart& part, double fps, bool matchingTimecode) {
  // Called only for a part that has a piece; fields not set here stay as in the recorder's record.
  const CutPiece& piece = *part.piece;
  FileRecord f = recorder;
  f.id = "file-mic-" + piece.key;
  f.name = cleanText(piece.fileName, std::string::npos);
  if (const auto url = file_url::fcp7Url(piece.path); std::holds_alternative<std::string>(url)) {
    f.url = std::get<std::string>(url);
  }
  f.duration = piece.durationFrames;
  if (piece.channels && f.channels > 0) f.channels = *piece.channels;
  const int nominal = f.rate.timebase > 0 ? f.rate.timebase : static_cast<int>(jsRound(fps));
  const double sourceRate = f.rate.ntsc ? nominal * 1000.0 / 1001.0 : nominal;
  // With timebase 30 and ntsc a second holds about 29.97 frames, so a piece starting 100 s into
  // the source lies 2997 frames after the recorder's timecode. The matching form at that rate
  // counts from 3600 * 30 = 108000 plus the timeline frame.
  long long frame = matchingTimecode
                        ? 3600 * static_cast<long long>(jsRound(fps)) + part.start
                        : f.timecode.frame + jsRoundToInt(part.sourceStartSec * sourceRate);
  // Wraps at one day, which is 2160000 frames at timebase 25, so a start past midnight counts from
  // 0 again.
  frame = floorMod(frame, static_cast<long long>(nominal) * 86400);
  f.timecode.frame = frame;
  // The drop-frame form is kept only when the recorder's own timecode is continued.
  f.timecode.text = timecode::formatFrames(static_cast<double>(frame), nominal > 0 ? nominal : 1,
                                           !matchingTimecode && f.timecode.dropFrame);
  return f;
}

// Links every piece to its camera's picture: the camera's clip and the clips
// it links to gain a link to each of its pieces (in piece id order), and each
// piece carries the camera's links and its fellow pieces'.
void linkPieces(Layout& layout, const std::map<std::string, std::string>& cameraOfPiece) {
  // The first clip under an id wins, as `emplace` leaves an existing entry alone. The `at` lookups
  // below throw for a camera or piece that stands on no track.
  std::map<std::string, std::size_t> clipById;
  for (const auto* tracks : {&layout.videoTracks, &layout.audioTracks}) {
    for (const Track& t : *tracks) {
      for (std::size_t c : t.clips) {
        if (c != Track::kGap) clipById.emplace(layout.clips[c].id, c);
      }
    }
  }
  // Gaps take no position: a clip, a gap and a clip get 0 and 1, the same count `applyParts` uses
  // for links to self.
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> placeOf;  // sound clip -> track, position
  for (std::size_t t = 0; t < layout.audioTracks.size(); ++t) {
    std::size_t position = 0;
    for (std::size_t c : layout.audioTracks[t].clips) {
      if (c != Track::kGap) placeOf[c] = {t, position++};
    }
  }
  std::map<std::string, std::vector<std::string>> piecesOf;
  for (const auto& [piece, camera] : cameraOfPiece) piecesOf[camera].push_back(piece);
  // Changes are gathered here and applied after the loop, so each camera's links are read as they
  // were before any piece was linked.
  std::map<std::size_t, std::vector<Link>> appendTo, replaceWith;
  for (const auto& [camera, pieces] : piecesOf) {
    const std::size_t ci = clipById.at(camera);
    const std::vector<Link> cameraLinks = layout.clips[ci].links;
    std::vector<Link> pieceLinks;
    for (const std::string& piece : pieces) {
      const auto [track, position] = placeOf.at(clipById.at(piece));
      pieceLinks.push_back({piece, true, track, position, true});
    }
    std::vector<std::size_t> group = {ci};
    for (const Link& l : cameraLinks) {
      const auto it = clipById.find(l.clipId);
      if (it != clipById.end() && it->second != ci) group.push_back(it->second);
    }
    for (std::size_t g : group) appendTo[g].insert(appendTo[g].end(), pieceLinks.begin(), pieceLinks.end());
    std::vector<Link> all = cameraLinks;
    all.insert(all.end(), pieceLinks.begin(), pieceLinks.end());
    for (const std::string& piece : pieces) replaceWith[clipById.at(piece)] = all;
  }
  for (auto& [clip, links] : replaceWith) layout.clips[clip].links = std::move(links);
  for (auto& [clip, links] : appendTo) {
    // A piece can be in its camera's group too, because the first slot-0 part keeps the recorder's
    // id, which the camera may already link to. Its replaced list has the piece links already, so
    // nothing is appended.
    if (replaceWith.count(clip)) continue;
    auto& own = layout.clips[clip].links;
    own.insert(own.end(), links.begin(), links.end());
  }
}

}  // namespace

// Each clip and its layout index are pushed together, so entry i of `cameras` and `cameraClips` is
// the same clip, and likewise for recorders. `applyParts` relies on this. A sound clip whose file
// has a picture goes in neither list.
LayoutInput layoutInput(const Layout& layout) {
  LayoutInput out;
  const double timebase = layout.rate.timebase;
  out.input.fps = layout.rate.ntsc ? timebase * 1000.0 / 1001.0 : timebase;
  auto clipOf = [&](std::size_t index) {
    const Clip& c = layout.clips[index];
    const FileRecord& f = layout.files[c.file];
    MicClip clip;
    clip.id = c.id;
    // The file as the document names it.
    clip.path = file_url::urlToPath(f.url);
    clip.start = c.start;
    clip.end = c.end;
    clip.in = c.in;
    if (f.channels > 0) clip.sampleRate = f.sampleRate;
    clip.durationFrames = f.duration;
    return clip;
  };
  for (const Track& t : layout.videoTracks) {
    for (std::size_t c : t.clips) {
      if (c == Track::kGap || !layout.files[layout.clips[c].file].picture) continue;
      out.input.cameras.push_back(clipOf(c));
      out.cameraClips.push_back(c);
    }
  }
  for (const Track& t : layout.audioTracks) {
    for (std::size_t c : t.clips) {
      if (c == Track::kGap || layout.files[layout.clips[c].file].picture) continue;
      out.input.recorders.push_back(clipOf(c));
      out.recorderClips.push_back(c);
    }
  }
  return out;
}

void applyParts(Layout& layout, const LayoutInput& input, const MicResult& result, bool matchingTimecode) {
  std::map<std::size_t, std::size_t> trackOfSound;
  for (std::size_t t = 0; t < layout.audioTracks.size(); ++t) {
    for (std::size_t c : layout.audioTracks[t].clips) trackOfSound[c] = t;
  }
  std::map<std::size_t, std::vector<std::size_t>> replaced;  // recorder clip -> its slot-0 parts
  std::vector<Track> added;
  std::map<std::string, std::string> cameraOfPiece;  // piece clip id -> camera clip id
  for (std::size_t r = 0; r < result.recorders.size() && r < input.recorderClips.size(); ++r) {
    const RecorderParts& parts = result.recorders[r];
    // A recorder without parts keeps its clip and place unchanged.
    if (parts.parts.empty()) continue;
    const std::size_t recIndex = input.recorderClips[r];
    // These are copies because the `push_back` calls below can move the contents of `layout.clips`
    // and `layout.files`. `own` can be a reference, since new tracks wait in `added` until the
    // loop is over.
    const Clip rec = layout.clips[recIndex];
    const FileRecord recFile = layout.files[rec.file];
    const Track& own = layout.audioTracks[trackOfSound.at(recIndex)];
    for (std::size_t slot = 0; slot < parts.slots; ++slot) {
      std::vector<std::size_t> clips;
      std::size_t k = 0;
      for (const MicPart& part : parts.parts) {
        if (part.slot != slot) continue;
        Clip c = rec;
        const std::string suffix = slot ? "-t" + std::to_string(slot) : "";
        // For a recorder clip `a`, slot 0 gives `a`, `a-p1`, `a-p2` and slot 1 gives `a-t1-p0`,
        // `a-t1-p1`.
        c.id = k == 0 && slot == 0 ? rec.id : rec.id + suffix + "-p" + std::to_string(k);
        // The link to itself must follow the new id, because the renumbering further down finds
        // such links by comparing ids.
        for (Link& l : c.links) {
          if (l.clipId == rec.id) l.clipId = c.id;
        }
        c.start = part.start;
        c.end = part.end;
        if (part.piece) {
          c.in = 0;
          c.out = part.end - part.start;
          c.duration = part.end - part.start + 2;
          c.sourceTrack = 1;
          // The index is taken before the `push_back`, so it is the one the new record gets.
          c.file = layout.files.size();
          layout.files.push_back(pieceFile(recFile, part, input.input.fps, matchingTimecode));
        } else {
          // An uncut part still plays the recorder's file, shifted by its distance from the clip's
          // start: with start 100 and in 40, a part over 150..200 gets in 90 and out 140.
          c.in = rec.in + part.start - rec.start;
          c.out = rec.in + part.end - rec.start;
        }
        if (part.camera) {
          const Clip& camera = layout.clips[input.cameraClips[*part.camera]];
          c.name = rec.name + " \xC2\xB7 " + camera.name;
          cameraOfPiece[c.id] = camera.id;
        }
        clips.push_back(layout.clips.size());
        layout.clips.push_back(std::move(c));
        ++k;
      }
      // A slot that no part belongs to still gets an entry: slot 0 leaves a gap where the recorder
      // was, and a further slot adds a track holding just a gap.
      if (clips.empty()) clips.push_back(Track::kGap);
      if (slot == 0) {
        replaced[recIndex] = std::move(clips);
      } else {
        Track track;
        track.name = own.name;
        track.stereo = own.stereo;
        track.clips = std::move(clips);
        added.push_back(std::move(track));
      }
    }
  }
  if (replaced.empty() && added.empty()) return;

  for (Track& t : layout.audioTracks) {
    std::vector<std::size_t> clips;
    for (std::size_t c : t.clips) {
      const auto it = replaced.find(c);
      if (it == replaced.end()) clips.push_back(c);
      else clips.insert(clips.end(), it->second.begin(), it->second.end());
    }
    t.clips = std::move(clips);
  }
  for (Track& t : added) layout.audioTracks.push_back(std::move(t));
  // Every clip's link to itself names where it now stands (an added track
  // whose pieces all failed still counts).
  for (std::size_t t = 0; t < layout.audioTracks.size(); ++t) {
    std::size_t position = 0;
    for (std::size_t c : layout.audioTracks[t].clips) {
      if (c == Track::kGap) continue;
      for (Link& l : layout.clips[c].links) {
        if (l.clipId != layout.clips[c].id) continue;
        l.track = t;
        l.position = position;
      }
      ++position;
    }
  }
  if (!cameraOfPiece.empty()) linkPieces(layout, cameraOfPiece);
}

Expected<SplitLayoutResult> splitLayout(const Layout& layout, const SplitOptions& opts) {
  // Parts go into a copy, for which the indices in `input` hold as well; a failed pass returns
  // before any of them is applied.
  SplitLayoutResult out{layout, {}};
  const LayoutInput input = layoutInput(layout);
  auto pass = runMicPass(input.input, opts);
  if (!pass) return pass.failure();
  applyParts(out.layout, input, *pass, opts.matchingTimecode);
  out.report = std::move(pass->report);
  return out;
}

}  // namespace corvanite::mic_split
