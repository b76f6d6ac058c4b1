// Handing URLs and files to the rest of the desktop.
//
// `openUrl` opens a URL with the user's default handler; `revealItem` shows
// a file selected in the file manager (org.freedesktop.FileManager1), or
// opens its folder when no file manager answers. Both return an error text,
// empty on success; the reveal's fallback runs later and reports nothing.
#pragma once

#include <string>

namespace corvanite::desktop {

std::string openUrl(const std::string& url);
std::string revealItem(const std::string& path);

}  // namespace corvanite::desktop
