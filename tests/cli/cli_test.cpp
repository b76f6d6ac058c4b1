// The engine program as the shell sees it: lines on standard output, exit code, log.
#include <filesystem>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/base/atomic-file.h"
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
  // The order matters: the prefix comes first so that env already runs as the other user, then env
  // sets the variables and starts the engine. A call for "runtime" without a prefix becomes
  // /usr/bin/env HOME=<home> <engine> runtime.
  ProcessRequest request;
  request.argv = prefix;
  request.argv.push_back("/usr/bin/env");
  request.argv.push_back("HOME=" + home.string());
  // An empty path leaves PATH as inherited. A test that wants no tools to be found therefore
  // passes the path of an empty folder.
  if (!path.empty()) request.argv.push_back("PATH=" + path);
  request.argv.push_back(engine);
  for (auto& a : args) request.argv.push_back(a);
  // The limit only catches a hung engine: a loaded machine may take minutes.
  return testing::runLines(request.argv, std::chrono::seconds(300));
}

// The temporary stream is closed at the end of the statement, so the text is in the file before an
// engine run starts. An existing file is replaced; missing parent folders are not made.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// Each line of the log is one JSON record. A log that doesn't exist gives an empty list, the same
// as an empty log.
std::vector<Json> logRecords(const fs::path& log) {
  std::vector<Json> records;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) records.push_back(parseJson(line));
  return records;
}

// Without a job the runtimes folder defaults to one under HOME, and the run creates it. The tools
// come from the inherited PATH, so this test needs a working ffmpeg and ffprobe on the machine.
TEST(EngineCli, RuntimeWithoutJobReportsUsableTools) {
  TempFolder home;
  EngineRun run = runEngine(home.path(), {"runtime"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A successful run prints the protocol line first and the result last; later tests rely on this
  // when they read lines.back().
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
  // A script with nothing but its first line exits with 0 and prints nothing, and that is enough
  // for ffmpegOk.
  writeText(tools / "ffmpeg", "#!/bin/sh\n");
  ::chmod((tools / "ffmpeg").c_str(), 0755);
  // Written without the execute bit. ffprobeOk must then be false even though PATH may hold a
  // usable ffprobe: a file that is present but can't be run is reported and not replaced.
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
  // A tool found nowhere is named by its bare command name, while one from the binaries folder is
  // named by its full path.
  EXPECT_EQ(bare.lines.back()["ffmpeg"], "ffmpeg");
  EXPECT_EQ(bare.lines.back()["ffmpegOk"], false);
  EXPECT_EQ(bare.lines.back()["ffprobeOk"], false);
}

// The job is read before the protocol line is printed, so a job that can't be read leaves a single
// line on standard output. A job that can be read but fails later gives two or more.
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
    // A null content skips the write, so the engine is given the path of a file that isn't there.
    if (c.content) writeText(job, c.content);
    EngineRun run = runEngine(home.path(), {"scan", job.string()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0]["code"], "BAD_JOB");
    // rfind with start position 0 can match at the beginning only, so this tests for a prefix.
    EXPECT_EQ(run.lines[0]["error"].get<std::string>().rfind("job unreadable: ", 0), 0u);
    // The job can't say where its runtimes folder is when it is unreadable, so the record lands in
    // the default folder under HOME.
    auto records = logRecords(home.path() / ".corvanite" / "runtimes" / "logs" / "engine.log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["error"], "BAD_JOB");
    EXPECT_EQ(records[0]["command"], "scan");
    // The trailing Z marks the time as UTC.
    EXPECT_EQ(records[0]["at"].get<std::string>().back(), 'Z');
  }
}

TEST(EngineCli, WrongTypedJobKeysAreRefusedByName) {
  struct Case {
    const char* command;
    const char* job;
    const char* key;  // the key the error names
  };
  const Case cases[] = {
      {"runtime", R"({"runtimesRoot": 5})", "runtimesRoot"},
      {"runtime", R"({"binariesRoot": ["a"]})", "binariesRoot"},
      {"export", R"({"target": 3})", "target"},
      {"export", R"({"outPath": {"path": "x.xml"}})", "outPath"},
      {"export", R"({"options": [true]})", "options"},
      {"sync", R"({"cfg": "x"})", "cfg"},
      {"sync", R"({"removedSourcePaths": "a.wav"})", "removedSourcePaths"},
      {"sync", R"({"reportPath": false})", "reportPath"},
      {"scan", R"({"roots": [1, null]})", "roots[0]"},
      {"scan", R"({"roots": "/media"})", "roots"},
      {"waveform", R"({"sources": [{"id": "a", "path": "/a.wav"}, "b"]})", "sources[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    TempFolder home;
    writeText(home.path() / "job.json", c.job);
    EngineRun run = runEngine(home.path(), {c.command, (home.path() / "job.json").string()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0]["code"], "BAD_JOB");
    const std::string error = run.lines[0]["error"].get<std::string>();
    // The space after the key is part of the expected prefix and ends the name. For {"roots": [1,
    // null]} the text must start with "job unreadable: roots[0] ", so an error that names just
    // "roots" doesn't match.
    EXPECT_EQ(error.rfind("job unreadable: " + std::string(c.key) + " ", 0), 0u) << error;
  }
  // Null counts as not given.
  TempFolder home;
  writeText(home.path() / "job.json", R"({"runtimesRoot": null, "cfg": null, "roots": null})");
  EXPECT_EQ(runEngine(home.path(), {"runtime", (home.path() / "job.json").string()}).exitCode, 0);
}

// Opening a fifo for reading normally blocks until a writer comes, and /dev/zero has no end.
// Reading either like a plain file would hang or grow without limit, so the kind of file has to be
// checked first.
TEST(EngineCli, JobFilesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  TempFolder home;
  const fs::path fifo = home.path() / "job.fifo";
  // No process opens this fifo for writing, so an engine that waited on it would run into the time
  // limit of runEngine and set timedOut.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(home.path() / "job-folder");
  for (const fs::path& job : {fifo, home.path() / "job-folder", fs::path("/dev/zero")}) {
    SCOPED_TRACE(job.string());
    EngineRun run = runEngine(home.path(), {"scan", job.string()});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0]["code"], "BAD_JOB");
  }
}

