/*
 * Checks the page's closing question and keeps the current one. The reader only parses; its caller
 * passes the result to the slot once `valid` is set.
 */
#include "desktop/shell/close-question.h"

#include <utility>

namespace corvanite::shell {

CloseQuestionArgs readCloseQuestion(const Json& args) {
  CloseQuestionArgs out;
  const auto bad = [&out] {
    out.error = "invalid args `question` for command `set_close_question`: expected null or an object of "
                "strings title, body, yes, no";
    return out;
  };
  if (!args.is_object() || !args.contains("question")) return bad();
  const Json& q = args.at("question");
  if (q.is_null()) {
    out.valid = true;
    return out;
  }
  if (!q.is_object()) return bad();
  CloseQuestion question;
  // Each key is paired with the field it fills. A missing, non-string or empty text refuses the
  // whole question, and the half-filled local is dropped.
  for (auto [key, field] : {std::pair{"title", &question.title}, std::pair{"body", &question.body},
                            std::pair{"yes", &question.yes}, std::pair{"no", &question.no}}) {
    auto it = q.find(key);
    if (it == q.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return bad();
    *field = it->get<std::string>();
  }
  out.valid = true;
  out.question = std::move(question);
  return out;
}

void CloseQuestionSlot::set(std::optional<CloseQuestion> question) {
  std::lock_guard<std::mutex> lock(mutex_);
  question_ = std::move(question);
}

std::optional<CloseQuestion> CloseQuestionSlot::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so a later set cannot change the text the caller is
  // showing.
  return question_;
}

}  // namespace corvanite::shell
