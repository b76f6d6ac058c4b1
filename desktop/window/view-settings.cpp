#include "desktop/window/view-settings.h"

#include <webkit2/webkit2.h>

namespace corvanite::desktop {

void applyViewSettings(WebKitSettings* settings) {
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Always, GPU or not: the page has no 3D, video or WebGL to gain from
  // layers, and one drawing path looks the same on every machine.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace corvanite::desktop
