/*
 * Reads report JSON into typed fields, writes it back and derives a fingerprint from it. Whatever
 * does not fit a typed field is collected in `extra`, once for the report and once inside its
 * groups, so that unknown keys survive reading and writing. The fingerprint is taken from the JSON
 * value itself, not from the typed report.
 */
#include "engine/base/inventory-report.h"

#include <algorithm>
#include <string_view>

#include "engine/base/hashing.h"
#include "engine/base/json-read.h"

namespace corvanite::folder_ingest {
namespace {

using json_read::find;

// The reader, the filter that fills `extra` and the writer share these names, so they agree on
// which keys are typed.
constexpr const char* kSchema = "schema";
constexpr const char* kRoot = "root";
constexpr const char* kRoots = "roots";
constexpr const char* kSelectedRoots = "selectedRoots";
constexpr const char* kRootName = "rootName";
constexpr const char* kEntries = "entries";
constexpr const char* kGroups = "groups";
constexpr const char* kDevices = "devices";
constexpr const char* kMetrics = "metrics";

// The value with every object's keys in byte order, at every depth.
Json sortedKeys(const Json& value) {
  // The order of a list is part of the content, so items stay in place and only the objects inside
  // them are sorted.
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(sortedKeys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  // Setting the keys in sorted order fixes their order in the text: {"b":1,"a":2} and
  // {"a":2,"b":1} give the same result.
  for (const std::string& key : keys) out[key] = sortedKeys(value.at(key));
  return out;
}

ReportDevice readDevice(const Json& d) {
  ReportDevice out;
  out.id = json_read::idOf(d, "id");
  out.idIsText = json_read::member(d, "id").is_string();
  out.kind = json_read::textOr(d, "kind");
  out.title = json_read::textOr(d, "title");
  // toJson writes this record and not the fields above, so a change to title or kind alone does
  // not reach the output.
  out.record = d;
  return out;
}

std::optional<std::vector<std::string>> texts(const Json* list) {
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  // Items that are not text are dropped: ["a", 3] gives ["a"]. An empty list gives an empty
  // vector, which is not the same as nullopt for no list.
  for (const Json& v : *list)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

InventoryReport inventoryReportFromJson(const Json& report) {
  InventoryReport out;
  out.schema = json_read::text(report, kSchema);
  out.root = json_read::text(report, kRoot);
  out.roots = texts(find(report, kRoots));
  out.selectedRoots = texts(find(report, kSelectedRoots));
  out.rootName = json_read::text(report, kRootName);
  const Json* entries = find(report, kEntries);
  // Tells an empty list from a missing one, since the entries vector alone looks the same in both
  // cases; toJson needs it to write [] or no key.
  out.entriesListed = entries != nullptr && entries->is_array();
  out.entries = reportEntries(report);
  if (const Json* groups = find(report, kGroups); groups != nullptr && groups->is_object()) {
    ReportGroups g;
    const Json* devices = find(*groups, kDevices);
    if (devices != nullptr && devices->is_array()) g.devices = json_read::readList(*devices, readDevice);
    // If "devices" is not a list, the groups are kept whole, so the odd value is written back as
    // it came.
    g.extra = g.devices ? json_read::otherKeys(*groups, {kDevices}) : *groups;
    out.groups = std::move(g);
  }

  // A known key that did not read as its type stays in `extra` as it was.
  std::vector<std::string_view> typed;
  auto typedIf = [&](bool read, const char* key) {
    if (read) typed.push_back(key);
  };
  typedIf(out.schema.has_value(), kSchema);
  typedIf(out.root.has_value(), kRoot);
  typedIf(out.roots.has_value(), kRoots);
  typedIf(out.selectedRoots.has_value(), kSelectedRoots);
  typedIf(out.rootName.has_value(), kRootName);
  typedIf(out.entriesListed, kEntries);
  typedIf(out.groups.has_value(), kGroups);
  // A report that is not an object has no keys to keep, and `extra` stays empty.
  if (report.is_object())
    for (auto it = report.begin(); it != report.end(); ++it)
      if (std::find(typed.begin(), typed.end(), it.key()) == typed.end()) out.extra[it.key()] = it.value();
  return out;
}

Json toJson(const InventoryReport& report) {
  Json out = Json::object();
  if (report.schema) out[kSchema] = *report.schema;
  if (report.root) out[kRoot] = *report.root;
  if (report.roots) out[kRoots] = *report.roots;
  if (report.selectedRoots) out[kSelectedRoots] = *report.selectedRoots;
  if (report.rootName) out[kRootName] = *report.rootName;
  if (report.entriesListed) out[kEntries] = entriesToJson(report.entries);
  if (report.groups) {
    Json groups = Json::object();
    if (report.groups->devices)
      groups[kDevices] = json_read::writeList(*report.groups->devices, [](const ReportDevice& d) { return d.record; });
    json_read::putKeys(groups, report.groups->extra);
    out[kGroups] = std::move(groups);
  }
  // For a report read by inventoryReportFromJson these keys cannot clash with those above, because
  // a key is either typed or in `extra`.
  json_read::putKeys(out, report.extra);
  return out;
}

std::string reportFingerprint(const Json& report) {
  Json content = report;
  // Works on a copy and drops the key at the top level only; a "metrics" key deeper down still
  // counts.
  if (content.is_object()) content.erase(kMetrics);
  return "sha256:" + sha256Hex(toJsonText(sortedKeys(content)));
}

}  // namespace corvanite::folder_ingest
