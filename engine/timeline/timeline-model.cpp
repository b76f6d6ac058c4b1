/*
 * Builds the timeline model from a completed sync result. build first sends the plan through
 * packPlan, which moves the rows into lanes per device, numbers the camera sound ahead of the
 * recorders, and names and colours the lanes. It then makes one clip per packed row, takes
 * grouping, confidence and device from SourceFacts, and collects the tracks in a TrackList.
 * Dropped sources come last, because the rows fix the programme's end, the highest tracks and
 * which sources already have a clip. packPlan can also be called alone and returns a changed copy
 * of the plan.
 */
#include "engine/timeline/timeline-model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/sequence-rate.h"
#include "engine/core/placement-row.h"
#include "engine/timeline/clip-id.h"
#include "engine/base/json-read.h"
#include "engine/timeline/timeline-read.h"

namespace corvanite::timeline {
namespace {

// Seconds by which two clips may overlap and still count as touching. It absorbs small rounding
// differences and stays far below a frame, which lasts 0.04 s at 25 fps.
constexpr double kTouchSec = 0.0001;

// Accepts whole numbers from 0 to 15, also when written as floats: 3.0 passes, 3.5 and 16 do not.
// Callers convert to int only after this test.
bool isColor(const Json& v) {
  if (!v.is_number_integer() && !v.is_number_unsigned()) {
    if (!v.is_number_float()) return false;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d)) return false;
  }
  const double d = v.get<double>();
  return d >= 0 && d <= 15;
}

// Takes the list whole or not at all: one bad entry, or an empty list, brings back the n fallback
// colours. packPlan divides by the palette's size, so an empty result must not get through.
std::vector<int> colorList(const Json& v, const int* fallback, std::size_t n) {
  if (v.is_array() && !v.empty() && std::all_of(v.begin(), v.end(), isColor)) {
    std::vector<int> out;
    for (const Json& c : v) out.push_back(static_cast<int>(c.get<double>()));
    return out;
  }
  return std::vector<int>(fallback, fallback + n);
}

using plan::PlacementRow;
using TrackField = plan::RowField<double> PlacementRow::*;

// A row without a matchState is no problem row, so it counts as verified when lanes are named and
// gets the colour of a matched row.
bool problemState(const PlacementRow& row) {
  const std::string s = row.matchState.valueOr("");
  return s == "ambiguous" || s == "unmatched";
}

// Camera sound is kept unless the row says false.
bool keepsCameraAudio(const PlacementRow& row) { return row.keepCameraAudio.valueOr(true); }

// The lanes of one kind of row. pack runs once for video and once for recorders, and both results
// index the same row list, so laneOf stays -1 for rows of the other kind.
struct Packing {
  std::vector<int> laneOf;                 // per row index (only for the packed rows)
  std::vector<std::set<int>> originalTracks;  // per lane, of its verified rows
  std::vector<std::set<int>> rowTracks;       // per lane, of all its rows
  int lanes = 0;

  // The old track whose name a lane keeps: the one track of its verified
  // rows; for a lane of unsynced rows only (a device nothing placed by sound),
  // the one track of its rows, unless another lane keeps that name already.
  std::vector<std::optional<int>> namedTracks() const {
    std::vector<std::optional<int>> out(static_cast<std::size_t>(lanes));
    // Verified lanes claim their names in the first loop, before any unsynced lane may ask. If
    // lane 0 has verified rows from track 2 and lane 1 only unsynced rows from track 2, the insert
    // for lane 1 fails and it stays without an old name.
    std::set<int> kept;
    for (std::size_t l = 0; l < out.size(); ++l)
      if (originalTracks[l].size() == 1) kept.insert(*(out[l] = *originalTracks[l].begin()));
    for (std::size_t l = 0; l < out.size(); ++l)
      if (originalTracks[l].empty() && rowTracks[l].size() == 1 && kept.insert(*rowTracks[l].begin()).second)
        out[l] = *rowTracks[l].begin();
    return out;
  }
};

