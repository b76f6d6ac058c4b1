/*
 * Pins down how an inventory report moves between JSON and its typed form, and what its
 * fingerprint depends on. Sample documents go through `inventoryReportFromJson` and back out
 * through `toJson`; `sameDocument` compares the two sides, and the fields are then looked at one
 * by one. `entry` supplies well-formed entries, so that a difference comes from the part a case
 * has altered. The fingerprint is taken from the JSON itself, without the typed form, and compared
 * with that of one base document.
 */
#include "engine/base/inventory-report.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace corvanite::folder_ingest {
namespace {

// Equal whatever the key order: `toJson` writes the typed keys first.
bool sameDocument(const Json& a, const Json& b) {
  // `nlohmann::json` keeps object keys sorted, so parsing both texts again removes key order from
  // the comparison. The order of array elements still counts, while 10 and 10.0 compare equal.
  return nlohmann::json::parse(toJsonText(a)) == nlohmann::json::parse(toJsonText(b));
}

// Goes through the typed struct and its `toJson`, so the result already has the shape the writer
// gives and can survive a round trip unchanged. `entry("a")` has the path `a.mov` and lies at
// `/shoot/a.mov`.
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
    // False is a claim too: the written document must then differ from the one read.
    bool roundTrips;  // toJson gives the same document back
  };
  // The checks after the loop pick rows 0, 1, 2 and 4 by index, so a new row belongs at the end.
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
    // One pass may change a malformed document, but the second pass below must change nothing
    // more: whatever `toJson` writes is already in its settled form.
    EXPECT_EQ(sameDocument(toJson(read), c.report), c.roundTrips);
    const InventoryReport again = inventoryReportFromJson(toJson(read));
    EXPECT_TRUE(sameDocument(toJson(again), toJson(read))) << "a written record reads back as itself";
  }

  const InventoryReport one = inventoryReportFromJson(cases[0].report);
  EXPECT_EQ(one.schema, "corvanite-sync-folder-inventory");
  EXPECT_EQ(one.root, "/shoot");
  // `root` and `roots` are separate optionals; a single folder leaves the list unset, not empty.
  EXPECT_FALSE(one.roots);
  ASSERT_TRUE(one.groups && one.groups->devices);
  EXPECT_EQ(one.groups->devices->at(0).title, "CAM");
  // Keys without a typed field land here with their values untouched, even a nested null.
  // `selectedRoots` is not among them, although row 0 gets it back on writing.
  EXPECT_EQ(one.extra,
            (Json{{"version", 1}, {"cacheFile", "/c"}, {"summary", {{"total", 1}}}, {"mine", {{"x", nullptr}}}}));

  const InventoryReport merged = inventoryReportFromJson(cases[1].report);
  // In this row `root` holds a list, so the text field stays unset, yet the loop has shown that
  // the list is written back.
  EXPECT_FALSE(merged.root);
  EXPECT_EQ(merged.roots, (std::vector<std::string>{"/a", "/b"}));

  const InventoryReport mistyped = inventoryReportFromJson(cases[2].report);
  EXPECT_FALSE(mistyped.schema || mistyped.rootName || mistyped.groups);
  // `entriesListed` tells a missing or mistyped list from an empty one; `entries` is empty in both
  // cases.
  EXPECT_FALSE(mistyped.entriesListed);
  EXPECT_TRUE(mistyped.entries.empty());

  const InventoryReport lenient = inventoryReportFromJson(cases[4].report);
  // Elements are not dropped when malformed, so positions match the source list: the bare 7 is
  // still the third entry, with an empty id. The text "ten" becomes NaN as a size, which is why
  // this row cannot round-trip.
  ASSERT_EQ(lenient.entries.size(), 3u);
  EXPECT_EQ(lenient.entries[1].id, "b");
  EXPECT_TRUE(std::isnan(lenient.entries[1].size));
  EXPECT_EQ(lenient.entries[2].id, "");
  EXPECT_FALSE(lenient.groups);
}

