/*
 * Finds an embedded file by key, decompresses it and works out its MIME type. The functions share
 * no state: the entry returned by the lookup goes to the decompressor, and the same key goes to
 * the type lookup.
 */
#include "desktop/assets/asset-table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace corvanite::desktop {

const EmbeddedAsset* findAsset(std::span<const EmbeddedAsset> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // lower_bound gives the first key not less than the wanted one, so a miss can land on a
  // neighbour: "/b" in a table of "/a" and "/c" stops at "/c".
  if (it == table.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::optional<std::string> inflateAsset(const EmbeddedAsset& asset) {
  std::string out(asset.rawSize, '\0');
  std::size_t size = out.size();
  // `size` goes in as the room available and comes back as the bytes written, so a stream shorter
  // than rawSize is refused too.
  if (BrotliDecoderDecompress(asset.size, asset.data, &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.rawSize) {
    return std::nullopt;
  }
  return out;
}

std::string contentTypeFor(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".wav", "audio/wav"},
      {".txt", "text/plain"},
  }};
  const std::size_t dot = key.rfind('.');
  const std::size_t slash = key.rfind('/');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension. The
  // comparison below is exact, so ".PNG" gets the fallback type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = key.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace corvanite::desktop
