// The planner's settings of one sync as records: how clips are named
// (`PlanNames`) and how sources map to devices, sessions and lanes
// (`PlanOptions`). Both are read once from the job manifest and written once
// into it, keys in the order the sync writes them; maps keep the order their
// entries were written in, so the text made from them (the solver's cache
// key among others) keeps its bytes. Reading never fails: a missing or
// mistyped value reads as its default, a non-text map entry or list element
// is left out.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::plan {

// Text by key, in the order written, looked up in constant time.
class TextMap {
 public:
  // A key already present keeps its place and takes the new value.
  void set(const std::string& key, std::string value);
  const std::string* find(const std::string& key) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  // The entries whose key is in `keep`, in their order.
  TextMap onlyKeys(const std::set<std::string>& keep) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};
TextMap readTextMap(const Json& object);
Json toJson(const TextMap& map);

// {camPrefix, cloneSuffix}: track names "CAM n ..."; the synced sequence's
// name suffix (absent: the planner's own).
struct PlanNames {
  std::string camPrefix = "CAM";
  std::optional<std::string> cloneSuffix;
};
PlanNames readPlanNames(const Json& names);
Json toJson(const PlanNames& names);

struct PlanOptions {
  // The device part, from the inventory (devicePlanOptions).
  TextMap deviceKeyBySourceId, sessionIdBySourceId, channelIdBySourceId;
  std::vector<std::string> deviceOrder;
  TextMap deviceLabelByKey;
  TextMap contentModeByDeviceKey;  // "linear" or "auto"
  std::vector<std::string> unorderedDevices;
  // The sync's own choices.
  bool keepCameraAudio = true, moveRecorderClips = true;
  std::string unsyncedPolicy = "end";
  double timelineOriginSec = 0;
  bool preserveChronology = true;
  std::string clipOrder = "auto";  // "auto", "name" or "audio"
  bool requireSemanticOutputContract = true;
  std::optional<std::vector<std::string>> excludeSourceIds;  // written when the job removed files

  // The options narrowed to the given sources and the devices they use.
  PlanOptions forSources(const std::set<std::string>& ids) const;
};
PlanOptions readPlanOptions(const Json& options);
// {deviceKeyBySourceId, sessionIdBySourceId, channelIdBySourceId, deviceOrder,
//  deviceLabelByKey, contentModeByDeviceKey, unorderedDevices, keepCameraAudio,
//  moveRecorderClips, unsyncedPolicy, timelineOriginSec, preserveChronology,
//  clipOrder, requireSemanticOutputContract, excludeSourceIds?}
Json toJson(const PlanOptions& options);

}  // namespace corvanite::plan
