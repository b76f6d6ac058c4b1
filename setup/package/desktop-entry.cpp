/*
 * Builds the text of a menu entry for a given install folder: the program's path goes through a
 * two-stage Exec escaping, the folder itself through a simpler string escaping, and both are set
 * into a fixed template.
 */
#include "setup/package/desktop-entry.h"

#include "desktop/common/install-location.h"

namespace corvanite::setup {

namespace {

// Exec arguments: quoted, with ", `, $ and \ escaped by a backslash; then the
// value itself escapes every backslash once more (a string value's escapes).
std::string execArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // Second pass over the already quoted text, so the order matters: a $ in the path becomes \$
  // above and \\$ here, and one backslash ends up as four. A percent sign is doubled because Exec
  // reads a single one as the start of a field code.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value.push_back('\\');
    if (c == '%') value.push_back('%');
    value.push_back(c);
  }
  return value;
}

std::string plainValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else value.push_back(c);
  }
  return value;
}

}  // namespace

std::string desktopEntryText(const std::filesystem::path& installFolder) {
  const std::string program = (installFolder / kInstalledProgram).string();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.5\n"
         "Name=Corvanite\n"
         "Comment=Sync multi-camera shoots by their sound\n"
         "Exec=" + execArgument(program) + "\n"
         "Path=" + plainValue(installFolder.string()) + "\n"
         "Icon=" + kIconName + "\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Video;\n"
         "StartupNotify=true\n";
}

}  // namespace corvanite::setup
