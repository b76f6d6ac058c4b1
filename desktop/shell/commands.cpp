/*
 * Carries out the commands the window sends by name. Dispatch compares the name with one command
 * after another, checks the arguments and answers through the reply callback. Short work runs on
 * the caller's thread, while engine runs, editor hand-over and folder sizes move their arguments
 * and the callback into detached threads. Engine threads and an open picker also share the state,
 * which holds the run table, the picker flag and the closing question.
 */
#include "desktop/shell/commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/shell/app-data.h"
#include "desktop/shell/editor-bridge.h"
#include "desktop/shell/folder-size.h"
#include "desktop/shell/line-relay.h"

namespace corvanite::shell {

// Held by shared_ptr: an engine thread or an open picker keeps its own reference, so the state
// stays alive even if the ShellCommands object goes first.
struct ShellCommands::State {
  ShellLocations where;
  EventFn emit;
  Runs runs;
  MediaPickerFn picker;
  std::atomic<bool> pickerBusy{false};
  CloseQuestionSlot closeQuestion;
};

namespace {

namespace fs = std::filesystem;

// Reads one required string argument; refuses with the argument error otherwise.
bool stringArg(const Json& args, const char* key, const std::string& command, std::string& out,
               const ReplyFn& reply) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) {
      out = it->get<std::string>();
      return true;
    }
  }
  reply({false, "invalid args `" + std::string(key) + "` for command `" + command +
                    "`: expected a string"});
  return false;
}

// Only a requested or running run is marked: a cancel of any other id
// changes nothing, so it cannot poison a later run of that id.
void cancelEngine(ShellCommands::State& s, const std::string& runId) {
  // The mark comes before the kill, so the run is already known as cancelled when its processes
  // end. Without a running engine there is nothing to kill and the mark alone remains.
  const Runs::CancelMark mark = s.runs.markCancelled(runId);
  if (mark.running) killProcessTree(*mark.running);
}

// Creates the exports folder but not the file, and answers with the full path as text.
Reply exportPath(const std::string& name) {
  PathOrError root = appDataRoot();
  if (!root.ok()) return {false, root.error};
  const fs::path exports = root.path / "exports";
  std::error_code ec;
  fs::create_directories(exports, ec);
  if (ec) return {false, ec.message()};
  // Joining an absolute path would replace `exports` altogether; with its slashes changed,
  // "/tmp/x" becomes "_tmp_x" and is joined as a plain name.
  return {true, (exports / sanitizeExportName(name)).string()};
}

}  // namespace

