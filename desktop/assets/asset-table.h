// The window's files, compiled into the program.
//
// `embeddedAssets` is the table written by the embed-assets build tool:
// entries sorted by key ("/index.html", "/assets/...", "/fonts/..."), each
// Brotli-compressed. `findAsset` looks a key up by binary search (nullptr
// when absent); `inflateAsset` gives the file's bytes (nullopt when the data
// is damaged); `contentTypeFor` names a key's type by its extension (a bare
// MIME type: WebKit takes no parameters on a scheme response).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvanite::desktop {

struct EmbeddedAsset {
  const char* key;
  const unsigned char* data;
  std::size_t size;     // compressed bytes
  std::size_t rawSize;  // bytes once decompressed
};

std::span<const EmbeddedAsset> embeddedAssets();

const EmbeddedAsset* findAsset(std::span<const EmbeddedAsset> table, std::string_view key);
std::optional<std::string> inflateAsset(const EmbeddedAsset& asset);
std::string contentTypeFor(std::string_view key);

}  // namespace corvanite::desktop
