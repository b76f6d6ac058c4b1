// Handing URLs and files to the rest of the desktop.
//
// `openUrl` opens a URL with the user's default handler and returns an error
// text, empty on success. `revealItem` shows a file selected in the file
// manager (org.freedesktop.FileManager1), or opens its folder when no file
// manager answers; `done` is called once, on the main loop, with an error
// text when neither worked (empty on success).
#pragma once

#include <functional>
#include <string>

namespace corvanite::desktop {

std::string openUrl(const std::string& url);
void revealItem(const std::string& path, std::function<void(const std::string& error)> done);

}  // namespace corvanite::desktop
