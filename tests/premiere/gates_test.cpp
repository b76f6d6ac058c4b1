/*
 * Builds a Premiere document from patched copies of one valid input and checks which refusal code
 * and detail come back. A case is a JSON patch: patchedInput applies it to a copy of the base
 * record, and buildRecord reads the result and builds it, so no case sees the changes of another.
 * The first test takes its cases from a fixture file; the others write their patches out, because
 * they also check the detail or repeat the build.
 */
#include <gtest/gtest.h>

#include "engine/export/premiere/premiere-xml.h"
#include "premiere-fixtures.h"

namespace corvanite::premiere_xml {
namespace {

using testing::loadFixture;
using testing::patchedInput;
using testing::buildRecord;

// Every gate from one valid input, each case breaking exactly one claim.
TEST(PremiereGates, EachGateRefusesWithItsCode) {
  const Json cases = loadFixture("gate-cases.json");
  // Without a lower bound, an emptied fixture would let the loop pass with nothing checked.
  ASSERT_GT(cases.size(), 30u);
  for (const Json& c : cases) {
    const std::string why = c["why"].get<std::string>();
    SCOPED_TRACE(why);
    const auto built = buildRecord(patchedInput(c["patch"]));
    const std::string expected = c["code"].get<std::string>();
    // An empty code marks a patch that must still build, so the fixture can hold accepted inputs
    // beside the refused ones.
    if (expected.empty()) {
      EXPECT_TRUE(built.ok()) << built.failure().code << " " << built.failure().detail;
    } else {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.failure().code, expected) << built.failure().detail;
    }
  }
}

// The detail is compared as text, so key order and spacing of its JSON count, and a refusal
// without a detail must read "null". In the overlap case, moving placement 1 to audio track 0 puts
// a clip that starts at frame 50 under one that ends at frame 500.
TEST(PremiereGates, DetailsNameTheFailingRow) {
  struct Case {
    const char* patch;
    const char* code;
    const char* detail;
  };
  const Case cases[] = {
      {R"([{"op": "replace", "path": "/unmatched/0/outSec", "value": 0}])", "XML_UNSAFE_UNMATCHED", R"({"index":0})"},
      {R"([{"op": "replace", "path": "/placements/1/path", "value": ""}])", "XML_UNSAFE_PLACEMENT", R"({"index":1})"},
      {R"([{"op": "replace", "path": "/placements/0/videoTrack", "value": -1}])", "XML_BAD_VIDEO_TRACK",
       R"({"id":"s0_video0"})"},
      {R"([{"op": "replace", "path": "/placements/1/audioTrack", "value": 0}])", "XML_OUTPUT_TRACK_OVERLAP",
       R"({"media":"audio","trackIndex":0,"clipIndex":1,"priorId":"clip-export-1765700000000-a-1-c1",)"
       R"("id":"clip-export-1765700000000-a-2-c1","priorEndFrame":500,"startFrame":50})"},
      {R"([{"op": "replace", "path": "/fps", "value": 241}])", "XML_BAD_RATE", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto built = buildRecord(patchedInput(Json::parse(c.patch)));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.failure().code, c.code);
    EXPECT_EQ(built.failure().detail, c.detail);
  }
}

// Both witnesses are set to 0.03 s, which is 30 ms. The limit is 20 ms, half of a 40 ms frame, so
// the build is refused and the detail names the pair.
TEST(PremiereGates, ResidualDetailCarriesTheMeasurement) {
  const Json patch = Json::parse(R"([
    {"op": "replace", "path": "/placements/0/matchEvidence/0/semanticWitnesses/0/residualSec", "value": 0.03},
    {"op": "replace", "path": "/placements/1/matchEvidence/0/semanticWitnesses/0/residualSec", "value": 0.03}])");
  const auto built = buildRecord(patchedInput(patch));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.failure().code, "XML_POST_WRITE_RESIDUAL_EXCEEDS_HALF_FRAME");
  const Json detail = Json::parse(built.failure().detail);
  EXPECT_EQ(detail["pair"], "s0|s1");
  EXPECT_NEAR(detail["residualMs"].get<double>(), 30, 1e-6);
  EXPECT_EQ(detail["thresholdMs"], 20);
}

// The same input gives the same answer: a document byte for byte, or the same refusal.
TEST(PremiereGates, SameInputGivesTheSameDocumentOrRefusal) {
  // Only the frame offset changes; the row's other fields stay, so they no longer agree with it.
  const Json refused = patchedInput(Json::parse(R"([{"op": "replace", "path": "/placements/1/frameOffset", "value": 49}])"));
  const auto first = buildRecord(refused);
  const auto second = buildRecord(refused);
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(first.failure().code, "XML_FRAME_BASE_INCONSISTENT");
  EXPECT_EQ(second.failure().code, first.failure().code);
  EXPECT_EQ(second.failure().detail, first.failure().detail);
  const Json good = patchedInput(Json::array());
  const auto a = buildRecord(good);
  const auto b = buildRecord(good);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->xml, b->xml);
  // The manifest is returned beside the XML, so equal XML alone would not show that it repeats
  // too.
  EXPECT_EQ(toJson(a->manifest), toJson(b->manifest));
}

}  // namespace
}  // namespace corvanite::premiere_xml
