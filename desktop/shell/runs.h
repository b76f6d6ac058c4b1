// The application-wide table of running engines, the set of cancelled run
// ids, and the tree kill.
//
// `Runs` maps a run id to its engine's pid once the engine has started. A run
// first reserves its id (refused while the id is running), so two runs never
// share an id or a job file; a reserved id without a pid is not killable yet.
// Each lock is held for one insert, test, look-up or removal only.
// `killProcessTree` kills the process group the engine leads (its pid is the
// group id): the engine, its sync worker and every FFmpeg child it started.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvanite::shell {

class Runs {
 public:
  // False when the id is already reserved or running.
  bool reserve(const std::string& runId);
  void registerPid(const std::string& runId, pid_t pid);
  void remove(const std::string& runId);
  std::optional<pid_t> find(const std::string& runId) const;
  // Every registered pid, in the table's iteration order.
  std::vector<pid_t> pids() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, pid_t> table_;  // 0: reserved, not started
};

class CancelledRuns {
 public:
  void add(const std::string& runId);
  bool contains(const std::string& runId) const;
  // Removes the id; true when it was there.
  bool take(const std::string& runId);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> ids_;
};

// SIGKILL to the whole group led by `pid`; failures (a group already gone) are ignored.
void killProcessTree(pid_t pid);

// Kills every registered engine tree, one after another (the exit path).
void killAllRuns(const Runs& runs);

}  // namespace corvanite::shell
