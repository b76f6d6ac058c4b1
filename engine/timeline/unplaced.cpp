/*
 * Completes a sync result by giving a timeline row to dropped files that the inventory knows as
 * media with a positive duration. Files the user removed leave the plan first; the remaining
 * dropped records are then put in shelf order and placed one by one, by timecode where matched
 * rows support a position, otherwise after the programme. TailLanes supplies tracks above the
 * planner's, and giveReason records why each placed file was unmatched. A last pass, layOutShelf,
 * sets the final times of the shelf, so the times given in the main loop are provisional for those
 * rows. Exclusions, pending records and anchors must be gathered before tail rows are added.
 */
#include "engine/timeline/unplaced.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/media-metadata.h"
#include "engine/base/rounding.h"
#include "engine/base/sequence-rate.h"
#include "engine/core/placement-row.h"
#include "engine/timeline/clip-id.h"
#include "engine/timeline/timeline-read.h"
#include "engine/timeline/unplaced-order.h"

namespace corvanite::unplaced {
namespace {

using media_metadata::ParsedTimecode;
using media_metadata::parseTimecode;
using Entry = folder_ingest::InventoryEntry;
using timeline::EntryIndex;
using timeline::rowEndSec;
using timeline::rowSource;
using timeline::track;

constexpr double kShelfEpsilonSec = 0.000001;
// Absorbs floating-point error when origins lie exactly one frame apart.
constexpr double kFrameSlack = 1e-9;

// originSec is the programme time at which timecode zero would fall, so adding a file's timecode
// to it gives that file's position. Anchors that agree on it share one clock.
struct Anchor {
  double originSec = 0;
  std::string deviceId;
  std::string day;  // "" = no creation time
  double timecodeSec = 0;
};

// A track of -1 means the lane has none yet. Spans are start and end seconds of the rows already
// on the lane.
struct Lane {
  std::string kind;
  std::string deviceId;
  int videoTrack = -1;
  int audioTrack = -1;
  std::vector<std::pair<double, double>> spans;
};

bool meets(const std::pair<double, double>& a, double start, double end) {
  return start < a.second && a.first < end;  // touching ends do not meet
}

std::string creationTime(const Entry* entry) { return entry ? entry->creationTime() : std::string(); }

std::string deviceOf(const Entry* entry) { return entry ? entry->deviceId.value_or("") : std::string(); }

std::optional<ParsedTimecode> entryTimecode(const Entry& entry, double sequenceFps) {
  const std::string tc = entry.timecode();
  if (tc.empty()) return std::nullopt;
  const auto videoFps = entry.video() ? entry.video()->frameRate : std::nullopt;
  // A timecode ends in a frame number, so its seconds depend on a frame rate: the file's own when
  // it has a positive one, otherwise that of the sequence.
  return parseTimecode(tc, videoFps && *videoFps > 0 ? *videoFps : sequenceFps);
}

using SourcePaths = std::map<std::string, std::string>;

std::string pathOf(const SourcePaths& sourcePaths, const std::string& id) {
  const auto found = sourcePaths.find(id);
  return found == sourcePaths.end() ? std::string() : found->second;
}

// The paths, entries and sources the user removed. A corrected recorder is
// known by its copy's path as well as by its original, so removing either
// keeps the file out (and off the shelf) on every later sync.
struct Exclusions {
  std::unordered_set<std::string> paths, entryIds, sourceIds;

