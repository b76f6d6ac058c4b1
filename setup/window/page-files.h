// The setup page's files, compiled into the program ("/index.html",
// "/wordmark.svg", "/fonts/..."). `pageFile` gives a file's bytes, nullopt
// for a key that is not there; `pageContentType` names its type by extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanite::setup {

std::optional<std::string> pageFile(std::string_view key);
std::string pageContentType(std::string_view key);

}  // namespace corvanite::setup