// First fit: rows sorted by their old track, then start; each goes into the
// first lane of its own device where it overlaps nothing by more than
// 0.0001 s. A clip placed by its clock or put on the shelf never borrows a
// gap in another camera's lane; rows without a device share among themselves.
//   Canon [A--]   [B--]   (C)       lane 0: A B C      not: lane 0: A X B C
//   Sony     [X-]                    lane 1: X
Packing pack(const std::vector<PlacementRow>& rows, const std::vector<std::size_t>& members, TrackField trackOf) {
  Packing p;
  p.laneOf.assign(rows.size(), -1);
  std::vector<std::size_t> order = members;
  // The sort is stable, so rows with equal track and start keep their plan order and the same plan
  // gives the same lanes each time.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int ta = track(rows[a].*trackOf), tb = track(rows[b].*trackOf);
    if (ta != tb) return ta < tb;
    return rows[a].atSec.valueOr(0) < rows[b].atSec.valueOr(0);
  });
  std::vector<std::vector<std::pair<double, double>>> spans;
  std::vector<std::string> deviceOfLane;
  for (std::size_t i : order) {
    const PlacementRow& r = rows[i];
    const std::string device = r.deviceId.valueOr("");
    const double start = r.atSec.valueOr(0);
    // An out point before the in point counts as zero length, which keeps the span's end from
    // falling before its start.
    const double end = start + std::max(0.0, r.outSec.valueOr(0) - r.inSec.valueOr(0));
    std::size_t lane = 0;
    for (; lane < spans.size(); ++lane) {
      if (deviceOfLane[lane] != device) continue;
      // The span must lie wholly before or after each one already in the lane. Beside a clip that
      // ends at 10.00005, a start at 10 still fits; a start at 9.9995 overlaps by more than the
      // tolerance and has to try the next lane.
      const bool fits = std::all_of(spans[lane].begin(), spans[lane].end(), [&](const auto& s) {
        return end <= s.first + kTouchSec || start >= s.second - kTouchSec;
      });
      if (fits) break;
    }
    // No lane fitted, so a new one opens. The four lists share the lane number as index and must
    // grow together.
    if (lane == spans.size()) {
      spans.emplace_back();
      deviceOfLane.push_back(device);
      p.originalTracks.emplace_back();
      p.rowTracks.emplace_back();
    }
    p.rowTracks[lane].insert(track(r.*trackOf));
    spans[lane].emplace_back(start, end);
    // Ambiguous and unmatched rows are left out here, so a stray one in the lane does not cost it
    // the name of its verified track.
    if (!problemState(r)) p.originalTracks[lane].insert(track(r.*trackOf));
    p.laneOf[i] = static_cast<int>(lane);
  }
  p.lanes = static_cast<int>(spans.size());
  return p;
}

// The first label that matches and has a name wins; one without a name is passed over. nullopt
// tells the caller to make up a numbered name.
std::optional<std::string> oldLabel(const std::vector<TrackLabel>& labels, const std::string& kind, int index) {
  for (const TrackLabel& l : labels)
    if (l.kind.valueOr("") == kind && track(l.trackIndex) == index && l.name.present()) return l.name.value;
  return std::nullopt;
}