std::string sanitizeExportName(const std::string& name) {
  std::string out = name;
  // Works byte by byte, which leaves UTF-8 letters whole: the bytes of a multi-byte character
  // never equal one of these ASCII signs.
  for (char& c : out) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

ShellCommands::ShellCommands(ShellLocations where, EventFn emit)
    : state_(std::make_shared<State>()) {
  state_->where = std::move(where);
  state_->emit = std::move(emit);
}

Runs& ShellCommands::runs() { return state_->runs; }

// The picker is stored without a lock, so set it before another thread can dispatch commands.
void ShellCommands::setMediaPicker(MediaPickerFn picker) { state_->picker = std::move(picker); }

void ShellCommands::exitAll() { killAllRuns(state_->runs); }

bool ShellCommands::dispatch(const std::string& name, const Json& args, ReplyFn reply) {
  State& s = *state_;
  if (name == "run_engine") {
    EngineRunRequest request;
    // stringArg has already replied when it returns false, and || stops at the first bad argument,
    // so the caller gets one rejection and must not be answered again here.
    if (!stringArg(args, "runId", name, request.runId, reply) ||
        !stringArg(args, "command", name, request.command, reply) ||
        !stringArg(args, "job", name, request.jobText, reply)) {
      return true;
    }
    // Taken here, on the caller's thread, so that a cancel sent right after
    // this command finds the run even before its thread has begun.
    std::string refused = reserveEngineRun(s.runs, request.runId);
    // A non-empty text is the reason the id was not reserved; no thread is started for it.
    if (!refused.empty()) {
      reply({false, std::move(refused)});
      return true;
    }
    // Everything is captured by value or moved in, because the locals of dispatch are gone while
    // the run goes on. The lambdas inside may take references, since they are used only within
    // this thread's body.
    std::thread([state = state_, request = std::move(request), reply = std::move(reply)] {
      // Progress faster than the window shows it is thinned on the way.
      LineRelay relay([&](const std::string& line) {
        Json payload = Json::object();
        payload["runId"] = request.runId;
        payload["line"] = line;
        state->emit(kEngineLineEvent, payload);
      });
      auto onLine = [&](const std::string&, const std::string& line) { relay.take(line); };
      Reply answer;
      // An exception that left a detached thread would end the whole program, so it becomes a
      // rejection instead.
      try {
        RunOutcome outcome = executeReservedRun(state->where, state->runs, request, onLine);
        // Must come before the reply, so that a progress line still held back reaches the page
        // ahead of the answer.
        relay.finish();
        answer = {outcome.resolved, std::move(outcome.value)};
      } catch (const std::exception& e) {
        answer = {false, std::string("engine run failed: ") + e.what()};
      }
      reply(std::move(answer));
    }).detach();
    return true;
  }
  if (name == "cancel_engine") {
    std::string runId;
    if (!stringArg(args, "runId", name, runId, reply)) return true;
    cancelEngine(s, runId);
    reply({true, nullptr});
    return true;
  }
  if (name == "export_path") {
    std::string exportName;
    if (!stringArg(args, "name", name, exportName, reply)) return true;
    reply(exportPath(exportName));
    return true;
  }
  // Does no work; the name is accepted so that the page gets a success and not an unknown command.
  if (name == "refresh_shadow") {
    reply({true, nullptr});
    return true;
  }
  if (name == "pick_media") {
    std::string title;
    if (!stringArg(args, "title", name, title, reply)) return true;
    if (!s.picker) {
      reply({false, kNoPickerWindow});
      return true;
    }
    bool idle = false;
    // Tests and sets the flag in one step: of two calls at the same moment, one opens the picker
    // and the other is refused.
    if (!s.pickerBusy.compare_exchange_strong(idle, true)) {
      reply({false, kPickerBusy});  // the open picker keeps the flag
      return true;
    }
    s.picker(title, [state = state_, reply = std::move(reply)](Reply answer) {
      // Cleared before the reply, so a page that opens the next picker as soon as it has the
      // answer is not refused as busy.
      state->pickerBusy = false;
      reply(std::move(answer));
    });
    return true;
  }
  if (name == "send_to_editor") {
    std::string target, path;
    if (!stringArg(args, "target", name, target, reply) ||
        !stringArg(args, "path", name, path, reply)) {
      return true;
    }
    // Listing the install folders may block (a network share): off the caller's thread.
    std::thread([target = std::move(target), path = std::move(path), reply = std::move(reply)] {
      std::string error;
      try {
        error = sendToEditor(target, path);
      } catch (const std::exception& e) {
        error = e.what();
      }
      reply(error.empty() ? Reply{true, nullptr} : Reply{false, error});
    }).detach();
    return true;
  }
  if (name == "folder_size") {
    const auto list = args.is_object() ? args.find("paths") : args.end();
    // Arguments that are not an object also arrive here as end(). An empty list passes and is
    // answered with an empty list.
    if (list == args.end() || !list->is_array() ||
        !std::all_of(list->begin(), list->end(), [](const Json& p) { return p.is_string(); })) {
      reply({false, "invalid args `paths` for command `folder_size`: expected a list of paths"});
      return true;
    }
    std::vector<std::string> paths;
    for (const Json& p : *list) paths.push_back(p.get<std::string>());
    // A folder on a slow disk or share may take a while: off the caller's thread.
    std::thread([paths = std::move(paths), reply = std::move(reply)] {
      Json sizes = Json::array();
      for (const std::string& path : paths) {
        // Each path adds one entry, null for a relative path or one without a size, so the page
        // can match sizes to paths by position.
        const auto bytes = fs::path(path).is_absolute() ? folderBytes(path) : std::nullopt;
        sizes.push_back(bytes ? Json(*bytes) : Json(nullptr));
      }
      reply({true, std::move(sizes)});
    }).detach();
    return true;
  }
  if (name == "set_close_question") {
    CloseQuestionArgs read = readCloseQuestion(args);
    if (!read.valid) {
      reply({false, read.error});
      return true;
    }
    // A valid reading without a question stores an empty optional, which clears the earlier one.
    state_->closeQuestion.set(std::move(read.question));
    reply({true, nullptr});
    return true;
  }
  if (name == "editor_running") {
    std::string target;
    if (!stringArg(args, "target", name, target, reply)) return true;
    reply({true, editorRunning(target)});
    return true;
  }
  // Reached only when no name matched; `reply` has not been called, so answering is left to the
  // caller.
  return false;
}

std::optional<CloseQuestion> ShellCommands::closeQuestion() const { return state_->closeQuestion.get(); }

}  // namespace corvanite::shell
