// The sample shoot of the timeline tests: Cam A (two matched files with
// timecode), Zoom (one matched take with timecode, one unmatched take on the
// shelf), Cam B (one file without sound, dropped "NO_AUDIO"), Tascam (two
// silent files, dropped "SILENT_AUDIO"), and a proxy the inventory excluded.
#pragma once

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "engine/base/json-writer.h"
#include "engine/timeline/completed-plan.h"
#include "engine/timeline/unplaced.h"
#include "tests/support/inventory-record.h"

namespace corvanite::timeline_test {

inline Json loadFixture(const std::string& name) {
  std::ifstream in(std::string(CORVANITE_TIMELINE_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

inline Json inventory() { return loadFixture("inventory.json"); }
inline Json syncResult() { return loadFixture("result.json"); }

using corvanite::testing::readInventory;

// The completion of a result given as JSON, read once and written once.
inline Json completeJson(const folder_ingest::InventoryReport& inventory, const Json& result,
                         const std::optional<std::string>& clipOrder) {
  return timeline::writeCompletedResult(unplaced::complete(inventory, timeline::readCompletedResult(result), clipOrder));
}

inline Json* entryAt(Json& inv, const std::string& relativePath) {
  for (Json& e : inv["entries"])
    if (e["relativePath"] == relativePath) return &e;
  return nullptr;
}

inline const Json* rowWithId(const Json& result, const std::string& id) {
  for (const Json& r : result["plan"]["placements"])
    if (r["id"] == id) return &r;
  return nullptr;
}

inline Json* rowWithId(Json& result, const std::string& id) {
  for (Json& r : result["plan"]["placements"])
    if (r["id"] == id) return &r;
  return nullptr;
}

// Absolute paths of the included entries.
inline std::set<std::string> includedPaths(const Json& inv) {
  std::set<std::string> out;
  for (const Json& e : inv["entries"])
    if (e["decision"] == "include") out.insert(e["absolutePath"].get<std::string>());
  return out;
}

}  // namespace corvanite::timeline_test
