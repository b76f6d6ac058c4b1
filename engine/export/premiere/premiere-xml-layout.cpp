// The layout half of build: dense tracks, track names, one file record per
// path, clips and links, the overlap gate and the read-back manifest.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "engine/base/clean-text.h"
#include "engine/export/premiere/premiere-xml-layout.h"
#include "engine/export/premiere/premiere-xml-rows.h"
#include "engine/base/json-read.h"
#include "engine/export/premiere/premiere-xml-values.h"

namespace corvanite::premiere_xml {

namespace v = values;
using detail::PreparedRow;
using detail::RefusalDetail;
using detail::refusal;

namespace {

// Turns the rows that pass `prepare` into a Layout of tracks, file records, linked clips and a
// manifest, or into a refusal that ends the work at once. Lanes are collected and numbered first,
// because names, clips and links all look their track up in those two maps. File records come
// before clips, which store an index into them, and links come after the last clip, when positions
// on the tracks are known. Rows, clips, files and tracks refer to each other by index, so the
// vectors kept beside them must grow in step.
const char* const kDash = " — ";

// Makes the job id fit for clip ids: each run of other bytes becomes one hyphen, then hyphens at
// both ends go. "Job #7 (a)" gives "Job-7-a"; an id with nothing left, such as one wholly in
// Hebrew, gives "job". Hyphens already in the id are kept one by one.
std::string jobName(const std::string& jobId) {
  std::string out;
  bool run = false;
  for (char c : jobId) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-';
    if (keep) {
      out += c;
      run = false;
    } else if (!run) {
      out += '-';
      run = true;
    }
  }
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "job";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

// A timecode text read against a rate; anything malformed is 00:00:00:00.
Timecode readTimecode(const std::string& text, const Rate& r) {
  Timecode tc;
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';')) return tc;
  int parts[4];
  for (int k = 0; k < 4; ++k) {
    const char a = text[k * 3], b = text[k * 3 + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return tc;
    parts[k] = (a - '0') * 10 + (b - '0');
  }
  // The frame field must lie below the timebase, so 00:00:00:25 is malformed at 25 and readable at
  // 30.
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59 || parts[3] >= r.timebase) return tc;
  tc.text = text;
  tc.frame = (parts[0] * 3600LL + parts[1] * 60LL + parts[2]) * r.timebase + parts[3];
  // A semicolon means drop-frame only at an NTSC rate of timebase 30 or 60; elsewhere the frames
  // are counted without drops.
  tc.dropFrame = text[8] == ';' && r.ntsc && (r.timebase == 30 || r.timebase == 60);
  if (tc.dropFrame) {
    const long long minutes = parts[0] * 60LL + parts[1];
    // Drop-frame skips 2 labels (4 at timebase 60) each minute except every tenth. 01:00:00;00 at
    // 30 NTSC: 108000 - 2 * (60 - 6) = 107892.
    tc.frame -= (r.timebase == 30 ? 2 : 4) * (minutes - minutes / 10);
  }
  return tc;
}

// Turns a lane as the plan numbers it into its dense track; none for an absent or negative lane,
// or one that no row put in the map.
std::optional<std::size_t> trackOf(const std::map<double, std::size_t>& map, const std::optional<double>& lane) {
  if (!lane || *lane < 0) return std::nullopt;
  const auto it = map.find(*lane);
  return it == map.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

int layoutChannelSum(const mic_split::StreamLayout& layout) {
  return std::accumulate(layout.channels.begin(), layout.channels.end(), 0);
}

}  // namespace

ShelfTexts shelfTexts(const std::string& language) {
  const bool hebrew = language.size() >= 2 && (language[0] == 'h' || language[0] == 'H') &&
                      (language[1] == 'e' || language[1] == 'E');
  if (hebrew) return {"לא סונכרנו", "לא סונכרנו · ", "לא נמצאה התאמה", {}};
  return {};
}

ShelfTexts withWindowTexts(ShelfTexts base, const Json& texts) {
  if (!texts.is_object()) return base;
  // Yields a pointer into `texts`, or null when the key is missing, not text or empty, so an empty
  // word can't blank out a default.
  const auto word = [&](const char* key) -> const std::string* {
    const auto it = texts.find(key);
    return it != texts.end() && it->is_string() && !it->get_ref<const std::string&>().empty()
               ? &it->get_ref<const std::string&>()
               : nullptr;
  };
  // Marker and prefix are replaced together, so the shelf's marker and the log notes keep using
  // the same words.
  if (const std::string* notSynced = word("notSynced")) {
    base.marker = *notSynced;
    base.notePrefix = *notSynced + " · ";
  }
  if (const std::string* noMatch = word("noMatch")) base.noMatch = *noMatch;
  // Merged code by code: a reason the window doesn't give keeps the words `base` had for it.
  if (const auto it = texts.find("reasons"); it != texts.end() && it->is_object())
    for (const auto& [code, words] : it->items())
      if (words.is_string() && !words.get_ref<const std::string&>().empty()) base.reasons[code] = words;
  return base;
}

