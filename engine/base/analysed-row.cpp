#include "engine/base/analysed-row.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/base/ordered-pool.h"

namespace corvanite::envelope {

AnalysisConfig analysisConfigFromJson(const Json& cfg) {
  AnalysisConfig config;
  if (!cfg.is_object()) return config;
  if (auto it = cfg.find("envelope"); it != cfg.end()) config.envelope = settingsFromJson(*it);
  if (auto it = cfg.find("maxParallelDecodes"); it != cfg.end() && it->is_number()) {
    const double n = it->get<double>();
    if (std::isfinite(n)) config.maxParallelDecodes = n;
  }
  return config;
}

int decodePoolSize(double configured) {
  if (std::isfinite(configured) && configured >= 1) {
    return static_cast<int>(std::min(configured, 1024.0));
  }
  // A decode streams: it holds its envelope and a chunk of sound, never the
  // file, so the cores bound it, not memory. The engine runs below normal
  // priority, so the window keeps its share of the machine.
  return static_cast<int>(std::min<std::size_t>(poolWorkers(), 1024));
}

Json rowToJson(const AnalysedRow& row, bool withArrays) {
  Json out;
  out["id"] = row.id;
  out["name"] = row.name;
  out["kind"] = row.kind;
  out["path"] = row.path;
  out["ok"] = row.ok;
  if (!row.ok) {
    out["error"] = row.error;
    if (row.cached) out["cached"] = true;
    return out;
  }
  if (withArrays) {
    out["onset"] = row.onset;
    out["timbre"] = row.timbre ? Json(*row.timbre) : Json(nullptr);
  } else {
    out["onsetLength"] = row.onset.size();
  }
  writeFacts(out, row);
  if (row.cached) out["cached"] = true;
  if (row.incomplete) out["incomplete"] = true;
  return out;
}

}  // namespace corvanite::envelope
