// The planner snapshot of an inventory: `analysisScan` makes it, the sync
// job's manifest carries it and the worker reads it back once. It holds the
// sequence's rate, tracks and name, one item per camera clip (`clips`) and
// one per recorder take (`externalAudio`).
//
// Reading never throws: a number that is absent or not a number reads as NaN,
// a text field that is not text as absent. Each record keeps what it was read
// from (`record`); writing puts back, in place, only the fields that no
// longer read as the record does, so a scan read and written unchanged is the
// same text, unknown keys included.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-row.h"

namespace corvanite::plan {

// One clip or take: where its file is and which span of it plays when.
struct ScanItem {
  std::optional<std::string> name, mediaPath, placementPath;
  std::optional<std::string> nodeId;  // its inventory entry
  double startSec = std::numeric_limits<double>::quiet_NaN();  // on its device's clock
  double inSec = std::numeric_limits<double>::quiet_NaN();     // in the file
  double outSec = std::numeric_limits<double>::quiet_NaN();
  std::optional<Motion> motion;  // a clip's; none when absent or null
  Json record = Json::object();  // the item as read (ids, tracks, ticks)
};

ScanItem readScanItem(const Json& item);
Json toJson(const ScanItem& item);
// The items of the list under `key` of `from`; `keep` (the record kept for
// writing back) keeps an empty list in its place (the items hold them once);
// `writeScanItems` puts them back there, and adds no list the record did not
// have when there are none.
std::vector<ScanItem> readScanItems(const Json& from, Json& keep, const char* key);
void writeScanItems(Json& record, const char* key, const std::vector<ScanItem>& items);

struct AnalysisScan {
  double fps = std::numeric_limits<double>::quiet_NaN();  // as stored; users choose their default
  double videoTracks = std::numeric_limits<double>::quiet_NaN();
  double audioTracks = std::numeric_limits<double>::quiet_NaN();
  std::string sequenceName;  // text, or a number as its text; "" when absent
  std::vector<ScanItem> clips, externalAudio;
  Json record = Json::object();  // the scan as read, its item lists left empty
};

// A value that is not an object reads as an empty scan.
AnalysisScan readAnalysisScan(const Json& scan);
Json toJson(const AnalysisScan& scan);

}  // namespace corvanite::plan
