// Export rows: the edited plan joined to the inventory, pictures on frames.
#include "engine/export/fcpxml/fcpxml-rows.h"

#include "engine/base/folder-ingest-entry.h"
#include "engine/base/media-metadata.h"

#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"
#include "engine/core/placement-row.h"
#include "engine/base/json-read.h"
#include "engine/export/premiere/premiere-xml-values.h"
#include "engine/export/premiere/premiere-xml.h"

namespace corvanite::fcpxml {

namespace v = premiere_xml::values;

namespace {

// The farthest a picture may lie from a frame and still be put exactly on it after its group has
// moved.
constexpr double kSnapSec = 0.000001;

Json optNumber(const std::optional<double>& n) { return n ? Json(*n) : Json(nullptr); }

// JSON has no NaN or infinity, so a missing time or lane is written as null.
Json numberOrNull(double n) { return std::isfinite(n) ? Json(n) : Json(nullptr); }

// The row's layout: only for a file listened to on a stream other than its
// first, never for a clock-corrected copy (it holds only that stream).
std::optional<StreamLayout> layoutOf(const plan::PlacementRow& row, const folder_ingest::AudioInfo* audio,
                                     const std::string& mediaPath, const std::map<std::string, double>& streamByPath) {
  // The path is compared as well, because a row can name a corrected copy and yet play another
  // file.
  const std::string corrected = row.correctedMediaPath.valueOr("");
  if (!corrected.empty() && corrected == mediaPath) return std::nullopt;
  if (audio == nullptr || audio->streams.size() < 2) return std::nullopt;
  const auto& streams = audio->streams;
  const auto given = streamByPath.find(mediaPath);
  const auto listened = given == streamByPath.end() || !std::isfinite(given->second)
                            ? std::nullopt
                            : std::optional<double>(given->second);
  // With four streams only 1, 2 and 3 give a layout. Stream 0 is the file's first and needs none;
  // 4 or 1.5 is ignored rather than refused.
  if (!listened || !v::isWhole(*listened) || *listened <= 0 || *listened >= double(streams.size())) {
    return std::nullopt;
  }
  StreamLayout layout;
  layout.index = static_cast<int>(*listened);
  for (const auto& s : streams) {
    const auto c = s.channels;
    // A stream with an unknown channel count, or one below 1, counts as mono. Every stream gets an
    // entry, so `index` stays a valid position in the list.
    layout.channels.push_back(c && jsRound(*c) >= 1 ? static_cast<int>(jsRound(*c)) : 1);
  }
  return layout;
}

// Lookups by source id, built once for all rows. `laneOf` points into the report, which must
// outlive the index.
struct ReportIndex {
  std::unordered_map<std::string, std::size_t> groupSize;               // source id -> members of its group
  std::unordered_set<std::string> unmatched;                            // sources with a reason
  std::unordered_map<std::string, const timeline::SyncDevice*> laneOf;  // source id -> its device lane
};

// emplace keeps the first entry, so an id listed in two groups or two lanes belongs to the earlier
// one.
ReportIndex indexReport(const timeline::CompletedReport& report) {
  ReportIndex index;
  for (const timeline::SyncGroup& g : report.groups)
    for (const timeline::ReportId& id : g.members) index.groupSize.emplace(id.idText, g.members.size());
  for (const timeline::UnmatchedReason& reason : report.unmatchedReasons) index.unmatched.insert(reason.sourceId);
  for (const timeline::SyncDevice& lane : report.devices)
    for (const timeline::ReportId& id : lane.sourceIds) index.laneOf.emplace(id.idText, &lane);
  return index;
}

}  // namespace

// Splits on both kinds of slash whatever the platform. A path ending in a slash gives an empty
// name, and one without a slash comes back whole.
std::string lastComponent(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Replaces a rounded rate with the exact one: 29.97 becomes 30000/1001 and 24.0000005 becomes 24,
// while 12.5 stays as it is. The tolerances match those of frameParts in the Resolve writer, so
// both read a rate the same way. Rates that are not finite or not above zero come back unchanged
// for the caller to refuse.
double workingRate(double fps) {
  if (!std::isfinite(fps) || fps <= 0) return fps;
  const double whole = jsRound(fps);
  if (std::fabs(fps - whole) <= 0.000001) return whole;
  const double m = jsRound(fps * 1.001);
  const double ntsc = m * 1000 / 1001;
  if (std::fabs(fps - ntsc) <= 0.002) return ntsc;
  return fps;
}

// The caller's rate wins over the report's, and the default serves only when both are absent.
Expected<double> sequenceRate(std::optional<double> given, const plan::RowField<double>& reportFps) {
  double rate = kDefaultSequenceFps;
  if (given) {
    rate = *given;
  } else if (reportFps.present()) {
    rate = reportFps.value;
  } else if (reportFps.state == plan::FieldState::wrongType) {
    // A report rate of the wrong type is turned into NaN so that the test below refuses it instead
    // of the default quietly taking its place.
    rate = kNaN;
  }
  if (!std::isfinite(rate) || rate < 1) return Failure{"INVALID_NUMBER", "INVALID_NUMBER: fps"};
  return workingRate(rate);
}

// Gives rows in plan order, leaving out unsynced ones when the options say so. Nothing fails here:
// a missing number becomes NaN, which the Resolve writer's checkRows later refuses.
std::vector<ExportRow> rowsFromEngine(const timeline::CompletedResult& completed,
                                      const std::vector<folder_ingest::InventoryEntry>& inventory,
                                      const RowOptions& options) {
  const std::vector<timeline::PlanRow>& placements = completed.plan.rows;
  std::vector<ExportRow> rows;
  if (placements.empty()) return rows;

  std::unordered_map<std::string, const folder_ingest::InventoryEntry*> entryByPath;
  // When two inventory entries share a path, the first one is used. The map points into
  // `inventory`.
  for (const auto& e : inventory) entryByPath.emplace(e.absolutePath, &e);
  // Stands in for a path the inventory does not hold, so the code below can read `entry` without a
  // null test.
  static const folder_ingest::InventoryEntry kNoEntry;
  const ReportIndex index = indexReport(completed.report);
  const double fps = options.fps;

  rows.reserve(placements.size());
  for (const timeline::PlanRow& planRow : placements) {
    const plan::PlacementRow& p = planRow.fields;
    const std::string mediaPath = p.mediaPath.valueOr("");
    const auto found = entryByPath.find(mediaPath);
    const folder_ingest::InventoryEntry& entry = found == entryByPath.end() ? kNoEntry : *found->second;

    ExportRow r;
    r.kind = p.isVideo() ? "video" : "audio";
    r.name = cleanText(p.name.valueOr(""), std::string::npos);
    r.mediaPath = mediaPath;
    const std::string& sync = p.syncSourceId.idText;
    // The sync source id goes first because this id is the key into all the report lookups below.
    r.sourceId = !sync.empty() ? sync : p.sourceId.idText;

    const std::string state = p.matchState.valueOr("");
    const auto group = index.groupSize.find(r.sourceId);
    // All conditions must hold: a group of at least two members, no unmatched reason, and a state
    // that is neither unmatched nor ambiguous. A source alone in its group is not synced.
    r.synced = group != index.groupSize.end() && group->second >= 2 && !index.unmatched.contains(r.sourceId) &&
               state != "unmatched" && state != "ambiguous";
    if (!options.includeUnmatched && !r.synced) {
      const std::string basis = p.placementBasis.valueOr("");
      // Rows placed by timecode or by an edit stay even when unsynced, since their position does
      // not rest on a match.
      if (basis != "timecode" && basis != "edited") continue;
    }

    r.inSec = p.inSec.valueOr(kNaN);
    const double length = p.outSec.valueOr(kNaN) - r.inSec;
    if (r.kind == "video") {
      // A picture lasts a whole number of frames, at least one: 2.03 s at 25 fps is 50.75 frames,
      // becomes 51 and lasts 2.04 s. Sound keeps its length unrounded.
      const double frames = std::max(1.0, jsRound(length * fps));
      // The finite test is needed because std::max(1.0, NaN) gives 1.0, which would turn a missing
      // out point into a clip of one frame.
      r.outSec = r.inSec + (std::isfinite(length) ? frames / fps : kNaN);
    } else {
      r.outSec = r.inSec + length;
    }
    r.atSec = p.atSec.valueOr(kNaN);
    r.videoTrack = p.videoTrack.valueOr(kNaN);
    r.audioTrack = p.audioTrack.valueOr(kNaN);
    const folder_ingest::AudioInfo* audio = entry.audio();
    // Camera audio is kept unless the plan says otherwise, but never for a file without known
    // audio.
    r.keepCameraAudio = p.keepCameraAudio.valueOr(true) && audio != nullptr;

    const auto lane = index.laneOf.find(r.sourceId);
    const timeline::SyncDevice* laneDevice = lane == index.laneOf.end() ? nullptr : lane->second;
    r.deviceKey = p.deviceKey.get();
    // The plan's own device key wins and the lane's key only fills a gap; the label comes from the
    // lane alone.
    if (!r.deviceKey && laneDevice != nullptr) r.deviceKey = laneDevice->key;
    if (laneDevice != nullptr) r.deviceLabel = laneDevice->label;
    const std::string& groupId = p.syncGroupId.idText;
    // A row without a sync group gets a key from its own id, so snapPictures moves it by itself.
    r.groupKey = !groupId.empty() ? groupId : "row:" + p.id.idText;

    if (audio != nullptr) r.sampleRate = audio->sampleRate;
    if (const auto* video = entry.video()) {
      r.width = video->width;
      r.height = video->height;
      r.fps = video->frameRate;
    }
    r.audioStreams = layoutOf(p, audio, mediaPath, completed.report.audioStreamByPath);
    if (r.audioStreams) {
      // With a layout, the channel count is that of the stream listened to, not of the file.
      r.channels = r.audioStreams->channels[static_cast<std::size_t>(r.audioStreams->index)];
    } else if (audio != nullptr) {
      r.channels = audio->channels;
    }
    // Timecode becomes a frame count only at the file's own rate, so without a rate, or when the
    // text does not parse, the field stays unset.
    if (r.kind == "video" && r.fps) {
      const std::string tc = entry.timecode();
      if (!tc.empty()) {
        if (auto parsed = media_metadata::parseTimecode(tc, *r.fps)) r.timecodeFrames = parsed->frames;
      }
    }
    // A clock-corrected copy plays the recording on a timeline of its own:
    // only the recorder's own file keeps its time reference.
    if (r.kind == "audio" && entry.probe && p.correctedMediaPath.valueOr("").empty())
      r.timeReferenceSamples = entry.probe->metadata.timeReference;
    r.durationSec = entry.durationSec();
    // Without a known media length the plan's out point serves, since the media is used at least
    // that far.
    if (!r.durationSec) {
      if (p.outSec.present()) r.durationSec = p.outSec.value;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// At 25 fps a first picture at 1.01 s lies at frame 25.25 and goes to 1.00 s, so its group moves
// by -0.01 s and a sound at 0.50 s goes to 0.49 s. Groups without a picture stay where they are.
void snapPictures(std::vector<ExportRow>& rows, double fps) {
  // One move per group key, from its first picture: nothing inside a group
  // changes its relative timing.
  std::unordered_map<std::string, double> moveByKey;
  for (const ExportRow& r : rows) {
    // "First" means first in the list, not earliest in time, so the order of the rows decides the
    // move.
    if (r.kind != "video" || moveByKey.contains(r.groupKey)) continue;
    moveByKey.emplace(r.groupKey, jsRound(r.atSec * fps) / fps - r.atSec);
  }
  for (ExportRow& r : rows) {
    const auto found = moveByKey.find(r.groupKey);
    // A first picture without a position gives a NaN move; skipping it keeps the NaN from
    // spreading to the whole group.
    if (found != moveByKey.end() && std::isfinite(found->second)) r.atSec += found->second;
    if (r.kind != "video") continue;
    const double frame = jsRound(r.atSec * fps);
    // Removes only the rounding remainder left by the addition. A later picture that is truly off
    // a frame stays there, because moving it would shift it against its group.
    if (std::fabs(frame / fps - r.atSec) <= kSnapSec) r.atSec = frame / fps;
  }
}

// The order matters: the rate is settled first because picture lengths and snapping use it, and
// `adjustRows` receives rows already snapped. What it returns is not snapped again.
Expected<PreparedRows> exportRows(const std::vector<folder_ingest::InventoryEntry>& inventory,
                                  const timeline::CompletedResult& completed, std::optional<double> fps,
                                  bool includeUnmatched, const AdjustRows& adjustRows) {
  auto rate = sequenceRate(fps, completed.report.sequenceFps);
  if (!rate) return rate.failure();
  PreparedRows prepared;
  prepared.fps = *rate;
  prepared.rows = rowsFromEngine(completed, inventory, RowOptions{*rate, includeUnmatched});
  snapPictures(prepared.rows, *rate);
  if (!prepared.rows.empty() && adjustRows) {
    // An empty result means no change, and the snapped rows stay.
    if (auto adjusted = adjustRows(prepared.rows, *rate)) prepared.rows = std::move(*adjusted);
  }
  return prepared;
}

// Rate and size are chosen separately. A given rate wins, then that of the first picture with a
// known size, then the default of Format.
Format pickFormat(const std::vector<ExportRow>& rows, std::optional<double> fps) {
  Format format;
  const ExportRow* firstSized = nullptr;
  std::vector<premiere_xml::SizedPicture> pictures;
  std::unordered_set<std::string> seen;
  for (const ExportRow& r : rows) {
    if (r.kind != "video") continue;
    if (firstSized == nullptr && r.width && r.height) firstSized = &r;
    // A file cut into several clips counts once, with the length of its first clip.
    if (!seen.insert(r.mediaPath).second) continue;
    pictures.push_back({r.width, r.height, r.outSec - r.inSec});
  }
  if (fps) {
    format.fps = *fps;
  } else if (firstSized != nullptr && firstSized->fps) {
    format.fps = workingRate(*firstSized->fps);
  }
  // When no dominant size comes back, the first sized picture decides; its width and height are
  // both known, as it was chosen for having them.
  if (const auto size = premiere_xml::dominantFrameSize(pictures)) {
    format.width = size->width;
    format.height = size->height;
  } else if (firstSized != nullptr) {
    format.width = static_cast<int>(jsRound(*firstSized->width));
    format.height = static_cast<int>(jsRound(*firstSized->height));
  }
  return format;
}

Json toJson(const ExportRow& r) {
  Json layout = nullptr;
  if (r.audioStreams) layout = Json{{"index", r.audioStreams->index}, {"channels", r.audioStreams->channels}};
  return Json{{"kind", r.kind},
              {"name", r.name},
              {"mediaPath", r.mediaPath},
              {"inSec", numberOrNull(r.inSec)},
              {"outSec", numberOrNull(r.outSec)},
              {"atSec", numberOrNull(r.atSec)},
              {"videoTrack", numberOrNull(r.videoTrack)},
              {"audioTrack", numberOrNull(r.audioTrack)},
              {"keepCameraAudio", r.keepCameraAudio},
              {"synced", r.synced},
              {"sourceId", r.sourceId},
              {"deviceKey", r.deviceKey ? Json(*r.deviceKey) : Json(nullptr)},
              {"deviceLabel", r.deviceLabel ? Json(*r.deviceLabel) : Json(nullptr)},
              {"groupKey", r.groupKey},
              {"sampleRate", optNumber(r.sampleRate)},
              {"width", optNumber(r.width)},
              {"height", optNumber(r.height)},
              {"fps", optNumber(r.fps)},
              {"channels", optNumber(r.channels)},
              {"audioStreams", layout},
              {"durationSec", optNumber(r.durationSec)},
              {"micPiece", r.micPiece}};
}

// Reads leniently and reports no failure: times and lanes that are missing become NaN and are left
// for the writer's checks to refuse.
ExportRow rowFromJson(const Json& j) {
  ExportRow r;
  r.kind = json_read::textOr(j, "kind");
  r.name = json_read::cleanedText(j, "name");
  r.mediaPath = json_read::textOr(j, "mediaPath");
  r.inSec = json_read::finiteOr(j, "inSec", kNaN);
  r.outSec = json_read::finiteOr(j, "outSec", kNaN);
  r.atSec = json_read::finiteOr(j, "atSec", kNaN);
  r.videoTrack = json_read::finiteOr(j, "videoTrack", kNaN);
  r.audioTrack = json_read::finiteOr(j, "audioTrack", kNaN);
  // The two flags default in opposite ways: camera audio is kept unless stated false, and a row is
  // synced only if stated true.
  r.keepCameraAudio = !json_read::isFalse(j, "keepCameraAudio");
  r.synced = json_read::isTrue(j, "synced");
  r.sourceId = json_read::idOf(j, "sourceId");
  r.deviceKey = json_read::text(j, "deviceKey");
  r.deviceLabel = json_read::text(j, "deviceLabel");
  r.groupKey = json_read::textOr(j, "groupKey");
  r.sampleRate = json_read::finiteNumber(j, "sampleRate");
  r.width = json_read::finiteNumber(j, "width");
  r.height = json_read::finiteNumber(j, "height");
  r.fps = json_read::finiteNumber(j, "fps");
  r.channels = json_read::finiteNumber(j, "channels");
  if (const Json* layout = json_read::find(j, "audioStreams"); layout != nullptr && layout->is_object()) {
    StreamLayout s;
    const auto index = json_read::finiteNumber(*layout, "index");
    s.index = index && v::isWhole(*index) ? static_cast<int>(*index) : 0;
    if (const Json* ch = json_read::find(*layout, "channels"); ch != nullptr && ch->is_array()) {
      // An entry that is not a number still takes a place as mono, so later streams keep their
      // positions.
      for (const Json& c : *ch) s.channels.push_back(c.is_number() ? std::max(1, static_cast<int>(jsRound(c.get<double>()))) : 1);
    }
    // Keeps the index inside the channel list by falling back to the first stream; an empty list
    // gives no layout at all.
    if (s.index < 0 || s.index >= static_cast<int>(s.channels.size())) s.index = 0;
    if (!s.channels.empty()) r.audioStreams = std::move(s);
  }
  r.durationSec = json_read::finiteNumber(j, "durationSec");
  r.micPiece = json_read::isTrue(j, "micPiece");
  return r;
}

// Leaves six elements open, from library down to gap. The caller adds its clips inside the gap and
// must then close all six, innermost first. The caller must also have written a format with the id
// "r1", which the sequence refers to.
void openTimeline(xml_text::Lines& lines, const std::string& event, const std::string& project,
                  const std::string& duration, const std::string& gapName) {
  using xml_text::Element;
  lines.line(2, "<library>");
  lines.line(4, Element("event").attr("name", event).open());
  lines.line(6, Element("project").attr("name", project).open());
  lines.line(8, Element("sequence")
                    .attr("format", "r1")
                    .attr("duration", duration)
                    .attr("tcStart", "0s")
                    .attr("tcFormat", "NDF")
                    .attr("audioLayout", "stereo")
                    .attr("audioRate", "48k")
                    .open());
  lines.line(10, "<spine>");
  // The gap lasts as long as the sequence and starts at zero, so offsets of clips inside it count
  // from the start of the timeline.
  lines.line(12, Element("gap")
                     .attr("name", gapName)
                     .attr("offset", "0s")
                     .attr("start", "0s")
                     .attr("duration", duration)
                     .open());
}

}  // namespace corvanite::fcpxml
