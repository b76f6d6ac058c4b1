// fromFolder: the edited plan joined to the inventory, every included file
// accounted for (placed, on the shelf, or missing because it was excluded).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/placement-row.h"
#include "engine/base/folder-ingest-entry.h"
#include "engine/export/premiere/premiere-xml-rows.h"
#include "engine/export/premiere/premiere-xml.h"
#include "engine/base/json-read.h"
#include "engine/export/premiere/premiere-xml-values.h"

namespace corvanite::premiere_xml {

namespace v = values;
using detail::RefusalDetail;
using detail::refusal;
using folder_ingest::InventoryEntry;

namespace {

using plan::PlacementRow;
using StreamByPath = std::map<std::string, double>;  // the report's audioStreamByPath

// A row's text cleaned ("" when absent or not text).
std::string cleaned(const plan::RowField<std::string>& field) {
  return field.present() ? cleanText(field.value, std::string::npos) : std::string();
}

// A row's cleaned text, or `fallback` when that is empty.
std::string cleanedOr(const plan::RowField<std::string>& field, std::string_view fallback) {
  std::string t = cleaned(field);
  return t.empty() ? std::string(fallback) : t;
}

// Last path component; backslashes count as separators.
std::string lastComponent(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The entry's cleaned text of an optional field, or `fallback` when that is empty.
std::string textOr(const std::optional<std::string>& value, std::string_view fallback) {
  const std::string cleaned = value ? cleanText(*value, std::string::npos) : std::string();
  return cleaned.empty() ? std::string(fallback) : cleaned;
}

// The key of the lane map in fromFolder. Files without a device id all share the empty key.
std::string deviceOf(const InventoryEntry& entry) { return textOr(entry.deviceId, ""); }

// The defaults stand for whatever the inventory does not tell, so a file without video info still
// carries a 1920 by 1080 picture size.
struct EntryFacts {
  std::optional<mic_split::StreamLayout> layout;
  int audioChannels = 1;
  int sampleRate = 48000;
  int width = 1920;
  int height = 1080;
};

// Stream layout only for a file listened to on a stream other than its first,
// and never for a corrected copy (it holds only the listened stream).
std::optional<mic_split::StreamLayout> streamLayout(const InventoryEntry& entry, const std::string& path,
                                                    const StreamByPath& streamByPath, bool correctedCopy) {
  if (correctedCopy || entry.audio() == nullptr) return std::nullopt;
  const auto& streams = entry.audio()->streams;
  if (streams.size() < 2) return std::nullopt;
  const auto given = streamByPath.find(path);
  const auto listened = given == streamByPath.end() || !std::isfinite(given->second)
                            ? std::nullopt
                            : std::optional<double>(given->second);
  // The number counts streams from 0. Of three streams, 1 and 2 get a layout, while 0, 3 and 1.5
  // do not, and neither does a path missing from the map.
  if (!listened || !v::isWhole(*listened) || *listened <= 0 || *listened >= double(streams.size())) return std::nullopt;
  mic_split::StreamLayout layout;
  for (std::size_t i = 0; i < streams.size() && i < 64; ++i) {
    const auto c = streams[i].channels;
    // An unknown count or one below 1 takes its place as 1, so later streams keep their position.
    // The cap at 32 comes before the cast to int.
    layout.channels.push_back(c && *c >= 1 ? static_cast<int>(std::min<double>(jsRound(*c), 32)) : 1);
  }
  // Only the first 64 streams are kept, so a number that passed the test above can still fall
  // outside: stream 70 of 80 becomes index 0.
  layout.index = *listened < double(layout.channels.size()) ? static_cast<int>(*listened) : 0;
  return layout;
}

EntryFacts entryFacts(const InventoryEntry& entry, const std::string& path, const StreamByPath& streamByPath,
                      bool correctedCopy) {
  EntryFacts f;
  f.layout = streamLayout(entry, path, streamByPath, correctedCopy);
  if (const auto* audio = entry.audio()) {
    if (f.layout) {
      // With a layout the count is that of the listened stream, not audio->channels: channels {2,
      // 1} with index 1 give 1. streamLayout keeps the index inside the list, so the lookup needs
      // no check.
      f.audioChannels = f.layout->channels[static_cast<std::size_t>(f.layout->index)];
    } else if (audio->channels) {
      f.audioChannels = std::max(1, static_cast<int>(jsRound(*audio->channels)));
    }
    // Low values are raised to a floor: 4000 becomes 8000 here, and a picture side of 10 becomes
    // 16 below. A value the inventory lacks keeps its default.
    if (audio->sampleRate) f.sampleRate = std::max(8000, static_cast<int>(jsRound(*audio->sampleRate)));
  }
  if (const auto* video = entry.video()) {
    if (video->width) f.width = std::max(16, static_cast<int>(jsRound(*video->width)));
    if (video->height) f.height = std::max(16, static_cast<int>(jsRound(*video->height)));
  }
  return f;
}

// The facts of the file every row of it carries.
void putFacts(PremiereInputRow& out, const EntryFacts& facts, bool hasAudio) {
  out.hasAudio = hasAudio;
  out.audioChannels = facts.audioChannels;
  out.audioStreams = facts.layout;
  out.sampleRate = facts.sampleRate;
  out.width = facts.width;
  out.height = facts.height;
}

std::optional<double> frameRateOf(const InventoryEntry& entry) {
  return entry.video() != nullptr ? entry.video()->frameRate : std::nullopt;
}

struct LaneRecord {
  std::string kind;
  std::optional<double> video;
  std::optional<double> audio;
};

// The shelf's label: none when the choice colours nothing, else its tail's.
int shelfColor(const std::optional<timeline::ColorChoice>& choice) {
  if (!choice) return timeline::kTailColor;
  return choice->mode == "none" ? -1 : choice->tail;
}

PremiereInputRow planRow(const PlacementRow& row, const InventoryEntry& entry, const std::string& entryId,
                         const StreamByPath& streamByPath) {
  const bool video = row.isVideo();
  const std::string mediaPath = row.mediaPath.valueOr("");
  const std::string path = !mediaPath.empty() ? mediaPath : entry.absolutePath;
  const std::string corrected = row.correctedMediaPath.valueOr("");
  // A row counts as playing the corrected copy only when its media path is that very path. Having
  // one on record is not enough.
  const bool correctedCopy = !corrected.empty() && corrected == mediaPath;
  const bool hasAudio = entry.audio() != nullptr;
  const std::string role = cleanedOr(row.sourceRole, video ? "camera" : "recorder");
  // The fallbacks below follow the role and not the media kind: a video row whose role is
  // "recorder" gets "recorder-unknown" and "mix".
  const bool camera = role == "camera";

  std::string name = cleaned(row.name);
  // The inventory's path is used here, not the played one, so a row on a corrected copy is still
  // named after the inventory file.
  if (name.empty()) name = cleanText(lastComponent(entry.absolutePath), std::string::npos);
  if (name.empty()) name = "Media";

  PremiereInputRow out;
  out.id = cleanedOr(row.id, entryId);
  // This is the entry's own id even when the row was found through originalNodeId.
  out.nodeId = entryId;
  out.name = name;
  out.path = path;
  out.kind = video ? "video" : "audio";
  out.atSec = row.atSec.get();
  out.inSec = row.inSec.get();
  out.outSec = row.outSec.get();
  out.videoTrack = row.videoTrack.get();
  out.audioTrack = row.audioTrack.get();
  out.keepCameraAudio = video && row.keepCameraAudio.valueOr(true) && hasAudio;
  putFacts(out, entryFacts(entry, path, streamByPath, correctedCopy), hasAudio);
  out.sourceFrameRate = row.sourceFrameRate.present() ? row.sourceFrameRate.get() : frameRateOf(entry);
  out.sourceTimecode = cleanedOr(row.sourceTimecode, cleanText(entry.timecode(), std::string::npos));
  out.sourceRole = role;
  out.deviceId = cleanedOr(row.deviceId, textOr(entry.deviceId, camera ? "camera-unknown" : "recorder-unknown"));
  out.sessionId = cleanedOr(row.sessionId, textOr(entry.sessionId, "unknown"));
  // A null parent means none; a missing one is the camera itself.
  if (!row.parentVideoId.isNull()) {
    const std::string p = cleaned(row.parentVideoId);
    // With no parent text a camera row points at itself and another row gets an empty string,
    // which toJson writes as "" and not as null.
    out.parentVideoId = !p.empty() ? p : (camera ? entryId : std::string());
  }
  out.channelId = cleanedOr(row.channelId, camera ? "embedded" : "mix");
  out.matchState = cleanedOr(row.matchState, "matched");
  if (row.syncGroupId.state == plan::FieldState::missing || row.syncGroupId.isNull()) {
    out.syncGroupId.setNull();
  } else {
    // A wrongly typed group id ends up as an empty string, so a planned row never has the
    // wrongType state here.
    out.syncGroupId.set(cleaned(row.syncGroupId));
  }
  out.syncSourceId = cleaned(row.syncSourceId);
  out.frameOffset = row.frameOffset.get();
  out.frameOffsetFps = row.frameOffsetFps.get();
  out.matchEvidence = row.matchEvidence.value;
  out.evidenceRemovedByEdit = row.evidenceRemovedByEdit.valueOr(false);
  out.confidence.set(row.confidence.valueOr(0));
  out.offsetSec.set(row.offsetSec.valueOr(0));
  out.driftPpm.set(row.driftPpm.valueOr(0));
  out.labelColor = row.labelColor.get();
  return out;
}

PremiereInputRow shelfRow(const InventoryEntry& entry, const std::string& entryId, const LaneRecord* lanes,
                          int colour, const StreamByPath& streamByPath) {
  const bool video = entry.classification == "video";
  const std::string& path = entry.absolutePath;
  const bool hasAudio = entry.audio() != nullptr;

  PremiereInputRow out;
  out.id = entryId;
  out.nodeId = entryId;
  out.name = cleanText(lastComponent(path), std::string::npos);
  out.path = path;
  out.kind = video ? "video" : "audio";
  // The row has no atSec, since the file has no place in the sequence; in and out cover the file's
  // full length.
  out.inSec = 0;
  out.outSec = entry.durationSec();
  if (video) {
    out.videoTrack = lanes != nullptr ? lanes->video : std::nullopt;
  } else {
    out.videoTrack = -1;
  }
  out.audioTrack = lanes != nullptr ? lanes->audio : std::nullopt;
  out.keepCameraAudio = video && hasAudio;
  putFacts(out, entryFacts(entry, path, streamByPath, false), hasAudio);
  out.sourceFrameRate = frameRateOf(entry);
  out.sourceTimecode = cleanText(entry.timecode(), std::string::npos);
  out.reason = "NO_COMMON_AUDIO";
  out.sourceRole = video ? "camera" : "recorder";
  out.deviceId = textOr(entry.deviceId, video ? "camera-unknown" : "recorder-unknown");
  out.sessionId = textOr(entry.sessionId, "unknown");
  if (video) out.parentVideoId = entryId;
  out.channelId = video ? "embedded" : "mix";
  out.matchState = "unmatched";
  out.syncGroupId.setNull();
  // Makes an empty list rather than no list, so that toJson writes the key.
  out.matchEvidence.emplace();
  out.confidence.set(0);
  out.offsetSec.set(0);
  out.driftPpm.set(0);
  out.labelColor = colour;
  return out;
}

}  // namespace

Expected<FolderInput> fromFolder(const folder_ingest::InventoryReport& report, const timeline::CompletedResult& completed,
                                 const FolderOptions& options) {
  // Nothing below checks these again: the device loop dereferences groups and devices straight
  // away.
  if (!report.entriesListed || !report.groups || !report.groups->devices || !completed.plan.listsRows) {
    return refusal("FOLDER_XML_INPUT_INVALID");
  }
  const StreamByPath& streamByPath = completed.report.audioStreamByPath;

  // Included entries, in inventory order, by cleaned id.
  struct Included {
    InventoryEntry entry;
    std::string id;
    bool placed = false;
  };
  std::vector<Included> included;
  std::map<std::string, std::size_t> byId;
  const std::vector<InventoryEntry>& all = report.entries;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Entries that are not media are passed over before the id test, so a bad id on one of them
    // does not stop the export.
    if (!all[i].isMedia()) continue;
    const std::string id = cleanText(all[i].id, std::string::npos);
    // Ids are compared after cleaning, so two that differ only in what cleanText removes count as
    // duplicates. The reported index is the position in the full inventory, with the skipped
    // entries counted.
    if (id.empty() || byId.count(id) != 0) return refusal("FOLDER_XML_ENTRY_INVALID", RefusalDetail{{"index", i}});
    // Must run before the push: the current size is the position the new element is about to take.
    byId.emplace(id, included.size());
    included.push_back({all[i], id});
  }

