// The spanning forest of one solver job, grown by align-forest.cpp: sources
// joined by proven links (union-find with component sizes), the accepted
// edges and their adjacency, bridges between groups that wait for proof, weak
// answers kept for the rescue passes, and the pairs already listed as
// ambiguous or rejected. Lags are seconds, b after a.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/align-records.h"

namespace corvanite::align {

inline constexpr double kHintMinConf = 8;
inline constexpr double kMergeTolSec = 0.1;
inline constexpr size_t kListCap = 5000;

// One key for an unordered pair of source indexes.
inline std::uint64_t pairKey(int a, int b) {
  const int lo = a < b ? a : b, hi = a < b ? b : a;
  return (static_cast<std::uint64_t>(lo) << 32) | static_cast<std::uint32_t>(hi);
}

struct ForestEdge {
  int i = 0, j = 0;
  double lagSec = 0;
  double w = 0;
  double peakRatio = 0;
  bool tree = false;
  bool preverified = false;
  bool spectrallyResolved = false;
  std::string evidenceType = "onset";
  std::optional<ComparisonWindow> comparisonWindow;
  std::vector<plan::SemanticWitness> witnesses;
  std::optional<plan::SemanticEvidence> evidence;
};

struct PendingBridge {
  ForestEdge edge;                     // a = edge.i, b = edge.j
  bool used = false;
};

struct WeakAnswer {
  int a = 0, b = 0;
  double lagSec = 0;
  double ratio = 0;
};

struct ForestState {
  std::vector<int> parent, groupSize;
  int comps = 0;
  std::vector<std::vector<std::pair<int, double>>> adj;
  std::vector<ForestEdge> edges;
  std::vector<PendingBridge> pending;
  std::vector<WeakAnswer> weak;
  std::unordered_set<std::uint64_t> ambiguousListed, rejectionListed;
};

}  // namespace corvanite::align
