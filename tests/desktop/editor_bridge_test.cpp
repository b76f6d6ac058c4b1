// The editor bridge: search roots, candidates on disk and the choice of the newest.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "desktop/shell/commands.h"
#include "desktop/shell/editor-bridge.h"
#include "tests/desktop/shell-support.h"

namespace corvanite::shell {
namespace {

namespace fs = std::filesystem;

// Checks how an installed editor is found and how the shell answers for it, using folders and
// variables made up by the tests. The path runs from environment variables to search roots, from
// roots to executables on disk, and from those candidates to the one with the highest version. The
// last two tests go through the command table instead: the editor commands on a system without the
// editor, and the media picker, which holds one open request until its reply function is called.
// The root order expected here is ProgramW6432, ProgramFiles, ProgramFiles(x86), then the fixed
// folder.
TEST(EditorBridge, SearchRootsFollowTheEnvironmentAndCollapseNeighbours) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{}, {"C:\\Program Files\\Adobe"}, "nothing set: the fixed folder only"},
      {{{"ProgramW6432", "/pf"}, {"ProgramFiles", "/pf"}, {"ProgramFiles(x86)", "/pf86"}},
       {"/pf/Adobe", "/pf86/Adobe", "C:\\Program Files\\Adobe"},
       "equal neighbours listed once"},
      {{{"ProgramW6432", "/a"}, {"ProgramFiles", "/b"}, {"ProgramFiles(x86)", "/a"}},
       {"/a/Adobe", "/b/Adobe", "/a/Adobe", "C:\\Program Files\\Adobe"},
       "equal but apart: both stay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A variable that is not in the case's map is reported as unset, not as an empty text, so it
    // adds no root of its own.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::vector<std::string> roots;
    for (const fs::path& p : premiereSearchRoots(env)) roots.push_back(p.string());
    // Order counts as well as content. Only a root equal to the one just before it is collapsed,
    // so /a, /b, /a keeps three entries while /pf, /pf, /pf86 becomes two.
    EXPECT_EQ(roots, c.expected);
  }
}

// Versions are compared number by number, taken from the folder name. As text "9" would beat "10"
// and "2024.2" would beat "2024.10"; as numbers 10 > 9 and, after equal years, 10 > 2. The winner
// stands first in some lists and last in others, so neither end of the list can pass as the
// answer. Letters before the number, as in "CC 2019", do not hide it.
TEST(EditorBridge, NewestInstallationWinsByVersionNumber) {
  struct Case {
    std::vector<std::string> candidates;
    std::string expected;
    const char* why;
  };
  const std::string exe = "/Adobe Premiere Pro.exe";
  const std::vector<Case> cases = {
      {{"/pf/Adobe/Adobe Premiere Pro 2025" + exe, "/pf/Adobe/Adobe Premiere Pro 2024" + exe},
       "/pf/Adobe/Adobe Premiere Pro 2025" + exe, "2025 over 2024 whatever the listing order"},
      {{"/pf/Adobe/Adobe Premiere Pro 10" + exe, "/pf/Adobe/Adobe Premiere Pro 9" + exe},
       "/pf/Adobe/Adobe Premiere Pro 10" + exe, "10 over 9, not text order"},
      {{"/pf/Adobe/Adobe Premiere Pro 2024.2" + exe, "/pf/Adobe/Adobe Premiere Pro 2024.10" + exe},
       "/pf/Adobe/Adobe Premiere Pro 2024.10" + exe, "minor versions by number"},
      {{"/pf86/Adobe/Adobe Premiere Pro 2024" + exe, "/pf/Adobe/Adobe Premiere Pro 2025" + exe},
       "/pf/Adobe/Adobe Premiere Pro 2025" + exe, "a later root does not beat a newer version"},
      {{"/pf/Adobe/Adobe Premiere Pro 2025" + exe, "/pf86/Adobe/Adobe Premiere Pro 2025" + exe},
       "/pf86/Adobe/Adobe Premiere Pro 2025" + exe, "same version: the later path"},
      {{"/pf/Adobe/Adobe Premiere Pro" + exe, "/pf/Adobe/Adobe Premiere Pro CC 2019" + exe},
       "/pf/Adobe/Adobe Premiere Pro CC 2019" + exe, "a folder without a number is the oldest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<fs::path> candidates(c.candidates.begin(), c.candidates.end());
    // Stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(choosePremiere(candidates).has_value());
    EXPECT_EQ(choosePremiere(candidates)->string(), c.expected);
  }
  // No candidates is a normal outcome, reported as an empty optional.
  EXPECT_FALSE(choosePremiere({}).has_value());
}

// Each decoy fails for one reason: no executable inside, wrong letter case, or another product's
// folder that does hold a file of the right name. Two of them carry a higher year than the real
// one, so a loose match would also change which installation wins later.
TEST(EditorBridge, CandidatesNeedTheExactNameAndTheExecutable) {
  corvanite::testing::TempFolder temp;
  const fs::path root = temp.path() / "Adobe";
  const std::string exe = "Adobe Premiere Pro.exe";
  // An empty file is enough: the search goes by name and existence, not by content.
  corvanite::testing::writeText(root / "Adobe Premiere Pro 2024" / exe, "");
  corvanite::testing::writeText(root / "Adobe Premiere Pro 2025" / "readme.txt", "");  // no executable
  corvanite::testing::writeText(root / "adobe premiere pro 2026" / exe, "");  // other letter case
  corvanite::testing::writeText(root / "Adobe Media Encoder 2025" / exe, "");
  const std::vector<fs::path> found =
      findPremiereCandidates({temp.path() / "missing", root});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], root / "Adobe Premiere Pro 2024" / exe);
}

