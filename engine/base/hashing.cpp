/*
 * Computes digests through OpenSSL's EVP interface, in one call for bytes already in memory or
 * step by step through Sha256. Both ways end in hexOf, so they give the same text for the same
 * bytes. A call that OpenSSL reports as failed is thrown as std::runtime_error.
 */
#include "engine/base/hashing.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace corvanite {
namespace {

std::string hexOf(const unsigned char* digest, unsigned int size) {
  static const char* digits = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (unsigned int i = 0; i < size; ++i) {
    // The high four bits come first: byte 0x3f becomes '3' and then 'f'.
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 0xF];
  }
  return out;
}

std::string digestHex(const EVP_MD* md, std::string_view bytes) {
  // The buffer fits the largest digest; size receives the real length, 20 bytes for SHA-1 and 32
  // for SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  return hexOf(digest, size);
}

}  // namespace

std::string sha1Hex(std::string_view bytes) { return digestHex(EVP_sha1(), bytes); }
std::string sha256Hex(std::string_view bytes) { return digestHex(EVP_sha256(), bytes); }

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 init failed");
  }
}

// Defined here because unique_ptr can only delete State where the type is complete.
Sha256::~Sha256() {
  if (state_ && state_->ctx) EVP_MD_CTX_free(state_->ctx);
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1) throw std::runtime_error("sha256 update failed");
}

std::string Sha256::finalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1) throw std::runtime_error("sha256 final failed");
  return hexOf(digest, size);
}

}  // namespace corvanite
