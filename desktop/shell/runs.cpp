#include "desktop/shell/runs.h"

#include <signal.h>

namespace corvanite::shell {

bool Runs::reserve(const std::string& runId) {
  std::lock_guard lock(mutex_);
  return table_.emplace(runId, 0).second;
}

void Runs::registerPid(const std::string& runId, pid_t pid) {
  std::lock_guard lock(mutex_);
  table_[runId] = pid;
}

void Runs::remove(const std::string& runId) {
  std::lock_guard lock(mutex_);
  table_.erase(runId);
}

std::optional<pid_t> Runs::find(const std::string& runId) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(runId);
  if (it == table_.end() || it->second <= 0) return std::nullopt;
  return it->second;
}

std::vector<pid_t> Runs::pids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> out;
  for (const auto& [id, pid] : table_) {
    if (pid > 0) out.push_back(pid);
  }
  return out;
}

void CancelledRuns::add(const std::string& runId) {
  std::lock_guard lock(mutex_);
  ids_.insert(runId);
}

bool CancelledRuns::contains(const std::string& runId) const {
  std::lock_guard lock(mutex_);
  return ids_.count(runId) > 0;
}

bool CancelledRuns::take(const std::string& runId) {
  std::lock_guard lock(mutex_);
  return ids_.erase(runId) > 0;
}

void killProcessTree(pid_t pid) {
  // A pid of 0 or below would address our own group or every process.
  if (pid > 1) ::kill(-pid, SIGKILL);
}

void killAllRuns(const Runs& runs) {
  for (pid_t pid : runs.pids()) killProcessTree(pid);
}

}  // namespace corvanite::shell
