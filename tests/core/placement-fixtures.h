// A shooting day as the placement takes it, built in code.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/plan-placement.h"

namespace corvanite::placementtest {

// Three witnesses at the given residuals (ms): publishable at 25 fps when all
// are within 20 ms.
inline Json witnesses(double startMs = 0, double middleMs = 0, double endMs = 0) {
  // Residuals come in as milliseconds and are stored in seconds, so 12.5 becomes 0.0125. The
  // witnesses start at 0, 10 and 20 s and last 8 s each, so they do not overlap.
  Json out = Json::array();
  const char* pos[] = {"start", "middle", "end"};
  const double res[] = {startMs, middleMs, endMs};
  for (int k = 0; k < 3; ++k)
    out.push_back(Json{{"position", pos[k]}, {"startSec", 10.0 * k}, {"durationSec", 8}, {"residualSec", res[k] / 1000}});
  return out;
}

// The lag is the offset of j minus the offset of i. The defaults describe a tree link that is not
// periodic and shows no drift. A test that wants a weaker or redundant link changes the returned
// object.
inline Json link(const std::string& i, const std::string& j, double lagSec, double confidence = 20,
                 Json ws = witnesses()) {
  return Json{{"i", i},
              {"j", j},
              {"lagSec", lagSec},
              {"confidence", confidence},
              {"peakRatio", 3},
              {"tree", true},
              {"periodic", false},
              {"semanticWitnesses", ws},
              {"semanticEvidence", Json{{"driftPpm", 0}, {"fitResidualSec", 0}, {"centerResidualSec", 0}}}};
}

// Collects the inputs of the placement as raw JSON, which a test may edit at any point before
// build(). Add the sources first, since file() writes default keys for each and would overwrite
// earlier edits to them. The ids given to group() are not checked against the sources.
struct Day {
  // Used only to turn offsets into frames in group(). The scan and the solve hold their own 25, so
  // another rate has to be set in all three places.
  double fps = 25;
  Json scan{{"fps", 25}, {"videoTracks", 1}, {"audioTracks", 2}, {"sequenceName", "Day 1"}};
  Json sources = Json::array();
  Json solved{{"groups", Json::array()}, {"offsets", Json::object()}, {"links", Json::array()},
              {"ambiguousSources", Json::object()}, {"frameOffsets", Json::object()}, {"frameOffsetFps", 25},
              {"component", Json::object()}};
  Json names{{"camPrefix", "CAM"}, {"cloneSuffix", "· synced"}};
  Json options{{"deviceKeyBySourceId", Json::object()}, {"sessionIdBySourceId", Json::object()},
               {"channelIdBySourceId", Json::object()}, {"deviceOrder", Json::array()},
               {"deviceLabelByKey", Json::object()}, {"contentModeByDeviceKey", Json::object()},
               {"unorderedDevices", Json::array()}, {"excludeSourceIds", Json::array()}, {"clipOrder", "auto"}};

  // One file; `startSec` on its device's clock, used span [0, durSec].
  Json& file(const std::string& id, bool camera, const std::string& device, double startSec, double durSec,
             const std::string& mode = "linear") {
    // The start and end are times on the device's clock, while in and out are times within the
    // file. A 30 s file starting at 100 gets 100 to 130 and 0 to 30.
    Json item{{"name", id + (camera ? ".mov" : ".wav")}, {"nodeId", "src-" + id}, {"startSec", startSec},
              {"endSec", startSec + durSec}, {"inSec", 0}, {"outSec", durSec}};
    if (camera) item["motion"] = Json{{"ok", true}, {"params", Json::array()}};
    // The single item goes into the video list or the audio list, never both, so a row id such as
    // c0_video0 or r0_audio0 follows from the source id and kind.
    sources.push_back(Json{{"id", id},
                           {"mediaPath", "/media/" + id},
                           {"placementPath", "/media/" + id},
                           {"nodeId", "src-" + id},
                           {"name", item["name"]},
                           {"kind", camera ? "video" : "audio"},
                           {"videoItems", camera ? Json::array({item}) : Json::array()},
                           {"audioItems", camera ? Json::array() : Json::array({item})}});
    options["deviceKeyBySourceId"][id] = device;
    options["sessionIdBySourceId"][id] = "session-1";
    options["channelIdBySourceId"][id] = camera ? "embedded" : "mix";
    // A device is listed once, in the order in which its first file was added.
    bool listed = false;
    for (const Json& d : options["deviceOrder"]) listed = listed || d == device;
    if (!listed) options["deviceOrder"].push_back(device);
    // The first file of a device decides its content mode. A different mode passed with a later
    // file has no effect.
    if (!options["contentModeByDeviceKey"].contains(device)) options["contentModeByDeviceKey"][device] = mode;
    // This reference holds only until the next source is added, because growing the list may move
    // its elements.
    return sources.back();
  }
  Json& camera(const std::string& id, const std::string& device, double startSec, double durSec) {
    return file(id, true, device, startSec, durSec);
  }
  Json& recorder(const std::string& id, const std::string& device, double startSec, double durSec) {
    return file(id, false, device, startSec, durSec);
  }

  // A solved group: offsets in seconds from its earliest source, chained by
  // publishable tree links from the first id.
  void group(const std::vector<std::string>& ids, const std::vector<double>& offsets) {
    // Taken before the push, so the first group gets 0.
    const int number = static_cast<int>(solved["groups"].size());
    solved["groups"].push_back(Json(ids));
    for (size_t k = 0; k < ids.size(); ++k) {
      solved["offsets"][ids[k]] = offsets[k];
      // Rounds to the nearest frame, halves upward: at 25 fps an offset of 0.5 s is 12.5 frames
      // and becomes 13.
      if (solved.contains("frameOffsets")) solved["frameOffsets"][ids[k]] = std::floor(offsets[k] * fps + 0.5);
      solved["component"][ids[k]] = number;
      // The first id has no link to itself, so a group of one source leaves the link list
      // unchanged. Both vectors need the same length.
      if (k > 0) solved["links"].push_back(link(ids[0], ids[k], offsets[k] - offsets[0]));
    }
  }

  // A solve without whole-frame coordinates (the offsets drive the placement).
  void noFrames() {
    solved.erase("frameOffsets");
    solved.erase("frameOffsetFps");
  }

  // Reads the JSON anew on each call and changes nothing, so a test can build, edit the solve and
  // build again.
  Json build() const {
    return plan::toJson(plan::buildPlacement(plan::readAnalysisScan(scan), plan::readPlanningSources(sources), plan::solveFromJson(solved), plan::readPlanNames(names),
                                plan::readPlanOptions(options)));
  }
};

inline double at(const Json& outcome, const std::string& id) {
  for (const Json& r : outcome["payload"]["placements"])
    if (r["id"] == id) return r["atSec"].get<double>();
  return -1;
}

// The placement row with this id, or null.
inline Json row(const Json& outcome, const std::string& id) {
  // Check the outcome for "error" first, because the lookup expects the payload to exist. The row
  // is returned as a copy, and null lets a test prove that a source has no row.
  for (const Json& r : outcome["payload"]["placements"])
    if (r["id"] == id) return r;
  return nullptr;
}

}  // namespace corvanite::placementtest