// Cuts at either kind of slash, so paths from Windows and from other systems both work on any
// host. A path without a slash comes back whole.
std::string lastComponent(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// text stay intact.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::optional<std::string> noneIfEmpty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// Media facts of a clip, as the inventory summary states them.
ClipMedia mediaOf(const folder_ingest::InventoryEntry* entry) {
  const folder_ingest::VideoInfo* video = entry ? entry->video() : nullptr;
  const folder_ingest::AudioInfo* audio = entry ? entry->audio() : nullptr;
  // The picture's codec goes first; the sound's is used when there is no picture or its codec is
  // empty. A null entry leaves the facts at their empty values.
  std::string codec = video ? video->codec : "";
  if (codec.empty() && audio) codec = audio->codec;
  ClipMedia media;
  media.codec = noneIfEmpty(codec);
  media.fps = video ? video->frameRate : std::nullopt;
  media.channels = audio ? audio->channels.value_or(0) : 0;
  media.timecode = entry ? noneIfEmpty(entry->timecode()) : std::nullopt;
  media.hasAudio = audio != nullptr;
  return media;
}

// What the sync report knows of each source: its group, its best link, its
// timecode links and its device.
struct SourceFacts {
  std::unordered_set<std::string> grouped;
  std::unordered_map<std::string, double> bestConfidence;
  std::unordered_set<std::string> timecodeLinked;
  std::unordered_map<std::string, std::string> deviceKeyOf;
  std::unordered_map<std::string, std::string> deviceLabelOf;
  std::vector<TimelineDevice> devices;

  explicit SourceFacts(const CompletedReport& report) {
    // A group of one has nothing to be in sync with, so its member does not count as grouped and
    // build marks it as tail.
    for (const SyncGroup& g : report.groups)
      if (g.members.size() >= 2)
        for (const ReportId& s : g.members) grouped.insert(s.text);
    for (const SyncLink& link : report.links) {
      // Only tree links with a confidence count, and each raises both of its ends. A source with
      // links of 0.4 and 0.9 ends up with 0.9.
      if (link.tree && link.confidence) {
        for (const std::string& s : {link.i, link.j}) {
          auto [it, fresh] = bestConfidence.emplace(s, *link.confidence);
          if (!fresh) it->second = std::max(it->second, *link.confidence);
        }
      }
      // Stands outside the tree test on purpose of coverage: a timecode link marks both sources
      // even when it is not part of the tree.
      if (link.timecodeHint) {
        timecodeLinked.insert(link.i);
        timecodeLinked.insert(link.j);
      }
    }
    for (const SyncDevice& d : report.devices) {
      std::vector<std::string> ids;
      for (const ReportId& s : d.sourceIds) {
        // emplace keeps the first device that lists a source, so a source named under two devices
        // belongs to the earlier one. The device list itself still shows it under both.
        deviceKeyOf.emplace(s.text, d.keyText);
        ids.push_back(s.text);
      }
      if (d.label) deviceLabelOf.emplace(d.keyText, *d.label);
      devices.push_back(TimelineDevice{d.keyText, d.kind, d.label, std::move(ids)});
    }
  }

  std::optional<std::string> labelOf(const std::string& deviceKey) const {
    auto l = deviceLabelOf.find(deviceKey);
    return l == deviceLabelOf.end() ? std::nullopt : std::optional<std::string>(l->second);
  }

  // A source that no device lists leaves both fields empty; a device without a label still gives
  // its key.
  void addDeviceFacts(TimelineClip& clip, const std::string& src) const {
    auto k = deviceKeyOf.find(src);
    if (k == deviceKeyOf.end()) return;
    clip.deviceKey = k->second;
    clip.deviceLabel = labelOf(k->second);
  }
};

// The model's tracks, each made once when first named.
class TrackList {
 public:
  // The name counts only when the track is new, so a later call with an empty name cannot wipe a
  // label. An empty name on a new track becomes the id in capitals, such as V0. The reference
  // points into a vector: use it at once, since the next call may move the tracks.
  TimelineTrack& ensure(const std::string& kind, int index, const std::string& name) {
    const std::string id = (kind == "video" ? "v" : "a") + std::to_string(index);
    auto [it, fresh] = at_.emplace(id, tracks_.size());
    if (fresh) tracks_.push_back(TimelineTrack{id, kind, index, name.empty() ? upper(id) : name, {}});
    return tracks_[it->second];
  }

  // The highest track index in use for `kind`, -1 without one.
  int highest(const std::string& kind) const {
    int top = -1;
    for (const TimelineTrack& t : tracks_)
      if (t.kind == kind) top = std::max(top, t.index);
    return top;
  }

  // Video tracks from the highest index down, then audio from 0 up.
  std::vector<TimelineTrack> sorted() const {
    // Sorts a copy, because at_ holds positions in tracks_ and reordering that list would make
    // them point at the wrong tracks.
    std::vector<TimelineTrack> out = tracks_;
    std::stable_sort(out.begin(), out.end(), [](const TimelineTrack& a, const TimelineTrack& b) {
      const bool va = a.kind == "video", vb = b.kind == "video";
      if (va != vb) return va;
      return va ? a.index > b.index : a.index < b.index;
    });
    return out;
  }

 private:
  std::vector<TimelineTrack> tracks_;
  std::unordered_map<std::string, std::size_t> at_;
};

// Counts by status over the clips' sources (each source once).
TimelineStats statsOf(const std::vector<TimelineClip>& clips) {
  TimelineStats stats;
  std::unordered_set<std::string> counted;
  for (const TimelineClip& c : clips) {
    if (!counted.insert(c.sourceId).second) continue;
    ++stats.files;
    if (c.status == "locked") {
      ++stats.locked;
      if (c.timecodePlaced) ++stats.tc;
    } else if (c.status == "review") {
      ++stats.review;
    } else {
      ++stats.tail;
    }
    if (std::isfinite(c.durationSec)) stats.footageSec += c.durationSec;
  }
  return stats;
}

}  // namespace

