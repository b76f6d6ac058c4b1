// Private state of one solver job. Each part is declared beside the file that
// keeps it: the candidate list and memos (align-candidate-state.h, align.cpp),
// the forest (align-forest-state.h, align-forest.cpp), the rescue passes
// (align-rescue-state.h, align-rescue.cpp). The job holds them all with its
// input and the counters several files add to the published result
// (align-positions.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/align-candidate-state.h"
#include "engine/core/align-candidates.h"
#include "engine/core/align-forest-state.h"
#include "engine/core/align-rescue-state.h"
#include "engine/core/align-verify.h"
#include "engine/core/align-records.h"

namespace corvanite::align {

struct JobState : CandidateState, CandidateMemos, ForestState, RescueState {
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

  // Counters and lists of the result.
  long long correlations = 0;
  int rejectedEdges = 0;
  int ambiguousPairs = 0;
  std::vector<bool> ambiguous;
  std::vector<SemanticRejection> rejections;
  std::vector<AmbiguousLink> ambiguousLinks;
  int preverifiedLinkCount = 0;
  int preverifiedSourceCount = 0;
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
  // The job's first candidates, by mode; then a shortlist for every source
  // still without one.
  void proposeFromIndex();
  void proposeByTimecode();
  void proposeCoarse();
  void rescueLoneSources();

  // Forest (align-forest.cpp).
  int find(int x);
  void unite(ForestEdge& e);
  std::optional<double> relPos(int from, int to) const;
  std::optional<double> bridgeShift(int ra, int rb, int a, int b, double lagSec) const;
  void consider(const CandidatePair& c);
  std::optional<Measurement> timbreAnswer(int a, int b, FocusRequest tr);
  void listAmbiguous(int a, int b, const FocusRequest& req, const VerifyRequest& vr);
  void join(ForestEdge e);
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

}  // namespace corvanite::align
