// Row fields, duplicate removal, clone name and the output contract.
#include <gtest/gtest.h>

#include "engine/core/plan-contract.h"
#include "tests/core/placement-fixtures.h"

namespace corvanite::placementtest {
namespace {

// Builds small shooting days with the Day fixture, runs them through the placement and checks the
// resulting JSON: the fields of single rows, the totals and the output contract. A test fills a
// Day with sources, joins them with group(), adjusts the raw solve or options, then calls build()
// and looks rows up by id. Adjustments come after the sources are added, because adding a source
// writes its default keys. The clone name test needs no Day and calls its function directly.
TEST(Payload, ConfidenceIsTheWeakestPublishableLink) {
  Day day;
  day.camera("c0", "dev-a", 0, 30);
  day.recorder("r0", "dev-r", 0, 30);
  day.recorder("r1", "dev-q", 0, 30);
  // group() links each later id to the first, so links[0] is c0 to r0 and links[1] is c0 to r1.
  // The confidences set below rely on that order.
  day.group({"c0", "r0", "r1"}, {0, 0, 0});
  day.solved["links"][0]["confidence"] = 12.5;
  day.solved["links"][1]["confidence"] = 40;
  // A redundant link is evidence of nothing the rows may cite.
  Json redundant = link("r0", "r1", 0, 3);
  redundant["tree"] = false;
  day.solved["links"].push_back(redundant);
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  // c0 sits on both tree links and takes min(12.5, 40) = 12.5, while r0 and r1 each sit on one.
  // Had the redundant link counted, its 3 would show on r0 and r1.
  EXPECT_EQ(row(out, "c0_video0")["confidence"], 12.5);
  EXPECT_EQ(row(out, "c0_video0")["matchEvidence"].size(), 2u);
  EXPECT_EQ(row(out, "r0_audio0")["confidence"], 12.5);
  EXPECT_EQ(row(out, "r1_audio0")["confidence"], 40);
  // A copy, since row() returns by value and a reference into that temporary would dangle. The
  // expected keys are not alphabetical, so this also pins the order in which they are written.
  const Json ev = row(out, "r1_audio0")["matchEvidence"][0];
  std::vector<std::string> keys;
  for (auto it = ev.begin(); it != ev.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"i", "j", "lagSec", "confidence", "peakRatio", "semanticWitnesses",
                                            "semanticEvidence", "frameQuantization"}));
  EXPECT_TRUE(ev["frameQuantization"].is_null());
}

TEST(Payload, MatchStateAndColourOfEveryRow) {
  struct Case {
    const char* why;
    std::string id;
    std::string state;
    int color;
    Json syncGroupId;
    std::size_t evidence;
  };
  Day day;
  day.camera("c0", "dev-a", 0, 30);
  day.recorder("r0", "dev-r", 0, 30);
  day.camera("c1", "dev-a", 100, 30);
  day.recorder("gone", "dev-r", 100, 30);
  day.camera("c2", "dev-a", 200, 30);
  day.recorder("r2", "dev-r", 200, 30);
  day.recorder("amb", "dev-x", 300, 10);
  day.recorder("lone", "dev-x", 400, 10);
  day.group({"c0", "r0"}, {0, 0});
  day.group({"c1", "gone"}, {0, 0});
  day.group({"c2", "r2"}, {0, 0});
  day.group({"amb"}, {0});
  day.group({"lone"}, {0});
  day.solved["ambiguousSources"]["amb"] = true;
  // Excluding the source drops its row, but the solve still holds the group and its link. That is
  // why c1 turns unmatched yet keeps one piece of evidence, and why the third group is still
  // numbered 3.
  day.options["excludeSourceIds"] = Json::array({"gone"});
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  const Case cases[] = {
      {"matched camera", "c0_video0", "matched", 9, "sync-group-1", 1},
      {"partner removed by the user: shelf, unmatched", "c1_video0", "unmatched", 11, nullptr, 1},
      {"group numbers after it are unchanged", "r2_audio0", "matched", 13, "sync-group-3", 1},
      {"lone source flagged ambiguous", "amb_audio0", "ambiguous", 6, nullptr, 0},
      {"lone source", "lone_audio0", "unmatched", 11, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Json r = row(out, c.id);
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r["matchState"], c.state);
    EXPECT_EQ(r["labelColor"], c.color);
    EXPECT_EQ(r["syncGroupId"], c.syncGroupId);
    EXPECT_EQ(r["matchEvidence"].size(), c.evidence);
  }
  EXPECT_TRUE(row(out, "gone_audio0").is_null());
  // Eight sources were added and one is excluded.
  EXPECT_EQ(out["files"], 7);
  // The removed partner's shelf file lies after the whole programme.
  EXPECT_GT(row(out, "c1_video0")["atSec"].get<double>(), row(out, "r2_audio0")["atSec"].get<double>() + 30);
  const Json& contract = out["payload"]["outputContract"];
  // Five groups went in. The count of 2 equals the groups that still hold a matched pair, c0 with
  // r0 and c2 with r2.
  EXPECT_EQ(contract["chronologyVerifiedGroups"], 2);
  EXPECT_EQ(contract["chronologyResolvedGroups"], 2);
}

