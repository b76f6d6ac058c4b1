// The inventory report as the engine passes it on: read once where the file
// comes in, then handed to the planner, the timeline and the exporters.
//
// Reading never fails and reads leniently, as the readers of the JSON did:
// each entry as `entryFromReport` reads it, a text field that is absent or
// not text as none, a list of roots as the texts it holds. `extra` keeps
// every other top-level key (version, cacheFile, reportFile, errors,
// summary, metrics, ...) and a known key whose value is not of its typed
// shape, as read; `toJson` writes the typed keys first, then `extra`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/folder-ingest-entry.h"
#include "engine/base/json-writer.h"

namespace corvanite::folder_ingest {

// A device of the report's groups, as readers take it.
struct ReportDevice {
  std::string id;           // as text, a number as JavaScript writes it (idText); "" otherwise
  bool idIsText = false;    // the id was given as text
  std::string kind, title;  // "" when absent or not text
  Json record;              // as read, written back whole

  // The id only when given as text.
  std::string textId() const { return idIsText ? id : std::string(); }
};

struct ReportGroups {
  std::optional<std::vector<ReportDevice>> devices;  // none when "devices" is not a list
  Json extra = Json::object();                       // days, sessions and other keys
};

struct InventoryReport {
  std::optional<std::string> schema;    // "corvanite-sync-folder-inventory"
  std::optional<std::string> root;      // the folder of a one-folder scan (a list stays in extra)
  std::optional<std::vector<std::string>> roots;          // the folders of a merged scan
  std::optional<std::vector<std::string>> selectedRoots;  // what the user picked
  std::optional<std::string> rootName;
  bool entriesListed = false;           // "entries" was a list: without one it is no inventory
  std::vector<InventoryEntry> entries;  // in report order
  std::optional<ReportGroups> groups;   // none when "groups" is not a record
  Json extra = Json::object();
};

InventoryReport inventoryReportFromJson(const Json& report);
Json toJson(const InventoryReport& report);

// What a sync result records of the report it was made from: "sha256:" and
// 64 lower-case hexadecimal digits over the report's content, its objects'
// keys sorted and written by the engine's one writer, without the scan's
// `metrics` (times of the run). A report rewritten with other spacing, key
// order or number spelling keeps its fingerprint, and so does a new scan of
// unchanged files; any other change of an entry or the groups moves it.
std::string reportFingerprint(const Json& report);

// The sync result file's key that holds it.
inline constexpr const char* kReportFingerprintKey = "reportFingerprint";

}  // namespace corvanite::folder_ingest
