/*
 * Builds the header as a byte string, field by field in little-endian order. The size sum and the
 * RF64 choice are shared, so the header and callers asking about its form agree.
 */
#include "engine/base/wav-header.h"

namespace corvanite {
namespace {

// Lowest byte first, and bytes above the count are dropped: 40 in 4 bytes gives 28 00 00 00 in
// hex.
void putLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The RIFF chunk's body: WAVE, the 40-byte fmt chunk and the padded data chunk.
std::uint64_t riffBodyBytes(int channels, std::uint64_t frames) {
  const std::uint64_t dataBytes = frames * 3ull * static_cast<std::uint64_t>(channels);
  // An odd data length counts one pad byte here but not in the data chunk's own size: one mono
  // frame is 3 data bytes and a body of 64.
  return 4 + (8 + 40) + (8 + dataBytes + (dataBytes & 1));
}

}  // namespace

bool pcm24WavIsRf64(int channels, std::uint64_t frames) {
  // The 8 + 28 bytes of a ds64 chunk are counted even for plain RIFF, so the switch comes slightly
  // before the 32-bit limit.
  return riffBodyBytes(channels, frames) + 8 + 28 > 0xFFFFFFFFull;
}

std::string pcm24WavHeader(int channels, int sampleRate, std::uint64_t frames) {
  const std::uint64_t blockAlign = 3ull * static_cast<std::uint64_t>(channels);
  const std::uint64_t dataBytes = frames * blockAlign;
  const std::uint64_t riffBody = riffBodyBytes(channels, frames);
  const bool rf64 = pcm24WavIsRf64(channels, frames);
  std::string h;
  h += rf64 ? "RF64" : "RIFF";
  // In RF64 the 32-bit sizes hold all ones, and readers take the real ones from ds64.
  putLe(h, rf64 ? 0xFFFFFFFFull : riffBody, 4);
  h += "WAVE";
  if (rf64) {
    h += "ds64";
    putLe(h, 28, 4);
    putLe(h, riffBody + 8 + 28, 8);
    putLe(h, dataBytes, 8);
    putLe(h, frames, 8);
    putLe(h, 0, 4);
  }
  h += "fmt ";
  putLe(h, 40, 4);
  putLe(h, 0xFFFE, 2);
  putLe(h, static_cast<std::uint64_t>(channels), 2);
  putLe(h, static_cast<std::uint64_t>(sampleRate), 4);
  putLe(h, static_cast<std::uint64_t>(sampleRate) * blockAlign, 4);
  putLe(h, blockAlign, 2);
  putLe(h, 24, 2);
  putLe(h, 22, 2);
  putLe(h, 24, 2);
  putLe(h, channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0, 4);
  static const unsigned char kPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  h.append(reinterpret_cast<const char*>(kPcm), 16);
  h += "data";
  putLe(h, rf64 ? 0xFFFFFFFFull : dataBytes, 4);
  return h;
}

}  // namespace corvanite