  bool row(const plan::PlacementRow& row, const SourcePaths& sourcePaths) const {
    // Entry and source ids are derived from the paths, so no paths means nothing is excluded.
    if (paths.empty()) return false;
    const std::string src = rowSource(row);
    // Missing fields read as "", which cannot match a path or an entry id because gatherExclusions
    // keeps empty strings out of those two sets.
    return paths.count(row.mediaPath.valueOr("")) || paths.count(row.correctedMediaPath.valueOr("")) ||
           paths.count(pathOf(sourcePaths, src)) || entryIds.count(row.nodeId.valueOr("")) ||
           entryIds.count(row.originalNodeId.valueOr("")) || sourceIds.count(src);
  }
  bool dropped(const timeline::DroppedSource& rec, const SourcePaths& sourcePaths, const EntryIndex& entries) const {
    if (paths.empty()) return false;
    const std::string path = pathOf(sourcePaths, rec.id);
    const Entry* entry = entries.atPath(path);
    return paths.count(path) || sourceIds.count(rec.id) || (entry && entryIds.count(entry->id));
  }
};

// Spreads the removed paths to every id they are known by, in steps that build on each other. If
// the removed path is a corrected copy, the row naming it yields the source id, the source id
// yields the original's path, and that path yields its inventory entry. The original is then kept
// out too. The rows must still be complete when this runs.
Exclusions gatherExclusions(const timeline::CompletedReport& report, const std::vector<timeline::PlanRow>& rows,
                            const EntryIndex& entries) {
  Exclusions ex;
  for (const std::string& p : report.excludedSourcePaths)
    if (!p.empty()) ex.paths.insert(p);
  if (ex.paths.empty()) return ex;
  for (const std::string& p : ex.paths)
    if (const Entry* e = entries.atPath(p)) ex.entryIds.insert(e->id);
  for (const auto& [id, path] : report.sourcePaths)
    if (ex.paths.count(path)) ex.sourceIds.insert(id);
  for (const timeline::PlanRow& planRow : rows) {
    const plan::PlacementRow& row = planRow.fields;
    if (ex.paths.count(row.mediaPath.valueOr("")) || ex.paths.count(row.correctedMediaPath.valueOr(""))) {
      ex.sourceIds.insert(rowSource(row));
      for (const plan::IdField* id : {&row.nodeId, &row.originalNodeId})
        if (!id->valueOr("").empty()) ex.entryIds.insert(id->value);
    }
  }
  // This has to follow the loop over the rows, which may have added source ids whose entries are
  // not collected yet.
  for (const std::string& s : ex.sourceIds)
    if (const Entry* e = entries.atPath(pathOf(report.sourcePaths, s))) ex.entryIds.insert(e->id);
  ex.entryIds.erase("");
  return ex;
}

// Where a pending file lands by its timecode: at the median origin of the
// anchors of its day, when they come from two devices, agree within a frame
// and put it inside the programme; else nothing.
std::optional<double> timecodePosition(double timecodeSec, const std::string& day, const std::vector<Anchor>& anchors,
                                       double rate, double programmeEnd) {
  std::set<std::string> devices;
  std::set<double> timecodes;
  std::vector<double> origins;
  for (const Anchor& a : anchors) {
    // Days are compared only when both are known; an anchor or a file without a creation time is
    // not ruled out.
    if (!day.empty() && !a.day.empty() && a.day != day) continue;
    devices.insert(a.deviceId);
    timecodes.insert(a.timecodeSec);
    origins.push_back(a.originSec);
  }
  // Agreement counts only between different devices with different timecodes. Files that all start
  // at timecode zero, for example, cannot vouch for a shared clock.
  if (devices.size() < 2 || timecodes.size() < 2) return std::nullopt;
  std::sort(origins.begin(), origins.end());
  // With an even count this takes the upper of the two middle values: origins 10.00 and 10.02 give
  // 10.02.
  const double origin = origins[origins.size() / 2];
  // Snaps the position to the frame grid: at 25 frames a second, 12.03 s is frame 300.75, rounded
  // to 301, which is 12.04 s.
  const double position = jsRound((timecodeSec + origin) * rate) / rate;
  // The spread is measured between the outermost origins, so one anchor that disagrees by more
  // than a frame (0.04 s at 25) cancels the placement. Only the start must lie inside the
  // programme; the end may run past it.
  if (origins.back() - origins.front() <= 1.0 / rate + kFrameSlack && position >= 0 && position <= programmeEnd)
    return position;
  return std::nullopt;
}

// The context every tail row is made in.
struct Completion {
  // The entries and source paths are references, so both must outlive this object and the paths
  // must stay in place while the plan is being edited.
  const EntryIndex& entries;
  const SourcePaths& sourcePaths;
  bool nameOrder = false;
  double rate = kDefaultSequenceFps;

