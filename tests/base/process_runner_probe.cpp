// Test helper: runs `sleep 60` through the engine's runner and prints
// "<own pid> <sleep pid>" so a test can kill this process and check that the
// sleep does not outlive it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/base/process-runner.h"

int main() {
  corvanite::ProcessRequest request;
  request.argv = {"/bin/sh", "-c", "echo $$; exec sleep 60"};
  request.onStdout = [](std::string_view chunk) {
    std::string pid(chunk);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    std::printf("%d %s\n", static_cast<int>(::getpid()), pid.c_str());
    std::fflush(stdout);
    return true;
  };
  corvanite::ProcessResult result = corvanite::systemProcessRunner().run(request);
  return result.started ? 0 : 1;
}
