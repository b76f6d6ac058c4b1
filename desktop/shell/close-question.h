// The question the window asks before it closes while work would be lost (a
// running sync), in the page's own words. The page sets it when such work
// starts and clears it when it ends; the window only reads it.
//
// `readCloseQuestion` checks the page's arguments: `question` null clears it,
// an object with the four strings `title`, `body`, `yes` and `no` sets it;
// anything else is refused with the argument error and changes nothing.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "engine/base/json-writer.h"

namespace corvanite::shell {

struct CloseQuestion {
  std::string title;
  std::string body;
  std::string yes;  // closes
  std::string no;   // keeps the window open
};

struct CloseQuestionArgs {
  bool valid = false;
  std::optional<CloseQuestion> question;
  std::string error;
};

CloseQuestionArgs readCloseQuestion(const Json& args);

// Set from the page's thread of commands, read on the window's: one lock.
class CloseQuestionSlot {
 public:
  void set(std::optional<CloseQuestion> question);
  std::optional<CloseQuestion> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<CloseQuestion> question_;
};

}  // namespace corvanite::shell
