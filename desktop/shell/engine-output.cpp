/*
 * Cuts an engine's standard output into lines, picks out a line that carries a result or an error,
 * and settles the run from that line, the cancel flag and the exit status. Only LineSplitter keeps
 * state, the bytes of an unfinished line, so feed needs the chunks in order and finish belongs
 * after the last one.
 */
#include "desktop/shell/engine-output.h"

#include "engine/base/clean-text.h"
#include "engine/base/json-depth.h"

namespace corvanite::shell {
namespace {

// How much of a final line a failure message carries.
constexpr std::size_t kFinalLineInMessage = 2000;

}  // namespace

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = chunk.find('\n', start);
    if (lf == std::string_view::npos) break;
    // Bytes are joined before the CR check and the UTF-8 repair, so a character or a CR LF pair
    // split between chunks survives: "ab\r" and then "\nc" gives the line "ab" and leaves "c"
    // pending.
    pending_.append(chunk.substr(start, lf - start));
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    lines.push_back(toValidUtf8(pending_));
    pending_.clear();
    start = lf + 1;
  }
  pending_.append(chunk.substr(start));
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string last = toValidUtf8(pending_);
  pending_.clear();
  return last;
}

bool isBlankLine(std::string_view line) { return trimText(line).empty(); }

bool mayHaveMember(std::string_view line, std::string_view key) {
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted.append(1, '"').append(key).append(1, '"');
  return line.find(quoted) != std::string_view::npos || line.find("\\u") != std::string_view::npos;
}

std::optional<Json> finalLineOf(const std::string& line) {
  // Parsing a large line (waveform peaks) costs; most lines are told without it.
  if (!mayHaveMember(line, "result") && !mayHaveMember(line, "error")) return std::nullopt;
  Json value = parseOrDiscarded(line);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  if (!value.contains("result") && !value.contains("error")) return std::nullopt;
  return value;
}

std::string exitStatusText(int exitCode, int termSignal) {
  if (termSignal != 0) return "signal " + std::to_string(termSignal);
  return "exit " + std::to_string(exitCode);
}

RunOutcome settleRun(const std::optional<Json>& finalLine, bool cancelled,
                     std::string_view stderrBytes, int exitCode, int termSignal) {
  RunOutcome out;
  const bool exitedBadly = exitCode != 0 || termSignal != 0;
  if (finalLine) {
    // When a line has both members, result is looked at first and the error is ignored.
    if (finalLine->contains("result") && exitedBadly && !cancelled) {
      // A result the engine did not live up to: it may be half written.
      out.crashRecord = true;
      out.stderrText = trimText(stderrBytes);
      std::string line = toJsonText(*finalLine);
      // The cut counts bytes and can fall inside a multi-byte character, so the shortened text is
      // repaired again.
      if (line.size() > kFinalLineInMessage) line = toValidUtf8(line.substr(0, kFinalLineInMessage)) + "…";
      out.value = "ENGINE_CRASHED: " + exitStatusText(exitCode, termSignal) + " after its final line " + line;
    } else if (finalLine->contains("result")) {
      // Reached after a clean exit, or after a cancel whatever the exit status was: a result that
      // was already printed still counts.
      out.resolved = true;
      out.value = *finalLine;
    } else {
      const Json& error = finalLine->at("error");
      out.value = error.is_string() ? error : Json("engine error");
    }
    return out;
  }
  if (cancelled) {
    out.value = "CANCELLED";
    return out;
  }
  out.crashRecord = true;
  out.stderrText = trimText(stderrBytes);
  out.value = "ENGINE_CRASHED: " +
              (out.stderrText.empty() ? exitStatusText(exitCode, termSignal) : out.stderrText);
  return out;
}

std::string crashRecordLine(const std::string& command, const std::string& stderrText,
                            std::int64_t unixSeconds) {
  Json record = Json::object();
  record["crash"] = command;
  record["stderr"] = stderrText;
  record["t"] = unixSeconds < 0 ? 0 : unixSeconds;
  return toJsonText(record) + "\n";
}

}  // namespace corvanite::shell