Expected<Layout> layout(const PremiereXmlInput& input, const ShelfTexts& texts) {
  auto preparedOr = detail::prepare(input);
  if (!preparedOr) return preparedOr.failure();
  // `p` and `rows` refer into `preparedOr`, which therefore has to live until the manifest is
  // filled.
  detail::Prepared& p = *preparedOr;
  const std::vector<PreparedRow>& rows = p.rows;
  const double fps = p.rate.fps;

  // Dense tracks: the lanes in use, ascending, numbered from 0.
  std::map<double, std::size_t> videoMap, audioMap;
  for (const PreparedRow& r : rows) {
    if (r.video() && r.videoTrack && *r.videoTrack >= 0) videoMap.emplace(*r.videoTrack, 0);
    // A picture row claims a sound lane only when it keeps its sound; otherwise the lane would
    // become a track with no clips.
    if ((!r.video() || r.keepsSound()) && r.audioTrack && *r.audioTrack >= 0) audioMap.emplace(*r.audioTrack, 0);
  }
  std::size_t n = 0;
  // Numbering waits until all rows are in, since a later row may bring a lower lane. The map sorts
  // its keys, so lanes 7, 0 and 3 become tracks 2, 0 and 1.
  for (auto& [lane, index] : videoMap) index = n++;
  n = 0;
  for (auto& [lane, index] : audioMap) index = n++;
  Layout out;
  out.rate = p.rate;
  out.texts = texts;
  out.sequenceName = p.sequenceName;
  out.width = p.width;
  out.height = p.height;
  out.boundaryFrame = p.boundaryFrame;
  std::vector<Track>& videoTracks = out.videoTracks;
  std::vector<Track>& audioTracks = out.audioTracks;
  videoTracks.resize(videoMap.size());
  audioTracks.resize(audioMap.size());

  // Track names: the plan's labels first (a conflicting one refuses), then defaults.
  std::vector<NamedTrack> namedTracks;
  // Names a track once and records it for the manifest. On a track already named it changes
  // nothing and tells whether the name agrees, so a repeated equal label passes and a different
  // one fails.
  auto nameTrack = [&](bool video, std::size_t index, const std::string& name) {
    Track& t = video ? videoTracks[index] : audioTracks[index];
    if (!t.name.empty()) return t.name == name;
    t.name = name;
    namedTracks.push_back({!video, index, name});
    return true;
  };
  for (const TrackLabel& label : p.trackLabels) {
    const std::string kind = label.kind.valueOr("");
    if (kind != "video" && kind != "audio") continue;
    // Labels speak of the plan's lanes, not of dense tracks. One for a lane without clips is
    // skipped before its name is looked at, so only labels in use can refuse.
    const auto track = trackOf(kind == "video" ? videoMap : audioMap, label.trackIndex.get());
    if (!track) continue;
    const std::string cleaned = cleanedName(label);
    if (cleaned.empty() || !nameTrack(kind == "video", *track, cleaned)) {
      return refusal("XML_OUTPUT_TRACK_LABEL_INVALID");
    }
  }
  for (const PreparedRow& r : rows) {
    // The first row on a still unnamed track gives it the default name, so row order decides which
    // device is shown.
    const std::string device = !r.deviceId.empty() ? r.deviceId : (r.video() ? "Camera" : "Recorder");
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t vt = r.video() ? trackOf(videoMap, r.videoTrack).value_or(kNone) : kNone;
    const std::size_t at = (!r.video() || r.keepsSound()) ? trackOf(audioMap, r.audioTrack).value_or(kNone) : kNone;
    if (vt != kNone && videoTracks[vt].name.empty()) {
      nameTrack(true, vt, "CAM " + std::to_string(vt + 1) + kDash + device + kDash + "Video");
    }
    if (at != kNone && audioTracks[at].name.empty()) {
      if (r.video()) {
        // Camera sound carries the number of its picture track, not of its own sound track, so
        // that the two can be paired by eye.
        const std::string camera = vt != kNone ? std::to_string(vt + 1) : std::string("?");
        nameTrack(false, at, "CAM " + camera + kDash + device + kDash + "Camera Audio");
      } else {
        nameTrack(false, at, "REC " + std::to_string(at + 1) + kDash + device);
      }
    }
  }
  if (p.hasContract && namedTracks.size() != videoTracks.size() + audioTracks.size()) {
    return refusal("XML_OUTPUT_TRACK_LABEL_MISSING");
  }

  // One file record per path, in the order the rows first use it.
  std::vector<FileRecord>& files = out.files;
  std::map<std::string, std::size_t> fileByPath;
  std::vector<std::size_t> fileOfRow(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PreparedRow& r = rows[i];
    // The index offered is the size before the push, which is where a new record lands; a known
    // path keeps its old index.
    auto [it, created] = fileByPath.try_emplace(r.path, files.size());
    fileOfRow[i] = it->second;
    if (created) {
      FileRecord f;
      f.id = "file-" + std::to_string(files.size() + 1);
      f.name = r.name;
      f.url = *encodedPath(r.path);  // rows without a URL were refused
      f.rate = p.rate;
      if (r.video() && r.sourceFrameRate) {
        // A picture file keeps its own frame rate if that can be represented; sound files, and
        // pictures without such a rate, count in the sequence's.
        const auto own = rate(*r.sourceFrameRate);
        if (own && representable(*own)) f.rate = *own;
      }
      // Has to follow the choice of rate, because both the frame limit and the frame count depend
      // on it.
      f.timecode = readTimecode(r.sourceTimecode, f.rate);
      f.width = r.width;
      f.height = r.height;
      f.sampleRate = r.sampleRate;
      files.push_back(f);
    }
    // Taken after the push, which may move the records. From here on every row of the path widens
    // the record, not just the first.
    FileRecord& f = files[it->second];
    // Long enough for every clip's out point, whatever the file's own rate.
    const long long covered = static_cast<long long>(std::ceil(double(r.out) * f.rate.fps / fps - 1e-9));
    f.duration = std::max({f.duration, v::frames(r.outSec, f.rate.fps), covered});
    if (r.video()) f.picture = true;
    if (!r.video() || r.hasAudio) {
      // With a stream layout the file counts the channels of all its streams, so 1, 1 and 2 make
      // 4, even where the row's clip uses fewer.
      f.channels = std::max(f.channels, r.layout ? layoutChannelSum(*r.layout) : r.audioChannels);
    }
  }

  // Clips, row by row; each row's clips link to each other.
  const std::string job = jobName(p.jobId);
  std::vector<Clip>& clips = out.clips;
  std::vector<std::size_t> rowOfClip;
  std::vector<std::vector<std::size_t>> clipsOfRow(rows.size());
  // Fills in what a row's picture and sound clips share and appends the clip. The caller sets id,
  // sound and channels beforehand and pushes to `trackOfClip` once per call, which keeps that
  // vector aligned with `clips`.
  auto place = [&](Clip c, std::size_t row, Track& track) {
    const PreparedRow& r = rows[row];
    c.name = r.name;
    c.file = fileOfRow[row];
    c.duration = r.duration;
    c.start = r.start;
    c.end = r.end;
    c.in = r.in;
    c.out = r.out;
    if (r.unmatched) {
      const auto words = texts.reasons.find(r.reason);
      c.lognote = texts.notePrefix +
                  (r.reason.empty() ? texts.noMatch : words != texts.reasons.end() ? words->second : r.reason);
    }
    c.label = labelName(r.labelColor);
    // The size before the push is the index the clip will get; track and row must both store it
    // before `clips` grows.
    track.clips.push_back(clips.size());
    clipsOfRow[row].push_back(clips.size());
    rowOfClip.push_back(row);
    clips.push_back(std::move(c));
  };
  std::vector<std::size_t> trackOfClip;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PreparedRow& r = rows[i];
    // The row's position from 1 keeps ids distinct and shows which belong together: row 3 of job
    // "Job-7" gives "clip-Job-7-v-3" and "clip-Job-7-a-3-c1".
    const std::string number = std::to_string(i + 1);
    if (r.video()) {
      const auto track = trackOf(videoMap, r.videoTrack);
      if (!track) return refusal("XML_BAD_VIDEO_TRACK", RefusalDetail{{"id", r.id}});
      Clip c;
      c.id = "clip-" + job + "-v-" + number;
      trackOfClip.push_back(*track);
      place(std::move(c), i, videoTracks[*track]);
    }
    // A picture without a usable sound lane is still placed, just without its sound, while a sound
    // row in that state is refused below.
    const bool sound = !r.video() || (r.keepsSound() && r.audioTrack && *r.audioTrack >= 0);
    if (sound) {
      const auto track = trackOf(audioMap, r.audioTrack);
      if (!track) return refusal("XML_BAD_AUDIO_TRACK", RefusalDetail{{"id", r.id}});
      Clip c;
      c.sound = true;
      // Stream indexes count from 0 and source tracks from 1, so index 2 gives 3; a row without a
      // layout uses track 1.
      c.sourceTrack = r.layout ? r.layout->index + 1 : 1;
      c.id = "clip-" + job + "-a-" + number + "-c" + std::to_string(c.sourceTrack);
      c.channels = r.audioChannels;
      trackOfClip.push_back(*track);
      place(std::move(c), i, audioTracks[*track]);
    }
  }
  // A position is the clip's place in its track's list, which follows row order and not time.
  // Reordering a track after this would make the links name the wrong clips.
  std::vector<std::size_t> positionOfClip(clips.size());
  for (const auto* tracks : {&videoTracks, &audioTracks}) {
    for (const Track& t : *tracks) {
      for (std::size_t k = 0; k < t.clips.size(); ++k) positionOfClip[t.clips[k]] = k;
    }
  }
  for (std::size_t c = 0; c < clips.size(); ++c) {
    // The row's list includes the clip itself, so a picture with sound gets two links on both of
    // its clips and a lone sound clip one to itself.
    for (std::size_t linked : clipsOfRow[rowOfClip[c]]) {
      clips[c].links.push_back({clips[linked].id, clips[linked].sound, trackOfClip[linked], positionOfClip[linked]});
    }
  }
  for (Track& t : audioTracks) {
    // One clip with more than one channel makes the whole track stereo.
    for (std::size_t c : t.clips) t.stereo = t.stereo || clips[c].channels > 1;
  }

  // No two clips of one track overlap.
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<Track>& tracks = pass == 0 ? videoTracks : audioTracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      // Sorts a copy, because the links already hold positions in the track's own order.
      std::vector<std::size_t> sorted = tracks[t].clips;
      std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
        const Clip &ca = clips[a], &cb = clips[b];
        if (ca.start != cb.start) return ca.start < cb.start;
        if (ca.end != cb.end) return ca.end < cb.end;
        // The id settles equal spans, so the same input names the same pair when refused.
        return ca.id < cb.id;
      });
      for (std::size_t k = 1; k < sorted.size(); ++k) {
        const Clip &prior = clips[sorted[k - 1]], &here = clips[sorted[k]];
        // Ends are exclusive: after a clip ending at 100, one starting at 100 passes and one
        // starting at 99 refuses. `clipIndex` in the refusal is the place in time order, not in
        // the track's list.
        if (here.start < prior.end) {
          return refusal("XML_OUTPUT_TRACK_OVERLAP",
                         RefusalDetail{{"media", pass == 0 ? "video" : "audio"}, {"trackIndex", t}, {"clipIndex", k},
                              {"priorId", prior.id}, {"id", here.id},
                              {"priorEndFrame", prior.end}, {"startFrame", here.start}});
        }
      }
    }
  }

  // The sequence ends with its latest clip on any track; without clips it stays 0.
  for (const Clip& c : clips) out.duration = std::max(out.duration, c.end);

  // The read-back manifest.
  ReadbackManifest& manifest = out.manifest;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    const PreparedRow& r = rows[rowOfClip[i]];
    ReadbackClip rec;
    // Copies only the facts that rows and manifest records have in common; the fields below are
    // set one by one.
    static_cast<RowFacts&>(rec) = r;
    rec.id = c.id;
    rec.sourceId = r.nodeId;
    rec.path = r.path;
    rec.sound = c.sound;
    rec.trackIndex = trackOfClip[i];
    rec.startFrame = r.start;
    rec.endFrame = r.end;
    rec.inFrame = r.in;
    rec.outFrame = r.out;
    // Picture records report 0 channels and leave `sourceChannel` unset, even when the row also
    // has sound.
    rec.channels = c.sound ? c.channels : 0;
    if (c.sound) rec.sourceChannel = c.sourceTrack;
    (c.sound ? manifest.audio : manifest.video).push_back(std::move(rec));
  }
  manifest.version = p.hasContract ? 2 : 1;
  manifest.jobId = p.jobId;
  manifest.sequenceName = p.sequenceName;
  manifest.fps = fps;
  manifest.timebase = p.rate.timebase;
  manifest.sequenceDurationFrames = out.duration;
  manifest.unmatchedBoundaryFrame = p.boundaryFrame;
  manifest.omitted = p.omitted;
  manifest.trackLabels = std::move(namedTracks);
  manifest.outputContract = p.contract;
  manifest.postWritePrecision = p.postWritePrecision;
  return out;
}

// Uses the default texts and renders straight away. A caller that wants other words, or has to
// change the layout first, calls `layout` and `render` itself.
Expected<Document> build(const PremiereXmlInput& input) {
  auto laid = layout(input);
  if (!laid) return laid.failure();
  return render(*laid);
}

}  // namespace corvanite::premiere_xml