  const Entry* entryOfSource(const std::string& id) const { return entries.atPath(pathOf(sourcePaths, id)); }

  std::string recordName(const timeline::DroppedSource& rec) const {
    std::string name = rec.name.valueOr("");
    if (name.empty())
      if (const Entry* e = entryOfSource(rec.id)) name = e->relativePath;
    return name;
  }
};

using Rows = std::vector<timeline::PlanRow>;
using Dropped = std::vector<timeline::DroppedSource>;

// Dropped records without a row yet, in shelf order.
std::vector<const timeline::DroppedSource*> pendingRecords(const Dropped& dropped, const Rows& rows,
                                                           const Completion& c) {
  // The result points into `dropped`, so that list must not grow or shrink while the pointers are
  // in use. That is why complete erases the excluded records before calling this.
  std::unordered_set<std::string> placed;
  for (const timeline::PlanRow& r : rows) placed.insert(rowSource(r.fields));
  std::vector<const timeline::DroppedSource*> pending;
  for (const timeline::DroppedSource& rec : dropped)
    if (!placed.count(rec.id)) pending.push_back(&rec);
  std::vector<ShelfItem> items;
  for (const timeline::DroppedSource* rec : pending) {
    const Entry* e = c.entryOfSource(rec->id);
    items.push_back({c.recordName(*rec), deviceOf(e), creationTime(e)});
  }
  std::vector<const timeline::DroppedSource*> ordered;
  // shelfOrder answers positions in `items`, which was filled in step with `pending`, so they
  // index both.
  for (std::size_t i : shelfOrder(items, c.nameOrder)) ordered.push_back(pending[i]);
  return ordered;
}

// Timecode anchors of the sound-verified rows.
std::vector<Anchor> timecodeAnchors(const Rows& rows, const Completion& c) {
  std::vector<Anchor> anchors;
  for (const timeline::PlanRow& row : rows) {
    const plan::PlacementRow& r = row.fields;
    // Only matched rows may serve as anchors, as the positions of the others are themselves
    // guesses.
    if (r.matchState.valueOr("") != "matched") continue;
    const Entry* e = c.entries.atPath(r.mediaPath.valueOr(""));
    if (!e) continue;
    const auto tc = entryTimecode(*e, c.rate);
    if (!tc) continue;
    // A row at 20 s that starts 5 s into a file with timecode 3600 s has its origin at 20 - 5 -
    // 3600 = -3585. A pending file with timecode 3610 s then lands at 25 s. The day is the first
    // ten characters of the creation time.
    anchors.push_back({r.atSec.valueOr(0) - r.inSec.valueOr(0) - tc->seconds, deviceOf(e),
                       creationTime(e).substr(0, 10), tc->seconds});
  }
  return anchors;
}

// Lanes of the tail rows: one per kind and device while its spans do not
// meet, each new lane on the next free track with its label.
class TailLanes {
 public:
  // Reads the end of the programme and the highest tracks from the rows present now. place does
  // not move programmeEnd_, so tail rows cannot widen the range in which timecode positions are
  // accepted.
  TailLanes(const Rows& rows, std::vector<timeline::TrackLabel>& labels) : labels_(labels) {
    for (const timeline::PlanRow& row : rows) {
      const plan::PlacementRow& r = row.fields;
      programmeEnd_ = std::max(programmeEnd_, rowEndSec(r));
      highestVideo_ = std::max(highestVideo_, track(r.videoTrack));
      highestAudio_ = std::max(highestAudio_, track(r.audioTrack));
    }
  }

  double programmeEnd() const { return programmeEnd_; }

