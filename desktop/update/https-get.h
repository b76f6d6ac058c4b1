// HTTPS downloads for the update facility (libcurl).
//
// Only "https" is spoken, redirects included (never down to plain HTTP);
// certificates and host names are always verified, against the system's
// authorities or `caFile` when set. A body larger than `maxBytes` is cut off
// and refused, whether or not the server announced its length. `httpsGet`
// keeps the body in memory (small documents); `httpsDownload` writes it to an
// open file as it arrives and keeps nothing, so a download's memory stays
// bounded whatever its size. `onChunk` sees each piece as it arrives. Failures:
// "UPDATE_HTTP_STATUS" (a status of 400 or more), "UPDATE_TOO_LARGE",
// "UPDATE_CUT_SHORT" (fewer bytes than the announced length),
// "UPDATE_NOT_HTTPS" (an address or a redirect to another scheme),
// "UPDATE_NETWORK" (anything else, with libcurl's text as detail); a
// download that cannot be written fails with the write's errno code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/base/failure.h"

namespace corvanite::update {

struct HttpsGet {
  std::string url;
  std::string caFile;
  std::size_t maxBytes = 1 << 20;
  std::chrono::seconds timeLimit{60};
  // Called once the length is known (0 when the server does not say).
  std::function<void(std::uint64_t contentLength)> onStart;
  std::function<void(std::string_view chunk)> onChunk;
};

Expected<std::string> httpsGet(const HttpsGet& request);
// The number of bytes written to `fd`.
Expected<std::uint64_t> httpsDownload(const HttpsGet& request, int fd);

}  // namespace corvanite::update
