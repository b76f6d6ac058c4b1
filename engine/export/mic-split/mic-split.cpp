/*
 * Prepares what the mic pass looks up by media path and writes its reports as JSON. Both lookups
 * first build a table keyed by normalised path, then return a function that normalises its
 * argument in the same way, so differently written forms of a path meet. The tables are filled
 * before the function is returned and are not changed afterwards. A path without an entry answers
 * nothing, which leaves the default to the caller.
 */
#include "engine/export/mic-split/mic-split.h"

#include <cmath>
#include <map>
#include <memory>

#include "engine/base/folder-ingest-entry.h"
#include "engine/base/rounding.h"

namespace corvanite::mic_split {

using folder_ingest::AudioInfo;

namespace {

// Paths as both lookups compare them: absolute and without dots.
std::string normalPath(const std::string& p) {
  // Taking an error code avoids an exception; on an error the path is normalised as written.
  // Normalising works on the text alone, so /a/./b/../c.wav becomes /a/c.wav without links being
  // followed.
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return (ec ? std::filesystem::path(p) : abs).lexically_normal().string();
}

}  // namespace

StreamFor streamLookup(const std::vector<folder_ingest::InventoryEntry>& inventory,
                       const timeline::CompletedReport& completedReport) {
  const std::map<std::string, double>& byPath = completedReport.audioStreamByPath;
  // Shared ownership lets the returned function outlive the inventory and report, and its copies
  // use one table.
  auto table = std::make_shared<std::map<std::string, StreamLayout>>();
  const auto normal = normalPath;
  for (const auto& entry : inventory) {
    const AudioInfo* audio = entry.audio();
    // A file with fewer than two streams leaves no stream to choose, so it gets no entry.
    if (audio == nullptr || audio->streams.size() < 2 || entry.absolutePath.empty()) continue;
    StreamLayout layout;
    for (const auto& stream : audio->streams) {
      // An unknown count, or one that rounds below 1, is taken as 1. Adding an entry regardless
      // keeps positions in channels equal to stream numbers.
      int ch = 1;
      if (stream.channels) {
        const double v = jsRound(*stream.channels);
        if (v >= 1) ch = static_cast<int>(v);
      }
      layout.channels.push_back(ch);
    }
    const std::string& path = entry.absolutePath;
    if (const auto listened = byPath.find(path); listened != byPath.end()) {
      const double idx = listened->second;
      // The index arrives as a double and is accepted just when whole and in range: with two
      // streams 1 is taken, while 1.5 and 2 leave the layout's default.
      if (idx == std::floor(idx) && idx >= 0 && idx < static_cast<double>(layout.channels.size()))
        layout.index = static_cast<int>(idx);
    }
    (*table)[normal(path)] = layout;
  }
  return [table, normal](const std::string& path) -> std::optional<StreamLayout> {
    auto it = table->find(normal(path));
    if (it == table->end()) return std::nullopt;
    return it->second;
  };
}

// The evidence holds camera clock minus recorder clock, and the table stores it negated as
// recorder minus camera: 12 ppm becomes -12. When several entries lead to the same recorder path,
// the last one stands.
RateFor rateLookup(const timeline::CompletedReport& completedReport) {
  const std::map<std::string, std::string>& paths = completedReport.sourcePaths;
  auto table = std::make_shared<std::map<std::string, double>>();
  const auto normal = normalPath;
  for (const drift_policy::EvidenceWitness& w : completedReport.drift) {
    // {i: camera, j: recorder, ppm: clock(camera) - clock(recorder), basis "recorder-fit"}
    if (w.extra.value("basis", Json()) != "recorder-fit") continue;
    // Without a recorder id or a finite rate there is nothing to store; the id is then turned into
    // a path through the report's source paths.
    if (!w.j || !w.ppm || !std::isfinite(*w.ppm)) continue;
    const auto path = paths.find(*w.j);
    if (path == paths.end()) continue;
    (*table)[normal(path->second)] = -*w.ppm;
  }
  return [table, normal](const std::string& path) -> std::optional<double> {
    auto it = table->find(normal(path));
    if (it == table->end()) return std::nullopt;
    return it->second;
  };
}

Json toJson(const MicSplitReport& r) {
  Json j = Json::object();
  j["pieces"] = r.pieces;
  j["measured"] = Json::array();
  for (const auto& m : r.measured)
    j["measured"].push_back({{"camera", m.camera}, {"recorder", m.recorder}, {"errMs", m.errMs}, {"ratio", m.ratio}});
  j["skipped"] = Json::array();
  for (const auto& s : r.skipped) {
    Json k = {{"camera", s.camera}, {"recorder", s.recorder}, {"reason", s.reason}};
    // An implausible pair is explained by its error in milliseconds, any other reason by the
    // ratio, written as null when there is none.
    if (s.reason == "implausible") k["errMs"] = s.errMs;
    else k["ratio"] = s.ratio ? Json(*s.ratio) : Json(nullptr);
    j["skipped"].push_back(k);
  }
  // The failed and error keys appear just when there is something to tell, whereas measured and
  // skipped are present even when empty.
  if (!r.failed.empty()) {
    j["failed"] = Json::array();
    for (const auto& f : r.failed) j["failed"].push_back({{"camera", f.camera}, {"code", f.code}});
  }
  if (r.error) j["error"] = *r.error;
  return j;
}

Json toJson(const SyncCheckReport& r) {
  Json j = Json::object();
  j["checked"] = r.checked;
  j["unchecked"] = r.unchecked;
  j["maxErrMs"] = r.maxErrMs;
  j["bad"] = Json::array();
  for (const auto& b : r.bad) {
    Json k = {{"camera", b.camera}, {"recorder", b.recorder}, {"errMs", b.errMs}};
    if (b.where) k["where"] = *b.where;
    j["bad"].push_back(k);
  }
  j["pairs"] = Json::array();
  // A head or tail that has no value is written as null, so both keys exist in every pair.
  auto ms = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  for (const auto& p : r.pairs) {
    Json k = {{"camera", p.camera}, {"piece", p.piece}, {"recorder", p.recorder},
              {"headErrMs", ms(p.headErrMs)}, {"tailErrMs", ms(p.tailErrMs)}, {"own", p.own}};
    if (p.where) k["where"] = *p.where;
    j["pairs"].push_back(k);
  }
  if (r.error) j["error"] = *r.error;
  return j;
}

Json toJson(const Failure& failure) {
  Json j = Json::object();
  // With a detail the text reads as code, colon, detail; otherwise it is the bare code.
  j["error"] = failure.detail.empty() ? failure.code : failure.code + ": " + failure.detail;
  return j;
}

}  // namespace corvanite::mic_split
