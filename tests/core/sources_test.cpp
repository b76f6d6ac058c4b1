/*
 * Follows planning sources from the scan to the replan draft. Scan items are gathered into one
 * source per media file, analysis rows are merged in by id, and from the result come a bounded
 * evidence report and a compact draft of the solve. The tests also pin how scans, sources and
 * corrections are stored: records are read into typed fields, and writing them back keeps unknown
 * keys, odd values and key order. Most bad values are softened to null, NaN or zero, but the draft
 * is refused as a whole for nearly any of them.
 */
#include "engine/core/plan-sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plan-fixtures.h"

namespace corvanite::plan {
namespace {

using namespace plantest;

// The name is what follows the last slash. A path without one works too: npos + 1 wraps to 0 and
// the whole path is taken.
Json item(const std::string& path, const std::string& node) {
  return Json{{"mediaPath", path}, {"nodeId", node}, {"name", path.substr(path.rfind('/') + 1)}};
}

// Ids are given in order of first appearance, clips before external audio: C1, C2 and D1 become s0
// to s2, then T1 and T2 become s3 and s4. The second C1 clip joins s0, and C2 in the audio list
// joins s1 instead of opening a source of its own.
TEST(Sources, CollectsOneSourcePerFileInSnapshotOrder) {
  const Json scan{{"clips", Json::array({item("/a/C1.mp4", "n1"), item("/a/C2.mp4", "n2"), item("/a/C1.mp4", "n1"),
                                         item("/b/D1.mp4", "n3")})},
                  {"externalAudio", Json::array({item("/r/T1.wav", "n4"), item("/r/T2.wav", "n5"),
                                                 item("/a/C2.mp4", "n2")})}};
  const auto out = collectSources(readAnalysisScan(scan));
  ASSERT_TRUE(out.ok());
  const Json s = toJson(*out);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0]["id"], "s0");
  EXPECT_EQ(s[0]["videoItems"].size(), 2u);  // two clips of one file
  EXPECT_EQ(s[0]["kind"], "video");
  EXPECT_EQ(s[1]["audioItems"].size(), 1u);  // camera file also listed as audio
  EXPECT_EQ(s[3]["id"], "s3");
  EXPECT_EQ(s[3]["kind"], "audio");
  EXPECT_EQ(s[4]["mediaPath"], "/r/T2.wav");
  EXPECT_EQ(s[4]["placementPath"], "/r/T2.wav");
  EXPECT_EQ(s[4]["nodeId"], "n5");

  // What counts is files, not clips: two clips of C1 make a single source, which leaves nothing to
  // align it with.
  for (const Json& few : {Json{{"clips", Json::array({item("/a/C1.mp4", "n1"), item("/a/C1.mp4", "n1")})}},
                          Json(nullptr)}) {
    const auto refused = collectSources(readAnalysisScan(few));
    ASSERT_FALSE(refused.ok()) << few;
    EXPECT_EQ(refused.failure().code, "TOO_FEW");
  }
}

TEST(Sources, ListedDurationIsTheLongestItem) {
  // Passing null leaves the key out altogether, which is a different input from a key holding
  // text.
  auto timed = [](Json in, Json out, const std::string& path = "/a/C1.mp4") {
    Json i = item(path, "n1");
    if (!in.is_null()) i["inSec"] = in;
    if (!out.is_null()) i["outSec"] = out;
    return i;
  };
  // The first file's items last 12 - 2 = 10, 30 - 0 = 30 and 5 - 0 = 5 seconds, so the answer is
  // their maximum and not their sum or their span. An item without an outSec does not disturb the
  // 1800 of its neighbour.
  const Json scan{{"clips", Json::array({timed(2, 12), timed(nullptr, 30), timed("x", 5)})},
                  {"externalAudio", Json::array({timed(0, 1800, "/r/T1.wav"), timed(nullptr, nullptr, "/r/T1.wav")})}};
  const auto collected = collectSources(readAnalysisScan(scan));
  ASSERT_TRUE(collected.ok());
  const auto& sources = *collected;
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(listedDurationSec(sources[0]), 30);  // a text inSec reads as 0
  EXPECT_EQ(listedDurationSec(sources[1]), 1800);
  EXPECT_EQ(listedDurationSec(readPlanningSource(Json{{"id", "s9"}})), 0);
}

