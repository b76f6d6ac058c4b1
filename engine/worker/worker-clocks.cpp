// The sources as the clock fit reads them: the model's records with each
// source's device key, so clips of one camera share one clock.
#include "engine/worker/worker-steps.h"

namespace corvanite::worker {

std::vector<clock_correction::ClockSource> clockSources(const SyncState& s, const Rows& rows) {
  auto sources = modelSourceRecords(s, rows);
  for (auto& source : sources) {
    if (const std::string* key = s.planOptions.deviceKeyBySourceId.find(source.id)) source.deviceKey = *key;
  }
  return sources;
}

}  // namespace corvanite::worker