TEST(EngineCli, UnusableRuntimesFolderEndsWithAnErrorLine) {
  TempFolder home;
  writeText(home.path() / "a-file", "x");
  struct Case {
    fs::path runtimesRoot;
    const char* code;
  };
  // The path is a file itself, lies below a file, or is a device. In each case a folder can't be
  // made there, and the code is the name of the system's error.
  const Case cases[] = {
      {home.path() / "a-file", "ENOTDIR"},
      {home.path() / "a-file" / "rt", "ENOTDIR"},
      {"/dev/null", "ENOTDIR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtimesRoot.string());
    writeText(home.path() / "job.json", toJsonText(Json{{"runtimesRoot", c.runtimesRoot.string()}}));
    EngineRun run = runEngine(home.path(), {"runtime", (home.path() / "job.json").string()});
    EXPECT_EQ(run.exitCode, 1);
    // The job itself is fine here, so the protocol line comes out before the folder fails.
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0]["protocol"], 1);
    EXPECT_EQ(run.lines[1]["code"], c.code);
    EXPECT_NE(run.lines[1]["error"].get<std::string>().find(c.runtimesRoot.string()), std::string::npos);
  }
  // Still the one byte written above: the failed attempts neither replaced nor emptied the file.
  EXPECT_EQ(fs::file_size(home.path() / "a-file"), 1u);
}