TEST(EditorBridge, RelativeRootsAreNeverListed) {
  // The fixed Windows folder is a relative name here: it must not be looked
  // up below the folder the program was started from.
  corvanite::testing::TempFolder temp;
  const std::string exe = "Adobe Premiere Pro.exe";
  // With POSIX paths a backslash is an ordinary character, so this makes one folder with that
  // whole name directly under the temporary folder. It holds a matching installation, so looking
  // up the fixed root from there would find it.
  corvanite::testing::writeText(temp.path() / "C:\\Program Files\\Adobe" / "Adobe Premiere Pro 2025" / exe, "");
  corvanite::testing::writeText(temp.path() / "Adobe" / "Adobe Premiere Pro 2024" / exe, "");
  // The folder must exist for "rel/.." to resolve. The root built from it, rel/../Adobe, then
  // leads to the real Adobe folder made above.
  fs::create_directories(temp.path() / "rel");
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. It is put back before the checks, so a failed
  // one cannot leave later tests running in a folder that is about to be deleted.
  fs::current_path(temp.path());
  const std::vector<fs::path> relative =
      findPremiereCandidates(premiereSearchRoots([](const char* name) -> std::optional<std::string> {
        return std::string(name) == "ProgramFiles" ? std::optional<std::string>("rel/..") : std::nullopt;
      }));
  // The counterpart: the same Adobe folder, given as an absolute path, is searched and found. The
  // empty list above is therefore due to the relative form and not to a wrong layout.
  const std::vector<fs::path> absolute = findPremiereCandidates({temp.path() / "Adobe"});
  fs::current_path(before);
  // The message part runs only when the check fails, that is when the list has a first element to
  // show.
  EXPECT_TRUE(relative.empty()) << relative.front();
  EXPECT_EQ(absolute.size(), 1u);
}

TEST(EditorBridge, CommandsAnswerNotFoundAndNotRunningOnThisSystem) {
  corvanite::testing::DataHome home;
  ShellCommands shell(currentLocations(), [](const std::string&, const Json&) {});
  // Unknown and differently cased targets get the same answers as "premiere" here, so a caller
  // cannot tell them apart by the reply.
  for (const char* target : {"premiere", "resolve", "Premiere"}) {
    SCOPED_TRACE(target);
    // Replies may come from another thread, so each one goes through a promise and the test waits
    // for it.
    std::promise<Reply> sent, running;
    ASSERT_TRUE(shell.dispatch("send_to_editor", {{"target", target}, {"path", "/tmp/x.xml"}},
                               [&](Reply r) { sent.set_value(std::move(r)); }));
    ASSERT_TRUE(shell.dispatch("editor_running", {{"target", target}},
                               [&](Reply r) { running.set_value(std::move(r)); }));
    const Reply send = sent.get_future().get(), check = running.get_future().get();
    EXPECT_FALSE(send.ok);
    EXPECT_EQ(send.value, "PREMIERE_NOT_FOUND");
    // Not running is a successful answer with the value false, while a missing editor on sending
    // is a failed reply with a code.
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.value, false);
  }
}

TEST(MediaPicker, OnePickerAtATimeAndTheFlagClearsOnAnswer) {
  ShellCommands shell(currentLocations(), [](const std::string&, const Json&) {});
  std::vector<Reply> replies;
  // Plain pushes without a lock: pick_media replies during the dispatch call itself, or when the
  // test calls the kept reply function.
  auto keep = [&](Reply r) { replies.push_back(std::move(r)); };
  // Without a window nothing can show a picker.
  ASSERT_TRUE(shell.dispatch("pick_media", {{"title", "Add"}}, keep));
  EXPECT_EQ(replies.back().value, "current webview is not a WebviewWindow");

  ReplyFn open;
  std::string shownTitle;
  // This picker shows nothing. It keeps the reply function, so the request stays open until the
  // test answers it.
  shell.setMediaPicker([&](const std::string& title, ReplyFn reply) {
    shownTitle = title;
    open = std::move(reply);
  });
  replies.clear();
  ASSERT_TRUE(shell.dispatch("pick_media", {{"title", "Médias"}}, keep));
  ASSERT_TRUE(shell.dispatch("pick_media", {{"title", "again"}}, keep));
  // The one reply is the refusal of the second request. The first is still waiting, and its title
  // shows that the second never reached the picker.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].value, "MEDIA_PICKER_BUSY");
  EXPECT_EQ(shownTitle, "Médias");
  // Answering the first request delivers the paths to its own caller and frees the picker.
  open({true, Json::array({"/a", "/b"})});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].value, Json::array({"/a", "/b"}));
  // After the answer a new picker opens.
  ASSERT_TRUE(shell.dispatch("pick_media", {{"title", "again"}}, keep));
  EXPECT_EQ(shownTitle, "again");
  // A null value is passed on as it is and is not turned into an error or an empty list.
  open({true, nullptr});
  EXPECT_TRUE(replies.back().value.is_null());
}

}  // namespace
}  // namespace corvanite::shell