// Each field falls back by itself, so one bad value does not discard the rest. Anything but "none"
// or "problems" reads as "devices", while a value that is no object gives nullopt, which packPlan
// takes as the default colours.
std::optional<ColorChoice> readColorChoice(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  ColorChoice c;
  const std::string mode = json_read::textOr(v, "mode");
  c.mode = mode == "none" || mode == "problems" ? mode : "devices";
  c.cams = colorList(json_read::member(v, "cams"), CAM_COLORS.data(), CAM_COLORS.size());
  c.recs = colorList(json_read::member(v, "recs"), REC_COLORS.data(), REC_COLORS.size());
  c.review = isColor(json_read::member(v, "review")) ? static_cast<int>(json_read::member(v, "review").get<double>())
                                                     : kReviewColor;
  c.tail =
      isColor(json_read::member(v, "tail")) ? static_cast<int>(json_read::member(v, "tail").get<double>()) : kTailColor;
  return c;
}

// Uses the keys that readColorChoice reads, so a choice that came from there survives being
// written and read again.
Json toJson(const ColorChoice& choice) {
  return Json{{"mode", choice.mode}, {"cams", choice.cams}, {"recs", choice.recs}, {"review", choice.review},
              {"tail", choice.tail}};
}

// Works in three steps: pack both kinds into lanes, give each row its new tracks and colour, then
// build the labels anew. The label step relies on the lane numbers of the second, so the two must
// number alike. An empty plan returns untouched, with its labels.
CompletedPlan packPlan(CompletedPlan plan, const std::optional<ColorChoice>& choice) {
  if (plan.rows.empty()) return plan;
  // A copy of the old fields. The label step still looks up old track numbers after plan.rows has
  // received the new ones.
  std::vector<PlacementRow> rows;
  rows.reserve(plan.rows.size());
  for (const PlanRow& r : plan.rows) rows.push_back(r.fields);

  std::vector<std::size_t> videoRows, recorderRows;
  for (std::size_t i = 0; i < rows.size(); ++i) (rows[i].isVideo() ? videoRows : recorderRows).push_back(i);
  const Packing video = pack(rows, videoRows, &PlacementRow::videoTrack);
  const Packing rec = pack(rows, recorderRows, &PlacementRow::audioTrack);

  // Camera-sound lanes, in video-lane order.
  std::vector<int> camSound(static_cast<std::size_t>(video.lanes), -1);
  for (std::size_t i : videoRows) {
    // One row with kept sound is enough for the lane to need a sound track. The 0 is only a mark
    // here; the loop below replaces it with the real number.
    const PlacementRow& r = rows[i];
    if (keepsCameraAudio(r) && track(r.audioTrack) >= 0) camSound[static_cast<std::size_t>(video.laneOf[i])] = 0;
  }
  // Numbers the marked lanes without holes. If video lanes 0 and 2 have sound and lane 1 has none,
  // camSound becomes 0, -1, 1 and camSoundLanes 2, so the first recorder lane lands on audio track
  // 2.
  int camSoundLanes = 0;
  for (int& t : camSound)
    if (t >= 0) t = camSoundLanes++;

  const std::vector<int> cams = choice ? choice->cams : std::vector<int>(CAM_COLORS.begin(), CAM_COLORS.end());
  const std::vector<int> recs = choice ? choice->recs : std::vector<int>(REC_COLORS.begin(), REC_COLORS.end());

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PlacementRow& r = rows[i];
    const bool isVideo = r.isVideo();
    const int lane = isVideo ? video.laneOf[i] : rec.laneOf[i];
    PlacementRow packedFields;
    if (isVideo) {
      const int sound = camSound[static_cast<std::size_t>(lane)];
      packedFields.videoTrack.set(lane);
      // A row without sound, or with its sound turned off, gets -1 even when other rows gave its
      // lane a sound track.
      packedFields.audioTrack.set(track(r.audioTrack) >= 0 && keepsCameraAudio(r) && sound >= 0 ? sound : -1);
    } else {
      packedFields.audioTrack.set(camSoundLanes + lane);
    }
    if (!problemState(r)) {
      if (choice && choice->mode != "devices") {
        // Both "none" and "problems" take the colour from rows that are in order; the two modes
        // differ only for problem rows.
        packedFields.labelColor.set(-1);
      } else {
        const auto& palette = isVideo ? cams : recs;
        // Lanes beyond the palette start over: with four colours, lane 5 takes the colour at index
        // 1.
        packedFields.labelColor.set(palette[static_cast<std::size_t>(lane) % palette.size()]);
      }
    } else if (choice) {
      // Reached only with a choice given; without one, no colour is set here for a problem row. A
      // row placed by timecode takes the review colour, any other the tail colour.
      packedFields.labelColor.set(choice->mode == "none"                        ? -1
                                  : r.placementBasis.valueOr("") == "timecode" ? choice->review
                                                                                   : choice->tail);
    }
    plan.rows[i].set(packedFields);
  }

  // Track labels: a lane made of one old track keeps that track's name.
  const std::vector<std::optional<int>> videoNamed = video.namedTracks(), recNamed = rec.namedTracks();
  const std::vector<TrackLabel>& oldLabels = plan.trackLabels;
  std::vector<TrackLabel> labels;
  for (int lane = 0; lane < video.lanes; ++lane) {
    const std::string n = std::to_string(lane + 1);
    const auto old = videoNamed[static_cast<std::size_t>(lane)];
    std::optional<std::string> name = old ? oldLabel(oldLabels, "video", *old) : std::nullopt;
    labels.push_back(trackLabel("video", lane, name.value_or("CAM " + n + " \u2014 Camera \u2014 Video")));
    const int sound = camSound[static_cast<std::size_t>(lane)];
    if (sound < 0) continue;
    std::optional<std::string> soundName;
    if (old) {
      // The sound track inherits the name of the audio track that the first sounding row of the
      // old video track used. The search stops at that row even if its track has no label, and the
      // numbered name is used then.
      for (const PlacementRow& r : rows) {
        if (r.isVideo() && track(r.videoTrack) == *old && track(r.audioTrack) >= 0) {
          soundName = oldLabel(oldLabels, "audio", track(r.audioTrack));
          break;
        }
      }
    }
    labels.push_back(trackLabel("audio", sound, soundName.value_or("CAM " + n + " \u2014 Camera \u2014 Camera Audio")));
  }
  for (int lane = 0; lane < rec.lanes; ++lane) {
    const auto old = recNamed[static_cast<std::size_t>(lane)];
    std::optional<std::string> name = old ? oldLabel(oldLabels, "audio", *old) : std::nullopt;
    // The same offset as for the recorder rows above; if the two differed, labels would sit on the
    // wrong tracks.
    labels.push_back(trackLabel("audio", camSoundLanes + lane,
                                name.value_or("REC " + std::to_string(lane + 1) + " \u2014 Recorder")));
  }

  // oldLabels refers to this very list, so it may be replaced only after the last lookup.
  plan.trackLabels = std::move(labels);
  plan.listsRows = plan.listsLabels = true;
  return plan;
}

