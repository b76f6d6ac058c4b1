/*
 * Both entry points supply a `keep` callback, to memory or to a descriptor, and `perform` runs one
 * blocking libcurl transfer around it. libcurl hands the body to `onData`, which applies the size
 * cap, keeps the piece and only then reports it. The callback can stop a transfer but not say why,
 * so the reason is left in the shared `Transfer`, which `perform` reads once libcurl returns.
 */
#include "desktop/update/https-get.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvanite::update {
namespace {

struct Transfer {
  const HttpsGet* request = nullptr;
  CURL* curl = nullptr;
  // Takes each piece of the body; false when it cannot be kept.
  std::function<bool(std::string_view)> keep;
  std::uint64_t received = 0;
  bool started = false;
  bool tooLarge = false;
  int writeErrno = 0;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->started) {
    t->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // An unannounced length is -1, which passes here and reaches `onStart` as 0.
    if (length > static_cast<curl_off_t>(t->request->maxBytes)) {
      t->tooLarge = true;
      return 0;
    }
    if (t->request->onStart) t->request->onStart(length > 0 ? static_cast<std::uint64_t>(length) : 0);
  }
  // The cap holds whether or not a length was announced.
  if (t->received + n > t->request->maxBytes) {
    // Exactly `maxBytes` is allowed: with a cap of 1,048,576 and 1,048,000 received, a piece of
    // 576 bytes is kept and one of 577 ends the transfer.
    t->tooLarge = true;
    return 0;
  }
  // Returning a count other than `n` makes libcurl abort.
  if (!t->keep(std::string_view(data, n))) return 0;
  t->received += n;
  if (t->request->onChunk) t->request->onChunk(std::string_view(data, n));
  return n;
}

std::optional<Failure> perform(const HttpsGet& request, Transfer& t) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Failure{"UPDATE_NETWORK", "cannot start a transfer"};
  CURL* c = curl.get();
  t.request = &request;
  t.curl = c;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeLimit.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Corvanite-Updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Our own reasons come first: an abort from `onData` reaches `rc` only as a general write error,
  // which would be reported as a network failure.
  if (t.tooLarge) return Failure{"UPDATE_TOO_LARGE", "more than " + std::to_string(request.maxBytes) + " bytes"};
  if (t.writeErrno != 0) return Failure{errnoCode(t.writeErrno), "the download cannot be stored"};
  if (rc == CURLE_PARTIAL_FILE) return Failure{"UPDATE_CUT_SHORT", curl_easy_strerror(rc)};
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return Failure{"UPDATE_NOT_HTTPS", curl_easy_strerror(rc)};
  if (rc != CURLE_OK) return Failure{"UPDATE_NETWORK", curl_easy_strerror(rc)};
  // An error status does not stop the body, so by now its bytes have gone through `keep` and
  // `onChunk` as well.
  if (status >= 400) return Failure{"UPDATE_HTTP_STATUS", "status " + std::to_string(status)};
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && static_cast<std::uint64_t>(length) != t.received) {
    return Failure{"UPDATE_CUT_SHORT", std::to_string(t.received) + " of " + std::to_string(length) + " bytes"};
  }
  return std::nullopt;
}

}  // namespace

Expected<std::string> httpsGet(const HttpsGet& request) {
  std::string body;
  Transfer t;
  t.keep = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  if (auto failed = perform(request, t)) return *failed;
  return body;
}

Expected<std::uint64_t> httpsDownload(const HttpsGet& request, int fd) {
  Transfer t;
  t.keep = [&](std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t wrote = ::write(fd, piece.data(), piece.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        // A write of 0 bytes sets no errno; EIO stands in, so the loop ends with a failure instead
        // of spinning.
        t.writeErrno = wrote < 0 ? errno : EIO;
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  };
  if (auto failed = perform(request, t)) return *failed;
  return t.received;
}

}  // namespace corvanite::update
