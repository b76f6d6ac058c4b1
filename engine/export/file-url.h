// File URLs of media paths for the three export targets, and back.
//
// One percent-encoding for every target: a path component keeps ASCII
// letters, digits and - _ . ! ~ * ' ( ); every other byte (UTF-8 included)
// becomes %XX (upper-case hex). Paths are taken as the running system or the
// editor's may write them: absolute POSIX paths, drive paths (a letter, a
// colon, then a slash or backslash) and network paths (two backslashes, a
// server, a backslash, a share). Drive and network paths have their
// backslashes read as separators.
//
//   fcp7Url    FCP 7 XML (Premiere): "file://localhost/C:/a/b", "file://server/share/a",
//              "file://localhost/a/b"
//   fcpxmlUrl  FCPXML (Resolve, Final Cut): "file:///C:/a/b", "file://server/share/a",
//              "file:///a/b"
// Both refuse an empty path or one holding NUL (`UrlRefusal::Invalid`) and a
// relative path (`UrlRefusal::NotAbsolute`). `urlToPath` never fails.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace corvanite::file_url {

bool isDrivePath(std::string_view path);
bool isNetworkPath(std::string_view path);

// One path component, percent-encoded.
std::string encodeComponent(std::string_view component);

enum class UrlRefusal { Invalid, NotAbsolute };
using UrlOr = std::variant<std::string, UrlRefusal>;

UrlOr fcp7Url(std::string_view path);
UrlOr fcpxmlUrl(std::string_view path);

// A file URL of either form (entities of the document text undone) back to a
// local path: file://localhost/C:/a%20b.wav -> C:/a b.wav; file:///x -> /x;
// file://host/x -> //host/x. A bad %-escape keeps the text as written.
std::string urlToPath(std::string_view url);

}  // namespace corvanite::file_url
