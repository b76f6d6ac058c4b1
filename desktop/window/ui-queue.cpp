/*
 * Gathers messages under a mutex and keeps at most one GLib source scheduled to drain them. Posts
 * made before it runs join the same batch, delivered as one JSON array.
 */
#include "desktop/window/ui-queue.h"

#include <glib.h>

#include <utility>

namespace corvanite::desktop {

UiQueue::UiQueue(std::function<void(const std::string&)> deliver) : deliver_(std::move(deliver)) {}

// A drain still pending holds a raw pointer to this queue, so it must be removed before the
// members go.
UiQueue::~UiQueue() {
  std::lock_guard lock(mutex_);
  if (scheduled_) g_source_remove(sourceId_);
}

void UiQueue::postReply(long long id, bool ok, const Json& value) {
  Json message = Json::object();
  message["kind"] = "reply";
  message["id"] = id;
  message["ok"] = ok;
  message["value"] = value;
  post(std::move(message));
}

void UiQueue::postEvent(const std::string& event, const Json& payload) {
  Json message = Json::object();
  message["kind"] = "event";
  message["event"] = event;
  message["payload"] = payload;
  post(std::move(message));
}

void UiQueue::post(Json message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
  if (!scheduled_) {
    scheduled_ = true;
    // Above GTK's redraw and layout (G_PRIORITY_HIGH_IDLE + 10/20): a
    // window busy painting must not hold back replies and events.
    sourceId_ = g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drainOnMainThread, this, nullptr);
  }
}

int UiQueue::drainOnMainThread(void* self) {
  auto* queue = static_cast<UiQueue*>(self);
  Json batch = Json::array();
  {
    // The lock ends before `deliver_` runs, so a delivery may post again without deadlock; with
    // `scheduled_` already cleared, that post schedules a new drain.
    std::lock_guard lock(queue->mutex_);
    for (Json& m : queue->messages_) batch.push_back(std::move(m));
    queue->messages_.clear();
    queue->scheduled_ = false;
  }
  if (!batch.empty()) queue->deliver_(toJsonText(batch));
  return G_SOURCE_REMOVE;
}

}  // namespace corvanite::desktop
