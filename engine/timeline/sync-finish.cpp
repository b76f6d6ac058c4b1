/*
 * Completes the worker's answer against the inventory first, because the timeline is built from
 * that completed result and not from the answer as it arrived.
 */
#include "engine/timeline/sync-finish.h"

#include "engine/timeline/timeline-model.h"
#include "engine/timeline/unplaced.h"

namespace corvanite::cli {

SyncFinish finishSync(const folder_ingest::InventoryReport& inventory,
                      const timeline::CompletedResult& workerResult, const std::string& clipOrder, double fps) {
  SyncFinish out;
  out.completed = unplaced::complete(inventory, workerResult, clipOrder);
  out.timeline = timeline::build(inventory.entries, out.completed, fps);
  return out;
}

}  // namespace corvanite::cli
