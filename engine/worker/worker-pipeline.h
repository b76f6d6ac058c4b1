// The sync worker: one process per sync, started by the `sync` command with
// the path of its job manifest. It collects the sources, analyses their
// sound, aligns them, refines and gates the proven links, corrects drifting
// recorders where the clock plan asks for it, places every clip and answers
// with one result line (plan, replan, report) followed by a `ready` line, or
// with one error line. Returns the process exit code (0 or 1).
#pragma once

#include <string>

namespace corvanite::worker {

int runWorker(const std::string& manifestPath);

}  // namespace corvanite::worker
