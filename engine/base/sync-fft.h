// Transform engines behind `fft`, and the pieces tests and benchmarks need.
//
// `fft` runs on FFTW3 (plans made once per size with FFTW_ESTIMATE, executed
// on the caller's arrays). `fftRadix2` is the table-driven radix-2 transform
// kept as a reference: same interface, same kernel and scaling, so the two
// agree to rounding. Each engine keeps one process-wide cache keyed by the
// transform size; asking for a size that is not cached while more than 24 are
// held empties the cache first, so it never holds more than 25 sizes.
//
// Failure: both transforms throw std::invalid_argument for arrays of
// different lengths or a length that is not a power of two.
#pragma once

#include <complex>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "engine/base/sync.h"

namespace corvanite::sync {

inline constexpr std::size_t kFftCacheMaxSizes = 25;

enum class FftEngine { fftw, radix2 };

// The reference transform; same contract as `fft`.
void fftRadix2(std::span<double> re, std::span<double> im, bool inverse);

// How many transform sizes each engine's cache holds right now.
std::size_t fftwCachedSizes();
std::size_t radix2CachedSizes();

// `correlate` with a chosen transform engine (tests and benchmarks compare them).
CorrelationResult correlateUsing(FftEngine engine, std::span<const double> a,
                                 std::span<const double> b, const CorrelateOptions& opts = {});
CorrelationResult correlateUsing(FftEngine engine, std::span<const float> a,
                                 std::span<const float> b, const CorrelateOptions& opts = {});

namespace detail {

// Bounded per-size cache: a size that is not cached while the cache is full
// empties it first. Entries are shared so a transform running on another
// thread keeps its entry alive through an eviction.
template <class Entry, std::size_t MaxSizes = kFftCacheMaxSizes>
class SizeCache {
 public:
  template <class Fill>
  std::shared_ptr<Entry> get(std::size_t n, Fill&& fill) {
    std::map<std::size_t, std::shared_ptr<Entry>> evicted;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = entries_.find(n);
    if (it == entries_.end()) {
      if (entries_.size() >= MaxSizes) evicted.swap(entries_);
      it = entries_.emplace(n, std::make_shared<Entry>()).first;
    }
    fill(*it->second);
    return it->second;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::shared_ptr<Entry>> entries_;
};

// Releases a buffer from allocateComplex; remembers how it was obtained.
struct ComplexBufferFree {
  enum class From { heap, threadSlot, mapping };
  From from = From::heap;
  std::size_t mappedBytes = 0;
  void operator()(std::complex<double>* p) const noexcept;
};
using ComplexBuffer = std::unique_ptr<std::complex<double>[], ComplexBufferFree>;

// n uninitialised complex values, aligned as the cached plans expect; release
// it on the thread that asked for it. Fresh memory costs more in page faults
// than the transforms themselves, so small buffers reuse one slot per thread
// (at most 4 MiB kept) and large ones are mapped in huge pages where the
// system offers them.
ComplexBuffer allocateComplex(std::size_t n);

// In-place interleaved transform of n points (a power of two). The inverse is
// NOT scaled by 1/n: the caller folds the scale into a pass it makes anyway.
void fftwInterleaved(std::complex<double>* data, std::size_t n, bool inverse);

}  // namespace detail

}  // namespace corvanite::sync
