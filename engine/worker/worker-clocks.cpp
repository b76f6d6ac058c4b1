// The sources as the clock fit reads them: the model's records with each
// source's device key, so clips of one camera share one clock.
#include "engine/worker/worker-steps.h"

namespace corvanite::worker {

std::vector<clock_correction::ClockSource> clockSources(const SyncState& s, const Rows& rows) {
  auto sources = modelSourceRecords(s, rows);
  const Json& keys = s.planOptions.value("deviceKeyBySourceId", Json::object());
  for (auto& source : sources) {
    if (keys.is_object() && keys.contains(source.id) && keys.at(source.id).is_string())
      source.deviceKey = keys.at(source.id).get<std::string>();
  }
  return sources;
}

}  // namespace corvanite::worker
