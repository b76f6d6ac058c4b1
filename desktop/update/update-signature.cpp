/*
 * Unpacks the key and signature texts, checks their layout, then verifies two Ed25519 signatures
 * with OpenSSL: one over the package or its digest, one over the first signature and the trusted
 * comment. Both entry points go through `readSigned` first and touch the package only when it
 * yields the parts; they differ in where the bytes come from. A failure at any step comes back as
 * a refusal code, and an empty text is returned only after both signatures have verified.
 */
#include "desktop/update/update-signature.h"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// `EVP_DecodeBlock` writes 3 bytes for each 4 characters and counts padding as zero bytes, so each
// closing `=` takes one off: "QQ==" decodes to 3 bytes and is cut to 1. Empty text is refused,
// which also covers a blank line where a value is expected.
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

// A closing newline yields a last, empty line: "a\r\nb\n" gives "a", "b" and "".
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

// The digest type is null because Ed25519 does its own hashing and takes the message whole.
// `signature` must point at 64 bytes. Only a result of 1 counts, as OpenSSL also reports errors
// with other values.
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

// The parts of a key and a signature that verifying a package needs.
struct Signed {
  Bytes key;
  Bytes signature;  // 64 bytes
  bool prehashed = false;
  Bytes global;
  std::string comment;
};

// Reads the key and the signature texts: the parts, or a refusal code.
std::optional<Signed> readSigned(const std::string& signatureBase64, const std::string& pubkeyBase64,
                                 std::string& refusal) {
  // The key: comment line, then "Ed" + key id (8) + key (32).
  const std::optional<Bytes> keyFile = base64(pubkeyBase64);
  // Set before the checks it names, so every early return below carries the code of the step that
  // failed.
  refusal = "UPDATE_KEY_INVALID";
  if (!keyFile) return std::nullopt;
  const std::vector<std::string> keyLines =
      lines(std::string_view(reinterpret_cast<const char*>(keyFile->data()), keyFile->size()));
  const std::optional<Bytes> keyLine = keyLines.size() >= 2 ? base64(keyLines[1]) : std::nullopt;
  if (!keyLine || keyLine->size() != 42 || (*keyLine)[0] != 'E' || (*keyLine)[1] != 'd') return std::nullopt;
  const Bytes keyId(keyLine->begin() + 2, keyLine->begin() + 10);

  // The signature file: comment, signature line, trusted comment, global signature.
  refusal = "UPDATE_SIGNATURE_INVALID";
  const std::optional<Bytes> sigFile = base64(signatureBase64);
  if (!sigFile) return std::nullopt;
  const std::vector<std::string> sigLines =
      lines(std::string_view(reinterpret_cast<const char*>(sigFile->data()), sigFile->size()));
  // Three lines with a closing newline pass this count; the empty fourth is then refused by
  // `base64`.
  if (sigLines.size() < 4) return std::nullopt;
  const std::optional<Bytes> sig = base64(sigLines[1]);
  const std::optional<Bytes> global = base64(sigLines[3]);
  const std::string trustedPrefix = "trusted comment: ";
  // 74 is 2 + 8 + 64: 100 base64 characters decode to 75 bytes and one `=` takes off the last.
  if (!sig || sig->size() != 74 || !global || global->size() != 64 ||
      sigLines[2].rfind(trustedPrefix, 0) != 0) {
    return std::nullopt;
  }
  Signed out;
  out.prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!out.prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return std::nullopt;
  refusal = "UPDATE_KEY_MISMATCH";
  // The id only tells a wrong key from a bad package; `verifySigned` settles whether this key made
  // the signature.
  if (!std::equal(keyId.begin(), keyId.end(), sig->begin() + 2)) return std::nullopt;
  refusal.clear();
  out.key.assign(keyLine->begin() + 10, keyLine->end());
  out.signature.assign(sig->begin() + 10, sig->end());
  out.global = *global;
  // The global signature is checked over the comment without its prefix, so the prefix is cut off
  // here.
  out.comment = sigLines[2].substr(trustedPrefix.size());
  return out;
}

// The signature over `message` (the package, or its digest), then the
// trusted comment bound to it.
std::string verifySigned(const Signed& s, const unsigned char* message, std::size_t size) {
  if (!ed25519Verify(s.key, message, size, s.signature.data())) return "UPDATE_SIGNATURE_MISMATCH";
  // Signature bytes first, then the comment: a comment moved over from another signature file
  // fails here, though the package itself verifies.
  Bytes signedComment = s.signature;
  signedComment.insert(signedComment.end(), s.comment.begin(), s.comment.end());
  if (!ed25519Verify(s.key, signedComment.data(), signedComment.size(), s.global.data())) {
    return "UPDATE_SIGNATURE_MISMATCH";
  }
  return {};
}

// BLAKE2b-512 of what `fd` holds from its start, read in chunks.
std::optional<Bytes> blake2b512(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    // Reads at an explicit offset, so the descriptor's own position neither matters nor moves.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
    at += got;
  }
  Bytes digest(64);
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != 64) return std::nullopt;
  return digest;
}

std::string verifyDigest(const Signed& s, const std::optional<Bytes>& digest) {
  // A digest that could not be computed, a read error included, counts as a mismatch rather than
  // as verified.
  if (!digest) return "UPDATE_SIGNATURE_MISMATCH";
  return verifySigned(s, digest->data(), digest->size());
}

// The package's bytes against the signature, prehashed or not.
std::string verifyBytes(const Signed& s, std::string_view package) {
  if (s.prehashed) return verifyDigest(s, blake2b512(package));
  return verifySigned(s, reinterpret_cast<const unsigned char*>(package.data()), package.size());
}

}  // namespace

std::string verifyPackage(std::string_view package, const std::string& signatureBase64,
                          const std::string& pubkeyBase64) {
  std::string refusal;
  const std::optional<Signed> s = readSigned(signatureBase64, pubkeyBase64, refusal);
  return s ? verifyBytes(*s, package) : refusal;
}

std::string verifyPackageFile(int fd, const std::string& signatureBase64, const std::string& pubkeyBase64) {
  std::string refusal;
  const std::optional<Signed> s = readSigned(signatureBase64, pubkeyBase64, refusal);
  if (!s) return refusal;
  if (s->prehashed) return verifyDigest(*s, blake2b512(fd));
  // A legacy signature covers the bytes themselves, which Ed25519 takes in
  // one piece: mapped from the file, so they stay out of the heap.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return "UPDATE_SIGNATURE_MISMATCH";
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  // `mmap` refuses a length of 0, so an empty file is verified as an empty message.
  if (size == 0) return verifyBytes(*s, {});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return "UPDATE_SIGNATURE_MISMATCH";
  // The verdict is a text of its own, so it outlives the mapping released next.
  const std::string verdict = verifyBytes(*s, std::string_view(static_cast<const char*>(mapped), size));
  ::munmap(mapped, size);
  return verdict;
}

}  // namespace corvanite::update