  // Takes the first lane of the same kind and device with room for the span, or opens a new one.
  // Spans 10 to 20 and 15 to 25 need two lanes, while a later 20 to 30 fits the first again. The
  // returned reference points into a vector that may grow, so it holds only until the next call.
  const Lane& place(const std::string& kind, const std::string& deviceId, bool wantsAudio, const std::string& label,
                    double atSec, double endSec) {
    Lane* lane = nullptr;
    for (Lane& l : lanes_) {
      if (l.kind != kind || l.deviceId != deviceId) continue;
      if (std::none_of(l.spans.begin(), l.spans.end(), [&](const auto& s) { return meets(s, atSec, endSec); })) {
        lane = &l;
        break;
      }
    }
    if (!lane) {
      lanes_.push_back({kind, deviceId, -1, -1, {}});
      lane = &lanes_.back();
      if (kind == "video") {
        // Numbers continue above the highest track in use, so a tail row does not land on a
        // planner track; with no rows at all the first one is 0.
        lane->videoTrack = ++highestVideo_;
        labels_.push_back(timeline::trackLabel("video", lane->videoTrack, label));
      }
    }
    // The audio track is opened only when a file with sound arrives. A lane begun by a silent
    // video gets its track, and the label for it, from the first later file that needs one.
    if (wantsAudio && lane->audioTrack < 0) {
      lane->audioTrack = ++highestAudio_;
      labels_.push_back(timeline::trackLabel("audio", lane->audioTrack, label));
    }
    lane->spans.emplace_back(atSec, endSec);
    return *lane;
  }

 private:
  std::vector<timeline::TrackLabel>& labels_;
  std::vector<Lane> lanes_;
  double programmeEnd_ = 0;
  int highestVideo_ = -1, highestAudio_ = -1;
};

// A tail row carries its keys in the completion's own order.
timeline::PlanRow tailRow(const std::string& src, const Entry& e, const std::string& name, const Lane& lane,
                          double atSec, double durationSec, bool hasAudio, const std::string& basis) {
  const bool isVideo = lane.kind == "video";
  plan::PlacementRow row;
  row.id.set(timeline::tailClipId(src));
  row.nodeId.set(e.id);
  row.originalNodeId.set(e.id);
  row.sourceId.set(src);
  row.syncSourceId.set(src);
  row.kind.set(lane.kind);
  row.name.set(name);
  row.mediaPath.set(e.absolutePath);
  // A tail row uses the whole file, so in and out run from 0 to the duration.
  row.inSec.set(0);
  row.outSec.set(durationSec);
  row.atSec.set(atSec);
  row.videoTrack.set(lane.videoTrack);
  // A file without sound has no audio item, even on a lane that has a track.
  row.audioTrack.set((!isVideo || hasAudio) ? lane.audioTrack : -1);
  row.keepCameraAudio.set(isVideo && hasAudio);
  row.sourceRole.set(isVideo ? "camera" : "recorder");
  row.deviceId.set(lane.deviceId);
  row.sessionId.set(e.sessionId.value_or(""));
  // A video is its own parent; a sound file has none.
  if (isVideo) row.parentVideoId.set(e.id);
  else row.parentVideoId.setNull();
  row.channelId.set(isVideo ? "embedded" : "mix");
  // Keeps the row out of the matched end that layOutShelf computes.
  row.matchState.set("unmatched");
  row.syncGroupId.setNull();
  row.matchEvidence.set({});
  row.confidence.set(0);
  row.offsetSec.set(0);
  row.driftPpm.set(0);
  row.labelColor.set(basis == "timecode" ? 6 : 11);
  row.placementBasis.set(basis);
  // The record has to be made before the return moves the row away.
  Json record = plan::toJson(row, plan::RowLayout::unplaced);
  return {std::move(row), std::move(record)};
}

// The shelf, every row that is neither matched nor timecode-placed and lies
// after the matched programme (rows from `plannerRows` on are tail rows), laid
// out again in shelf order 1 s apart, 2 s after the last row off the shelf.
void layOutShelf(Rows& rows, std::size_t plannerRows, const Completion& c) {
  // Stays 0 when nothing matched; planner rows at or after 0 then go to the shelf too, unless they
  // were placed by timecode.
  double matchedEnd = 0;
  for (const timeline::PlanRow& row : rows)
    if (row.fields.matchState.valueOr("") == "matched") matchedEnd = std::max(matchedEnd, rowEndSec(row.fields));
  std::vector<std::size_t> shelf;
  std::vector<bool> onShelf(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const plan::PlacementRow& r = rows[i].fields;
    const std::string basis = r.placementBasis.valueOr("");
    if (r.matchState.valueOr("") == "matched" || basis == "timecode") continue;
    const bool added = i >= plannerRows;
    // Rows added here go by their basis, planner rows by position. The epsilon catches a row that
    // starts exactly at the matched end but comes out a hair earlier in floating point.
    if ((added && basis == "chronology") || (!added && r.atSec.valueOr(0) >= matchedEnd - kShelfEpsilonSec)) {
      shelf.push_back(i);
      onShelf[i] = true;
    }
  }

  std::vector<ShelfItem> items;
  for (std::size_t i : shelf) {
    const plan::PlacementRow& r = rows[i].fields;
    const Entry* e = c.entries.atPath(r.mediaPath.valueOr(""));
    // A row whose media path is not in the inventory, such as one using a corrected copy, can
    // still be found by its node id, so its device and date take part in the ordering.
    if (!e) e = c.entries.withId(r.nodeId.valueOr(""));
    std::string name = r.name.valueOr("");
    if (name.empty() && e) name = e->relativePath;
    items.push_back({name, deviceOf(e), creationTime(e)});
  }
  double shelfCursor = 0;
  bool anyOff = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (onShelf[i]) continue;
    const double end = rowEndSec(rows[i].fields);
    // The first row off the shelf sets the cursor and later ones can only raise it. With no such
    // row it stays 0 and the shelf begins at 2 s.
    shelfCursor = anyOff ? std::max(shelfCursor, end) : end;
    anyOff = true;
  }
  shelfCursor += 2;
  // k is a position in `shelf`, which holds the row's index in `rows`. The rows keep their places
  // in the list and only their times change: after a last end of 100 s, clips of 10 s and 5 s
  // start at 102 s and 113 s.
  for (std::size_t k : shelfOrder(items, c.nameOrder)) {
    timeline::PlanRow& row = rows[shelf[k]];
    const double length = row.fields.outSec.valueOr(0) - row.fields.inSec.valueOr(0);
    // The update carries atSec alone.
    plan::PlacementRow moved;
    moved.atSec.set(shelfCursor);
    row.set(moved);
    shelfCursor += length + 1;
  }
}

// The reason a placed file carries; an earlier one for the source is replaced.
void giveReason(std::vector<timeline::UnmatchedReason>& reasons, const std::string& src, const std::string& reason,
                const std::string& placedBy) {
  timeline::UnmatchedReason given{src, {}, {}, Json::object()};
  // A record without a reason gets a general one, so the field is not left empty.
  given.reason.set(reason.empty() ? "NO_COMMON_AUDIO" : reason);
  given.placedBy.set(placedBy);
  const auto same = std::find_if(reasons.begin(), reasons.end(),
                                 [&](const timeline::UnmatchedReason& r) { return r.sourceId == src; });
  if (same != reasons.end()) *same = std::move(given);
  else reasons.push_back(std::move(given));
}

}  // namespace

