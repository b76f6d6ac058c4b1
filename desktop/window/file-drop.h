// Files dragged onto the window reach the page as absolute local paths.
//
// GTK drag signals on the web view become the page events "drag-enter"
// {paths, position}, "drag-over" {position}, "drag-leave" (null) and
// "drag-drop" {paths, position}; positions are {x, y} in logical pixels.
// `pathsFromUriList` turns a text/uri-list into absolute local paths: only
// file: URIs of this machine, percent-decoded; comments and other schemes
// are dropped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

typedef struct _WebKitWebView WebKitWebView;

namespace corvanite::desktop {

std::vector<std::string> pathsFromUriList(const std::string& uriList);

using DropEventSink = std::function<void(const std::string& event, const Json& payload)>;

void installFileDrop(WebKitWebView* view, DropEventSink emit);

// What a drop of `uriList` at (x, y) delivers (the drop signal's own path).
void deliverDrop(const DropEventSink& emit, const std::string& uriList, int x, int y);

}  // namespace corvanite::desktop
