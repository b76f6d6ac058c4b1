// The candidate list of one solver job, kept by align.cpp: the pairs still to
// try (in order, from `cursor`), how they were found, the proposals made per
// source, and the per-source memos (provability verdicts by floor, coarse
// onsets, periodicity) that candidates are scored with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/align-records.h"

namespace corvanite::align {

struct CandidateState {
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
  std::unordered_set<std::uint64_t> proposedAny, proposedRescue;
};

struct CandidateMemos {
  std::vector<std::optional<std::string>> verdict2, verdict1;
  std::vector<std::optional<std::vector<double>>> coarse;
  std::vector<int> period;             // -1 until computed
};

}  // namespace corvanite::align
