// SHA-1 and SHA-256 digests as lower-case hexadecimal text (OpenSSL).
// `Sha256` hashes incrementally, for file ranges read in pieces.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvanite {

std::string sha1Hex(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);
  std::string finalHex();  // once; the hasher is spent afterwards

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvanite
