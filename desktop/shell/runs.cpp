/*
 * Each method takes the lock, does one lookup or change and returns copies, so no caller holds a
 * reference into the table. A run goes through `reserve`, `registerPid` and `remove`, and a cancel
 * can land between any of them.
 */
#include "desktop/shell/runs.h"

#include <signal.h>

namespace corvanite::shell {

bool Runs::reserve(const std::string& runId) {
  std::lock_guard lock(mutex_);
  return table_.emplace(runId, Entry{}).second;
}

bool Runs::registerPid(const std::string& runId, pid_t pid) {
  std::lock_guard lock(mutex_);
  Entry& entry = table_[runId];
  entry.pid = pid;
  // Pid and mark meet under one lock: a cancel made earlier is reported here, a later one gets the
  // pid from `markCancelled`, so none falls between.
  return entry.cancelled;
}

bool Runs::remove(const std::string& runId) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(runId);
  if (it == table_.end()) return false;
  const bool cancelled = it->second.cancelled;
  table_.erase(it);
  return cancelled;
}

std::optional<pid_t> Runs::find(const std::string& runId) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(runId);
  if (it == table_.end() || it->second.pid <= 0) return std::nullopt;
  return it->second.pid;
}

std::vector<pid_t> Runs::pids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> out;
  for (const auto& [id, entry] : table_) {
    if (entry.pid > 0) out.push_back(entry.pid);
  }
  return out;
}

Runs::CancelMark Runs::markCancelled(const std::string& runId) {
  std::lock_guard lock(mutex_);
  CancelMark mark;
  auto it = table_.find(runId);
  if (it == table_.end()) return mark;
  it->second.cancelled = true;
  mark.known = true;
  if (it->second.pid > 0) mark.running = it->second.pid;
  return mark;
}

bool Runs::isCancelled(const std::string& runId) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(runId);
  return it != table_.end() && it->second.cancelled;
}

// A negative argument to `kill` means a process group, and -1 means every process that may be
// signalled, so a pid of 1 is refused too.
void killProcessTree(pid_t pid) {
  // A pid of 0 or below would address our own group or every process.
  if (pid > 1) ::kill(-pid, SIGKILL);
}

void killAllRuns(const Runs& runs) {
  for (pid_t pid : runs.pids()) killProcessTree(pid);
}

}  // namespace corvanite::shell
