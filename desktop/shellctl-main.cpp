// corvanite-shellctl: drives the desktop shell's library without a window.
//
//   corvanite-shellctl [--resource-dir DIR] STEP...
//     invoke NAME ARGS-JSON   dispatch one command (runs in the background)
//     sleep MS                wait
//     wait                    wait until every command has replied
//     exit                    the exit path: print and kill every running engine, end at once
//     housekeeping ROOT NOW   one sweep of ROOT with the clock at NOW (Unix ns)
//     setup                   the start-up hook (legacy move and a sweep)
//
// Prints one JSON line per event ({"event","payload"}) and per reply
// ({"reply","ok","value"}), in the order they happened.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/commands.h"
#include "desktop/shell/housekeeping.h"
#include "engine/base/json-depth.h"

using corvanite::Json;
using corvanite::toJsonText;
using namespace corvanite::shell;

namespace {

std::mutex outMutex;
std::condition_variable replied;
int pending = 0;

void printLine(const Json& line) {
  std::lock_guard lock(outMutex);
  std::cout << toJsonText(line) << '\n' << std::flush;
}

int usage() {
  std::cerr << "usage: corvanite-shellctl [--resource-dir DIR] STEP...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ShellLocations where = currentLocations();
  std::size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--resource-dir") {
    where.resourceDir = args[i + 1];
    where.exeDir = args[i + 1];
    i += 2;
  }
  ShellCommands shell(where, [](const std::string& event, const Json& payload) {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    printLine(line);
  });

  for (; i < args.size(); ++i) {
    const std::string& step = args[i];
    if (step == "invoke" && i + 2 < args.size()) {
      const std::string name = args[i + 1];
      Json callArgs = corvanite::parseOrDiscarded(args[i + 2]);
      i += 2;
      {
        std::lock_guard lock(outMutex);
        ++pending;
      }
      bool handled = shell.dispatch(name, callArgs, [name](Reply reply) {
        Json line = Json::object();
        line["reply"] = name;
        line["ok"] = reply.ok;
        line["value"] = reply.value;
        printLine(line);
        std::lock_guard lock(outMutex);
        --pending;
        replied.notify_all();
      });
      if (!handled) {
        std::lock_guard lock(outMutex);
        --pending;
        std::cout << toJsonText(Json{{"reply", name}, {"ok", false}, {"value", "unknown command"}})
                  << '\n' << std::flush;
      }
    } else if (step == "sleep" && i + 1 < args.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(args[++i])));
    } else if (step == "wait") {
      std::unique_lock lock(outMutex);
      replied.wait(lock, [] { return pending == 0; });
    } else if (step == "exit") {
      Json killed = Json::array();
      for (pid_t pid : shell.runs().pids()) killed.push_back(pid);
      printLine(Json{{"exit", killed}});
      shell.exitAll();
      std::_Exit(0);
    } else if (step == "housekeeping" && i + 2 < args.size()) {
      const std::string root = args[i + 1];
      const long long nowNs = std::stoll(args[i + 2]);
      i += 2;
      housekeepingSweep(root, [nowNs] {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(nowNs)));
      });
    } else if (step == "setup") {
      setupDesktopApp();
    } else {
      return usage();
    }
  }
  std::unique_lock lock(outMutex);
  replied.wait(lock, [] { return pending == 0; });
  return 0;
}
