// Private state of one solver job, shared by the job's parts: candidates
// (align.cpp), trials and the forest (align-forest.cpp), rescue passes
// (align-rescue.cpp) and the published result (align-positions.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/align-candidates.h"
#include "engine/core/align-positions.h"
#include "engine/core/align-verify.h"
#include "engine/core/align.h"

namespace corvanite::align {

inline constexpr double kHintMinConf = 8;
inline constexpr double kMergeTolSec = 0.1;
inline constexpr size_t kListCap = 5000;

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
  std::vector<SemanticWitness> witnesses;
  std::optional<SemanticEvidence> evidence;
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

struct ClockModel {
  std::vector<double> baseByRoot;      // NaN when the component has no base
  std::vector<std::string> devices;    // first-seen order
  std::vector<double> offByDevice;     // NaN when unknown
  std::vector<double> position;        // NaN for lone sources
  double medianResidualSec = 0;
  int observations = 0;
  std::string anchorDevice;
  bool refused = false;
  int deviceIndex(const std::string& d) const;
};

struct JobState {
  const sync::SyncEngine* engine = nullptr;
  std::vector<AlignSource> rows;
  AlignConfig cfg;
  Settings set;
  int n = 0;
  double rate = 100;

  std::vector<std::string> deviceKey;  // "" when none
  std::vector<bool> onLinearDevice;    // its device's content mode is "linear"
  std::unordered_set<std::uint64_t> refused;
  std::vector<bool> preverified;

  // Candidates.
  std::vector<CandidatePair> list;
  size_t cursor = 0;
  int total = 0;
  size_t firstPass = 0;
  std::string candidateMode = "coarse";
  int candidatePairs = 0;
  int timecodeCandidatePairs = 0;
  long long prunedPairs = 0;
  int initialRescuePairs = 0;
  std::vector<int> proposals;
  std::vector<int> rescueUsed;
  std::unordered_set<std::uint64_t> proposedAny, proposedRescue, proposedClock, proposedCorroboration;

  // Memos.
  std::vector<std::optional<std::string>> verdict2, verdict1;
  std::vector<std::optional<std::vector<double>>> coarse;
  std::vector<int> period;             // -1 until computed

  // Forest.
  std::vector<int> parent, groupSize;
  int comps = 0;
  std::vector<std::vector<std::pair<int, double>>> adj;
  std::vector<ForestEdge> edges;
  std::vector<PendingBridge> pending;
  std::vector<WeakAnswer> weak;
  std::unordered_set<std::uint64_t> ambiguousListed, rejectionListed;

  // Counters and lists of the result.
  long long correlations = 0;
  int rejectedEdges = 0;
  int ambiguousPairs = 0;
  std::vector<bool> ambiguous;
  std::vector<SemanticRejection> rejections;
  std::vector<AmbiguousLink> ambiguousLinks;
  int rescuedSources = 0;
  int rescueCandidatePairs = 0;
  int clockRescuedSources = 0;
  int clockRescueCandidatePairs = 0;
  int corroboratedSources = 0;
  int preverifiedLinkCount = 0;
  int preverifiedSourceCount = 0;
  bool audioRan = false, clockRan = false, corroborationRan = false;
  std::optional<ClockModel> clockModel;
  ClockRescueSkips skips;
  bool finished = false;

  // Helpers (align.cpp).
  bool sameLinearDevice(int a, int b) const;
  const std::string& verdict(int s, double floorSec);
  bool provable(int s, double floorSec) { return verdict(s, floorSec).empty(); }
  std::span<const float> onset(int s) const { return rows[static_cast<size_t>(s)].onset; }
  const std::vector<double>& coarseOf(int s);
  CandidatePair coarsePair(int a, int b);
  CandidatePair fullPair(int a, int b);
  int periodOf(int s);
  bool periodic(int a, int b) { return periodOf(a) != 0 && periodOf(b) != 0; }
  // Appends a proposal unless its pair was proposed before (rescue-shortlist
  // proposals: unless the pair already had one). True when appended.
  bool remember(const CandidatePair& c);
  std::vector<CandidatePair> rescueShortlist(int s, int budget);
  std::vector<CandidatePair> rescueShortlistFor(const std::vector<int>& members,
                                                const std::vector<bool>& inside, int budget);
  void sortTail(size_t from);

  // Forest (align-forest.cpp).
  int find(int x);
  void unite(ForestEdge& e);
  std::optional<double> relPos(int from, int to) const;
  std::optional<double> bridgeShift(int ra, int rb, int a, int b, double lagSec) const;
  void consider(const CandidatePair& c);
  void seed();
  void markAmbiguous(int a, int b);
  void recordRejection(int a, int b, double lagSec, const WitnessFailure& f);

  // Rescue passes (align-rescue.cpp); each returns how many candidates it added.
  int audioRescue();
  int clockRescue();
  int corroborationRescue();
  std::vector<double> treePositions(bool loneToo) const;

  // Result (align-positions.cpp).
  SolveResult finish(const FinishTick& onTick);
};

double medianOf(std::vector<double> v);

}  // namespace corvanite::align
