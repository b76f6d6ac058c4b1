#include "engine/media/inventory-report.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvanite::folder_ingest {
namespace {

// Equal whatever the key order: `toJson` writes the typed keys first.
bool sameDocument(const Json& a, const Json& b) {
  return nlohmann::json::parse(toJsonText(a)) == nlohmann::json::parse(toJsonText(b));
}

Json entry(const std::string& id) {
  InventoryEntry e;
  e.id = id;
  e.relativePath = id + ".mov";
  e.absolutePath = "/shoot/" + id + ".mov";
  e.size = 10;
  e.mtimeMs = 1.5;
  e.classification = "video";
  e.decision = "include";
  e.deviceId = "dev-a";
  return toJson(e);
}

TEST(InventoryReport, ReadsOnceAndWritesBackWhatItDoesNotType) {
  const Json device{{"id", "dev-a"}, {"kind", "video"}, {"title", "CAM"}, {"sourceIds", {"a"}}};
  struct Case {
    const char* name;
    Json report;
    bool roundTrips;  // toJson gives the same document back
  };
  const Case cases[] = {
      {"one folder, unknown keys kept",
       Json{{"schema", "corvanite-sync-folder-inventory"}, {"version", 1}, {"root", "/shoot"},
            {"rootName", "shoot"}, {"cacheFile", "/c"}, {"entries", {entry("a")}},
            {"groups", {{"devices", {device}}, {"days", Json::array()}}}, {"summary", {{"total", 1}}},
            {"selectedRoots", {"/shoot"}}, {"mine", {{"x", nullptr}}}},
       true},
      {"merged folders: a list of roots stays as read",
       Json{{"root", {"/a", "/b"}}, {"roots", {"/a", "/b"}}, {"entries", Json::array()}}, true},
      {"mistyped known keys stay as read",
       Json{{"schema", 1}, {"rootName", nullptr}, {"entries", "x"}, {"groups", Json::array()}}, true},
      {"devices not a list", Json{{"groups", {{"devices", "none"}, {"sessions", Json::array()}}}}, true},
      {"a malformed entry reads leniently",
       Json{{"entries", {entry("a"), Json{{"id", "b"}, {"size", "ten"}}, 7}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InventoryReport read = inventoryReportFromJson(c.report);
    EXPECT_EQ(sameDocument(toJson(read), c.report), c.roundTrips);
    const InventoryReport again = inventoryReportFromJson(toJson(read));
    EXPECT_TRUE(sameDocument(toJson(again), toJson(read))) << "a written record reads back as itself";
  }

  const InventoryReport one = inventoryReportFromJson(cases[0].report);
  EXPECT_EQ(one.schema, "corvanite-sync-folder-inventory");
  EXPECT_EQ(one.root, "/shoot");
  EXPECT_FALSE(one.roots);
  ASSERT_TRUE(one.groups && one.groups->devices);
  EXPECT_EQ(one.groups->devices->at(0).title, "CAM");
  EXPECT_EQ(one.extra,
            (Json{{"version", 1}, {"cacheFile", "/c"}, {"summary", {{"total", 1}}}, {"mine", {{"x", nullptr}}}}));

  const InventoryReport merged = inventoryReportFromJson(cases[1].report);
  EXPECT_FALSE(merged.root);
  EXPECT_EQ(merged.roots, (std::vector<std::string>{"/a", "/b"}));

  const InventoryReport mistyped = inventoryReportFromJson(cases[2].report);
  EXPECT_FALSE(mistyped.schema || mistyped.rootName || mistyped.groups);
  EXPECT_FALSE(mistyped.entriesListed);
  EXPECT_TRUE(mistyped.entries.empty());

  const InventoryReport lenient = inventoryReportFromJson(cases[4].report);
  ASSERT_EQ(lenient.entries.size(), 3u);
  EXPECT_EQ(lenient.entries[1].id, "b");
  EXPECT_TRUE(std::isnan(lenient.entries[1].size));
  EXPECT_EQ(lenient.entries[2].id, "");
  EXPECT_FALSE(lenient.groups);
}

TEST(InventoryReport, DeviceIdsKeepWhetherTheyWereText) {
  const InventoryReport report = inventoryReportFromJson(
      Json{{"groups", {{"devices", {Json{{"id", "dev-a"}}, Json{{"id", 5}}, Json{{"kind", "audio"}}, 7}}}}});
  const auto& devices = *report.groups->devices;
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].textId(), "dev-a");
  EXPECT_EQ(devices[1].id, "5");
  EXPECT_EQ(devices[1].textId(), "");
  EXPECT_EQ(devices[2].kind, "audio");
  EXPECT_EQ(devices[3].id, "");
  EXPECT_EQ(devices[3].record, 7);
}

}  // namespace
}  // namespace corvanite::folder_ingest
