// The application-wide table of engine runs, with each run's cancel mark, and
// the tree kill.
//
// A run first reserves its id (refused while the id is in the table), so two
// runs never share an id or a job file; the command table reserves it the
// moment `run_engine` arrives, before any cancel can follow. The engine's pid
// is registered once it has started; a reserved id without a pid is not
// killable yet. A cancel marks only an id in the table: a cancel that comes
// between the request and the start is honoured right after the start, and a
// cancel of an id that is not in the table (never requested, or finished)
// changes nothing, so it can never reach a later run of the same id. Mark and
// pid live under one lock, held for one step at a time and never during a kill.
// `killProcessTree` kills the process group the engine leads (its pid is the
// group id): the engine, its sync worker and every FFmpeg child it started.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvanite::shell {

class Runs {
 public:
  // False when the id is already in the table.
  bool reserve(const std::string& runId);
  // Sets the engine's pid (0: ended, no longer killable); true when a cancel
  // is marked for the run.
  bool registerPid(const std::string& runId, pid_t pid);
  // Takes the run out of the table; true when it was cancelled.
  bool remove(const std::string& runId);
  std::optional<pid_t> find(const std::string& runId) const;
  // Every registered pid, in the table's iteration order.
  std::vector<pid_t> pids() const;

  struct CancelMark {
    bool known = false;            // the id was in the table and is now marked
    std::optional<pid_t> running;  // its engine, when it has started
  };
  // Marks a run in the table as cancelled; an unknown id is left alone.
  CancelMark markCancelled(const std::string& runId);
  bool isCancelled(const std::string& runId) const;

 private:
  struct Entry {
    pid_t pid = 0;  // 0: reserved, not started (or ended)
    bool cancelled = false;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> table_;
};

// SIGKILL to the whole group led by `pid`; failures (a group already gone) are ignored.
void killProcessTree(pid_t pid);

// Kills every registered engine tree, one after another (the exit path).
void killAllRuns(const Runs& runs);

}  // namespace corvanite::shell
