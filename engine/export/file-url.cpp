/*
 * Turns media paths into file URLs and reads such URLs back into paths. Both builders refuse
 * unusable paths first, then recognise drive and network forms, turn backslashes into slashes for
 * those forms only, and percent-encode the rest one component at a time so that separators
 * survive. Reading back works in the other direction: entities, then the URL prefix, then percent
 * escapes, then the slash before a drive letter. No state is shared, so calls may come in any
 * order.
 */
#include "engine/export/file-url.h"

#include <algorithm>
#include <optional>

#include "engine/export/xml-text.h"

namespace corvanite::file_url {
namespace {

bool asciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

bool kept(char c) {
  if (asciiLetter(c) || asciiDigit(c)) return true;
  switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
      return true;
    default:
      return false;
  }
}

// Components split at "/", each encoded, joined by "/".
std::string encodeComponents(std::string_view rest) {
  // Empty components are kept, so doubled and trailing slashes survive: "a b//c/" becomes
  // "a%20b//c/".
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = rest.find('/', from);
    out += encodeComponent(rest.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    out += '/';
    from = slash + 1;
  }
  return out;
}

// The builders look at the first character without a length check, so the empty path has to be
// refused before that.
bool unusable(std::string_view path) { return path.empty() || path.find('\0') != std::string_view::npos; }

// Drive and network paths with their backslashes turned into slashes.
std::string withSlashes(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

int hexValue(char c) {
  if (asciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two characters must follow the percent sign: "%41" passes (0 + 2 < 3), while "%4" makes the
    // whole decode fail.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

// The separator is required, so "C:" and "C:a" do not count and the builders refuse them as not
// absolute.
bool isDrivePath(std::string_view p) {
  return p.size() >= 3 && asciiLetter(p[0]) && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
}

bool isNetworkPath(std::string_view p) {
  if (p.size() < 5 || p[0] != '\\' || p[1] != '\\') return false;
  const std::size_t cut = p.find('\\', 2);
  // Server and share must both be non-empty. The shortest match is two backslashes, "a", a
  // backslash, "b": cut is 3 and the size 5.
  return cut != std::string_view::npos && cut > 2 && cut + 1 < p.size();
}

// Expects a single component, since a slash would itself be escaped to %2F.
std::string encodeComponent(std::string_view component) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(component.size());
  for (const char ch : component) {
    if (kept(ch)) {
      out += ch;
    } else {
      // Unsigned, so that the shift gives an index from 0 to 15: byte 0xC3 yields 12 and 3,
      // written "%C3".
      const auto c = static_cast<unsigned char>(ch);
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

UrlOr fcp7Url(std::string_view path) {
  if (unusable(path)) return UrlRefusal::Invalid;
  const bool drive = isDrivePath(path);
  const std::string p = drive || isNetworkPath(path) ? withSlashes(path) : std::string(path);
  // A network path, or its POSIX spelling "//server/share".
  if (p.size() > 2 && p[0] == '/' && p[1] == '/') {
    const std::size_t slash = p.find('/', 2);
    // With no slash after the server, or an empty server name, the path falls through and is
    // written as a local one.
    if (slash != std::string::npos && slash > 2)
      return "file://" + encodeComponent(std::string_view(p).substr(2, slash - 2)) + "/" +
             encodeComponents(std::string_view(p).substr(slash + 1));
  }
  // The drive's two characters skip the encoder, which would turn the colon into %3A; encoding
  // resumes at index 3, past the separator.
  if (drive) return "file://localhost/" + p.substr(0, 2) + "/" + encodeComponents(std::string_view(p).substr(3));
  if (p[0] != '/') return UrlRefusal::NotAbsolute;
  return "file://localhost/" + encodeComponents(std::string_view(p).substr(1));
}

UrlOr fcpxmlUrl(std::string_view path) {
  if (unusable(path)) return UrlRefusal::Invalid;
  if (isDrivePath(path)) {
    const std::string p = withSlashes(path);
    return "file:///" + p.substr(0, 2) + "/" + encodeComponents(std::string_view(p).substr(3));
  }
  if (isNetworkPath(path)) return "file://" + encodeComponents(withSlashes(path.substr(2)));
  if (path.front() == '/') return "file://" + encodeComponents(path);
  return UrlRefusal::NotAbsolute;
}

std::string urlToPath(std::string_view url) {
  std::string s = xml_text::unescape(url);
  const std::string localhost = "file://localhost";
  // The slash after the host name is required, so a longer host that merely begins with
  // "localhost" goes to the next branch and keeps its name.
  if (s.rfind(localhost, 0) == 0 && s.size() > localhost.size() && s[localhost.size()] == '/') {
    s = s.substr(localhost.size());
  } else if (s.rfind("file://", 0) == 0 && s.size() > 7 && s[7] != '/') {
    s = "//" + s.substr(7);
  } else if (s.rfind("file://", 0) == 0) {
    s = s.substr(7);
  }
  // Decoding comes after the prefix is removed, so an escaped slash cannot be mistaken for the end
  // of the host. One bad escape leaves every escape in the path undecoded.
  if (auto decoded = percentDecode(s)) s = *decoded;
  // Runs after decoding so that an escaped colon is recognised too: "/C%3A/a" becomes "/C:/a" and
  // then "C:/a".
  if (s.size() >= 3 && s[0] == '/' && asciiLetter(s[1]) && s[2] == ':') s = s.substr(1);
  return s;
}

}  // namespace corvanite::file_url
