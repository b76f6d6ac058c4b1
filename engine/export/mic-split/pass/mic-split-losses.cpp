/*
 * Turns a pass report, or the pass's input when there is no report, into camera file names, both
 * through one small collector that drops repeats and keeps first-seen order.
 */
#include "engine/export/mic-split/pass/mic-split-losses.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace corvanite::mic_split {
namespace {

struct Names {
  std::vector<std::string> list;
  std::set<std::string> seen;
  void add(const std::string& name) {
    if (seen.insert(name).second) list.push_back(name);
  }
};

}  // namespace

std::vector<std::string> lostPieceFiles(const MicSplitReport& report) {
  Names names;
  for (const auto& failed : report.failed) names.add(failed.cameraFile.empty() ? failed.camera : failed.cameraFile);
  return names.list;
}

std::vector<std::string> filesWithPieces(const MicInput& input) {
  Names names;
  const double minFrames = kMinPieceSec * input.fps;
  for (const MicClip& cam : input.cameras) {
    const bool under = std::any_of(input.recorders.begin(), input.recorders.end(), [&](const MicClip& rec) {
      // The overlap in frames is negative when the clips do not meet; the 1e-9 lets an overlap of
      // exactly the minimum through despite floating-point rounding.
      return static_cast<double>(std::min(cam.end, rec.end) - std::max(cam.start, rec.start)) >= minFrames - 1e-9;
    });
    if (under) names.add(std::filesystem::path(cam.path).filename().string());
  }
  return names.list;
}

}  // namespace corvanite::mic_split