// A file that doesn't exist keeps the system's code, ENOENT, while one that exists but has the
// wrong content gets REPORT_UNREADABLE or RESULT_UNREADABLE. A caller can thus tell which of the
// two inputs to replace.
TEST(EngineCli, UnreadableReportAndResultFilesHaveTheirOwnCodes) {
  TempFolder home;
  writeText(home.path() / "not-json", "{cut off");
  writeText(home.path() / "list.json", "[]");
  writeText(home.path() / "empty.json", "{}");
  writeText(home.path() / "entries-text.json", R"({"entries":"x"})");
  // A report with an empty entries list is well formed, yet sync and export both refuse it as
  // unreadable.
  writeText(home.path() / "no-entries.json", R"({"entries":[]})");
  // This result and one-entry.json below are the usable halves. Each export case that tests a
  // single fault pairs one of them with a broken partner, so the code can come from that partner
  // alone.
  writeText(home.path() / "result.json", R"({"plan":{"placements":[]},"report":{"clipOrder":"auto"}})");
  writeText(home.path() / "one-entry.json", R"({"entries":[{"relativePath":"a.wav"}]})");
  writeText(home.path() / "result-report-list.json", R"({"plan":{"placements":[]},"report":[]})");
  writeText(home.path() / "result-fps-null.json", R"({"plan":{"placements":[]},"report":{"sequenceFps":null}})");
  writeText(home.path() / "result-fps-text.json", R"({"plan":{"placements":[]},"report":{"sequenceFps":"25"}})");
  struct Case {
    const char* command;
    Json job;
    const char* code;
  };
  const fs::path rt = home.path() / "rt";
  const Case cases[] = {
      {"sync", {{"reportPath", (home.path() / "not-json").string()}}, "REPORT_UNREADABLE"},
      {"sync", {{"reportPath", (home.path() / "list.json").string()}}, "REPORT_UNREADABLE"},
      {"sync", {{"reportPath", (home.path() / "absent.json").string()}}, "ENOENT"},
      {"sync", {{"reportPath", (home.path() / "no-entries.json").string()}}, "REPORT_UNREADABLE"},
      {"export",
       {{"reportPath", (home.path() / "no-entries.json").string()},
        {"resultPath", (home.path() / "result.json").string()},
        {"outPath", (home.path() / "out" / "Day1.xml").string()},
        {"target", "resolve"}},
       "REPORT_UNREADABLE"},
      {"export",
       {{"reportPath", (home.path() / "list.json").string()}, {"resultPath", (home.path() / "list.json").string()}},
       "REPORT_UNREADABLE"},
      // JSON objects that are not an inventory, with a usable result.
      {"export",
       {{"reportPath", (home.path() / "empty.json").string()}, {"resultPath", (home.path() / "result.json").string()},
        {"outPath", (home.path() / "out" / "Day1.xml").string()}},
       "REPORT_UNREADABLE"},
      {"export",
       {{"reportPath", (home.path() / "entries-text.json").string()},
        {"resultPath", (home.path() / "result.json").string()},
        {"outPath", (home.path() / "out" / "Day1.xml").string()}},
       "REPORT_UNREADABLE"},
      // A result whose report is not a record, or whose rate is not a number.
      {"export",
       {{"reportPath", (home.path() / "one-entry.json").string()},
        {"resultPath", (home.path() / "result-report-list.json").string()},
        {"outPath", (home.path() / "out" / "Day1.xml").string()}},
       "RESULT_UNREADABLE"},
      {"export",
       {{"reportPath", (home.path() / "one-entry.json").string()},
        {"resultPath", (home.path() / "result-fps-null.json").string()},
        {"outPath", (home.path() / "out" / "Day1.xml").string()}},
       "RESULT_UNREADABLE"},
      {"export",
       {{"reportPath", (home.path() / "one-entry.json").string()},
        {"resultPath", (home.path() / "result-fps-text.json").string()},
        {"outPath", (home.path() / "out" / "Day1.xml").string()}},
       "RESULT_UNREADABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toJsonText(c.job));
    // The case table is const, so the job is copied before its runtimes folder is added.
    Json job = c.job;
    job["runtimesRoot"] = rt.string();
    writeText(home.path() / "job.json", toJsonText(job));
    EngineRun run = runEngine(home.path(), {c.command, (home.path() / "job.json").string()});
    EXPECT_EQ(run.exitCode, 1);
    // Looks at the last line and leaves the number of lines open, because the failure comes after
    // the job was accepted.
    EXPECT_EQ(run.lines.back()["code"], c.code);
  }
}

// JSON read from outside nests at most 256 deep: a job nested deeper is a
// "BAD_JOB", a report its reader's own code, and neither crashes the engine
// however deep it goes.
TEST(EngineCli, JsonNestedTooDeepIsRefusedWithTheReadersCode) {
  TempFolder home;
  const std::string rt = (home.path() / "rt").string();
  // {"x": [[...]]}, `depth` levels in all.
  const auto nested = [](std::size_t depth) {
    // The object is the first level and the brackets are the rest: depth 3 gives {"x":[[]]}. A
    // depth of 0 would wrap around in depth - 1, so callers pass at least 1.
    return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  struct Case {
    const char* command;
    const char* key;    // the job key that holds the nested value, or the path of a file holding it
    std::size_t depth;  // of the job, or of the file
    const char* code;   // "": the run succeeds
  };
  // 255, 256 and 257 sit around the limit, so an error of one level in either direction fails a
  // case. The very large depth shows that the refusal doesn't depend on being close to the limit.
  const Case cases[] = {
      {"runtime", "cfg", 255, ""},
      {"runtime", "cfg", 256, ""},
      {"runtime", "cfg", 257, "BAD_JOB"},
      {"runtime", "cfg", 100000, "BAD_JOB"},
      {"export", "options", 100000, "BAD_JOB"},
      {"sync", "reportPath", 257, "REPORT_UNREADABLE"},
      {"export", "reportPath", 100000, "REPORT_UNREADABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key + " " + std::to_string(c.depth));
    // Keys that end in "Path" take the path of a file, so the nesting goes into that file; for
    // other keys the value stands in the job itself.
    const bool inFile = std::string(c.key).ends_with("Path");
    const fs::path file = home.path() / "deep.json";
    if (inFile) writeText(file, nested(c.depth));
    // The job's own object adds a level, so its value is built with one less: for 256 the job is
    // one level and nested(255) the other 255. A file stands on its own and is built with the full
    // depth.
    writeText(home.path() / "job.json", R"({"runtimesRoot":)" + toJsonText(rt) + ",\"" + c.key + "\":" +
                                            (inFile ? toJsonText(file.string()) : nested(c.depth - 1)) + "}");
    EngineRun run = runEngine(home.path(), {c.command, (home.path() / "job.json").string()});
    ASSERT_FALSE(run.lines.empty()) << run.err;
    if (!*c.code) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.lines.back()["result"], true);
      continue;
    }
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines.back()["code"], c.code);
    EXPECT_NE(run.lines.back()["error"].get<std::string>().find("nested deeper than 256"), std::string::npos)
        << run.lines.back()["error"];
    if (std::string(c.code) == "BAD_JOB") {
      // A job that nests too deep fails before the protocol line, whereas a report is opened after
      // it. That is why the count is checked for BAD_JOB alone.
      EXPECT_EQ(run.lines.size(), 1u) << "nothing before the job is read";
    }
  }
}