// Works on a copy, so the caller's result stays as it was. The order of steps matters: exclude,
// count the planner rows, gather pending files and anchors, place, then lay out the shelf.
timeline::CompletedResult complete(const folder_ingest::InventoryReport& inventory,
                                   const timeline::CompletedResult& result,
                                   const std::optional<std::string>& clipOrderArg) {
  timeline::CompletedResult out = result;
  timeline::CompletedPlan& plan = out.plan;
  timeline::CompletedReport& report = out.report;
  // The argument wins over the order stored in the report, and "auto" is the last resort. Only the
  // value "name" changes the behaviour here.
  const std::string clipOrder = clipOrderArg ? *clipOrderArg : report.clipOrder.valueOr("auto");

  const EntryIndex entries(inventory.entries);
  std::unordered_map<std::string, std::string> deviceTitle;
  if (inventory.groups && inventory.groups->devices)
    for (const folder_ingest::ReportDevice& d : *inventory.groups->devices) deviceTitle[d.textId()] = d.title;
  const auto reportFps = report.sequenceFps.get();
  // Refers to the source paths inside `out`, which are not changed below. A missing or
  // non-positive sequence rate gives way to the default, since the rate is later used as a
  // divisor.
  const Completion c{entries, report.sourcePaths, clipOrder == "name",
                     reportFps && *reportFps > 0 ? *reportFps : kDefaultSequenceFps};

  // Removed files leave the plan and the dropped list.
  const Exclusions ex = gatherExclusions(report, plan.rows, entries);
  // The exclusions are complete by now; erasing rows earlier would lose the ids that link a
  // corrected copy to its original.
  std::erase_if(plan.rows, [&](const timeline::PlanRow& r) { return ex.row(r.fields, report.sourcePaths); });
  std::erase_if(report.dropped,
                [&](const timeline::DroppedSource& rec) { return ex.dropped(rec, report.sourcePaths, entries); });
  Rows& rows = plan.rows;
  // Taken after the erasing and before any row is added, so an index from here on marks a tail
  // row.
  const std::size_t plannerRows = rows.size();

  std::unordered_set<std::string> placed;
  for (const timeline::PlanRow& r : rows) placed.insert(rowSource(r.fields));
  const std::vector<const timeline::DroppedSource*> pending = pendingRecords(report.dropped, rows, c);
  const std::vector<Anchor> anchors = timecodeAnchors(rows, c);
  TailLanes lanes(rows, plan.trackLabels);
  // This running position keeps shelf files from overlapping while lanes are chosen, so files of
  // one device can share a lane. layOutShelf replaces the times afterwards.
  double cursor = lanes.programmeEnd() + 2;

  // A row for every pending file that the inventory includes.
  for (const timeline::DroppedSource* rec : pending) {
    const std::string& src = rec->id;
    const Entry* e = c.entryOfSource(src);
    if (!e || !e->isMedia()) continue;
    const double durationSec = e->durationSec().value_or(0);
    // Written as a negated comparison so that a NaN duration is refused too. The second test stops
    // a source listed twice in `dropped` from getting two rows.
    if (!(durationSec > 0) || placed.count(src)) continue;
    placed.insert(src);

    const bool isVideo = e->classification == "video";
    const bool hasAudio = e->audio() != nullptr;
    const std::string deviceId = deviceOf(e);
    const std::string name = c.recordName(*rec);

    double atSec = cursor;
    std::string basis = "chronology";
    const auto tc = entryTimecode(*e, c.rate);
    // Name order switches timecode placement off, so that a file's position on the shelf follows
    // from its name. Fewer than two anchors could not pass the two-device test anyway.
    if (tc && !c.nameOrder && anchors.size() >= 2) {
      if (auto at = timecodePosition(tc->seconds, creationTime(e).substr(0, 10), anchors, c.rate,
                                     lanes.programmeEnd())) {
        atSec = *at;
        basis = "timecode";
      }
    }

    std::string label = deviceTitle.count(deviceId) ? deviceTitle[deviceId] : "";
    // The label falls back from the device title to the file's name and then to the kind, so a new
    // track is not left without one.
    if (label.empty()) label = name;
    if (label.empty()) label = isVideo ? "video" : "audio";
    const Lane& lane =
        lanes.place(isVideo ? "video" : "audio", deviceId, !isVideo || hasAudio, label, atSec, atSec + durationSec);
    // Adding to `rows` leaves the pending pointers valid, as they point into report.dropped.
    rows.push_back(tailRow(src, *e, name, lane, atSec, durationSec, hasAudio, basis));
    giveReason(report.unmatchedReasons, src, rec->reason.valueOr(""), basis);
    // A file placed by timecode sits inside the programme and takes no room on the shelf, so the
    // cursor stays.
    if (basis == "chronology") cursor += durationSec + 1;
  }

  // Runs after the loop because a file placed by timecode near the end may reach past the
  // programme, and the shelf has to start behind it.
  layOutShelf(rows, plannerRows, c);

  plan.listsRows = plan.listsLabels = true;
  report.clipOrder.set(clipOrder);
  report.listsDropped = report.listsReasons = true;
  if (!out.record.is_object()) out.record = Json::object();
  return out;
}

}  // namespace corvanite::unplaced
