// Reading an engine's output and settling its run; no I/O here.
//
// `LineSplitter` cuts standard output into lines as chunks arrive: a line
// ends at LF, one CR right before it is dropped, the last line may end at the
// end of the output. Invalid UTF-8 becomes U+FFFD and reading goes on.
// `isFinalLine`: a line that parses to a JSON object with a `result` or an
// `error` member. `settleRun` turns what a run left behind into its outcome:
// the final line (resolve), or one rejection text; a crash also asks for a
// crash record. A result line followed by an exit other than 0 (not
// cancelled) is a crash whose text carries the line: "ENGINE_CRASHED: exit 3
// after its final line {...}". Exit statuses are written "exit N" or
// "signal N".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::shell {

class LineSplitter {
 public:
  std::vector<std::string> feed(std::string_view chunk);
  // The unterminated last line, if any.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

bool isBlankLine(std::string_view line);
// False only when `line` cannot be a JSON object with a member named `key`
// (plain ASCII): its name is nowhere in it, not even escaped.
bool mayHaveMember(std::string_view line, std::string_view key);
std::optional<Json> finalLineOf(const std::string& line);

std::string exitStatusText(int exitCode, int termSignal);

struct RunOutcome {
  bool resolved = false;
  Json value;               // the final line when resolved, else the rejection text
  bool crashRecord = false; // a crash: append the record with `stderrText`
  std::string stderrText;   // trimmed standard error
};

RunOutcome settleRun(const std::optional<Json>& finalLine, bool cancelled,
                     std::string_view stderrBytes, int exitCode, int termSignal);

// One crash record line (with its LF): {"crash","stderr","t"}.
std::string crashRecordLine(const std::string& command, const std::string& stderrText,
                            std::int64_t unixSeconds);

}  // namespace corvanite::shell