// A key of the wrong type would silently fall back to its default (a removed
// clip exported, pieces made when asked not to); a path the system would read
// cut short, or relative to wherever the engine was started, is as wrong.
TEST(EngineCli, JobKeysOfTheWrongKindAreRefusedNamingTheKey) {
  TempFolder home;
  const std::string rt = (home.path() / "rt").string();
  struct Case {
    const char* command;
    Json job;
    const char* named;  // in the error text
  };
  // A name reaches down to the bad value, such as options.removedClipIds[1] for the number in
  // second place. The strings with a NUL are given explicit lengths, 9, 4 and 17, which count the
  // NUL and what follows it; without them the literal would end at the NUL.
  const Case cases[] = {
      {"export", {{"options", {{"removedClipIds", "s1_video0"}}}}, "options.removedClipIds"},
      {"export", {{"options", {{"removedClipIds", {"s1_video0", 3}}}}}, "options.removedClipIds[1]"},
      {"export", {{"options", {{"removedSourceIds", {{"a", 1}}}}}}, "options.removedSourceIds"},
      {"export", {{"options", {{"exactMic", "false"}}}}, "options.exactMic"},
      {"export", {{"options", {{"matchingTimecode", "yes"}}}}, "options.matchingTimecode"},
      {"export", {{"options", {{"includeUnmatched", 0}}}}, "options.includeUnmatched"},
      {"export", {{"options", {{"multicam", "off"}}}}, "options.multicam"},
      {"export", {{"options", {{"sequenceName", 7}}}}, "options.sequenceName"},
      {"export", {{"options", {{"labelColors", "red"}}}}, "options.labelColors"},
      {"export", {{"options", {{"trackOrder", {1, 0}}}}}, "options.trackOrder"},
      {"export", {{"options", {{"trackOrder", {{"video", {"1"}}}}}}}, "options.trackOrder.video[0]"},
      {"export", {{"options", {{"collapseGaps", true}}}}, "options.collapseGaps"},
      {"export", {{"options", {{"collapseGaps", {{"maxGapSec", "3"}}}}}}, "options.collapseGaps.maxGapSec"},
      {"runtime", {{"runtimesRoot", rt + std::string("/nul\0tail", 9)}}, "runtimesRoot"},
      {"runtime", {{"runtimesRoot", "relative/rt"}}, "runtimesRoot"},
      {"scan", {{"runtimesRoot", std::string("\0/rt", 4)}}, "runtimesRoot must not hold a NUL"},
      {"sync", {{"runtimesRoot", rt}, {"reportPath", std::string("/tmp/report\0.json", 17)}}, "reportPath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toJsonText(c.job));
    Json job = c.job;
    // A case that tests runtimesRoot keeps its own bad value. The others get a usable one, so that
    // nothing but the key under test can be refused.
    if (!job.contains("runtimesRoot")) job["runtimesRoot"] = rt;
    writeText(home.path() / "job.json", toJsonText(job));
    EngineRun run = runEngine(home.path(), {c.command, (home.path() / "job.json").string()});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back()["code"], "BAD_JOB");
    // Searches the whole message, which lets the scan case ask for the reason as well as the key.
    EXPECT_NE(run.lines.back()["error"].get<std::string>().find(c.named), std::string::npos)
        << run.lines.back()["error"];
  }
  // Cut at its NUL, the first runtimesRoot case would read as <home>/rt/nul, so a folder of that
  // name would mean the tail was dropped without an error.
  EXPECT_FALSE(fs::exists(home.path() / "rt" / "nul")) << "nothing made at a path cut short";
  EXPECT_FALSE(fs::exists("relative/rt"));
}

