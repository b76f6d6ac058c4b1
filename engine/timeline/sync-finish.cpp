#include "engine/timeline/sync-finish.h"

#include "engine/timeline/timeline-model.h"
#include "engine/timeline/unplaced.h"

namespace corvanite::cli {

SyncFinish finishSync(const Json& inventoryReport, const Json& workerResult, const std::string& clipOrder,
                      double fps) {
  SyncFinish out;
  out.completed = unplaced::complete(inventoryReport, workerResult, clipOrder);
  out.timeline = timeline::build(inventoryReport, out.completed, fps);
  return out;
}

}  // namespace corvanite::cli
