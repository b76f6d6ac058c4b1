// The `export` command: reads the job into an export request and runs it,
// with the run's progress, log records and refusals as the command's lines.
// The plan it starts from is the export's (`exporting::planForExport`).
#pragma once

#include "engine/export/export-plan.h"

namespace corvanite::cli {

using exporting::planForExport;
using exporting::storedPlanIsComplete;

}  // namespace corvanite::cli
