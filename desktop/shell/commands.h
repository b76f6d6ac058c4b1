// The shell's command table: the eight commands the window may call, their
// argument checks, and where each runs.
//
// `ShellCommands::dispatch` answers through `reply` exactly once, with a
// JSON result or one rejection text. An argument that is missing or of the
// wrong type is refused before the body runs. `run_engine` takes its run id
// at once (so a `cancel_engine` that follows finds the run even before its
// engine starts), then runs on a thread of its own and replies from it after
// every "engine-line" event of the run was emitted (progress thinned to the
// latest line every 500 ms, see `LineRelay`); `cancel_engine` of an id
// that is neither requested nor running changes nothing; `send_to_editor` and
// `folder_size` (bytes under each absolute folder, null where there is none)
// reply from a thread of their own;
// `pick_media` replies when its dialog closes, and only one picker is open at
// a time; the other commands reply before `dispatch` returns. A name
// outside the table is not handled (`dispatch` returns false, no reply).
// `exitAll` is the exit path: it kills every running engine tree.
// `set_close_question` keeps the page's question for closing during a sync
// (null clears it); `closeQuestion` is what the window asks, if anything.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/shell/close-question.h"
#include "desktop/shell/engine-runner.h"
#include "desktop/shell/runs.h"
#include "engine/base/json-writer.h"

namespace corvanite::shell {

struct Reply {
  bool ok = false;
  Json value;  // the result, or the rejection text
};
using ReplyFn = std::function<void(Reply)>;
using EventFn = std::function<void(const std::string& event, const Json& payload)>;

inline constexpr const char* kEngineLineEvent = "engine-line";
inline constexpr const char* kPickerBusy = "MEDIA_PICKER_BUSY";
inline constexpr const char* kNoPickerWindow = "current webview is not a WebviewWindow";

// Shows the media picker and answers once: a list of paths, null when
// cancelled, or a rejection text. Supplied by the window.
using MediaPickerFn = std::function<void(const std::string& title, ReplyFn reply)>;

// Each of the nine characters / \ : * ? " < > | becomes "_"; nothing else changes.
std::string sanitizeExportName(const std::string& name);

class ShellCommands {
 public:
  ShellCommands(ShellLocations where, EventFn emit);

  bool dispatch(const std::string& name, const Json& args, ReplyFn reply);
  // Without one, `pick_media` answers that no window sent it.
  void setMediaPicker(MediaPickerFn picker);
  void exitAll();
  std::optional<CloseQuestion> closeQuestion() const;

  Runs& runs();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvanite::shell
