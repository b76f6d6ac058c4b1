// Premiere document build time for a long shooting day: cameras with many
// short takes under a few long recorder takes, every row with its evidence.
// Prints the figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/base/json-writer.h"
#include "engine/export/premiere/premiere-xml.h"

using corvanite::Json;
namespace px = corvanite::premiere_xml;

namespace {

// Builds a synthetic shooting day as JSON and times turning it into a Premiere document, for three
// day sizes. Recorder rows come first and span the day; camera rows follow, each tied by evidence
// to the first recorder. Track numbers, device ids and the frame rate recur in the rows, the track
// labels and the output contract, so a change to one has to be carried through the others. A
// refused document ends the run with exit code 1.
Json witnesses() {
  Json w = Json::array();
  for (double r : {0.0004, -0.0002, 0.0001}) w.push_back(Json{{"residualSec", r}});
  return w;
}

// Needs at least one recorder, since the camera loop uses recIds[0] and rows[0] without checking.
// Source ids are handed out in one sequence: with two recorders these are s0 and s1, and the first
// camera take is s2.
Json input(int cameras, int takesPerCamera, int recorders) {
  const double fps = 25;
  const double takeSec = 30, gapSec = 5;
  // Each take occupies 35 s with its gap, so 50 takes give 1750 s. Recorder rows run 60 s longer,
  // which covers the 10 s lead-in and the small shift per camera.
  const double daySec = takesPerCamera * (takeSec + gapSec);
  Json rows = Json::array();
  int source = 0;
  std::vector<std::string> recIds;
  for (int r = 0; r < recorders; ++r) recIds.push_back("s" + std::to_string(source++));
  for (int r = 0; r < recorders; ++r) {
    Json row;
    row["id"] = recIds[r] + "_audio0";
    row["nodeId"] = "src-rec-" + std::to_string(r);
    row["name"] = "REC" + std::to_string(r) + ".WAV";
    row["path"] = "/shoot/REC/REC" + std::to_string(r) + ".WAV";
    row["kind"] = "audio";
    row["atSec"] = 0;
    row["inSec"] = 0;
    row["outSec"] = daySec + 60;
    row["videoTrack"] = -1;
    // Camera sound takes audio tracks 0 to cameras - 1, so recorders start right after. The labels
    // below use the same sum.
    row["audioTrack"] = cameras + r;
    row["audioChannels"] = 2;
    row["sourceRole"] = "recorder";
    row["deviceId"] = "dev-rec-" + std::to_string(r);
    row["sessionId"] = "session-1";
    row["channelId"] = "mix";
    row["matchState"] = "matched";
    row["syncGroupId"] = "sync-group-1";
    row["syncSourceId"] = recIds[r];
    row["frameOffset"] = 0;
    row["frameOffsetFps"] = fps;
    row["matchEvidence"] = Json::array();
    row["confidence"] = 20;
    row["labelColor"] = 13;
    rows.push_back(row);
  }
  // Pairs each further recorder with the first and stores the evidence on both rows. Indexing rows
  // by r works because no camera row has been added yet. With a single recorder the loop does
  // nothing.
  for (int r = 1; r < recorders; ++r) {
    Json ev = Json{{"i", recIds[0]}, {"j", recIds[r]}, {"lagSec", 0}, {"semanticWitnesses", witnesses()}};
    rows[0]["matchEvidence"].push_back(ev);
    rows[r]["matchEvidence"].push_back(ev);
  }
  for (int c = 0; c < cameras; ++c) {
    for (int t = 0; t < takesPerCamera; ++t) {
      const std::string id = "s" + std::to_string(source++);
      const double at = 10 + t * (takeSec + gapSec) + c * 0.37;
      // Rounds to the nearest whole frame. Camera 1, take 0 starts at 10.37 s, which is 259.25
      // frames, so the offset is 259.
      const long long offset = static_cast<long long>(at * fps + 0.5);
      Json row;
      row["id"] = id + "_video0";
      row["nodeId"] = "src-" + id;
      row["name"] = "C" + std::to_string(c) + "_" + std::to_string(t) + ".MOV";
      row["path"] = "/shoot/CAM" + std::to_string(c) + "/C" + std::to_string(t) + ".MOV";
      row["kind"] = "video";
      // Places the row 4 ms, a tenth of a frame, after its frame boundary: offset 259 gives 10.364
      // s. The frame offset and the evidence lag below stay on the boundary at 10.36 s.
      row["atSec"] = double(offset) / fps + 0.004;
      row["inSec"] = 0;
      row["outSec"] = takeSec;
      row["videoTrack"] = c;
      row["audioTrack"] = c;
      row["audioChannels"] = 2;
      row["sourceFrameRate"] = fps;
      row["sourceTimecode"] = "10:00:00:00";
      row["sourceRole"] = "camera";
      row["deviceId"] = "dev-cam-" + std::to_string(c);
      row["sessionId"] = "session-1";
      row["channelId"] = "embedded";
      row["matchState"] = "matched";
      row["syncGroupId"] = "sync-group-1";
      row["syncSourceId"] = id;
      row["frameOffset"] = offset;
      row["frameOffsetFps"] = fps;
      Json ev = Json{{"i", recIds[0]}, {"j", id}, {"lagSec", double(offset) / fps}, {"semanticWitnesses", witnesses()}};
      row["matchEvidence"] = Json::array({ev});
      // The first recorder collects the evidence of every camera take, so its row grows with the
      // day. In the largest case it holds 2,001 entries, 2,000 from cameras and one from the
      // second recorder.
      rows[0]["matchEvidence"].push_back(ev);
      row["confidence"] = 20;
      row["labelColor"] = 9;
      rows.push_back(row);
    }
  }
  Json labels = Json::array();
  for (int c = 0; c < cameras; ++c) {
    // Video and audio labels share a camera's index because its picture and sound use the same
    // track number.
    labels.push_back(Json{{"kind", "video"}, {"trackIndex", c}, {"name", "CAM " + std::to_string(c + 1)}});
    labels.push_back(Json{{"kind", "audio"}, {"trackIndex", c}, {"name", "CAM " + std::to_string(c + 1) + " sound"}});
  }
  for (int r = 0; r < recorders; ++r) {
    labels.push_back(Json{{"kind", "audio"}, {"trackIndex", cameras + r}, {"name", "REC " + std::to_string(r + 1)}});
  }
  // The contract repeats the fps given to the rows as frameOffsetFps, names the first camera's
  // deviceId as anchor, and counts one group because all rows carry sync-group-1.
  return Json{{"jobId", "export-1"}, {"sequenceName", "Bench · synced"}, {"fps", fps}, {"width", 1920},
              {"height", 1080}, {"placements", rows}, {"unmatched", Json::array()}, {"includeUnmatched", true},
              {"trackLabels", labels},
              {"outputContract",
               Json{{"schema", "corvanite-sync-output-contract"}, {"version", 1}, {"semanticValidated", true},
                    {"preserveChronology", true}, {"precisionBeforeRecall", true},
                    {"framePrecisionValidated", true}, {"frameOffsetFps", fps},
                    {"chronologyAnchorDevice", "dev-cam-0"}, {"chronologyResolvedGroups", 1},
                    {"chronologyVerifiedGroups", 1}, {"verifiedComponentsSeparated", true}}}};
}

}  // namespace

int main() {
  std::printf("%-28s %8s %10s %12s %10s\n", "day", "rows", "build ms", "xml bytes", "clips");
  // The first entry spells out the tuple type so that the others can be plain braces. The days
  // come to 101, 602 and 2,002 rows.
  for (const auto& [cameras, takes, recorders] : {std::tuple{2, 50, 1}, {3, 200, 2}, {4, 500, 2}}) {
    const Json in = input(cameras, takes, recorders);
    const auto t0 = std::chrono::steady_clock::now();
    // The time covers reading the JSON into the input type as well as building the document;
    // generating the JSON is left outside.
    const auto doc = px::build(px::readPremiereXmlInput(in));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!doc.ok()) {
      std::printf("refused: %s %s\n", doc.failure().code.c_str(), doc.failure().detail.c_str());
      return 1;
    }
    const std::string day = std::to_string(cameras) + " cams x " + std::to_string(takes) + " takes, " +
                            std::to_string(recorders) + " rec";
    std::printf("%-28s %8zu %10.1f %12zu %10zu\n", day.c_str(), in["placements"].size(), ms, doc->xml.size(),
                doc->manifest.video.size() + doc->manifest.audio.size());
  }
  return 0;
}
