/*
 * Turns a byte stream of stereo floats into block-held 16-bit samples and answers mono excerpts
 * from them. Frames go into one block list until left and right first differ; from then on two
 * lists grow in step. Nothing here locks, so appending must be over before another thread reads.
 */
#include "engine/export/mic-split/hearing/mic-split-held-sound.h"

#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace corvanite::mic_split {

namespace {
// 65536 frames of 2 bytes make 131072 bytes; mapping and unmapping must use this same length.
constexpr std::size_t kBlockBytes = HeldSound::kBlockFrames * HeldSound::kSampleBytes;
}

void HeldSound::Unmap::operator()(Sample* block) const { ::munmap(block, kBlockBytes); }

HeldSound::Block HeldSound::newBlock() {
  void* p = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return Block(static_cast<Sample*>(p));
}

void HeldSound::push(float left, float right) {
  const std::size_t slot = frames_ % kBlockFrames;
  const auto l = static_cast<Sample>(left), r = static_cast<Sample>(right);
  // Compared after rounding to 16 bits, and before this frame is stored, so the copied blocks hold
  // only frames where both sides agreed.
  if (channels_.size() == 1 && l != r) {  // the channels part here
    Blocks copy;
    for (const Block& block : channels_[0]) {
      copy.push_back(newBlock());
      std::memcpy(copy.back().get(), block.get(), kBlockBytes);
    }
    channels_.push_back(std::move(copy));
  }
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    Blocks& blocks = channels_[c];
    if (slot == 0) blocks.push_back(newBlock());
    blocks.back()[slot] = c == 0 ? l : r;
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
  // With 13 bytes then 3, the first call pushes one frame and keeps 5 bytes; the second completes
  // the next frame here.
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
  for (const Blocks& blocks : channels_) total += blocks.size() * kBlockBytes;
  return total;
}

std::vector<double> HeldSound::mono(long long first, long long count) const {
  const long long held = static_cast<long long>(frames_);
  // With 100 frames held, first -10 and count 30 give 10 silent samples and 20 held ones; first 90
  // gives only 10.
  const long long end = std::min(first + std::max(0LL, count), held);
  if (end <= first) return {};
  const Blocks& left = channels_[0];
  // With one channel held, this is the left list again.
  const Blocks& right = channels_.back();
  return monoOfFrames(static_cast<std::size_t>(end - first), [&](std::size_t i) {
    const long long f = first + static_cast<long long>(i);
    if (f < 0) return std::pair<float, float>(0.0f, 0.0f);
    const auto k = static_cast<std::size_t>(f);
    return std::pair<float, float>(at(left, k), at(right, k));
  });
}

}  // namespace corvanite::mic_split
