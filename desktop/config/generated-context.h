// The built-in configuration: everything the window needs to start, fixed at
// build time and assembled once into `GeneratedContext`.
//
// Identity, the one main window, the content security policy, the update
// facility's settings, the capability (the framework commands the page may
// call, and the folders its file reads may reach) and the embedded files.
// The hosts of the update feed and of the service, and the update key, are
// settings of the build (CMake cache variables). Nothing here fails but
// memory.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "desktop/assets/asset-table.h"
#include "engine/base/json-writer.h"

namespace corvanite::desktop {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Corvanite";
  int width = 1280, height = 820;
  int minWidth = 900, minHeight = 600;
  bool resizable = true;
  bool darkTheme = true;
  bool dragDropEnabled = true;
  bool zoomHotkeysEnabled = false;
  bool incognito = false;
};

// Folder patterns of the file-access scope: "$APPDATA", "$APPDATA/**", ...
struct FsScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct GeneratedContext {
  std::string productName, version, identifier, packageName, description;
  WindowConfig window;
  std::string contentSecurityPolicy;
  std::string reportUrl;               // where the page posts a problem report
  Json pluginSettings;                 // {"updater": {...}}
  std::set<std::string> capability;    // "plugin:<component>|<command>"
  FsScope fsScope;
  std::vector<std::string> openerScope;
  std::span<const EmbeddedAsset> assets;
};

GeneratedContext generateContext(std::span<const EmbeddedAsset> assets);

}  // namespace corvanite::desktop
