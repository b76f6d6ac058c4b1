// Which engine lines pass at once and which wait for the window: the
// coalescing decision over scripted arrivals, and the relay that carries it
// out on a real clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/shell/line-relay.h"
#include "desktop/shell/progress-coalescer.h"

namespace corvanite::shell {
namespace {

TEST(ProgressStage, OnlyAStageWithANumberAndNothingFinalIsProgress) {
  struct Case {
    const char* line;
    std::optional<std::string> stage;
  };
  const Case cases[] = {
      {R"({"stage":"align","progress":0.4})", "align"},
      {R"({"stage":"scan","done":3,"total":9,"file":"a.mov"})", "scan"},
      {R"({"st\u0061ge":"align","progress":0.4})", "align"},
      {R"({"stage":"align"})", std::nullopt},
      {R"({"stage":"align","progress":"0.4"})", std::nullopt},
      {R"({"stage":3,"progress":0.4})", std::nullopt},
      {R"({"stage":"done","progress":1,"result":true})", std::nullopt},
      {R"({"stage":"align","progress":1,"error":"x","code":"Y"})", std::nullopt},
      {R"({"partial":"peaks","stage":"peaks","done":1})", std::nullopt},
      {R"({"result":true,"peaks":{}})", std::nullopt},
      {R"(["stage","progress"])", std::nullopt},
      {"not json \"stage\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(progressStageOf(c.line), c.stage);
  }
}

// Arrivals at given times ("due" asks for the held line at that time);
// what passes, each as "<time> <line>".
struct Step {
  std::int64_t ms;
  const char* line;  // nullptr: a `due` call
};

std::vector<std::string> play(const std::vector<Step>& steps) {
  ProgressCoalescer coalescer(250);
  std::vector<std::string> passed;
  for (const Step& s : steps) {
    const std::string at = std::to_string(s.ms) + " ";
    if (s.line == nullptr) {
      if (auto held = coalescer.due(s.ms)) passed.push_back(at + *held);
    } else {
      for (const std::string& out : coalescer.offer(s.line, s.ms)) passed.push_back(at + out);
    }
  }
  if (auto held = coalescer.flush()) passed.push_back("end " + *held);
  return passed;
}

const char* const a1 = R"({"stage":"a","progress":0.1})";
const char* const a2 = R"({"stage":"a","progress":0.2})";
const char* const a3 = R"({"stage":"a","progress":0.3})";
const char* const b1 = R"({"stage":"b","progress":0.5})";
const char* const result = R"({"result":true})";
const char* const error = R"({"error":"x","code":"Y"})";
const char* const peaks = R"({"partial":"peaks","peaks":{}})";

TEST(ProgressCoalescer, KeepsTheLatestProgressAndPassesEveryOtherLineAtOnceInOrder) {
  struct Case {
    const char* why;
    std::vector<Step> steps;
    std::vector<std::string> passed;
  };
  const std::string A1 = a1, A2 = a2, A3 = a3, B1 = b1, R = result, E = error, P = peaks;
  const Case cases[] = {
      {"the first progress passes; the next within the gap waits for its time",
       {{0, a1}, {100, a2}, {249, nullptr}, {250, nullptr}, {251, nullptr}},
       {"0 " + A1, "250 " + A2}},
      {"a later line replaces the one held",
       {{0, a1}, {100, a2}, {200, a3}, {260, nullptr}},
       {"0 " + A1, "260 " + A3}},
      {"progress after the gap passes at once",
       {{0, a1}, {300, a2}, {600, a3}},
       {"0 " + A1, "300 " + A2, "600 " + A3}},
      {"a held line passes before the result, which is never held",
       {{0, a1}, {100, a2}, {120, result}},
       {"0 " + A1, "120 " + A2, "120 " + R}},
      {"an error likewise, and nothing is left",
       {{0, a1}, {10, a2}, {20, a3}, {30, error}, {400, nullptr}},
       {"0 " + A1, "30 " + A3, "30 " + E}},
      {"a new stage within the gap replaces the line held, and passes on the gap",
       {{0, a1}, {100, a2}, {150, b1}, {250, nullptr}},
       {"0 " + A1, "250 " + B1}},
      {"a new stage after the gap passes at once",
       {{0, a1}, {300, b1}},
       {"0 " + A1, "300 " + B1}},
      {"lines that are not progress never wait and do not hold progress back",
       {{0, peaks}, {10, a1}, {20, peaks}, {30, a2}},
       {"0 " + P, "10 " + A1, "20 " + P, "end " + A2}},
      {"the gap counts from the held line's passing",
       {{0, a1}, {100, a2}, {260, nullptr}, {300, a3}, {510, nullptr}},
       {"0 " + A1, "260 " + A2, "510 " + A3}},
      {"what is held at the end is handed over",
       {{0, a1}, {50, a3}},
       {"0 " + A1, "end " + A3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(play(c.steps), c.passed);
  }
}

TEST(ProgressCoalescer, SaysWhenTheHeldLineFallsDue) {
  ProgressCoalescer coalescer(250);
  EXPECT_EQ(coalescer.dueAtMs(), std::nullopt);
  coalescer.offer(a1, 1000);
  EXPECT_EQ(coalescer.dueAtMs(), std::nullopt);
  coalescer.offer(a2, 1100);
  EXPECT_EQ(coalescer.dueAtMs(), 1250);
  coalescer.offer(result, 1120);
  EXPECT_EQ(coalescer.dueAtMs(), std::nullopt);
}

// The relay on a real clock: a burst of progress ends in its latest line,
// passed by the relay's own thread while the engine is silent, and a final
// line after it passes at once. How the burst is thinned depends on the
// machine's pace; that what passes keeps its order, has no line twice and
// ends each stage with its latest line does not.
TEST(LineRelay, PassesTheHeldLineWhileTheEngineIsSilentAndLosesNoFinalLine) {
  const std::string b2 = R"({"stage":"b","progress":0.6})";
  const std::vector<std::string> offered = {a1, a2, a3, b1, b2, result};
  std::mutex m;
  std::vector<std::string> passed;
  std::condition_variable changed;
  LineRelay relay(
      [&](const std::string& line) {
        std::lock_guard lock(m);
        passed.push_back(line);
        changed.notify_all();
      },
      50);
  for (int i = 0; i < 3; ++i) relay.take(offered[i]);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !passed.empty() && passed.back() == a3; }))
        << "the latest line of the burst was passed without another line coming";
  }
  for (int i = 3; i < 6; ++i) relay.take(offered[i]);
  relay.finish();
  std::lock_guard lock(m);
  std::size_t next = 0;
  for (const std::string& line : passed) {
    while (next < offered.size() && offered[next] != line) ++next;
    ASSERT_LT(next, offered.size()) << line << " passed twice or out of order";
    ++next;
  }
  // b1 may give way to b2; the last of each burst and the result always pass.
  for (const std::string& needed : {std::string(a1), std::string(a3), b2, std::string(result)}) {
    EXPECT_NE(std::find(passed.begin(), passed.end(), needed), passed.end()) << needed;
  }
}

TEST(LineRelay, AFailureToPassReachesTheReader) {
  LineRelay relay([](const std::string&) { throw std::runtime_error("window gone"); }, 50);
  EXPECT_THROW(relay.take(a1), std::runtime_error);
  LineRelay late(
      [](const std::string& line) {
        if (line == a2) throw std::runtime_error("window gone");
      },
      50);
  late.take(a1);
  late.take(a2);  // held, then passed by the relay's thread, which fails
  EXPECT_THROW(late.finish(), std::runtime_error);
}

}  // namespace
}  // namespace corvanite::shell
