// The machine's process table as tests see it, read from /proc: each process's
// id, parent, group, name and state. A process that ends while the table is
// read is left out rather than failing the walk (reading a stat file of a
// process that has just gone fails with ESRCH).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace corvanite::testing {

struct ProcessEntry {
  pid_t pid = 0, ppid = 0, pgrp = 0;
  std::string comm;
  char state = '?';
};

inline std::vector<ProcessEntry> processTable() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    // pid (comm) state ppid pgrp ...: the name may hold spaces and parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessEntry p;
    p.pid = std::stoi(name);
    p.comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    if (rest >> p.state >> p.ppid >> p.pgrp) out.push_back(p);
  }
  return out;
}

// Live members of a process group (zombies left unreaped do not count).
inline std::vector<ProcessEntry> liveGroupMembers(pid_t pgrp) {
  std::vector<ProcessEntry> out;
  for (const ProcessEntry& p : processTable()) {
    if (p.pgrp == pgrp && p.state != 'Z') out.push_back(p);
  }
  return out;
}

inline int liveInGroup(pid_t pgrp) { return static_cast<int>(liveGroupMembers(pgrp).size()); }

}  // namespace corvanite::testing
