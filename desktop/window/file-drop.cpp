#include "desktop/window/file-drop.h"

#include <webkit2/webkit2.h>


namespace corvanite::desktop {
namespace {

struct DropState {
  DropEventSink emit;
  bool inside = false;
  // The web view asks for the drag's data while the pointer moves and not
  // again at the drop, so the last uri-list of this drag is kept for it.
  std::string uriList;
  bool haveList = false;
  bool dropping = false;  // dropped before the data came: deliver it on arrival
  int dropX = 0, dropY = 0;
};

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

gboolean onDragMotion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->inside) {
    state->inside = true;
    state->haveList = false;  // a new drag over the view
    state->dropping = false;
    state->emit("drag-enter", Json{{"paths", Json::array()}, {"position", position(x, y)}});
  }
  state->emit("drag-over", Json{{"position", position(x, y)}});
  return FALSE;  // the view goes on with its own handling
}

void onDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // GTK also sends a leave right before a drop; the page hears of the drop
  // either way, and a drag that leaves for good ends its look here.
  if (state->inside) state->emit("drag-leave", nullptr);
  state->inside = false;
}

gboolean onDragDrop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (state->haveList) {
    state->haveList = false;
    deliverDrop(state->emit, state->uriList, x, y);
  } else {
    state->dropping = true;
    state->dropX = x;
    state->dropY = y;
  }
  return FALSE;
}

void onDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                        gpointer data) {
  auto* state = static_cast<DropState*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);  // null unless a uri-list
  if (uris == nullptr) return;
  std::string list;
  for (gchar** u = uris; *u != nullptr; ++u) list += std::string(*u) + "\r\n";
  g_strfreev(uris);
  if (state->dropping) {
    state->dropping = false;
    deliverDrop(state->emit, list, state->dropX, state->dropY);
    return;
  }
  state->uriList = std::move(list);
  state->haveList = true;
}

}  // namespace

std::vector<std::string> pathsFromUriList(const std::string& uriList) {
  std::vector<std::string> paths;
  gchar** uris = g_uri_list_extract_uris(uriList.c_str());  // drops comments and blank lines
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    GError* error = nullptr;
    gchar* hostname = nullptr;
    gchar* path = g_filename_from_uri(*uri, &hostname, &error);
    if (path != nullptr && path[0] == '/' &&
        (hostname == nullptr || g_strcmp0(hostname, "localhost") == 0 ||
         g_strcmp0(hostname, g_get_host_name()) == 0)) {
      paths.emplace_back(path);
    }
    g_free(path);
    g_free(hostname);
    if (error != nullptr) g_error_free(error);
  }
  g_strfreev(uris);
  return paths;
}

void deliverDrop(const DropEventSink& emit, const std::string& uriList, int x, int y) {
  Json paths = Json::array();
  for (const std::string& p : pathsFromUriList(uriList)) paths.push_back(p);
  emit("drag-drop", Json{{"paths", paths}, {"position", position(x, y)}});
}

void installFileDrop(WebKitWebView* view, DropEventSink emit) {
  auto* state = new DropState;  // lives as long as the view
  state->emit = std::move(emit);
  g_object_set_data_full(G_OBJECT(view), "corvanite-drop", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(onDragMotion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(onDragLeave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), state);
}

}  // namespace corvanite::desktop
