// The engine program as the shell sees it: lines on standard output, exit code, log.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"
#include "tests/support/engine-run.h"
#include "tests/support/temp-folder.h"
#include "tests/support/unprivileged.h"

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using testing::EngineRun;
using testing::TempFolder;

// Runs the engine with HOME pointed at `home`; `prefix` may run it as another user.
EngineRun runEngine(const fs::path& home, std::vector<std::string> args, std::vector<std::string> prefix = {},
                    const std::string& path = "", const std::string& engine = ENGINE_BINARY) {
  ProcessRequest request;
  request.argv = prefix;
  request.argv.push_back("/usr/bin/env");
  request.argv.push_back("HOME=" + home.string());
  if (!path.empty()) request.argv.push_back("PATH=" + path);
  request.argv.push_back(engine);
  for (auto& a : args) request.argv.push_back(a);
  return testing::runLines(request.argv, std::chrono::seconds(30));
}

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

std::vector<Json> logRecords(const fs::path& log) {
  std::vector<Json> records;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) records.push_back(parseJson(line));
  return records;
}

TEST(EngineCli, RuntimeWithoutJobReportsUsableTools) {
  TempFolder home;
  EngineRun run = runEngine(home.path(), {"runtime"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0]["protocol"], 1);
  EXPECT_EQ(run.lines[0]["command"], "runtime");
  EXPECT_EQ(run.lines[0]["pid"].is_number_integer(), true);
  const Json& result = run.lines[1];
  EXPECT_EQ(result["result"], true);
  EXPECT_EQ(result["ffmpegOk"], true);
  EXPECT_EQ(result["ffprobeOk"], true);
  EXPECT_EQ(result["platformArch"], "linux-x64");
  EXPECT_EQ(result["runtimesRoot"], (home.path() / ".corvanite" / "runtimes").string());
  EXPECT_TRUE(fs::is_directory(home.path() / ".corvanite" / "runtimes"));
}

TEST(EngineCli, RuntimePrefersToolsInTheBinariesFolderAndReportsMissingOnes) {
  TempFolder home;
  const fs::path tools = home.path() / "bin-root" / "ffmpeg" / "linux-x64";
  fs::create_directories(tools);
  writeText(tools / "ffmpeg", "#!/bin/sh\n");
  ::chmod((tools / "ffmpeg").c_str(), 0755);
  writeText(tools / "ffprobe", "not executable");
  writeText(home.path() / "job.json",
            toJsonText(Json{{"binariesRoot", (home.path() / "bin-root").string()},
                            {"runtimesRoot", (home.path() / "rt").string()}}));
  EngineRun run = runEngine(home.path(), {"runtime", (home.path() / "job.json").string()});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines.back()["ffmpeg"], (tools / "ffmpeg").string());
  EXPECT_EQ(run.lines.back()["ffmpegOk"], true);
  EXPECT_EQ(run.lines.back()["ffprobeOk"], false);
  EXPECT_EQ(run.lines.back()["runtimesRoot"], (home.path() / "rt").string());

  // Nothing in the binaries folder and nothing on PATH: still a result, tools unusable.
  TempFolder empty;
  EngineRun bare = runEngine(home.path(), {"runtime"}, {}, empty.path().string());
  ASSERT_EQ(bare.exitCode, 0);
  EXPECT_EQ(bare.lines.back()["result"], true);
  EXPECT_EQ(bare.lines.back()["ffmpeg"], "ffmpeg");
  EXPECT_EQ(bare.lines.back()["ffmpegOk"], false);
  EXPECT_EQ(bare.lines.back()["ffprobeOk"], false);
}

TEST(EngineCli, UnreadableJobGivesOnlyTheBadJobLine) {
  struct Case {
    const char* content;  // null: no such file
    const char* why;
  };
  const Case cases[] = {{nullptr, "missing file"}, {"{not json", "not JSON"}, {"[1,2]", "not an object"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder home;
    const fs::path job = home.path() / "job.json";
    if (c.content) writeText(job, c.content);
    EngineRun run = runEngine(home.path(), {"scan", job.string()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0]["code"], "BAD_JOB");
    EXPECT_EQ(run.lines[0]["error"].get<std::string>().rfind("job unreadable: ", 0), 0u);
    auto records = logRecords(home.path() / ".corvanite" / "runtimes" / "logs" / "engine.log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["error"], "BAD_JOB");
    EXPECT_EQ(records[0]["command"], "scan");
    EXPECT_EQ(records[0]["at"].get<std::string>().back(), 'Z');
  }
}

TEST(EngineCli, UnknownOrMissingCommandAfterTheProtocolLine) {
  TempFolder home;
  EngineRun run = runEngine(home.path(), {"dance"});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1]["code"], "UNKNOWN_COMMAND");
  EXPECT_EQ(run.lines[1]["error"], "dance");

  EngineRun none = runEngine(home.path(), {});
  EXPECT_EQ(none.exitCode, 1);
  ASSERT_EQ(none.lines.size(), 2u);
  EXPECT_FALSE(none.lines[0].contains("command"));
  EXPECT_EQ(none.lines[1]["code"], "UNKNOWN_COMMAND");
}

TEST(EngineCli, BadConfigIsRefusedBeforeWork) {
  TempFolder home;
  writeText(home.path() / "job.json", R"({"cfg": {"envelope": {"hopMs": 0}}})");
  EngineRun run = runEngine(home.path(), {"sync", (home.path() / "job.json").string()});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1]["code"], "BAD_CONFIG");
}

TEST(EngineCli, ReadOnlyLogFolderChangesNoLineAndNoExitCode) {
  TempFolder home;
  // The unprivileged user must reach the folder, but not write the log.
  ::chmod(home.path().c_str(), 0755);
  const fs::path runtimesRoot = home.path() / "rt";
  fs::create_directories(runtimesRoot / "logs");
  ::chmod(runtimesRoot.c_str(), 0755);
  ::chmod((runtimesRoot / "logs").c_str(), 0555);
  writeText(home.path() / "job.json", toJsonText(Json{{"runtimesRoot", runtimesRoot.string()}}));
  ::chmod((home.path() / "job.json").c_str(), 0644);
  const std::string engine = testing::reachableCopy(ENGINE_BINARY, home.path());

  EngineRun run = runEngine(home.path(), {"dance", (home.path() / "job.json").string()}, testing::asNobody(), "",
                            engine);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1]["code"], "UNKNOWN_COMMAND");
  EXPECT_FALSE(fs::exists(runtimesRoot / "logs" / "engine.log"));
}

}  // namespace
}  // namespace corvanite
