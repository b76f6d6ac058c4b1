/*
 * Updates a solve after its links are judged: refusals go into its lists and tallies, and per-pair
 * evidence is filtered against a set of pair keys.
 */
#include "engine/core/plan-gate-refusals.h"

#include <utility>

namespace corvanite::plan {

namespace {

// Cuts a stored count to a whole number, so 2.7 counts as 2.
double countOf(const std::optional<double>& count) { return static_cast<int>(count.value_or(0)); }

// A set's `count` is 0 or 1, so comparing it with `listed` serves both directions. Missing ids are
// keyed as empty text.
template <class T>
void keepPairs(std::optional<std::vector<T>>& list, const std::set<std::string>& pairs, bool listed) {
  std::vector<T> kept;
  if (list)
    for (T& x : *list)
      if (pairs.count(pairKey(x.i.value_or(""), x.j.value_or(""))) == (listed ? 1u : 0u))
        kept.push_back(std::move(x));
  list = std::move(kept);
}

}  // namespace

// `refusals` must not be the vector inside `list`, since inserting a vector's own range into
// itself is undefined. An empty batch still creates the list.
void appendRefusals(std::optional<std::vector<LinkRefusal>>& list, const std::vector<LinkRefusal>& refusals) {
  if (!list) list.emplace();
  list->insert(list->end(), refusals.begin(), refusals.end());
}

// Not idempotent: a second call with the same refusals lists and counts them again.
void recordRefusals(Solve& solve, const std::vector<LinkRefusal>& refusals) {
  const double refused = static_cast<double>(refusals.size());
  appendRefusals(solve.semanticRejections, refusals);
  appendRefusals(solve.ambiguousLinks, refusals);
  solve.ambiguousPairs = countOf(solve.ambiguousPairs) + refused;
  solve.rejectedEdges = countOf(solve.rejectedEdges) + refused;
}

void keepEvidenceOfPairs(Solve& solve, const std::set<std::string>& pairs, bool listed) {
  keepPairs(solve.drift, pairs, listed);
  keepPairs(solve.clockEdges, pairs, listed);
}

}  // namespace corvanite::plan
