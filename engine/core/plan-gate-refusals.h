// What the semantic and frame gates both do with a solve once they have
// judged its links: count and list the refused ones with the solver's own
// rejections, and drop the drift and clock edges of pairs no longer linked.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/core/solve.h"

namespace corvanite::plan {

// Appends to the semantic rejections and ambiguous links and adds their
// count to the ambiguous pairs and rejected edges (absent counts as 0).
void recordRefusals(Solve& solve, const std::vector<LinkRefusal>& refusals);

// The refusals added to a list the solve may not hold yet.
void appendRefusals(std::optional<std::vector<LinkRefusal>>& list, const std::vector<LinkRefusal>& refusals);

// Keeps the drift and clock edge entries whose pair (`pairKey`) is, or is
// not, in `pairs`; an absent list becomes an empty one.
void keepEvidenceOfPairs(Solve& solve, const std::set<std::string>& pairs, bool listed);

}  // namespace corvanite::plan
