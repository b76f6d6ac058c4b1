// One ordered queue from any thread to the page, drained on the GTK main
// thread: command replies and events reach the page in the order they were
// posted, so every "engine-line" of a run arrives before its `run_engine`
// settles. Each drain hands the page one batch through `deliver`.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "engine/base/json-writer.h"

namespace corvanite::desktop {

class UiQueue {
 public:
  // Called on the main thread with a JSON array of messages.
  explicit UiQueue(std::function<void(const std::string& batchJson)> deliver);
  ~UiQueue();

  void postReply(long long id, bool ok, const Json& value);
  void postEvent(const std::string& event, const Json& payload);

 private:
  void post(Json message);
  static int drainOnMainThread(void* self);

  std::function<void(const std::string&)> deliver_;
  std::mutex mutex_;
  std::deque<Json> messages_;
  bool scheduled_ = false;
  unsigned sourceId_ = 0;
};

}  // namespace corvanite::desktop