TEST(InventoryReport, DeviceIdsKeepWhetherTheyWereText) {
  // Four devices: a text id, a numeric id, no id, and an element that is not an object.
  const InventoryReport report = inventoryReportFromJson(
      Json{{"groups", {{"devices", {Json{{"id", "dev-a"}}, Json{{"id", 5}}, Json{{"kind", "audio"}}, 7}}}}});
  const auto& devices = *report.groups->devices;
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].textId(), "dev-a");
  // `id` holds the number 5 as text, while `textId()` answers only for an id that was a JSON
  // string. Code that must not confuse 5 with "5" needs the second.
  EXPECT_EQ(devices[1].id, "5");
  EXPECT_EQ(devices[1].textId(), "");
  EXPECT_EQ(devices[2].kind, "audio");
  EXPECT_EQ(devices[3].id, "");
  EXPECT_EQ(devices[3].record, 7);
}

// A sync result names its report by this fingerprint: what a rewrite or a
// new scan of unchanged files keeps, it keeps; a changed entry moves it.
TEST(InventoryReport, FingerprintKeepsTheContentNotTheSpelling) {
  const Json base{{"schema", "corvanite-sync-folder-inventory"},
                  {"root", "/shoot"},
                  {"entries", {entry("a"), entry("b")}},
                  {"groups", {{"devices", Json::array()}}},
                  {"metrics", {{"scanMs", 12}, {"cacheHits", 0}}}};
  const std::string fingerprint = reportFingerprint(base);
  // Seven characters of `sha256:` and 64 hex digits for the 32 bytes of the hash.
  EXPECT_EQ(fingerprint.size(), 7u + 64u);
  EXPECT_EQ(fingerprint.rfind("sha256:", 0), 0u);
  // The search starts behind the prefix, since its letters `s` and `h` are not hex digits.
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef", 7), std::string::npos);

  // Each case edits its own copy of `base`, so changes do not add up from row to row.
  const auto edited = [&](const std::function<void(Json&)>& edit) {
    Json copy = base;
    edit(copy);
    return copy;
  };
  struct Case {
    const char* why;
    Json report;
    bool same;
  };
  // Indentation, key order, the integer 10 against the fraction 10.0, and everything under
  // `metrics` must leave the fingerprint alone. Entries, the root and the groups must move it,
  // even by one element.
  const Case cases[] = {
      {"written again with indentation", parseJson(toJsonTextPretty(base)), true},
      {"keys in another order",
       parseJson(R"({"metrics":{"cacheHits":0,"scanMs":12},"groups":{"devices":[]},"entries":)" +
                 toJsonText(Json{base["entries"][0], base["entries"][1]}) +
                 R"(,"root":"/shoot","schema":"corvanite-sync-folder-inventory"})"),
       true},
      {"a number read as an integer, not a fraction",
       edited([](Json& r) { r["entries"][0]["size"] = static_cast<std::int64_t>(r["entries"][0]["size"].get<double>()); }),
       true},
      {"a new scan: other times, every file from the cache",
       edited([](Json& r) { r["metrics"] = {{"scanMs", 3}, {"cacheHits", 2}}; }), true},
      {"an entry's size changed", edited([](Json& r) { r["entries"][0]["size"] = 11; }), false},
      {"an entry's modification time changed", edited([](Json& r) { r["entries"][1]["mtimeMs"] = 2.5; }), false},
      {"an entry left out", edited([](Json& r) { r["entries"].erase(1); }), false},
      {"another folder", edited([](Json& r) { r["root"] = "/other"; }), false},
      {"the groups changed", edited([](Json& r) { r["groups"]["devices"].push_back(Json{{"id", "dev-a"}}); }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(reportFingerprint(c.report) == fingerprint, c.same);
  }
}

}  // namespace
}  // namespace corvanite::folder_ingest
