/*
 * Reads the planner's names and options from JSON, writes them back, and narrows the options to a
 * subset of sources. TextMap keeps its entries in a vector for order and a hash index for lookup,
 * and the readers, writers and forSources all go through it. A key or default changed in a reader
 * needs the same change in its writer and in the record's initialisers, or a round trip would
 * alter the settings.
 */
#include "engine/core/plan-options.h"

#include "engine/base/json-read.h"

namespace corvanite::plan {
namespace {

std::vector<std::string> textList(const Json& record, const char* key) {
  std::vector<std::string> out;
  for (const Json& v : json_read::list(record, key))
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool flagOr(const Json& record, const char* key, bool fallback) {
  return json_read::flag(record, key).value_or(fallback);
}

// Keeps the list's own order and its duplicates; the set only decides membership.
std::vector<std::string> onlyIn(const std::vector<std::string>& list, const std::set<std::string>& keep) {
  std::vector<std::string> out;
  for (const std::string& v : list)
    if (keep.count(v)) out.push_back(v);
  return out;
}

}  // namespace

// The index stores positions in entries_, which stay valid because entries are never removed. The
// position is taken before the push, so it is exactly where the new entry lands.
void TextMap::set(const std::string& key, std::string value) {
  auto [it, added] = index_.emplace(key, entries_.size());
  if (added) entries_.emplace_back(key, std::move(value));
  else entries_[it->second].second = std::move(value);
}

// The pointer goes into the entries vector, so a later set that adds a key can leave it dangling.
const std::string* TextMap::find(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

TextMap TextMap::onlyKeys(const std::set<std::string>& keep) const {
  TextMap out;
  for (const auto& [key, value] : entries_)
    if (keep.count(key)) out.set(key, value);
  return out;
}

TextMap readTextMap(const Json& object) {
  TextMap out;
  if (!object.is_object()) return out;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (it.value().is_string()) out.set(it.key(), it.value().get<std::string>());
  return out;
}

Json toJson(const TextMap& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map.entries()) out[key] = value;
  return out;
}

PlanNames readPlanNames(const Json& names) {
  PlanNames out;
  out.camPrefix = json_read::textOr(names, "camPrefix", "CAM");
  // An empty text still counts as a given suffix; only a missing or non-text value leaves it
  // unset.
  if (const Json* suffix = json_read::find(names, "cloneSuffix"); suffix && suffix->is_string())
    out.cloneSuffix = suffix->get<std::string>();
  return out;
}

Json toJson(const PlanNames& names) {
  Json out{{"camPrefix", names.camPrefix}};
  if (names.cloneSuffix) out["cloneSuffix"] = *names.cloneSuffix;
  return out;
}

PlanOptions readPlanOptions(const Json& options) {
  // The lambda returns a reference, so the value for a missing key has to outlive the call. Being
  // null and not an object, it reads as an empty map.
  static const Json kNone;
  auto object = [&](const char* key) -> const Json& {
    const Json* v = json_read::find(options, key);
    return v ? *v : kNone;
  };
  PlanOptions o;
  o.deviceKeyBySourceId = readTextMap(object("deviceKeyBySourceId"));
  o.sessionIdBySourceId = readTextMap(object("sessionIdBySourceId"));
  o.channelIdBySourceId = readTextMap(object("channelIdBySourceId"));
  o.deviceOrder = textList(options, "deviceOrder");
  o.deviceLabelByKey = readTextMap(object("deviceLabelByKey"));
  o.contentModeByDeviceKey = readTextMap(object("contentModeByDeviceKey"));
  o.unorderedDevices = textList(options, "unorderedDevices");
  // The fallbacks repeat the initialisers in PlanOptions, so reading an empty object gives the
  // same settings as a default record.
  o.keepCameraAudio = flagOr(options, "keepCameraAudio", true);
  o.moveRecorderClips = flagOr(options, "moveRecorderClips", true);
  o.unsyncedPolicy = json_read::textOr(options, "unsyncedPolicy", "end");
  o.timelineOriginSec = json_read::numberOr(options, "timelineOriginSec", 0);
  o.preserveChronology = flagOr(options, "preserveChronology", true);
  o.clipOrder = json_read::textOr(options, "clipOrder", "auto");
  o.requireSemanticOutputContract = flagOr(options, "requireSemanticOutputContract", true);
  // Absent and empty are kept apart: an empty array gives a list with no ids, which toJson writes
  // again, while a missing key stays unwritten.
  if (const Json* excluded = json_read::find(options, "excludeSourceIds"); excluded && excluded->is_array())
    o.excludeSourceIds = textList(options, "excludeSourceIds");
  return o;
}

Json toJson(const PlanOptions& o) {
  Json out{{"deviceKeyBySourceId", toJson(o.deviceKeyBySourceId)},
           {"sessionIdBySourceId", toJson(o.sessionIdBySourceId)},
           {"channelIdBySourceId", toJson(o.channelIdBySourceId)},
           {"deviceOrder", o.deviceOrder},
           {"deviceLabelByKey", toJson(o.deviceLabelByKey)},
           {"contentModeByDeviceKey", toJson(o.contentModeByDeviceKey)},
           {"unorderedDevices", o.unorderedDevices},
           {"keepCameraAudio", o.keepCameraAudio},
           {"moveRecorderClips", o.moveRecorderClips},
           {"unsyncedPolicy", o.unsyncedPolicy},
           {"timelineOriginSec", o.timelineOriginSec},
           {"preserveChronology", o.preserveChronology},
           {"clipOrder", o.clipOrder},
           {"requireSemanticOutputContract", o.requireSemanticOutputContract}};
  if (o.excludeSourceIds) out["excludeSourceIds"] = *o.excludeSourceIds;
  return out;
}

// Starts from a full copy, so fields not reassigned below carry over unchanged. Say ids are a and
// b, a uses cam1, b uses rec1, and b and c are excluded: the exclusion list becomes b, and only
// cam1 stays in the device order, labels and modes.
PlanOptions PlanOptions::forSources(const std::set<std::string>& ids) const {
  PlanOptions out = *this;
  out.deviceKeyBySourceId = deviceKeyBySourceId.onlyKeys(ids);
  out.sessionIdBySourceId = sessionIdBySourceId.onlyKeys(ids);
  out.channelIdBySourceId = channelIdBySourceId.onlyKeys(ids);
  std::set<std::string> excluded;
  if (excludeSourceIds) {
    out.excludeSourceIds = onlyIn(*excludeSourceIds, ids);
    excluded.insert(out.excludeSourceIds->begin(), out.excludeSourceIds->end());
  }
  std::set<std::string> devices;
  // An excluded source keeps its own map entries but does not keep its device alive; the device
  // stays only if another source that is not excluded uses it.
  for (const auto& [id, device] : out.deviceKeyBySourceId.entries())
    if (!excluded.count(id)) devices.insert(device);
  out.deviceOrder = onlyIn(deviceOrder, devices);
  out.deviceLabelByKey = deviceLabelByKey.onlyKeys(devices);
  out.contentModeByDeviceKey = contentModeByDeviceKey.onlyKeys(devices);
  return out;
}

}  // namespace corvanite::plan
