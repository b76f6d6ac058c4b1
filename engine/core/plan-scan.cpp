/*
 * Converts scans and their items between JSON and typed fields, with the source JSON kept beside
 * the fields. Writing reads the kept record again with the same field readers and hands old and
 * new values to `putChanged`, so both directions must agree on what counts as absent. Item lists
 * leave the scan's record for `clips` and `externalAudio` on reading and return under the same
 * keys on writing.
 */
#include "engine/core/plan-scan.h"

#include <cmath>

#include "engine/base/json-read.h"

namespace corvanite::plan {
namespace {

constexpr const char* kClips = "clips";
constexpr const char* kExternalAudio = "externalAudio";

// A number as the record holds it; absent when NaN (absent or not a number).
std::optional<double> present(double x) { return std::isnan(x) ? std::nullopt : std::optional<double>(x); }

// Empty text stands for absent, so a record without a name and an untouched "" field compare as
// equal.
std::optional<std::string> nonEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// The typed fields of an item, without copying its record.
ScanItem itemFields(const Json& item) {
  ScanItem i;
  // Only the typed fields are wanted here: `readScanItem` stores the record afterwards, and
  // `toJson` uses the result for comparison alone.
  i.record = nullptr;
  i.name = json_read::text(item, "name");
  i.mediaPath = json_read::text(item, "mediaPath");
  i.placementPath = json_read::text(item, "placementPath");
  i.nodeId = json_read::text(item, "nodeId");
  i.startSec = json_read::numberOrNaN(item, "startSec");
  i.inSec = json_read::numberOrNaN(item, "inSec");
  i.outSec = json_read::numberOrNaN(item, "outSec");
  if (const Json* motion = json_read::find(item, "motion"); motion != nullptr && !motion->is_null())
    i.motion = readMotion(*motion);
  return i;
}

AnalysisScan scanFields(const Json& scan) {
  AnalysisScan s;
  s.record = nullptr;
  s.fps = json_read::numberOrNaN(scan, "fps");
  s.videoTracks = json_read::numberOrNaN(scan, "videoTracks");
  s.audioTracks = json_read::numberOrNaN(scan, "audioTracks");
  s.sequenceName = json_read::idOf(scan, "sequenceName");
  return s;
}

}  // namespace

ScanItem readScanItem(const Json& item) {
  ScanItem i = itemFields(item);
  i.record = item;
  return i;
}

Json toJson(const ScanItem& i) {
  // What the fields held right after reading; a field equal to this one has not been changed
  // since.
  const ScanItem read = itemFields(i.record);
  Json out = i.record;
  json_read::putChanged(out, "name", i.name, read.name);
  json_read::putChanged(out, "mediaPath", i.mediaPath, read.mediaPath);
  json_read::putChanged(out, "placementPath", i.placementPath, read.placementPath);
  json_read::putChanged(out, "nodeId", i.nodeId, read.nodeId);
  // NaN never equals NaN, so unset times are compared as absent values instead; otherwise each
  // would look changed.
  json_read::putChanged(out, "startSec", present(i.startSec), present(read.startSec));
  json_read::putChanged(out, "inSec", present(i.inSec), present(read.inSec));
  json_read::putChanged(out, "outSec", present(i.outSec), present(read.outSec));
  // A set motion is always rewritten. It is erased only where the record held one that was read,
  // so a stored null stays null.
  if (i.motion) out["motion"] = toJson(*i.motion);
  else if (read.motion) out.erase("motion");
  return out;
}

std::vector<ScanItem> readScanItems(const Json& from, Json& keep, const char* key) {
  const Json* stored = json_read::find(from, key);
  if (!stored || !stored->is_array()) return {};
  std::vector<ScanItem> items = json_read::readList(*stored, readScanItem);
  // The list is emptied in the kept record only; a value that is not a list was left there
  // untouched.
  keep[key] = Json::array();
  return items;
}

void writeScanItems(Json& record, const char* key, const std::vector<ScanItem>& items) {
  const Json* stored = json_read::find(record, key);
  if (items.empty() && !(stored && stored->is_array())) return;
  record[key] = json_read::writeList(items, [](const ScanItem& i) { return toJson(i); });
}

AnalysisScan readAnalysisScan(const Json& scan) {
  if (!scan.is_object()) return AnalysisScan{};
  AnalysisScan s = scanFields(scan);
  s.record = scan;
  // The record must be in place first, because this call empties the list inside it.
  s.clips = readScanItems(scan, s.record, kClips);
  s.externalAudio = readScanItems(scan, s.record, kExternalAudio);
  return s;
}

Json toJson(const AnalysisScan& s) {
  const AnalysisScan read = scanFields(s.record);
  Json out = s.record;
  json_read::putChanged(out, "fps", present(s.fps), present(read.fps));
  json_read::putChanged(out, "videoTracks", present(s.videoTracks), present(read.videoTracks));
  json_read::putChanged(out, "audioTracks", present(s.audioTracks), present(read.audioTracks));
  json_read::putChanged(out, "sequenceName", nonEmpty(s.sequenceName), nonEmpty(read.sequenceName));
  writeScanItems(out, kClips, s.clips);
  writeScanItems(out, kExternalAudio, s.externalAudio);
  return out;
}

}  // namespace corvanite::plan
