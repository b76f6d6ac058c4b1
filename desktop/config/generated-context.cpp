/*
 * Assembles the window's built-in configuration from the identity constants, the host and key
 * macros and the command table below. One call fills a fresh context and returns it by value. Only
 * the embedded files are borrowed from the caller.
 */
#include "desktop/config/generated-context.h"

#include <utility>

#include "desktop/common/identity.h"

#ifndef CORVANITE_UPDATE_HOST
// The build may define these macros itself, and the values here apply only when it does not. Each
// must be a string literal, because the code below joins it to its neighbours by literal
// concatenation.
#define CORVANITE_UPDATE_HOST "updates.corvanite.app"
#endif
#ifndef CORVANITE_SERVICE_HOST
#define CORVANITE_SERVICE_HOST "api.corvanite.app"
#endif
#ifndef CORVANITE_UPDATE_PUBKEY
#define CORVANITE_UPDATE_PUBKEY ""
#endif

namespace corvanite::desktop {
namespace {

// Holds bare pointers and owns no text, so names and commands must be string literals or otherwise
// live as long as the table.
struct Component {
  const char* name;
  std::vector<const char*> commands;
};

const std::vector<Component>& allowedCommands() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. A command left out here never enters the capability set.
  static const std::vector<Component> kAllowed = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version", "tauri_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor",
                  "scene_identifier", "theme", "title", "set_title", "start_dragging",
                  "toggle_maximize"}},
      {"dialog", {"message", "open", "save"}},
      {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file",
              "read_text_file_lines", "read_text_file_lines_next"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"exit", "restart"}},
      {"shell", {"open"}},
      {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
                 "reload", "reset", "save", "set", "values"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return kAllowed;
}

}  // namespace

// The result holds a view of `assets`, not a copy: the table must outlive the context and every
// copy of it.
GeneratedContext generateContext(std::span<const EmbeddedAsset> assets) {
  // `window` is not touched below, so the main window takes the defaults written in WindowConfig.
  GeneratedContext c;
  c.productName = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.packageName = std::string(kPackageName);
  c.description = std::string(kDescription);

  // The command channel is a script-message handler here, not an origin, so
  // the page's own origin ('self') is all default-src needs.
  c.contentSecurityPolicy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; connect-src https://" CORVANITE_SERVICE_HOST
      "; font-src 'self' data:";

  // Uses the same host macro as connect-src above. If the two came to differ, the policy would
  // block the page's own post of a report.
  c.reportUrl = "https://" CORVANITE_SERVICE_HOST "/report";

  c.pluginSettings = Json::object();
  // Nested braces of name and value build objects; the endpoints are spelled as Json::array so
  // that a single address still forms a list.
  c.pluginSettings["updater"] = {
      {"endpoints", Json::array({"https://" CORVANITE_UPDATE_HOST "/updates/latest.json"})},
      {"pubkey", CORVANITE_UPDATE_PUBKEY},
      {"windows", {{"installMode", "passive"}}}};

  for (const Component& component : allowedCommands()) {
    for (const char* command : component.commands) {
      // The component "app" with the command "version" becomes "plugin:app|version". The
      // std::string at the front is needed, since two plain literals cannot be added.
      c.capability.insert(std::string("plugin:") + component.name + "|" + command);
    }
  }
  c.fsScope.allow = {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA",  "$APPDATA/**",
                     "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**",
                     "$APPLOG", "$APPLOG/**"};
  // The webview's own data (local storage) lives in the application data folder here.
  c.fsScope.deny = {"$APPLOCALDATA/webview/**"};
  c.openerScope = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.assets = assets;
  return c;
}

}  // namespace corvanite::desktop