// Whoever can write a folder can swap the tools in it, so the engine looks at the mode of the
// folder as well as at the mode and owner of the tool. A refused tool isn't an error: the run
// succeeds with the bare name and leaves a warning in the log.
TEST(EngineCli, ToolsInABinariesFolderOthersCanChangeAreNotRun) {
  TempFolder home;
  ::chmod(home.path().c_str(), 0755);
  struct Case {
    const char* why;
    mode_t toolsFolderMode;
    mode_t toolMode;
    uid_t owner;  // of the tool
    bool trusted;
  };
  // The modes differ from 0755 by one or two write bits: 0775 adds the group's, 0757 adds that of
  // others, and 0777 adds both. The last case keeps harmless modes and changes the owner.
  const Case cases[] = {
      {"owned by root, writable by root only", 0755, 0755, 0, true},
      {"a folder anyone may write", 0777, 0755, 0, false},
      {"a folder the group may write", 0775, 0755, 0, false},
      {"a tool anyone may write", 0755, 0757, 0, false},
      {"a tool of another user", 0755, 0755, 1234, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The counter goes up here, so bin0 is paired with rt1. Each case has a runtimes folder of its
    // own, because the checks count the records in its log.
    const fs::path binaries = home.path() / ("bin" + std::to_string(i++));
    const fs::path tools = binaries / "ffmpeg" / "linux-x64";
    fs::create_directories(tools);
    for (const char* name : {"ffmpeg", "ffprobe"}) {
      writeText(tools / name, "#!/bin/sh\n");
      ::chmod((tools / name).c_str(), c.toolMode);
      // Giving a file away needs root, so the case with another owner is skipped without it. For
      // owner 0 a failure is passed over: the tool then stays with the user who runs the engine,
      // who is accepted as an owner too.
      if (::chown((tools / name).c_str(), c.owner, 0) != 0 && c.owner != 0) GTEST_SKIP() << "needs root to chown";
    }
    ::chmod(tools.c_str(), c.toolsFolderMode);
    const fs::path rt = home.path() / ("rt" + std::to_string(i));
    writeText(home.path() / "job.json",
              toJsonText(Json{{"binariesRoot", binaries.string()}, {"runtimesRoot", rt.string()}}));
    EngineRun run = runEngine(home.path(), {"runtime", (home.path() / "job.json").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.lines.back()["ffmpeg"], c.trusted ? (tools / "ffmpeg").string() : "ffmpeg");
    const auto records = logRecords(rt / "logs" / "engine.log");
    if (c.trusted) {
      // Also holds when no log was written, since logRecords returns an empty list for a missing
      // file.
      EXPECT_TRUE(records.empty());
    } else {
      // ffmpeg and ffprobe are checked one after the other, in this order, and each refusal is
      // recorded separately.
      ASSERT_EQ(records.size(), 2u) << "one warning per refused tool";
      EXPECT_EQ(records[0]["warning"], "BINARIES_UNTRUSTED");
      EXPECT_EQ(records[0]["tool"], (tools / "ffmpeg").string());
      EXPECT_FALSE(records[0]["detail"].get<std::string>().empty());
    }
  }
}

// The same tools and the same job are used twice, and the user who runs the engine is the one
// thing that changes. Root gets no exception: files of another user are refused for it as well.
TEST(EngineCli, ToolsOfTheUserRunningTheEngineAreTrustedByThatUserOnly) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TempFolder home;
  ::chmod(home.path().c_str(), 0755);
  const fs::path binaries = home.path() / "bin";
  const fs::path tools = binaries / "ffmpeg" / "linux-x64";
  fs::create_directories(tools);
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    writeText(tools / name, "#!/bin/sh\n");
    ::chmod((tools / name).c_str(), 0755);
    // The tools must belong to the user that asNobody switches to, otherwise the first case would
    // be refused for the wrong owner.
    ASSERT_EQ(::chown((tools / name).c_str(), 65534, 65534), 0);
  }
  const fs::path rt = home.path() / "rt";
  // Made in advance and opened to everyone below, because the unprivileged run and the root run
  // both use this folder.
  fs::create_directories(rt);
  ::chmod(rt.c_str(), 0777);
  writeText(home.path() / "job.json", toJsonText(Json{{"binariesRoot", binaries.string()}, {"runtimesRoot", rt.string()}}));
  ::chmod((home.path() / "job.json").c_str(), 0644);
  // The unprivileged user may not be able to enter the build folder, so the engine is run from a
  // copy inside the temporary home, which the mode 0755 above makes reachable.
  const std::string engine = testing::reachableCopy(ENGINE_BINARY, home.path());
  struct Case {
    const char* who;
    std::vector<std::string> prefix;
    bool trusted;
  };
  const Case cases[] = {{"nobody, who owns the tools", testing::asNobody(), true},
                        {"root, for whom nobody is another user", {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    EngineRun run = runEngine(home.path(), {"runtime", (home.path() / "job.json").string()}, c.prefix, "", engine);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.lines.back()["ffmpeg"], c.trusted ? (tools / "ffmpeg").string() : "ffmpeg");
  }
}

// Names that ffmpeg would read as options or protocols reach the tools as the
// files they name: every file gets its own duration in the scan and its own
// picture in the waveform, the same as a plainly named copy outside the scan.
TEST(EngineCli, HostileFileNamesAreReadAsTheFilesTheyName) {
  TempFolder home;
  const fs::path day = home.path() / "day";
  const fs::path twins = home.path() / "twins";
  fs::create_directories(day);
  fs::create_directories(twins);
  // The order is part of the test. If "concat:x.wav" at index 2 were taken as a protocol, it would
  // open x.wav at index 3 and report 1.25 seconds instead of its own 1.0.
  const std::vector<std::string> names = {"-i.wav",     "-y.wav",         "concat:x.wav",      "x.wav",
                                          "pipe:0.wav", "file:y.wav",     "a;b|c&d $(touch z).wav",
                                          "\xE5\x90\x8D take.wav"};
  Json sources = Json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const fs::path twin = twins / ("t" + std::to_string(i) + ".wav");
    ProcessRequest make;
    // Frequency, duration and volume all depend on i, so no two files sound or measure the same: i
    // = 2 gives 300 Hz, 1.0 second and volume 0.4.
    make.argv = {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                 "sine=frequency=" + std::to_string(200 + 50 * i) + ":sample_rate=8000:duration=" +
                     std::to_string(0.5 + 0.25 * i),
                 "-af", "volume=" + std::to_string(0.2 + 0.1 * i), "-c:a", "pcm_s16le", "-y", twin.string()};
    ASSERT_TRUE(systemProcessRunner().run(make).succeeded());
    // The odd name first appears in this copy. ffmpeg wrote the plainly named twin, so making the
    // files doesn't depend on how it reads such names.
    fs::copy_file(twin, day / names[i]);
    sources.push_back({{"id", "h" + std::to_string(i)}, {"path", (day / names[i]).string()}});
    sources.push_back({{"id", "t" + std::to_string(i)}, {"path", twin.string()}});
  }
  const fs::path rt = home.path() / "rt";
  writeText(home.path() / "scan.json",
            toJsonText(Json{{"runtimesRoot", rt.string()}, {"roots", Json::array({day.string()})}}));
  const EngineRun scan = runEngine(home.path(), {"scan", (home.path() / "scan.json").string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  const Json report = parseJson(*readFileText(scan.lines.back()["reportPath"].get<std::string>()));
  std::map<std::string, Json> entries;
  // Entries are keyed by their path relative to the scanned root, which here is just the file
  // name.
  for (const Json& entry : report["entries"]) entries[entry["relativePath"].get<std::string>()] = entry;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Has to stop the test here, because operator[] on the map below would insert an empty entry
    // for a missing name.
    ASSERT_TRUE(entries.count(names[i]));
    const Json& entry = entries[names[i]];
    EXPECT_EQ(entry["decision"], "include") << toJsonText(entry);
    EXPECT_EQ(entry["classification"], "audio");
    EXPECT_NEAR(entry["durationSec"].get<double>(), 0.5 + 0.25 * i, 0.002);
  }

  writeText(home.path() / "wave.json", toJsonText(Json{{"runtimesRoot", rt.string()}, {"sources", sources}}));
  const EngineRun wave = runEngine(home.path(), {"waveform", (home.path() / "wave.json").string()});
  ASSERT_EQ(wave.exitCode, 0) << wave.err;
  const Json& peaks = wave.lines.back()["peaks"];
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const Json& own = peaks["h" + std::to_string(i)];
    ASSERT_TRUE(own.is_object()) << toJsonText(own);
    // The odd name and its twin hold the same bytes, so their pictures must be equal. The
    // comparison with the previous file then shows that this isn't simply one picture given to
    // everything.
    EXPECT_EQ(own, peaks["t" + std::to_string(i)]);
    if (i > 0) {
      EXPECT_NE(own, peaks["h" + std::to_string(i - 1)]);
    }
  }
  // Nothing was written beside the media.
  std::size_t files = 0;
  // The twins live in another folder, so this folder must hold exactly the eight files copied into
  // it.
  for (const auto& item : fs::directory_iterator(day)) files += item.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, names.size());
}

