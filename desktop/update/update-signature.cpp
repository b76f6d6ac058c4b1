#include "desktop/update/update-signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace corvanite::update {
namespace {

using Bytes = std::vector<unsigned char>;

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  return std::string(s);
}

std::optional<Bytes> base64(std::string_view text) {
  const std::string t = trimmed(text);
  if (t.empty() || t.size() % 4 != 0) return std::nullopt;
  Bytes out(t.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()),
                                static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  if (t.size() >= 1 && t[t.size() - 1] == '=') --size;
  if (t.size() >= 2 && t[t.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool ed25519Verify(const Bytes& key, const unsigned char* message, std::size_t size,
                   const unsigned char* signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature, 64, message, size) == 1;
}

std::optional<Bytes> blake2b512(std::string_view data) {
  Bytes digest(64);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
      size != 64) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

std::string verifyPackage(std::string_view package, const std::string& signatureBase64,
                          const std::string& pubkeyBase64) {
  // The key: comment line, then "Ed" + key id (8) + key (32).
  const std::optional<Bytes> keyFile = base64(pubkeyBase64);
  if (!keyFile) return "UPDATE_KEY_INVALID";
  const std::vector<std::string> keyLines =
      lines(std::string_view(reinterpret_cast<const char*>(keyFile->data()), keyFile->size()));
  const std::optional<Bytes> keyLine = keyLines.size() >= 2 ? base64(keyLines[1]) : std::nullopt;
  if (!keyLine || keyLine->size() != 42 || (*keyLine)[0] != 'E' || (*keyLine)[1] != 'd') {
    return "UPDATE_KEY_INVALID";
  }
  const Bytes keyId(keyLine->begin() + 2, keyLine->begin() + 10);
  const Bytes key(keyLine->begin() + 10, keyLine->end());

  // The signature file: comment, signature line, trusted comment, global signature.
  const std::optional<Bytes> sigFile = base64(signatureBase64);
  if (!sigFile) return "UPDATE_SIGNATURE_INVALID";
  const std::vector<std::string> sigLines =
      lines(std::string_view(reinterpret_cast<const char*>(sigFile->data()), sigFile->size()));
  if (sigLines.size() < 4) return "UPDATE_SIGNATURE_INVALID";
  const std::optional<Bytes> sig = base64(sigLines[1]);
  const std::optional<Bytes> global = base64(sigLines[3]);
  const std::string trustedPrefix = "trusted comment: ";
  if (!sig || sig->size() != 74 || !global || global->size() != 64 ||
      sigLines[2].rfind(trustedPrefix, 0) != 0) {
    return "UPDATE_SIGNATURE_INVALID";
  }
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return "UPDATE_SIGNATURE_INVALID";
  if (!std::equal(keyId.begin(), keyId.end(), sig->begin() + 2)) return "UPDATE_KEY_MISMATCH";
  const unsigned char* signature = sig->data() + 10;

  bool good = false;
  if (prehashed) {
    const std::optional<Bytes> digest = blake2b512(package);
    good = digest && ed25519Verify(key, digest->data(), digest->size(), signature);
  } else {
    good = ed25519Verify(key, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                         signature);
  }
  if (!good) return "UPDATE_SIGNATURE_MISMATCH";
  // The trusted comment is bound to the signature too.
  Bytes signedComment(signature, signature + 64);
  const std::string comment = sigLines[2].substr(trustedPrefix.size());
  signedComment.insert(signedComment.end(), comment.begin(), comment.end());
  if (!ed25519Verify(key, signedComment.data(), signedComment.size(), global->data())) {
    return "UPDATE_SIGNATURE_MISMATCH";
  }
  return {};
}

}  // namespace corvanite::update