TEST(Payload, DuplicateTargetsLeaveOneRow) {
  Day day;
  // The reference points at the last element of the source list, and adding another source may
  // move that list. All edits through it therefore come before recorder() is called.
  Json& cam = day.camera("c0", "dev-a", 0, 30);
  Json same = cam["videoItems"][0];
  cam["videoItems"].push_back(same);  // an exact repeat: dropped in pass 1
  same["startSec"] = 5;
  cam["videoItems"].push_back(same);  // another clock place, same target on the timeline
  day.recorder("r0", "dev-r", 0, 30);
  day.group({"c0", "r0"}, {0, 0});
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  // One row for c0 and one for r0. The ids with index 1 and 2, which the repeats could have
  // carried, must both be absent.
  EXPECT_EQ(out["items"], 2);
  EXPECT_FALSE(row(out, "c0_video0").is_null());
  EXPECT_TRUE(row(out, "c0_video1").is_null());
  EXPECT_TRUE(row(out, "c0_video2").is_null());
}

TEST(Payload, CloneNameCarriesTheSuffixOnce) {
  struct Case {
    std::string name;
    std::optional<std::string> suffix;
    std::string expected;
  };
  // Trailing repeats of the suffix are cut before one is appended, so a name that already ends in
  // it does not grow. An empty name becomes "Sequence", and a missing suffix falls back to "·
  // synced".
  const Case cases[] = {
      {"Folder preview - Day 1 · synced · synced", "· synced", "Folder preview - Day 1 · synced"},
      {"Folder preview - Day 1", "· synced", "Folder preview - Day 1 · synced"},
      {"", "· synced", "Sequence · synced"},
      {"", std::nullopt, "Sequence · synced"},
      {" · synced", "· synced", " · synced · synced"},  // never cut down to nothing
      {"Take", "(v2)", "Take (v2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan::cloneName(c.name, c.suffix), c.expected);
  }
}

TEST(Payload, ContractWithoutFrameCoordinates) {
  Day day;
  // group() writes frame offsets only while their key exists, so once it is erased here the later
  // call does not bring it back.
  day.noFrames();
  day.camera("c0", "dev-a", 0, 30);
  day.recorder("r0", "dev-r", 0, 30);
  day.group({"c0", "r0"}, {0, 1});
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  const Json& contract = out["payload"]["outputContract"];
  EXPECT_EQ(contract["framePrecisionValidated"], false);
  EXPECT_TRUE(contract["frameOffsetFps"].is_null());
  EXPECT_TRUE(row(out, "c0_video0")["frameOffset"].is_null());
  EXPECT_TRUE(row(out, "c0_video0")["frameOffsetFps"].is_null());

  // These coordinates agree with the offsets, 1 s being 25 frames at 25 fps. The recorded error
  // alone has to keep the precision unvalidated.
  day.solved["frameOffsets"] = Json{{"c0", 0}, {"r0", 25}};
  day.solved["frameOffsetFps"] = 25;
  day.solved["framePrecisionError"] = Json{{"code", "POST_WRITE_TREE_FRAME_CONFLICT"}};
  EXPECT_EQ(day.build()["payload"]["outputContract"]["framePrecisionValidated"], false);
}

TEST(Payload, SessionAndChannelFollowTheKeyRule) {
  Day day;
  day.camera("c0", "dev-a", 0, 30);
  day.recorder("r0", "dev-r", 0, 30);
  // A leading blank makes the session key unusable, so the row reads "unknown". An empty channel
  // on a camera falls back to "embedded", while r0 shows that usable keys pass through unchanged.
  day.options["sessionIdBySourceId"]["c0"] = " padded";
  day.options["channelIdBySourceId"]["c0"] = "";
  day.options["channelIdBySourceId"]["r0"] = "ch-2";
  day.group({"c0", "r0"}, {0, 0});
  const Json out = day.build();
  EXPECT_EQ(row(out, "c0_video0")["sessionId"], "unknown");
  EXPECT_EQ(row(out, "c0_video0")["channelId"], "embedded");
  EXPECT_EQ(row(out, "r0_audio0")["sessionId"], "session-1");
  EXPECT_EQ(row(out, "r0_audio0")["channelId"], "ch-2");
}

// A source without a usable device key still gets a lane: it shares the
// "auto" device "unknown" and gives no clock evidence.
TEST(Payload, SourceWithoutUsableDeviceKeyIsStillPlaced) {
  Day day;
  day.camera("c0", "dev-a", 0, 30);
  day.recorder("r0", "dev-r", 0, 30);
  day.recorder("r1", "dev-r", 0, 30);
  // Covers both ways to lack a key: r0 has no entry at all and r1 has one that breaks the rule.
  // Both recorders run from 0 to 30 s, so sharing one device makes them overlap.
  day.options["deviceKeyBySourceId"].erase("r0");
  day.options["deviceKeyBySourceId"]["r1"] = "dev-r ";  // trailing blank breaks the key rule
  day.group({"c0", "r0", "r1"}, {0, 0, 0});
  const Json out = day.build();
  ASSERT_FALSE(out.contains("error")) << toJsonText(out);
  EXPECT_EQ(row(out, "r0_audio0")["deviceId"], "unknown");
  EXPECT_EQ(row(out, "r1_audio0")["deviceId"], "unknown");
  EXPECT_EQ(out["recorders"], 2) << "overlapping files of the unknown device are packed, not refused";
}

}  // namespace
}  // namespace corvanite::placementtest