TEST(EngineCli, UnknownOrMissingCommandAfterTheProtocolLine) {
  TempFolder home;
  EngineRun run = runEngine(home.path(), {"dance"});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1]["code"], "UNKNOWN_COMMAND");
  // The error text is the unknown word itself, so a caller can show what was typed.
  EXPECT_EQ(run.lines[1]["error"], "dance");

  EngineRun none = runEngine(home.path(), {});
  EXPECT_EQ(none.exitCode, 1);
  ASSERT_EQ(none.lines.size(), 2u);
  // With no command given, the protocol line is still printed but leaves the key out instead of
  // holding an empty or null value.
  EXPECT_FALSE(none.lines[0].contains("command"));
  EXPECT_EQ(none.lines[1]["code"], "UNKNOWN_COMMAND");
}

TEST(EngineCli, BadConfigIsRefusedBeforeWork) {
  TempFolder home;
  // The value has the right type but is out of range, so the job is accepted and the code is
  // BAD_CONFIG, not BAD_JOB. The job names no report either, which shows that the config is judged
  // before a report is asked for.
  writeText(home.path() / "job.json", R"({"cfg": {"envelope": {"hopMs": 0}}})");
  EngineRun run = runEngine(home.path(), {"sync", (home.path() / "job.json").string()});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1]["code"], "BAD_CONFIG");
}

