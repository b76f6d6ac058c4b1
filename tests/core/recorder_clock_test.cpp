// The recorder clock fit, whole-file drift evidence and the clock plan that
// takes its rates.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "engine/core/clock-correction.h"
#include "engine/core/drift-policy.h"
#include "engine/core/recorder-clock.h"

namespace corvanite {
namespace {

using recorder_clock::LagSample;

// Samples of one link from i to j whose lag walks by (clock(i) - clock(j)) ppm.
void addLink(std::vector<LagSample>& out, const std::string& i, const std::string& j, double ppm, double offsetSec,
             double spanSec, int count, std::mt19937& rng, double noiseSec) {
  // Sample times run evenly from 5 s to 5 s + spanSec, and count must be at least 2 because count
  // - 1 divides. Three samples at -31 ppm over 55 s sit at 5, 32.5 and 60 s and walk -1.7 ms in
  // all. The generator is shared by reference, so adding or reordering links changes the noise of
  // the later ones.
  std::normal_distribution<double> noise(0, noiseSec);
  for (int k = 0; k < count; ++k) {
    const double t = 5 + spanSec * k / (count - 1);
    out.push_back({i, j, t, offsetSec + ppm * 1e-6 * t + noise(rng)});
  }
}

// Sets no deviceKey; the test that groups cameras by device appends those entries itself.
Json sources(std::initializer_list<std::tuple<const char*, const char*, double>> list) {
  Json out = Json::array();
  for (const auto& [id, kind, duration] : list) out.push_back(Json{{"id", id}, {"kind", kind}, {"durationSec", duration}});
  return out;
}

std::vector<recorder_clock::RecorderClock> recorderClocks(const Json& list) {
  std::vector<recorder_clock::RecorderClock> out;
  for (const Json& c : list) out.push_back(recorder_clock::readRecorderClock(c));
  return out;
}

// The whole-file evidence over the JSON forms the tests write.
Json fileEvidence(const Json& evidence, const Json& clocks, const Json& list) {
  // Goes from JSON to records and back, so the checks on its result cover the readers and toJson
  // as well as the evidence rule.
  return drift_policy::toJson(drift_policy::recorderFileEvidence(
      drift_policy::readEvidence(evidence), recorderClocks(clocks), clock_correction::readClockSources(list)));
}

TEST(RecorderClockFit, ManyShortNoisyLinksGiveOneRateForTheWholeRecorder) {
  std::mt19937 rng(7);
  std::vector<LagSample> samples;
  Json list = sources({{"zoom", "audio", 1800}});
  for (int c = 0; c < 20; ++c) {
    const std::string cam = "cam" + std::to_string(c);
    list.push_back(Json{{"id", cam}, {"kind", "video"}, {"durationSec", 60}});
    // Alternate orientations: camera to recorder reads clock(cam) - clock(zoom) = -31.
    if (c % 2) addLink(samples, cam, "zoom", -31, 0.003 * c, 55, 3, rng, 0.0002);
    else addLink(samples, "zoom", cam, 31, -0.002 * c, 55, 3, rng, 0.0002);
  }
  // Index 4 is the middle one of cam1's three samples, since cam0 filled the first three. The 6 ms
  // are thirty times the noise.
  samples[4].residualSec += 0.006;  // one window caught a wrong peak
  const auto clocks = recorder_clock::fitRecorderClocks(samples, clock_correction::readClockSources(list));
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks[0].sourceId, "zoom");
  // One link cannot give this: 0.2 ms of noise on samples 27.5 s either side of the middle leaves
  // its slope uncertain by about 5 ppm. Twenty such links together bring that to about 1.1 ppm,
  // which is the scale the standard error bounds below allow.
  EXPECT_NEAR(clocks[0].ppm, 31, 1.0);
  EXPECT_GT(clocks[0].standardErrorPpm, 0.1);
  EXPECT_LT(clocks[0].standardErrorPpm, 2.0);
  EXPECT_EQ(clocks[0].links, 20);
  // The wrong peak is weighted out, and with it at most the rest of its three-window link.
  EXPECT_GE(clocks[0].samples, 56);
  // 60 samples went in, so a fit that kept the wrong peak fails here.
  EXPECT_LE(clocks[0].samples, 59);
  EXPECT_EQ(clocks[0].cameraId, "cam0");
}

TEST(RecorderClockFit, ARecorderSeenByOneCameraIsTiedToAnotherThroughTheirLongLink) {
  std::mt19937 rng(11);
  std::vector<LagSample> samples;
  Json list = sources({{"lav", "audio", 1800}, {"zoom", "audio", 900}, {"lonely", "audio", 600},
                       {"brief", "audio", 3600}});
  for (int c = 0; c < 12; ++c) {
    const std::string cam = "cam" + std::to_string(c);
    list.push_back(Json{{"id", cam}, {"kind", "video"}, {"durationSec", 80}});
    addLink(samples, "zoom", cam, 31, 0.01 * c, 70, 3, rng, 0.0001);
  }
  addLink(samples, "lav", "cam0", -17, 0, 70, 3, rng, 0.0001);
  // Over three samples and 70 s, 0.1 ms of noise leaves a camera link's slope uncertain by about 2
  // ppm; over eight samples and 850 s it is about 0.13 ppm. This link therefore carries the
  // cameras' verdict on zoom over to the lavalier, and the difference of the two clocks can be
  // checked far more tightly than either clock.
  addLink(samples, "lav", "zoom", -17 - 31, 0.5, 850, 8, rng, 0.0001);
  addLink(samples, "lonely", "zoom", 5, 0, 500, 2, rng, 0.0001);  // too few samples to count
  // Samples at 5, 12 and 19 s with 0.3 ms of noise leave the rate uncertain by about 30 ppm, which
  // is some 109 ms over the 3600 s file.
  addLink(samples, "cam3", "brief", 0, 0, 14, 3, rng, 0.0003);    // one short link: too loose to judge an hour
  const auto clocks = recorder_clock::fitRecorderClocks(samples, clock_correction::readClockSources(list));
  ASSERT_EQ(clocks.size(), 2u) << "a recorder without a chain to a camera, or with one short link, is not rated";
  EXPECT_EQ(clocks[0].sourceId, "lav");
  EXPECT_NEAR(clocks[0].ppm, -17, 1.0);
  // The link to cam0 and the one to zoom.
  EXPECT_EQ(clocks[0].links, 2);
  EXPECT_EQ(clocks[1].sourceId, "zoom");
  EXPECT_NEAR(clocks[1].ppm, 31, 1.0);
  EXPECT_NEAR(clocks[0].ppm - clocks[1].ppm, -48, 0.1) << "the long link ties them closely";
  // Twelve cameras and the lavalier; the two-sample link from lonely is not counted.
  EXPECT_EQ(clocks[1].links, 13);
}

// Cameras of three devices whose clocks differ, and two recorders that each
// hear every camera: one fit puts every clock against the camera device with
// the most footage; a camera device that runs with the reference stays on it.
TEST(DeviceClockFit, EveryClockAgainstTheReferenceCamera) {
  struct Case {
    double camB, camC;        // clocks against the scene, ppm; camA runs at -6
    const char* reference;    // the job's choice, "" for the most footage
    double zoomPpm, lavPpm;   // expected against the reference
    std::vector<std::string> modelled;
    const char* why;
  };
  // Expected rates are a clock minus the reference clock. Against A at -6 the recorders at 31 and
  // -29 read 37 and -23; against B at 19 they read 12 and -48. A has 7 * 100 = 700 s of footage, B
  // 420 s and C 300 s, so an empty reference must choose A.
  const Case cases[] = {
      {19, -27, "", 37, -23, {"B", "C"}, "cameras tens of ppm apart: A has the most footage"},
      {-6, -6, "", 37, -23, {}, "steady cameras: no camera clock is modelled"},
      {19, -6, "B", 12, -48, {"A", "C"}, "the job names B: A and C, running together, are both off it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::mt19937 rng(5);
    std::vector<LagSample> samples;
    Json list = sources({{"zoom", "audio", 1200}, {"lav", "audio", 1200}});
    const std::map<std::string, double> clock = {{"A", -6}, {"B", c.camB}, {"C", c.camC}};
    const double zoom = 31, lav = -29;
    int n = 0;
    for (const auto& [device, count, length] : {std::tuple{"A", 7, 100.0}, {"B", 6, 70.0}, {"C", 5, 60.0}}) {
      for (int k = 0; k < count; ++k) {
        // The device letter has to stay at index 3 of the id, because the last loop reads it back
        // from cameraId.
        const std::string cam = std::string("cam") + device + std::to_string(k);
        list.push_back(Json{{"id", cam}, {"kind", "video"}, {"durationSec", length}, {"deviceKey", device}});
        // The lag of a recorder against a camera walks by clock(cam) - clock(recorder).
        addLink(samples, cam, "zoom", clock.at(device) - zoom, 0.01 * n, length - 10, 4, rng, 0.00002);
        // The offsets grow with n, so the links share a slope per device but not a starting lag. A
        // span of length - 10 keeps the samples from 5 s after the start to 5 s before the end.
        addLink(samples, cam, "lav", clock.at(device) - lav, 0.02 * n, length - 10, 4, rng, 0.00002);
        ++n;
      }
    }
    const auto model = recorder_clock::fitDeviceClocks(samples, clock_correction::readClockSources(list), c.reference);
    // Dereferencing tests the first character, which is the terminator when the row names no
    // reference.
    EXPECT_EQ(model.referenceDevice, *c.reference ? c.reference : "A");
    ASSERT_EQ(model.recorders.size(), 2u);
    // The recorders are expected in the order of the source list, zoom before lav.
    EXPECT_NEAR(model.recorders[0].ppm, c.zoomPpm, 0.5);
    EXPECT_NEAR(model.recorders[1].ppm, c.lavPpm, 0.5);
    std::vector<std::string> modelled;
    for (const auto& cam : model.cameras) {
      modelled.push_back(cam.device);
      const double reference = clock.at(model.referenceDevice);
      EXPECT_NEAR(cam.ppm, clock.at(cam.device) - reference, 0.5) << cam.device;
      EXPECT_LT(cam.standardErrorPpm, 1) << cam.device;
    }
    // The order counts as well. In the steady row both sides must be empty, so a device that runs
    // at the reference rate may not appear even with a rate near 0.
    EXPECT_EQ(modelled, c.modelled);
    // A recorder is measured against a camera that keeps the reference clock.
    for (const auto& r : model.recorders) {
      const std::string device(1, r.cameraId[3]);
      // A modelled device is off the reference, so a rate read against it would mix in that
      // device's own error: in the first row zoom reads 12 against a B camera, not 37.
      EXPECT_TRUE(device == model.referenceDevice ||
                  std::find(modelled.begin(), modelled.end(), device) == modelled.end())
          << r.cameraId;
    }
  }
}

TEST(RecorderFileEvidence, ARecorderIsJudgedOverItsWholeFile) {
  // Per link the lavalier walks 2 ms (under the floor); over 30 minutes 30.6 ms.
  const Json evidence = Json::array({Json{{"i", "cam0"}, {"j", "lav"}, {"ppm", 40.0}, {"endShiftMs", 2.0}},
                                     Json{{"i", "cam0"}, {"j", "cam1"}, {"ppm", 300.0}, {"endShiftMs", 24.0}}});
  const Json clocks = Json::array({Json{{"sourceId", "lav"}, {"ppm", -17.0}, {"standardErrorPpm", 0.2},
                                        {"rmsResidualMs", 0.05}, {"cameraId", "cam0"}}});
  const Json list = sources({{"cam0", "video", 60}, {"cam1", "video", 80}, {"lav", "audio", 1800}});
  const Json out = fileEvidence(evidence, clocks, list);
  // The entry for cam0 and lav is replaced rather than kept beside the new one, and the recorder's
  // entry now follows the camera pair, which was listed second.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["j"], "cam1") << "camera pairs stay as measured";
  EXPECT_EQ(out[1]["i"], "cam0");
  EXPECT_EQ(out[1]["j"], "lav");
  // The rate is camera minus recorder with the camera at 0: 0 - (-17) = 17. The 40 ppm measured on
  // the link is gone.
  EXPECT_DOUBLE_EQ(out[1]["ppm"].get<double>(), 17.0);
  // 17 ppm over the recorder's full 1800 s is 30.6 ms; over the 60 s of cam0 it would be about 1
  // ms.
  EXPECT_NEAR(out[1]["endShiftMs"].get<double>(), 30.6, 1e-9);
  EXPECT_EQ(out[1]["standardErrorPpm"], 0.2);
  EXPECT_EQ(out[1]["basis"], "recorder-fit");
  // The camera pair's 24.0 ms stays under 25, so it is the recorder's 30.6 ms that exceeds it.
  EXPECT_TRUE(drift_policy::evaluate(drift_policy::readEvidence(out), 25).block);
}

TEST(ClockPlanWithRecorderFit, CamerasAreTheTimeBaseAndEachRecorderGetsItsFittedRate) {
  const Json list = sources({{"cam0", "video", 60}, {"cam1", "video", 90}, {"lav", "audio", 1800},
                             {"zoom", "audio", 900}});
  // Short noisy edges: walked along them the lavalier would be re-timed by -29 ppm.
  const Json edges = Json::array({Json{{"i", "cam0"}, {"j", "lav"}, {"ppm", 12.0}, {"endShiftMs", 0.7},
                                       {"fitResidualMs", 0.5}, {"overlapSec", 60.0}},
                                  Json{{"i", "cam1"}, {"j", "zoom"}, {"ppm", -80.0}, {"endShiftMs", 7.2},
                                       {"fitResidualMs", 0.5}, {"overlapSec", 90.0}},
                                  Json{{"i", "lav"}, {"j", "zoom"}, {"ppm", -48.0}, {"endShiftMs", 40.8},
                                       {"fitResidualMs", 1.0}, {"overlapSec", 850.0}}});
  const Json clocks = Json::array({Json{{"sourceId", "lav"}, {"ppm", -17.1}, {"standardErrorPpm", 0.06},
                                        {"cameraId", "cam0"}},
                                   Json{{"sourceId", "zoom"}, {"ppm", 30.9}, {"standardErrorPpm", 0.07},
                                        {"cameraId", "cam1"}}});
  const auto edgeRecords = clock_correction::readClockEdges(edges);
  const auto sourceRecords = clock_correction::readClockSources(list);
  // The evidence is collected from the edges first, and the recorders' entries are then rebuilt
  // from the fit over whole files. 17.1 ppm over 1800 s is 30.78 ms and 30.9 ppm over 900 s is
  // 27.81 ms, both past 25, while the edge from cam0 to lav shows only 0.7 ms.
  const auto evidence = drift_policy::readEvidence(
      fileEvidence(drift_policy::toJson(drift_policy::collectEvidence({}, edgeRecords, 25)), clocks, list));
  // The clocks are passed here again because the evidence decides whether to correct and they
  // supply the rates. The second plan below differs only in leaving them out.
  const auto plan = clock_correction::plan(sourceRecords, edgeRecords, evidence, 25, recorderClocks(clocks));
  ASSERT_EQ(plan.mode, "correct") << clock_correction::toJson(plan).dump();
  // One for each recorder and none for a camera. The check stops the test before the corrections
  // are indexed.
  ASSERT_EQ(plan.corrections.size(), 2u);
  EXPECT_EQ(plan.corrections[0].sourceId, "lav");
  // Exact equality, since the fitted rate has to arrive as it was given and not blended with what
  // the edges say.
  EXPECT_DOUBLE_EQ(plan.corrections[0].ppm, -17.1);
  EXPECT_EQ(plan.corrections[0].standardErrorPpm, 0.06);
  EXPECT_EQ(plan.corrections[1].sourceId, "zoom");
  EXPECT_DOUBLE_EQ(plan.corrections[1].ppm, 30.9);
  EXPECT_TRUE(plan.videoWarnings.empty());
  EXPECT_EQ(clock_correction::toJson(plan.corrections[0])["standardErrorPpm"], 0.06);

  // Walked along the single edges instead, the lavalier comes out at -12 ppm.
  const auto unfitted = clock_correction::plan(sourceRecords, edgeRecords, evidence, 25);
  ASSERT_EQ(unfitted.mode, "correct");
  // The edge's 12 ppm is clock(cam0) - clock(lav), so with the camera at 0 the lavalier stands at
  // -12.
  EXPECT_DOUBLE_EQ(unfitted.corrections[0].ppm, -12);
}

TEST(ClockPlanWithRecorderFit, ClockPastTheModelsBoundNamesTheRecorderAndItsRate) {
  const Json list = sources({{"cam0", "video", 60}, {"zoom", "audio", 900}});
  // 2612 ppm over the 60 s overlap gives the 156.7 ms. The edge is negative because it reads
  // camera minus recorder, while the clock below is the recorder's own and positive.
  const Json edges = Json::array({Json{{"i", "cam0"}, {"j", "zoom"}, {"ppm", -2612.0}, {"endShiftMs", 156.7},
                                       {"fitResidualMs", 0.5}, {"overlapSec", 60.0}}});
  const Json clocks = Json::array({Json{{"sourceId", "zoom"}, {"ppm", 2612.34}, {"standardErrorPpm", 0.2},
                                        {"cameraId", "cam0"}}});
  const auto sourceRecords = clock_correction::readClockSources(list);
  // Written out in its whole-file form instead of being derived through fileEvidence: 2612.34 ppm
  // over 900 s is 2351.1 ms.
  const auto evidence = drift_policy::readEvidence(Json::array(
      {Json{{"i", "cam0"}, {"j", "zoom"}, {"ppm", -2612.34}, {"endShiftMs", 2351.1}, {"fitResidualMs", 0.01}}}));
  const auto plan = clock_correction::plan(sourceRecords, clock_correction::readClockEdges(edges), evidence, 25,
                                           recorderClocks(clocks));
  // A plan without a code compares as an empty string and fails the check instead of throwing.
  EXPECT_EQ(plan.code.value_or(""), "CLOCK_RATE_UNSAFE");
  // The detail takes its rate from the fitted clock, with an explicit sign and one decimal:
  // 2612.34 becomes +2612.3, not the edge's -2612.
  EXPECT_EQ(plan.detail, "zoom +2612.3 ppm");
}

}  // namespace
}  // namespace corvanite
