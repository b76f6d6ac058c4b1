// Transform workspace on POSIX: small buffers from a per-thread slot on
// FFTW's aligned heap, large ones as anonymous mappings advised into
// transparent huge pages.
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include <fftw3.h>

#include "engine/base/sync-fft.h"

namespace corvanite::sync::detail {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMapFromBytes = std::size_t{4} << 20;

// One reusable small buffer per thread; a second request while it is lent
// out falls back to the heap.
struct ThreadSlot {
  std::complex<double>* data = nullptr;
  std::size_t bytes = 0;
  bool lent = false;
  ~ThreadSlot() { fftw_free(data); }
};
thread_local ThreadSlot slot;

using From = ComplexBufferFree::From;

ComplexBuffer fromHeap(std::size_t bytes) {
  auto* raw = static_cast<std::complex<double>*>(fftw_malloc(bytes));
  if (!raw) throw std::bad_alloc();
  return ComplexBuffer(raw, ComplexBufferFree{From::heap, 0});
}

ComplexBuffer fromSlot(std::size_t bytes) {
  if (slot.bytes < bytes) {
    fftw_free(slot.data);
    slot.data = nullptr;
    slot.bytes = 0;
    slot.data = static_cast<std::complex<double>*>(fftw_malloc(bytes));
    if (!slot.data) throw std::bad_alloc();
    slot.bytes = bytes;
  }
  slot.lent = true;
  return ComplexBuffer(slot.data, ComplexBufferFree{From::threadSlot, 0});
}

ComplexBuffer fromMapping(std::size_t bytes) {
  // Over-map by one huge page, then trim both ends so the buffer starts on a
  // huge-page boundary (which also satisfies every SIMD alignment).
  const std::size_t body = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t mapped = body + kHugePage;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t head = aligned - start;
  const std::size_t tail = mapped - head - body;
  if (head > 0) munmap(base, head);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + body), tail);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, body, MADV_HUGEPAGE);  // advice only; plain pages still work
  return ComplexBuffer(static_cast<std::complex<double>*>(p), ComplexBufferFree{From::mapping, body});
}

}  // namespace

void ComplexBufferFree::operator()(std::complex<double>* p) const noexcept {
  if (!p) return;
  switch (from) {
    case From::heap:
      fftw_free(p);
      return;
    case From::threadSlot:
      slot.lent = false;
      return;
    case From::mapping:
      munmap(p, mappedBytes);
      return;
  }
}

ComplexBuffer allocateComplex(std::size_t n) {
  const std::size_t bytes = sizeof(std::complex<double>) * (n == 0 ? 1 : n);
  if (bytes >= kMapFromBytes) return fromMapping(bytes);
  if (!slot.lent) return fromSlot(bytes);
  return fromHeap(bytes);
}

}  // namespace corvanite::sync::detail