TEST(Sources, MergeAndEvidenceBoundEveryValue) {
  const Json sources = Json::array({Json{{"id", "s0"}, {"kind", "video"}, {"name", "A\nB"}},
                                    Json{{"id", "s1"}, {"kind", "audio"}, {"name", "rec"}},
                                    Json{{"id", "s2"}, {"kind", "audio"}, {"name", 7}}});
  // Sets just the fields this test varies; the rest of the row keeps its defaults, so the merged
  // metadata starts out null.
  auto analysed = [](const std::string& id, double durationSec, int channels, double rate) {
    envelope::AnalysedRow r;
    r.ok = true;
    r.id = id;
    r.durationSec = durationSec;
    r.channels = channels;
    r.rate = rate;
    return r;
  };
  // Each row carries figures that cannot be real: zero channels in the first, a negative duration
  // and a zero rate in the second. s2 gets no row at all.
  std::vector<envelope::AnalysedRow> rows{analysed("s0", 12.5, 0, 100), analysed("s1", -1, 2, 0),
                                          analysed("", 1, 1, 1)};
  rows[0].channelMode = "first";
  rows[0].fingerprint = "sha256:" + std::string(64, 'A');
  rows[0].startWallClock = 1.7e12;
  rows[1].fingerprint = "sha256:" + std::string(64, 'a');
  Json merged = toJson(mergeAnalysisEvidence(readPlanningSources(sources), rows));
  ASSERT_EQ(merged.size(), 3u);
  for (std::size_t k = 0; k < merged.size(); ++k) EXPECT_EQ(merged[k]["id"], sources[k]["id"]) << k;
  const Json& a0 = merged[0]["analysis"];
  EXPECT_TRUE(a0["channels"].is_null());
  // The hop is 1000 ms divided by the rate, here 1000 / 100. The rate of 0 in the second row gives
  // null instead of a division by zero.
  EXPECT_EQ(a0["hopMs"], 10);
  EXPECT_EQ(a0["durationSec"], 12.5);
  EXPECT_EQ(a0["startWallClock"], 1.7e12);
  EXPECT_TRUE(merged[1]["analysis"]["durationSec"].is_null());
  EXPECT_TRUE(merged[1]["analysis"]["hopMs"].is_null());
  EXPECT_TRUE(merged[1]["analysis"]["metadata"].is_null());
  // A source without a row gets no analysis key, which keeps "not analysed" apart from "analysed
  // with unusable figures".
  EXPECT_FALSE(merged[2].contains("analysis"));

  // What the report keeps of a source's metadata, bounded value by value.
  Json tracks = Json::array();
  for (int k = 0; k < 200; ++k) tracks.push_back(Json{{"channelIndex", k}, {"name", "t"}});
  tracks[1] = 5;  // not a record: skipped
  // The rows set no metadata, so it is planted in the merged JSON and read again by the report
  // step.
  merged[0]["analysis"]["metadata"] =
      Json{{"wallClockSource", "creation-time-iso"},
           {"timecode", Json{{"text", "10:00:00:00"}, {"fps", 25}, {"frames", 900000}, {"seconds", 36000},
                             {"dropFrame", "yes"}}},
           {"ixml", Json{{"project", "P"}, {"tracks", tracks}}}};
  const Json ev = toJson(sourceEvidence(readPlanningSources(merged)));
  EXPECT_EQ(ev["s0"]["name"], "A B");
  // The digits must be lower case: the same length and prefix with a capital A is dropped, while
  // the lower-case one of s1 is kept.
  EXPECT_TRUE(ev["s0"]["fingerprint"].is_null());  // upper-case digits
  EXPECT_EQ(ev["s1"]["fingerprint"], "sha256:" + std::string(64, 'a'));
  EXPECT_EQ(ev["s0"]["timecode"]["dropFrame"], false);
  // The limit is applied before the unreadable entry is skipped, so entry 1 uses up a place: 128 -
  // 1 = 127, not 128.
  EXPECT_EQ(ev["s0"]["ixml"]["tracks"].size(), 127u);  // first 128, one not a record
  EXPECT_EQ(ev["s0"]["analysisWindow"], (Json{{"startSec", 0}, {"endSec", 12.5}, {"hopMs", 10}}));
  EXPECT_TRUE(ev["s2"]["name"].is_null());
  EXPECT_TRUE(ev["s2"]["durationSec"].is_null());
  EXPECT_FALSE(ev["s2"].contains("timecode"));
  // The basic fields are written even when null, but blocks such as timecode are left out when
  // there is nothing to tell.
  EXPECT_EQ(ev["s2"].size(), 9u);  // nulls stay explicit
}