  // Plan rows joined to their entries; device lanes as the rows use them.
  std::map<std::string, LaneRecord> lanes;
  // Starting at -1 makes the first lane handed out below number 0 when no row uses a lane.
  double highestVideo = -1;
  double highestAudio = -1;
  std::vector<PremiereInputRow> rows;
  for (const timeline::PlanRow& placed : completed.plan.rows) {
    const PlacementRow& row = placed.fields;
    std::string nodeId = cleaned(row.nodeId);
    // originalNodeId is tried only when nodeId is empty; a nodeId that matches no included file
    // refuses the export without a second try.
    if (nodeId.empty()) nodeId = cleaned(row.originalNodeId);
    const auto found = byId.find(nodeId);
    if (found == byId.end()) {
      const std::string sourceId = cleaned(row.syncSourceId);
      return refusal("FOLDER_XML_ENTRY_MISSING", RefusalDetail{{"sourceId", sourceId.empty() ? nodeId : sourceId}});
    }
    Included& inc = included[found->second];
    inc.placed = true;
    rows.push_back(planRow(row, inc.entry, inc.id, streamByPath));

    auto [lane, created] = lanes.try_emplace(deviceOf(inc.entry));
    if (created) lane->second.kind = inc.entry.classification;
    const auto videoLane = row.videoTrack.get();
    const auto audioLane = row.audioTrack.get();
    // The last row of a device decides its lanes. An audio row leaves the video lane alone, but
    // any row overwrites the audio lane, even with an empty value, which the device loop can then
    // fill.
    if (row.isVideo()) lane->second.video = videoLane;
    lane->second.audio = audioLane;
    if (videoLane) highestVideo = std::max(highestVideo, *videoLane);
    if (audioLane) highestAudio = std::max(highestAudio, *audioLane);
  }
  for (const folder_ingest::ReportDevice& device : *report.groups->devices) {
    const std::string id = cleanText(device.textId(), std::string::npos);
    if (id.empty()) continue;
    auto [lane, created] = lanes.try_emplace(id);
    if (created) lane->second.kind = device.kind == "video" ? "video" : "audio";
    LaneRecord& r = lane->second;
    // This runs after all rows so that new lanes start past the ones in use. If the highest video
    // lane is 1, the next two video devices without one get 2 and 3. A negative lane counts as not
    // assigned, and an audio device is given no video lane here.
    if (r.kind == "video" && (!r.video || *r.video < 0)) r.video = ++highestVideo;
    if (!r.audio || *r.audio < 0) r.audio = ++highestAudio;
  }