// Rows come first, then dropped sources, then the totals. A usable caller rate wins over the
// report's.
TimelineModel build(const std::vector<folder_ingest::InventoryEntry>& inventory, const CompletedResult& completed,
           std::optional<double> callerFps) {
  const CompletedPlan packed = packPlan(completed.plan);
  const CompletedReport& report = completed.report;
  const auto pathOf = [&paths = completed.report.sourcePaths](const std::string& src) {
    const auto found = paths.find(src);
    return found == paths.end() ? std::string() : found->second;
  };
  const EntryIndex entries(inventory);
  const SourceFacts facts(report);
  // Holds pointers into the report, which outlives the map. The first reason given for a source is
  // the one kept.
  std::unordered_map<std::string, const UnmatchedReason*> reasons;
  for (const UnmatchedReason& r : completed.report.unmatchedReasons) reasons.emplace(r.sourceId, &r);

  // Tracks named by the packed labels, in label order.
  TrackList trackList;
  // Labelled tracks are made before any clip names them, since a track keeps the name it was
  // created with.
  for (const TrackLabel& l : packed.trackLabels) {
    const std::string kind = l.kind.valueOr("") == "video" ? "video" : "audio";
    if (const int index = track(l.trackIndex); index >= 0) trackList.ensure(kind, index, l.name.valueOr(""));
  }

  std::vector<TimelineClip> clips;
  std::unordered_set<std::string> clipped;
  double programmeEnd = 0;
  for (const PlanRow& row : packed.rows) {
    // Ids keep their raw text: a clip's id and source are whatever the row holds.
    const PlacementRow& r = row.fields;
    const std::string src = rowSource(r);
    const std::string kind = r.isVideo() ? "video" : "audio";
    const std::string state = r.matchState.valueOr("");
    std::string status = "locked";
    std::optional<std::string> reason;
    // A listed reason outranks the grouping: placement by device clock or timecode leaves the clip
    // for review, any other makes it tail.
    if (const auto found = reasons.find(src); found != reasons.end()) {
      const std::string placedBy = found->second->placedBy.valueOr("");
      status = placedBy == "device-clock" || placedBy == "timecode" ? "review" : "tail";
      reason = found->second->reason.get();
    } else if (!facts.grouped.count(src) || (!state.empty() && state != "matched")) {
      // Reached without a listed reason, when the source is in no group of two or more or the
      // row's state is neither empty nor "matched". A state of "unmatched" gives the reason
      // UNMATCHED.
      status = "tail";
      reason = state == "ambiguous" ? "AMBIGUOUS_MATCH" : state.empty() ? "NO_COMMON_AUDIO" : upper(state);
    }
    const double inSec = r.inSec.valueOr(0), outSec = r.outSec.valueOr(0);
    const double atSec = r.atSec.valueOr(0);
    const int videoTrack = track(r.videoTrack), audioTrack = track(r.audioTrack);
    // The same test that packPlan uses to hand out sound tracks, so a clip names a sound track
    // only where its row has one.
    const bool soundTrack = kind == "video" && keepsCameraAudio(r) && audioTrack >= 0;
    const std::string path = r.mediaPath.valueOr("");
    const std::string name = r.name.valueOr("");

    TimelineClip clip;
    clip.id = r.id.text;
    clip.sourceId = src;
    clip.name = name.empty() ? lastComponent(path) : name;
    clip.path = path;
    clip.kind = kind;
    clip.trackId = kind == "video" ? "v" + std::to_string(videoTrack) : "a" + std::to_string(audioTrack);
    if (soundTrack) clip.audioTrackId = "a" + std::to_string(audioTrack);
    clip.atSec = atSec;
    clip.durationSec = outSec - inSec;
    clip.inSec = inSec;
    clip.outSec = outSec;
    clip.status = status;
    clip.reason = reason;
    if (status == "tail") clip.rollingByClock = rollingByClock(report, src);
    const auto own = r.confidence.get();
    auto best = facts.bestConfidence.find(src);
    // A confidence of 0 counts as not given, and the source's best tree link stands in. With
    // neither, the field stays empty.
    if (own && *own != 0) clip.confidence = *own;
    else if (best != facts.bestConfidence.end()) clip.confidence = best->second;
    clip.driftPpm = r.driftPpm.valueOr(0);
    clip.deviceId = noneIfEmpty(r.deviceId.text);
    clip.timecodePlaced = facts.timecodeLinked.count(src) > 0 || r.placementBasis.valueOr("") == "timecode";
    facts.addDeviceFacts(clip, src);
    const auto* entry = entries.atPath(path);
    // The row's own path may be missing from the inventory; the path the report gives for the
    // source is the second try.
    if (!entry) entry = entries.atPath(pathOf(src));
    clip.media = mediaOf(entry);
    clip.corrected = !r.correctedMediaPath.valueOr("").empty();

    trackList.ensure(kind, kind == "video" ? videoTrack : audioTrack, "").clips.push_back(clip.id);
    // A camera clip with sound is listed on two tracks under one id, though clips holds it once.
    if (soundTrack) trackList.ensure("audio", audioTrack, "").clips.push_back(clip.id);
    programmeEnd = std::max(programmeEnd, atSec + outSec - inSec);
    clipped.insert(src);
    clips.push_back(std::move(clip));
  }

  // Files the completion could not place: after the programme, on the
  // highest track of their kind; a kind without tracks gets its first one.
  double cursor = programmeEnd + 2;
  bool anyDropped = false;
  for (const DroppedSource& rec : completed.report.dropped) {
    const std::string src = rec.id;
    // Skips sources that already have a clip, and also a source listed twice among the dropped.
    if (clipped.count(src)) continue;
    clipped.insert(src);
    const std::string kind = rec.kind.valueOr("") == "video" ? "video" : "audio";
    std::string path = pathOf(src);
    const auto* entry = entries.atPath(path);
    if (path.empty() && entry) path = entry->absolutePath;
    const auto known = entry ? entry->durationSec() : std::nullopt;
    // A missing, zero or negative length becomes 5 s, so the clip still takes up room on the
    // timeline.
    const double durationSec = known && *known > 0 ? *known : 5.0;
    // highest gives -1 for a kind without tracks; raised to 0, it makes ensure below create the
    // first one.
    const int index = std::max(trackList.highest(kind), 0);
    const std::string reason = rec.reason.valueOr("");

    TimelineClip clip;
    clip.id = tailClipId(src);
    clip.sourceId = src;
    const std::string name = rec.name.valueOr("");
    clip.name = name.empty() ? lastComponent(path) : name;
    clip.path = path;
    clip.kind = kind;
    clip.trackId = (kind == "video" ? "v" : "a") + std::to_string(index);
    clip.atSec = cursor;
    clip.durationSec = durationSec;
    clip.outSec = durationSec;
    clip.status = "tail";
    clip.reason = reason.empty() ? "NO_COMMON_AUDIO" : reason;
    clip.rollingByClock = rollingByClock(report, src);
    facts.addDeviceFacts(clip, src);
    clip.media = mediaOf(entry);
    clip.dropped = true;
    trackList.ensure(kind, index, "").clips.push_back(clip.id);
    clips.push_back(std::move(clip));
    // Leaves 1 s between dropped clips. With the programme ending at 100, a 10 s file starts at
    // 102 and one of unknown length at 113; the cursor ends at 119, which becomes the model's
    // duration.
    cursor += durationSec + 1;
    anyDropped = true;
  }

  TimelineModel model;
  for (const SyncOverlap& o : report.overlaps)
    model.overlaps.push_back(TimelineOverlap{facts.labelOf(o.deviceKey), o.deviceKey});

  // Infinity would pass the test for a positive rate below, so a rate that is not finite is
  // dropped first.
  if (callerFps && !std::isfinite(*callerFps)) callerFps.reset();
  const auto reportFps = completed.report.sequenceFps.get();
  // The caller's rate, then the report's, then the default, each only if positive: a caller's 0
  // with a report of 24 gives 24.
  model.fps = callerFps && *callerFps > 0 ? *callerFps : reportFps && *reportFps > 0 ? *reportFps : kDefaultSequenceFps;
  model.durationSec = anyDropped ? cursor : programmeEnd + 2;
  model.programmeEndSec = programmeEnd;
  model.tracks = trackList.sorted();
  // Counted before the next line moves the clips away; afterwards the list could no longer be
  // relied on.
  model.stats = statsOf(clips);
  model.clips = std::move(clips);
  model.devices = facts.devices;
  model.corrections = report.corrections;
  model.drift = report.drift;
  model.cachedRows = report.cached.value_or(0);
  return model;
}

}  // namespace corvanite::timeline