// A solve that the draft accepts as it stands; the refusal test spoils one value of it at a time.
// The flag on "zz" names no source and has to be filtered out.
Json draftSolve() {
  Json fine = link("s0", "s1", 1.0, fineWitnesses({1, 2, 3}, {1.5, 2.5, 3.5}));
  Json s = solve({"s0", "s1"}, {0, 1.0}, Json::array({fine}));
  s["ambiguousSources"] = Json{{"s1", true}, {"zz", true}};
  return s;
}

Json draftSources() {
  return Json::array({Json{{"id", "s0"}}, Json{{"id", "s1"}, {"correctionPath", "/c/s1.wav"},
                                                 {"correctionTempo", 1.0001}, {"correctionPhaseDelaySec", 0.004}}});
}

// The draft keeps the fields it knows and drops the rest, such as iKind. Corrections go into
// patches keyed by source id, so s0, which has none, does not appear there.
TEST(Sources, ReplanDraftIsCompactAndExact) {
  const Json d = toJson(readReplanDraft(draftSources(), draftSolve(), Json::array({"s9"})));
  ASSERT_FALSE(d.contains("error")) << d.dump();
  EXPECT_EQ(d["v"], 1);
  EXPECT_EQ(d["sourceIds"], Json::parse(R"(["s0","s1"])"));
  EXPECT_EQ(d["ignoredSourceIds"], Json::parse(R"(["s9"])"));
  EXPECT_EQ(d["patches"], Json::parse(R"({"s1":{"correctionPath":"/c/s1.wav","correctionTempo":1.0001,
                                            "correctionPhaseDelaySec":0.004}})"));
  EXPECT_EQ(d["solved"]["ambiguousSources"], (Json{{"s1", true}}));
  const Json& w = d["solved"]["links"][0]["semanticWitnesses"][0];
  EXPECT_EQ(w.size(), 14u);
  EXPECT_FALSE(d["solved"]["links"][0].contains("iKind"));
  // Every value kept is written as the solve has it.
  const Json solved = draftSolve();
  const Json& given = solved["links"][0];
  for (auto it = w.begin(); it != w.end(); ++it)
    EXPECT_EQ(toJsonText(it.value()), toJsonText(given["semanticWitnesses"][0][it.key()])) << it.key();
  for (const char* key : {"lagSec", "confidence", "peakRatio", "semanticEvidence"})
    EXPECT_EQ(toJsonText(d["solved"]["links"][0][key]), toJsonText(given[key])) << key;
}

