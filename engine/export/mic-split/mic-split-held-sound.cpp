/*
 * Collects raw stereo float frames as they arrive in pieces and gives back a requested stretch as
 * mono samples. `append` turns bytes into whole frames and hands each to `push`, which stores them
 * in blocks, in a single channel for as long as left and right agree. `mono` reads those blocks
 * back by frame number.
 */
#include "engine/export/mic-split/mic-split-held-sound.h"

#include <cstring>
#include <utility>

namespace corvanite::mic_split {

void HeldSound::push(float left, float right) {
  // The copy is taken before this frame is stored, so both channels share the same earlier frames
  // and stay equally long.
  if (channels_.size() == 1 && left != right) channels_.push_back(channels_[0]);  // the channels part here
  const std::size_t slot = frames_ % kBlockFrames;
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    Blocks& blocks = channels_[c];
    if (slot == 0) {
      blocks.emplace_back();
      blocks.back().reserve(kBlockFrames);
    }
    blocks.back().push_back(c == 0 ? left : right);
  }
  ++frames_;
}

void HeldSound::append(std::string_view bytes) {
  constexpr std::size_t kFrameBytes = 2 * sizeof(float);
  auto frameFrom = [this](const unsigned char* p) {
    float lr[2];
    std::memcpy(lr, p, sizeof lr);
    push(lr[0], lr[1]);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // Input may break inside an 8-byte frame: with 3 bytes kept and 10 new, 5 complete that frame
  // and the last 5 are kept for the next call.
  if (partialBytes_ > 0) {
    const std::size_t take = std::min(n, kFrameBytes - partialBytes_);
    std::memcpy(partial_ + partialBytes_, p, take);
    partialBytes_ += take;
    p += take;
    n -= take;
    if (partialBytes_ < kFrameBytes) return;
    frameFrom(partial_);
    partialBytes_ = 0;
  }
  for (; n >= kFrameBytes; p += kFrameBytes, n -= kFrameBytes) frameFrom(p);
  std::memcpy(partial_, p, n);
  partialBytes_ = n;
}

std::size_t HeldSound::bytes() const {
  std::size_t total = 0;
  for (const Blocks& blocks : channels_)
    for (const auto& block : blocks) total += block.capacity() * sizeof(float);
  return total;
}

std::vector<double> HeldSound::mono(long long first, long long count) const {
  const long long held = static_cast<long long>(frames_);
  // Only the end is cut to what is held: first -100 and count 300 gives 300 samples led by 100
  // silent ones, while first 900 and count 300 with 1000 held gives 100.
  const long long end = std::min(first + std::max(0LL, count), held);
  if (end <= first) return {};
  const Blocks& left = channels_[0];
  const Blocks& right = channels_.back();
  return monoOfFrames(static_cast<std::size_t>(end - first), [&](std::size_t i) {
    const long long f = first + static_cast<long long>(i);
    if (f < 0) return std::pair<float, float>(0.0f, 0.0f);
    const auto k = static_cast<std::size_t>(f);
    return std::pair<float, float>(at(left, k), at(right, k));
  });
}

}  // namespace corvanite::mic_split