// Root isn't held back by permission bits, so the engine has to run as an unprivileged user for
// the folder to be read-only in effect.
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

  // An unknown command is used because its outcome is known from the test above: two lines and
  // exit code 1, which must stay the same when the log can't be opened.
  EngineRun run = runEngine(home.path(), {"dance", (home.path() / "job.json").string()}, testing::asNobody(), "",
                            engine);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1]["code"], "UNKNOWN_COMMAND");
  // Confirms the setup: if the log had been written, the checks above would have shown nothing
  // about a folder that can't be.
  EXPECT_FALSE(fs::exists(runtimesRoot / "logs" / "engine.log"));
}

// A reader that is gone (the window closed, the shell died) must not let the
// engine go on and end as success: the first line it cannot write ends it with
// the error status (not silently, not by a signal), whatever the command.
TEST(EngineCli, ClosedOutputEndsTheEngineWithTheErrorStatus) {
  TempFolder home;
  writeText(home.path() / "job.json", "{}");
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"runtime", (home.path() / "job.json").string()}, "runtime"},
      {{"scan", (home.path() / "job.json").string()}, "scan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int fds[2];
    // The read end is closed before the fork, so neither process holds it and the engine's first
    // write already finds no reader. Closing it afterwards in the parent would leave a copy open
    // in the child.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child puts the pipe on standard output and becomes the engine. If execv fails, _exit
    // ends the child at once, so it can't go on running the remaining tests as a second copy, and
    // status 127 fails the check for 1 below.
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::setenv("HOME", home.path().c_str(), 1);
      std::vector<char*> argv;
      std::string engine = ENGINE_BINARY;
      argv.push_back(engine.data());
      // execv takes pointers to writable characters, so the constant arguments are copied. The
      // strings must stay alive and unchanged while argv points into them, and the list must end
      // with a null pointer.
      std::vector<std::string> args = c.args;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(engine.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // By default a write to a pipe without a reader kills the process with SIGPIPE. That would
    // fail here and name the signal, so the engine has to turn the failed write into an ordinary
    // exit.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

}  // namespace
}  // namespace corvanite
