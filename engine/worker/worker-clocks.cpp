// The sources as the clock fit reads them: the model's records with each
// source's device key, so clips of one camera share one clock.
#include "engine/worker/worker-steps.h"

namespace corvanite::worker {

Json clockSources(const SyncState& s, const Rows& rows) {
  Json out = modelSources(s, rows);
  const Json& keys = s.planOptions.value("deviceKeyBySourceId", Json::object());
  for (Json& source : out) {
    const std::string id = source.value("id", std::string());
    if (keys.is_object() && keys.contains(id) && keys.at(id).is_string()) source["deviceKey"] = keys.at(id);
  }
  return out;
}

}  // namespace corvanite::worker