// One bad value refuses the whole draft; no partly filled draft comes back with the bad entry left
// out. The exception is a tempo out of range, tested after the rows.
TEST(Sources, ReplanDraftRefusesWholeOnAnyBadValue) {
  struct Case {
    const char* why;
    // Plain function pointers suffice because the lambdas capture nothing. Each receives the three
    // inputs by reference and changes the one it needs.
    void (*spoil)(Json& sources, Json& solved, Json& ignored);
  } cases[] = {
      {"source id in two groups",
       [](Json&, Json& s, Json&) { s["groups"] = Json::parse(R"([["s0","s1"],["s1"]])"); }},
      {"missing offset", [](Json&, Json& s, Json&) { s["offsets"].erase("s1"); }},
      {"phase without a path", [](Json& src, Json&, Json&) { src[1].erase("correctionPath"); }},
      {"phase above 1 s", [](Json& src, Json&, Json&) { src[1]["correctionPhaseDelaySec"] = 1.5; }},
      {"phase not a number", [](Json& src, Json&, Json&) { src[1]["correctionPhaseDelaySec"] = "0.004"; }},
      {"phase null", [](Json& src, Json&, Json&) { src[1]["correctionPhaseDelaySec"] = nullptr; }},
      {"duplicate source id", [](Json& src, Json&, Json&) { src[1]["id"] = "s0"; }},
      {"ignored id is a source", [](Json&, Json&, Json& ig) { ig = Json::array({"s0"}); }},
      {"waveform lag 11 ms from the residual",
       [](Json&, Json& s, Json&) {
         // The lag is set relative to the residual, so the row tests the gap of 11 ms between the
         // two and does not depend on the fixture's own residual.
         Json& w = s["links"][0]["semanticWitnesses"][0];
         w["waveformLagSec"] = w["residualSec"].get<double>() + 0.011;
       }},
      {"two witnesses", [](Json&, Json& s, Json&) { s["links"][0]["semanticWitnesses"].erase(2); }},
      {"fine witness with a weak confidence",
       [](Json&, Json& s, Json&) { s["links"][0]["semanticWitnesses"][1]["confidence"] = 5; }},
      {"samples not matching the duration",
       [](Json&, Json& s, Json&) { s["links"][0]["semanticWitnesses"][1]["waveformSamples"] = 60000; }},
      {"channel 32", [](Json&, Json& s, Json&) { s["links"][0]["semanticWitnesses"][1]["channelPair"][0] = 32; }},
      {"tree not boolean", [](Json&, Json& s, Json&) { s["links"][0]["tree"] = 1; }},
      {"link to itself", [](Json&, Json& s, Json&) { s["links"][0]["j"] = "s0"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Built afresh for every row, so the damage done by one row cannot make a later one fail for
    // the wrong reason.
    Json sources = draftSources(), solved = draftSolve(), ignored = Json::array();
    c.spoil(sources, solved, ignored);
    EXPECT_FALSE(readReplanDraft(sources, solved, ignored));
  }
  // A tempo out of range is simply not recorded.
  Json sources = draftSources();
  // Unlike a phase delay out of range, this costs just the one field: the patch of s1 is still
  // there and the draft is not refused.
  sources[1]["correctionTempo"] = 1.01;
  const Json d = toJson(readReplanDraft(sources, draftSolve(), Json::array()));
  EXPECT_FALSE(d["patches"]["s1"].contains("correctionTempo"));
}

TEST(Sources, CorrectionFieldsReadAndWrittenInPlace) {
  // Written on a source that already holds a stale tempo: it keeps its place,
  // the other fields follow in their order, other keys stay.
  Json source{{"id", "s1"}, {"correctionTempo", 1.0002}, {"kind", "audio"}};
  writeSourceCorrection(source, {"/c/s1.wav", 1.0001, 0.004});
  EXPECT_EQ(toJsonText(source),
            R"({"id":"s1","correctionTempo":1.0001,"kind":"audio","correctionPath":"/c/s1.wav",)"
            R"("correctionPhaseDelaySec":0.004})");
  const SourceCorrection back = readSourceCorrection(source);
  EXPECT_EQ(back.path, "/c/s1.wav");
  EXPECT_EQ(back.tempo, 1.0001);
  EXPECT_EQ(back.phaseDelaySec, 0.004);

  // Absent keys read as absent; a present value that is not a number as NaN;
  // a path that is not text as absent.
  const SourceCorrection odd = readSourceCorrection(Json{{"correctionTempo", "1"}, {"correctionPath", 7}});
  EXPECT_FALSE(odd.path);
  // Present but unreadable is an optional holding NaN, absent is an empty optional. Testing
  // has_value alone would therefore take the text "1" for a usable tempo.
  ASSERT_TRUE(odd.tempo);
  EXPECT_TRUE(std::isnan(*odd.tempo));
  EXPECT_FALSE(odd.phaseDelaySec);
  Json none{{"id", "s0"}};
  // Writing back an empty correction must not leave null keys on a source that never had any.
  writeSourceCorrection(none, readSourceCorrection(none));
  EXPECT_EQ(none, (Json{{"id", "s0"}}));
}

// The scan and its items are read once and written back as they were stored:
// unknown keys, values of another type and the key order survive.
TEST(Sources, ScanRecordsWriteBackWhatTheyRead) {
  const char* cases[] = {
      R"({"ok":true,"sequenceName":"Day 1","fps":25,"frameTicks":"10160640000","videoTracks":1,"audioTracks":2,)"
      R"("clips":[{"id":"fv0","name":"C1.mp4","mediaPath":"/a/C1.mp4","placementPath":"/a/C1.mp4","nodeId":"n1",)"
      R"("startSec":0,"endSec":5,"inSec":0,"outSec":5,"motion":{"ok":true,"params":[]}}],)"
      R"("externalAudio":[{"id":"fa1","name":"T1.wav","mediaPath":"/r/T1.wav","startSec":1.5,"outSec":9}],"later":[1]})",
      R"({"externalAudio":[],"fps":"fast","sequenceName":7,"clips":[{"startSec":"x","nodeId":4,"kept":null}]})",
      R"({"clips":null,"videoTracks":null})",
      R"({})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const AnalysisScan scan = readAnalysisScan(parseJson(text));
    EXPECT_EQ(toJsonText(toJson(scan)), text);
    // The same items are sent through a planning source as well, because its videoItems must
    // preserve them just as the scan does. Where clips is null or missing, null is compared with
    // null.
    const PlanningSource source = readPlanningSource(Json{{"id", "s0"}, {"videoItems", toJson(scan)["clips"]}});
    EXPECT_EQ(toJson(source)["videoItems"], toJson(scan)["clips"]);
  }

  AnalysisScan scan = readAnalysisScan(parseJson(cases[0]));
  EXPECT_EQ(scan.fps, 25);
  EXPECT_EQ(scan.sequenceName, "Day 1");
  ASSERT_EQ(scan.clips.size(), 1u);
  EXPECT_EQ(scan.clips[0].nodeId, "n1");
  EXPECT_EQ(scan.externalAudio[0].startSec, 1.5);
  // A missing time reads as NaN and not as 0, so code doing arithmetic on item times has to check
  // first.
  EXPECT_TRUE(std::isnan(scan.externalAudio[0].inSec));
  scan.fps = 50;
  // The item had no inSec, so the key is added behind outSec, whereas fps is overwritten where it
  // stands.
  scan.externalAudio[0].inSec = 2;
  scan.clips.clear();
  EXPECT_EQ(toJsonText(toJson(scan)),
            R"({"ok":true,"sequenceName":"Day 1","fps":50,"frameTicks":"10160640000","videoTracks":1,"audioTracks":2,)"
            R"("clips":[],"externalAudio":[{"id":"fa1","name":"T1.wav","mediaPath":"/r/T1.wav","startSec":1.5,)"
            R"("outSec":9,"inSec":2}],"later":[1]})")
      << "edits in place, a new key after the others";
  // Text in place of a scan is not handed back; it turns into an empty object.
  EXPECT_EQ(toJson(readAnalysisScan(Json("not a scan"))), Json::object());
}

// A planning source: its fields typed, the rest of its record passed through;
// edits go back in their key's place, a field taken away is removed.
TEST(Sources, PlanningSourcesAreRecordsWrittenInPlace) {
  // The tempo is text and sits before analysis; both facts matter below, where the unreadable
  // value must survive a plain round trip and later mark the place of the new one.
  constexpr const char* kSource =
      R"({"id":"s1","mediaPath":"/m/a.wav","placementPath":"/m/a.wav","nodeId":9,"name":"a.wav","kind":"audio",)"
      R"("videoItems":[],"audioItems":[{"startSec":1}],"correctionTempo":"odd","analysis":{"durationSec":3}})";
  PlanningSource s = readPlanningSource(parseJson(kSource));
  EXPECT_EQ(toJsonText(toJson(s)), kSource) << "read and written unchanged, NaN tempo and unknown keys included";
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.kind, "audio");
  EXPECT_EQ(s.name, "a.wav");
  EXPECT_EQ(s.mediaPath, "/m/a.wav");
  ASSERT_TRUE(s.correction.tempo);
  EXPECT_TRUE(std::isnan(*s.correction.tempo));

  // The tempo replaces "odd" in its old position, while path and phase delay, new to this record,
  // are added at the end. The reset placementPath vanishes, and nodeId stays the number 9 because
  // it was not touched.
  s.correction = {"/c/a.wav", 1.0001, 0.004};
  s.placementPath.reset();
  EXPECT_EQ(toJsonText(toJson(s)),
            R"({"id":"s1","mediaPath":"/m/a.wav","nodeId":9,"name":"a.wav","kind":"audio","videoItems":[],)"
            R"("audioItems":[{"startSec":1}],"correctionTempo":1.0001,"analysis":{"durationSec":3},)"
            R"("correctionPath":"/c/a.wav","correctionPhaseDelaySec":0.004})");

  const PlanningSource numeric = readPlanningSource(Json{{"id", 3}, {"name", nullptr}});
  EXPECT_EQ(numeric.id, "3") << "an id written as a number reads as its text";
  EXPECT_FALSE(numeric.name);
  // The id is text in memory but goes back as the number 3, since an unedited field is written
  // from the record and not from its typed form.
  EXPECT_EQ(toJson(numeric), (Json{{"id", 3}, {"name", nullptr}})) << "nothing changed, nothing written";
  EXPECT_TRUE(readPlanningSources(Json("not a list")).empty());
  const Json list = parseJson(std::string("[") + kSource + "]");
  EXPECT_EQ(toJson(readPlanningSources(list)), list);
}

}  // namespace
}  // namespace corvanite::plan