  // Files without a plan row go to the shelf unless their path was excluded.
  std::set<std::string> excluded(options.excludePaths.begin(), options.excludePaths.end());
  excluded.insert(completed.report.excludedSourcePaths.begin(), completed.report.excludedSourcePaths.end());
  const int colour = shelfColor(options.labelColors);
  FolderInput result;
  std::vector<PremiereInputRow>& unmatched = result.input.unmatched;
  for (const Included& inc : included) {
    // The order matters: a file with a plan row counts as placed even if its path is excluded.
    // Each file takes one of three ways, so included equals placed plus unmatched plus the number
    // of missing ids. A file used by five rows counts once.
    if (inc.placed) {
      ++result.accounting.placed;
      continue;
    }
    if (excluded.count(inc.entry.absolutePath) != 0) {
      result.accounting.missing.push_back(inc.id);
      continue;
    }
    const auto lane = lanes.find(deviceOf(inc.entry));
    // The device may have no lane record, and then shelfRow gets a null pointer and leaves the
    // tracks unset, apart from the -1 video track of an audio file.
    unmatched.push_back(shelfRow(inc.entry, inc.id, lane == lanes.end() ? nullptr : &lane->second, colour, streamByPath));
  }

  // Sequence size and rate.
  std::vector<SizedPicture> pictures;
  const folder_ingest::VideoInfo* firstVideo = nullptr;
  for (const Included& inc : included) {
    const auto* video = inc.entry.video();
    if (video == nullptr) continue;
    // All included files with video info take part, shelved and excluded ones too.
    pictures.push_back({video->width, video->height, inc.entry.durationSec()});
    if (firstVideo == nullptr) firstVideo = video;
  }
  int width = 1920;
  int height = 1080;
  if (const auto size = dominantFrameSize(pictures)) {
    width = size->width;
    height = size->height;
  } else if (firstVideo != nullptr) {
    // Used when dominantFrameSize gives nothing. Each side is taken by itself, so a known width
    // with an unknown height gives that width by 1080.
    if (firstVideo->width) width = static_cast<int>(jsRound(*firstVideo->width));
    if (firstVideo->height) height = static_cast<int>(jsRound(*firstVideo->height));
  }
  double fps = kDefaultSequenceFps;
  // The report's rate wins over the first video's, and the default is left only if neither is
  // known.
  if (const auto f = completed.report.sequenceFps.get()) {
    fps = *f;
  } else if (firstVideo != nullptr && firstVideo->frameRate) {
    fps = *firstVideo->frameRate;
  }

  // The input keeps the labels and the contract whole, as the edited plan writes them.
  const Json plan = timeline::writeCompletedPlan(completed.plan);
  const Json* labels = json_read::find(plan, "trackLabels");
  const Json* contract = json_read::find(plan, "outputContract");
  PremiereXmlInput& input = result.input;
  input.jobId = cleanText(options.jobId, std::string::npos);
  input.sequenceName = cleanText(options.sequenceName, std::string::npos);
  input.fps = fps;
  input.width = width;
  input.height = height;
  input.placements = std::move(rows);
  input.includeUnmatched = options.includeUnmatched;
  if (labels != nullptr) input.trackLabels = json_read::readList(*labels, readTrackLabel);
  if (contract != nullptr && !contract->is_null()) input.outputContract = readOutputContract(*contract);
  result.accounting.included = included.size();
  result.accounting.unmatched = unmatched.size();
  return result;
}

// missing is a list of ids, while the other three are counts.
Json toJson(const ExportAccounting& accounting) {
  return Json{{"included", accounting.included},
              {"placed", accounting.placed},
              {"unmatched", accounting.unmatched},
              {"missing", accounting.missing}};
}

}  // namespace corvanite::premiere_xml
