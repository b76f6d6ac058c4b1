// After the worker answers: the completed plan (no file lost) and the
// timeline model drawn by the window.
#pragma once

#include <string>

#include "engine/base/inventory-report.h"
#include "engine/base/json-writer.h"
#include "engine/timeline/completed-plan.h"
#include "engine/timeline/timeline-model-record.h"

namespace corvanite::cli {

struct SyncFinish {
  timeline::CompletedResult completed;  // every inventory file accounted for
  timeline::TimelineModel timeline;
};

// workerResult: the worker's answer, read once by the sync command.
SyncFinish finishSync(const folder_ingest::InventoryReport& inventory,
                      const timeline::CompletedResult& workerResult, const std::string& clipOrder, double fps);

}  // namespace corvanite::cli
