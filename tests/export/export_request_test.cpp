// The export request read from the job's options, the target names, the
// run's refusals as the sink is asked for them, and the result line.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/export/export-pipeline.h"

namespace corvanite::exporting {
namespace {

// The names are the ones users of the options and the result line exchange, so both directions
// must agree. Matching is exact: "Premiere" with a capital is refused, and so is "fcpxml", which
// names the format and not a target.
TEST(ExportRequest, TargetNamesRoundTrip) {
  for (const Target target : {Target::premiere, Target::resolve, Target::finalCut}) {
    SCOPED_TRACE(targetName(target));
    EXPECT_EQ(targetNamed(targetName(target)), target);
  }
  for (const char* name : {"", "fcpxml", "Premiere", "avid"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(targetNamed(name).has_value());
  }
}

TEST(ExportRequest, OptionsRead) {
  struct Case {
    const char* why;
    Json options;
    bool exactMic, multicam, matchingTimecode, includeUnmatched;
    std::string sequenceName;
    std::string language;
  };
  // The four flags stand in the order exactMic, multicam, matchingTimecode, includeUnmatched. A
  // value of the wrong type falls back to the default: 0 does not switch multicam off, and 1 does
  // not switch matchingTimecode on. No case may throw, since the options are read without a try
  // around them.
  const Case cases[] = {
      {"nothing given: every default", Json::object(), true, true, false, true, "", ""},
      {"not a record reads as nothing", Json::array(), true, true, false, true, "", ""},
      {"flags off only when false", Json{{"exactMic", false}, {"multicam", 0}, {"includeUnmatched", false}},
       false, true, false, false, "", ""},
      {"matching timecode on only when true", Json{{"matchingTimecode", 1}}, true, true, false, true, "", ""},
      {"matching timecode on", Json{{"matchingTimecode", true}}, true, true, true, true, "", ""},
      {"a name that is not text is absent", Json{{"sequenceName", 7}}, true, true, false, true, "", ""},
      {"a name as given", Json{{"sequenceName", " Day 1 "}}, true, true, false, true, " Day 1 ", ""},
      {"the window's language", Json{{"lang", "he"}}, true, true, false, true, "", "he"},
      {"a language that is not text is absent", Json{{"lang", 1}}, true, true, false, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ExportRequest request = readExportOptions(c.options);
    EXPECT_EQ(request.exactMic, c.exactMic);
    EXPECT_EQ(request.multicam, c.multicam);
    EXPECT_EQ(request.matchingTimecode, c.matchingTimecode);
    EXPECT_EQ(request.edits.includeUnmatched, c.includeUnmatched);
    EXPECT_EQ(request.sequenceName, c.sequenceName);
    EXPECT_EQ(request.language, c.language);
  }
}

TEST(ExportRequest, EditsRead) {
  // One record mixes good and malformed edits: the number 4 among text ids, a bare string where a
  // list belongs, and a track order with no audio part. The good parts must survive next to the
  // bad ones.
  const ExportRequest request = readExportOptions(Json{{"removedClipIds", {"tail-s3", 4}},
                                                       {"removedSourceIds", "s1"},
                                                       {"trackOrder", {{"video", {1, 0}}}},
                                                       {"collapseGaps", {{"maxGapSec", 2}}}});
  // Ids compare as text, as the edits remove rows by them.
  EXPECT_EQ(request.edits.removedClipIds, (std::unordered_set<std::string>{"tail-s3", "4"}));
  EXPECT_TRUE(request.edits.removedSourceIds.empty());  // not a list
  ASSERT_TRUE(request.edits.trackOrder.video.has_value());
  EXPECT_EQ(request.edits.trackOrder.video->positions, (std::vector<double>{1, 0}));
  // A side that was not given stays absent, which is different from an empty order.
  EXPECT_FALSE(request.edits.trackOrder.audio.has_value());
  ASSERT_TRUE(request.edits.closeGaps.has_value());
  EXPECT_EQ(request.edits.closeGaps->maxGapSec, 2.0);
  // The optional gap to keep is left unset and not filled with a number, so later code can tell
  // that it was not chosen.
  EXPECT_FALSE(request.edits.closeGaps->keepGapSec.has_value());
  // The setting has to be a record; a plain true does not turn gap closing on.
  EXPECT_FALSE(readExportOptions(Json{{"collapseGaps", true}}).edits.closeGaps.has_value());
}

// A fake sink: records what the run asked of it; `fail` unwinds the run.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
class RecordingSink final : public ExportSink {
 public:
  // Calls in the order they arrive, so one comparison checks both what the run asked for and what
  // it never reached.
  std::vector<std::string> asked;
  void progress(double) override { asked.push_back("progress"); }
  void log(const SyncCheckWarning&) override { asked.push_back("log"); }
  void made(const std::filesystem::path&) override { asked.push_back("made"); }
  // Answers with a failure, so a run that gets this far has no folder to write pieces into.
  Expected<std::filesystem::path> pieceFolder() override {
    asked.push_back("pieceFolder");
    return Failure{"EACCES", ""};
  }
  void checkMedia(const std::vector<folder_ingest::InventoryEntry>&, const std::set<std::string>&) override {
    asked.push_back("checkMedia");
  }

 protected:
  // Splits the refusal in two: the code goes into the list of calls and the detail becomes the
  // exception's message, where a test can read it. Throwing is what ends the run here, because the
  // function has no result to return.
  void refuse(const std::string& code, const std::string& detail, const std::vector<std::string>&) override {
    asked.push_back("fail " + code);
    throw Refused(detail);
  }
};

TEST(ExportRun, RefusedEditsStopBeforeAnythingIsChecked) {
  const auto inventory = folder_ingest::inventoryReportFromJson(Json{{"entries", Json::array()}});
  const Json completed = {{"plan", {{"placements", Json::array()}}}, {"report", Json::object()}};
  // Text in place of a record does not make the reading of the options throw. The bad value is
  // carried along and refused by runExport; an exception here would escape the test, as the try
  // starts later.
  ExportRequest request = readExportOptions(Json{{"trackOrder", "first"}});
  request.outPath = "/nonexistent/Day1.xml";
  RecordingSink sink;
  try {
    runExport(request, inventory, corvanite::timeline::readCompletedResult(completed), sink);
    FAIL() << "the run went on";
  } catch (const Refused& refused) {
    // The message must quote the offending value with its JSON quotation marks, so the user can
    // see that text was given.
    EXPECT_NE(std::string(refused.what()).find("\"first\""), std::string::npos) << refused.what();
  }
  // The whole list is compared: a progress, checkMedia or made call ahead of the refusal would
  // show as an extra entry.
  EXPECT_EQ(sink.asked, (std::vector<std::string>{"fail BAD_TRACK_ORDER"}));
}

// The report's sequence rate as the export takes it: a rate that is not a
// number, or a report that is not a record, stops the run with the JSON
// library's own error, as reading it by key always did.
TEST(ExportRun, ARateThatIsNotANumberStopsTheRun) {
  const auto inventory = folder_ingest::inventoryReportFromJson(Json{{"entries", Json::array()}});
  struct Case {
    const char* why;
    Json report;
    std::string thrown;
  };
  // The texts come from the JSON library. The first three arise when a number is asked of another
  // type, the last when a key is looked up in a report that is null.
  const Case cases[] = {
      {"null", Json{{"sequenceFps", nullptr}}, "[json.exception.type_error.302] type must be number, but is null"},
      {"text", Json{{"sequenceFps", "25"}}, "[json.exception.type_error.302] type must be number, but is string"},
      {"a list", Json{{"sequenceFps", Json::array({25})}},
       "[json.exception.type_error.302] type must be number, but is array"},
      {"a report that is null", nullptr, "[json.exception.type_error.306] cannot use value() with null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExportRequest request = readExportOptions(Json::object());
    request.target = Target::resolve;
    request.outPath = "/nonexistent/Day1.fcpxml";
    RecordingSink sink;
    const Json completed = {{"plan", {{"placements", Json::array()}}}, {"report", c.report}};
    try {
      // The completed result is read inside the try as well, so an error raised while reading it
      // counts the same as one raised by the export.
      runExport(request, inventory, corvanite::timeline::readCompletedResult(completed), sink);
      FAIL() << "the run went on";
    } catch (const Refused& refused) {
      // Refused is itself a std::exception, so this handler has to come first. Otherwise a refusal
      // through the sink would land in the message comparison below and hide that the wrong path
      // was taken.
      FAIL() << refused.what();
    } catch (const std::exception& e) {
      // One side is a std::string, so the texts are compared and not the pointers.
      EXPECT_EQ(e.what(), c.thrown);
    }
  }
}

// The line the desktop reads: keys in order, a pass that did not run as null,
// a check that could not run as its error, and each target's own fields.
TEST(ExportRun, ResultLineText) {
  mic_split::MicSplitReport pass;
  pass.pieces = 2;
  mic_split::SyncCheckReport check;
  check.checked = 1;
  check.maxErrMs = 0.4;
  const MediaCheckResult media{2, 1, {"/day/b.mov"}};
  struct Case {
    const char* why;
    ExportResult result;
    std::string line;
  };
  // The initialisers run in the order of the line: target, path, media check, the target's own
  // fields, pass, check. An absent multicam drops its key while false is written out. A failure
  // prints as "CODE: detail", or as the bare code when its detail is empty, as with ENOENT.
  const Case cases[] = {
      {"premiere without the pass",
       {Target::premiere, "/out/Day.xml", media, PremiereResultFields{{3, 2, 1, {"s9"}}, true}, std::nullopt, check},
       R"({"result":true,"target":"premiere","outPath":"/out/Day.xml","verified":{"total":2,"ok":1,)"
       R"("missing":["/day/b.mov"]},"accounting":{"included":3,"placed":2,"unmatched":1,"missing":["s9"]},)"
       R"("matchingTimecode":true,"micSplit":null,"syncCheck":{"checked":1,"unchecked":0,"maxErrMs":0.4,)"
       R"("bad":[],"pairs":[]}})"},
      {"resolve says nothing of a multicam",
       {Target::resolve, "/out/Day.fcpxml", media, FcpxmlResultFields{4, std::nullopt}, pass,
        Failure{"FCPXML_UNREADABLE", "line 1"}},
       R"({"result":true,"target":"resolve","outPath":"/out/Day.fcpxml","verified":{"total":2,"ok":1,)"
       R"("missing":["/day/b.mov"]},"media":4,"micSplit":{"pieces":2,"measured":[],"skipped":[]},)"
       R"("syncCheck":{"error":"FCPXML_UNREADABLE: line 1"}})"},
      {"final cut says whether it wrote one",
       {Target::finalCut, "/out/Day.fcpxml", media, FcpxmlResultFields{4, false}, pass, Failure{"ENOENT", ""}},
       R"({"result":true,"target":"fcp","outPath":"/out/Day.fcpxml","verified":{"total":2,"ok":1,)"
       R"("missing":["/day/b.mov"]},"media":4,"multicam":false,"micSplit":{"pieces":2,"measured":[],)"
       R"("skipped":[]},"syncCheck":{"error":"ENOENT"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Compares text and not parsed JSON, because a parsed comparison would not notice a change in
    // the order of the keys.
    EXPECT_EQ(toJsonText(toJson(c.result)), c.line);
  }
}

}  // namespace
}  // namespace corvanite::exporting
