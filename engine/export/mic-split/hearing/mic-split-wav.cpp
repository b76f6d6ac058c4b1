#include "engine/export/mic-split/hearing/mic-split-wav.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvanite::mic_split {
namespace {

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// The tail (bytes 4..15) every standard WAVE subformat GUID shares.
constexpr unsigned char kGuidBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                         0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// An IEC 61937 burst preamble (compressed sound carried in 16-bit PCM) as it
// lies in a little-endian file; ffmpeg looks for one at the start of the data
// and then decodes the burst instead of the samples.
constexpr unsigned char kSpdifSync[4] = {0x72, 0xF8, 0x1F, 0x4E};
constexpr std::size_t kSpdifProbeBytes = 1 << 16;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly `size` bytes at `offset`; fewer only at the end of the file.
Expected<std::size_t> readAt(int fd, char* out, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure{errnoCode(errno), std::string("read: ") + std::strerror(errno)};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool startsWithSpdif(const std::filesystem::path& path, std::uint64_t dataOffset) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return true;  // unreadable: let ffmpeg say why
  std::vector<char> head(kSpdifProbeBytes);
  auto got = readAt(fd.get(), head.data(), head.size(), dataOffset);
  if (!got) return true;
  const auto end = head.begin() + static_cast<std::ptrdiff_t>(*got);
  return std::search(head.begin(), end, std::begin(kSpdifSync), std::end(kSpdifSync),
                     [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }) != end;
}

}  // namespace

std::optional<WavInfo> readWavInfo(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::uint64_t fileBytes = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12)) return std::nullopt;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  WavInfo info;
  info.fileBytes = fileBytes;
  info.rf64 = rf64;
  std::optional<std::uint64_t> ds64Data;
  bool haveFmt = false;
  std::uint64_t pos = 12;
  while (pos + 8 <= fileBytes) {
    unsigned char ch[8];
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(reinterpret_cast<char*>(ch), 8)) return std::nullopt;
    const std::uint32_t size = le32(ch + 4);
    if (std::memcmp(ch, "ds64", 4) == 0 && size >= 16) {
      unsigned char d[16];
      if (!in.read(reinterpret_cast<char*>(d), 16)) return std::nullopt;
      ds64Data = le64(d + 8);
    } else if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
      unsigned char f[40] = {};
      const std::uint32_t want = std::min<std::uint32_t>(size, 40);
      if (!in.read(reinterpret_cast<char*>(f), want)) return std::nullopt;
      info.formatTag = f[0] | (f[1] << 8);
      info.channels = f[2] | (f[3] << 8);
      info.sampleRate = le32(f + 4);
      info.blockAlign = f[12] | (f[13] << 8);
      info.bitsPerSample = f[14] | (f[15] << 8);
      if (info.formatTag == 0xFFFE) {
        // Extensible: the subformat GUID names the coding; an unknown one is no PCM.
        info.formatTag = want >= 40 && std::memcmp(f + 28, kGuidBase, 12) == 0 ? le32(f + 24) : 0;
      }
      haveFmt = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      if (!haveFmt) return std::nullopt;
      info.dataOffset = pos + 8;
      info.ds64 = ds64Data.has_value();
      info.dataBytes = (size == 0xFFFFFFFFu && rf64 && ds64Data) ? *ds64Data : size;
      return info;
    }
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<PcmSource> pcmSource(const std::filesystem::path& path) {
  auto info = readWavInfo(path);
  if (!info || info->formatTag != 1 || info->channels < 1 || info->sampleRate == 0) return std::nullopt;
  if (info->bitsPerSample != 16 && info->bitsPerSample != 24 && info->bitsPerSample != 32) return std::nullopt;
  const int bytes = info->bitsPerSample / 8;
  if (info->blockAlign != bytes * info->channels) return std::nullopt;
  if (info->rf64 && !info->ds64) return std::nullopt;
  if (info->dataOffset > info->fileBytes) return std::nullopt;
  // ffmpeg reads a plain RIFF data chunk stated as 0 or 0xFFFFFFFF bytes (a
  // recording never closed) to the end of the file, any other to its stated
  // end or the file's, whichever comes first; a partial last frame is dropped.
  const std::uint64_t inFile = info->fileBytes - info->dataOffset;
  const bool open = !info->rf64 && (info->dataBytes == 0 || info->dataBytes == 0xFFFFFFFFu);
  const std::uint64_t usable = open ? inFile : std::min(info->dataBytes, inFile);
  if (startsWithSpdif(path, info->dataOffset)) return std::nullopt;
  PcmSource s;
  s.channels = info->channels;
  s.bytesPerSample = bytes;
  s.sampleRate = info->sampleRate;
  s.dataOffset = info->dataOffset;
  s.frames = usable / static_cast<std::uint64_t>(info->blockAlign);
  return s;
}

std::optional<Failure> copyPcm24(const std::filesystem::path& path, const PcmSource& source,
                                 long long firstFrame, long long frameCount, const ByteSink& sink) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Failure{errnoCode(errno), "open " + path.string() + ": " + std::strerror(errno)};
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto channels = static_cast<std::size_t>(source.channels);
  const auto inBytes = static_cast<std::size_t>(source.bytesPerSample);
  constexpr long long kChunkFrames = 1 << 15;
  std::vector<char> in(static_cast<std::size_t>(kChunkFrames) * channels * inBytes);
  std::string out;
  const long long fileFrames = static_cast<long long>(source.frames);
  const long long end = firstFrame + frameCount;
  for (long long at = firstFrame; at < end;) {
    // One run at a time: silence before the file, samples, silence after it.
    const bool inside = at >= 0 && at < fileFrames;
    const long long runEnd = at < 0 ? std::min(end, 0LL) : inside ? std::min(end, fileFrames) : end;
    const long long n = std::min(runEnd - at, kChunkFrames);
    const auto samples = static_cast<std::size_t>(n) * channels;
    out.assign(samples * 3, '\0');
    if (inside) {
      const std::size_t want = samples * inBytes;
      auto got = readAt(fd.get(), in.data(), want,
                        source.dataOffset + static_cast<std::uint64_t>(at) * channels * inBytes);
      if (!got) return got.failure();
      if (*got != want) return Failure{"SHORT_READ", path.string() + " ends before its header says"};
      const char* p = in.data();
      char* q = out.data();
      // Little-endian: the top three bytes of each sample are its 24-bit value.
      switch (inBytes) {
        case 2:
          for (std::size_t i = 0; i < samples; ++i, p += 2, q += 3) {
            q[1] = p[0];
            q[2] = p[1];
          }
          break;
        case 3:
          std::memcpy(q, p, want);
          break;
        default:
          for (std::size_t i = 0; i < samples; ++i, p += 4, q += 3) std::memcpy(q, p + 1, 3);
      }
    }
    if (auto f = sink(out)) return f;
    at += n;
  }
  return std::nullopt;
}

}  // namespace corvanite::mic_split
