/*
 * Launches URIs through GIO and asks the file manager over the session bus to show a file. Each
 * way through `revealItem` ends in `done`: at once for a path without a URI or when there is no
 * bus, otherwise from `onShowItems` when the asynchronous call finishes.
 */
#include "desktop/window/system-opener.h"

#include <gio/gio.h>

#include <filesystem>

namespace corvanite::desktop {
namespace {

std::string launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "cannot open " + uri;
  if (error != nullptr) g_error_free(error);
  return text;
}

std::string fileUri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

// Keeps the fallback folder and the callback alive during the bus call; `onShowItems` deletes it.
struct PendingReveal {
  std::string folderUri;
  std::function<void(const std::string&)> done;
};

void onShowItems(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingReveal*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  std::string failure;
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    g_error_free(error);
    failure = launch(pending->folderUri);  // no file manager on the bus: open the folder instead
  }
  pending->done(failure);
  delete pending;
}

}  // namespace

std::string openUrl(const std::string& url) { return launch(url); }

void revealItem(const std::string& path, std::function<void(const std::string&)> done) {
  const std::string uri = fileUri(path);
  if (uri.empty()) {
    done("not a local path: " + path);
    return;
  }
  const std::string folderUri = fileUri(std::filesystem::path(path).parent_path().string());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    done(launch(folderUri));
    return;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  // After 3000 ms without an answer the call fails, which leads to the folder fallback.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                         nullptr, onShowItems, new PendingReveal{folderUri, std::move(done)});
  g_object_unref(bus);
}

}  // namespace corvanite::desktop
