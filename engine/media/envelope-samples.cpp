/*
 * Turns a finished decode into a checked file and later cuts fine windows from it without decoding
 * again. On the writing side, samples are hashed as they are appended, and commit seals them with
 * a trailer and moves the file to its key's name. On the reading side, readWindow rebuilds the
 * key, has mapEntry check and map the body, compares the trailer with a freshly planned decode,
 * and pushes the wanted slice through an EnvelopeStream. Both sides share a process-wide registry
 * under one mutex, which spares entries written here the digest pass and keeps mappings for reuse.
 */
#include "engine/media/envelope-samples.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/json-read.h"
#include "engine/base/atomic-file.h"
#include "engine/base/json-writer.h"
#include "engine/base/rounding.h"
#include "engine/base/runtimes.h"
#include "engine/media/envelope-decoder.h"
#include "engine/media/envelope-probe.h"
#include "engine/media/envelope-stream.h"

namespace corvanite::envelope {

namespace fs = std::filesystem;

namespace {

// Bounds the memory used for hashing: a body of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB.
constexpr std::size_t kDigestChunk = 1u << 20;
constexpr std::size_t kReleaseSpan = 1u << 16;  // a multiple of the page size

// A read-only mapping of one entry's body, kept for the life of the process
// (address space only: pages are resident while windows read them).
struct Mapped {
  SamplesFacts facts;
  const char* body = nullptr;
  // Length without the trailer; munmap must be given the same length as mmap was.
  std::size_t bodyBytes = 0;
  // Runs when the last shared pointer goes. If two threads map one entry at once, the later
  // mapping replaces the earlier in the registry, and a window still reading the earlier one keeps
  // it alive until it is done.
  ~Mapped() {
    if (body) ::munmap(const_cast<char*>(body), bodyBytes);
  }
};

// Entries this process wrote (their digest is known good) and entries it
// mapped, by entry path and the entry file's identity, so a replaced entry is
// mapped afresh and a bad one is not tried again.
struct Registry {
  std::mutex mutex;
  std::set<std::string> written;  // identities of entries this process committed
  // A null pointer records an entry that failed its checks. One mapping can stand under two
  // identities, from before and after its touch.
  std::map<std::string, std::shared_ptr<const Mapped>> mapped;
};
Registry& registry() {
  static Registry r;
  return r;
}

std::string identity(const fs::path& entry, const struct stat& st) {
  return entry.string() + "\n" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// pread may return fewer bytes than asked, so the loop goes on from where it stopped. A read error
// or an end of file before `size` bytes is a failure, and `out` may then be partly filled.
bool preadAll(int fd, char* out, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, offset);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Digest read through the file, not the mapping: a verified entry leaves no
// resident pages behind.
std::optional<std::string> bodyDigest(int fd, std::size_t bodyBytes) {
  Sha256 hash;
  std::string chunk(kDigestChunk, '\0');
  for (std::size_t at = 0; at < bodyBytes;) {
    // The last chunk is cut at bodyBytes, which keeps the trailer out of the digest that it
    // carries itself.
    const std::size_t take = std::min(kDigestChunk, bodyBytes - at);
    if (!preadAll(fd, chunk.data(), take, static_cast<off_t>(at))) return std::nullopt;
    hash.update(chunk.data(), take);
    at += take;
  }
  return hash.finalHex();
}

// readWindow deletes a damaged entry but leaves a missing one alone. Missing therefore also covers
// an entry that could not be opened or mapped just now, which says nothing about its bytes.
enum class MapVerdict { usable, missing, damaged };

// Checks run from cheap to costly: registry, size, trailer, then the digest over the whole body,
// and the mapping last. Usable and damaged verdicts are remembered by identity; missing is not, so
// the next call tries again. The pointer is non-null only with the usable verdict.
std::pair<MapVerdict, std::shared_ptr<const Mapped>> mapEntry(const fs::path& entry) {
  const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {MapVerdict::missing, nullptr};
  // Closes the descriptor on each return path. The mapping made below outlives it, because mmap
  // keeps its own reference to the file.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {MapVerdict::missing, nullptr};
  const std::string id = identity(entry, st);
  Registry& reg = registry();
  {
    // The lock is released before the file is read, so a long digest does not hold up other
    // threads. Two of them may therefore check the same new entry side by side.
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.mapped.find(id); it != reg.mapped.end()) {
      return {it->second ? MapVerdict::usable : MapVerdict::damaged, it->second};
    }
  }
  auto remember = [&](std::shared_ptr<const Mapped> m) {
    std::lock_guard lock(reg.mutex);
    reg.mapped[id] = m;
    return m;
  };
  const auto size = static_cast<std::size_t>(st.st_size);
  // A file no longer than the trailer has no body. Returning here also keeps the subtraction below
  // from wrapping around.
  if (size <= kSamplesTrailerBytes) return {MapVerdict::damaged, remember(nullptr)};
  const std::size_t bodyBytes = size - kSamplesTrailerBytes;
  std::string trailer(kSamplesTrailerBytes, '\0');
  if (!preadAll(fd, trailer.data(), trailer.size(), static_cast<off_t>(bodyBytes))) {
    return {MapVerdict::damaged, remember(nullptr)};
  }
  auto facts = parseTrailer(trailer);
  // The frame count must account for the body to the byte: 48000 frames of 2 channels need 48000 *
  // 2 * 2 = 192000 bytes. The limits in parseTrailer, 9.0e15 frames and 32 channels, keep the
  // product within 64 bits.
  if (!facts || facts->frames <= 0 ||
      static_cast<std::size_t>(facts->frames) * 2 * static_cast<std::size_t>(facts->channels) != bodyBytes) {
    return {MapVerdict::damaged, remember(nullptr)};
  }
  bool known;
  {
    std::lock_guard lock(reg.mutex);
    known = reg.written.count(id) > 0;
  }
  // An entry committed by this process was hashed while it was written, so reading it through
  // again is skipped as long as its identity is unchanged.
  if (!known) {
    auto digest = bodyDigest(fd, bodyBytes);
    if (!digest || *digest != facts->sha256) return {MapVerdict::damaged, remember(nullptr)};
  }
  void* base = ::mmap(nullptr, bodyBytes, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return {MapVerdict::missing, nullptr};
  auto mapped = std::make_shared<Mapped>();
  mapped->facts = std::move(*facts);
  mapped->body = static_cast<const char*>(base);
  mapped->bodyBytes = bodyBytes;
  // Retention measures use, not write age. The touch gives the entry a new
  // time: it is remembered under that one too, or every later window would
  // find it unknown and read its whole body through the digest again.
  ::futimens(fd, nullptr);
  std::shared_ptr<const Mapped> usable = remember(std::move(mapped));
  struct stat touched {};
  if (::fstat(fd, &touched) == 0) {
    std::lock_guard lock(reg.mutex);
    reg.mapped[identity(entry, touched)] = usable;
  }
  return {MapVerdict::usable, usable};
}

}  // namespace

std::optional<std::string> samplesKeyText(const fs::path& mediaPath, const EnvelopeSettings& settings,
                                          std::optional<int> stream) {
  auto stamp = fileStamp(mediaPath);
  if (!stamp) return std::nullopt;
  // An empty mode and the spelled-out default give the same key, so both forms of the settings
  // find one entry.
  const std::string mode = settings.channelMode.empty() ? kPhaseSafeEnergy : settings.channelMode;
  // The stamp's time and size tie the entry to one state of the media file: when either changes,
  // the key does too and the old entry is no longer found. No stream is written as "-", which
  // keeps it apart from stream 0.
  return std::string(kSamplesVersion) + "|" + mediaPath.string() + "|" + jsNumberText(stamp->mtimeMs) + "|" +
         std::to_string(stamp->size) + "|" + jsNumberText(settings.sampleRate) + "|" +
         jsNumberText(settings.bandLowHz) + "-" + jsNumberText(settings.bandHighHz) + "|" + mode + "|" +
         (stream ? std::to_string(*stream) : "-");
}

std::string samplesFileName(const std::string& keyText) { return sha1Hex(keyText) + ".pcm"; }

std::optional<std::string> encodeTrailer(const SamplesFacts& facts) {
  Json header;
  header["v"] = 1;
  header["sampleRate"] = facts.sampleRate;
  header["bandLowHz"] = facts.bandLowHz;
  header["bandHighHz"] = facts.bandHighHz;
  header["channels"] = facts.channels;
  header["channelMode"] = facts.channelMode;
  if (facts.audioStream) header["audioStream"] = *facts.audioStream;
  header["leadSec"] = facts.leadSec;
  header["frames"] = facts.frames;
  header["sha256"] = facts.sha256;
  std::string text = toJsonText(header);
  // The JSON may take at most 1023 bytes, as the last byte is the line feed. A text of 300 bytes
  // gets 723 spaces and then the line feed, 1024 in all.
  if (text.size() >= kSamplesTrailerBytes) return std::nullopt;
  text.resize(kSamplesTrailerBytes - 1, ' ');
  text += '\n';
  return text;
}

std::optional<SamplesFacts> parseTrailer(std::string_view trailer) {
  if (trailer.size() != kSamplesTrailerBytes || trailer.back() != '\n') return std::nullopt;
  try {
    const Json header = parseJson(std::string(trailer.substr(0, trailer.size() - 1)));
    // A missing version is an empty optional, which compares unequal to 1.0 and is refused too.
    if (!header.is_object() || json_read::finiteNumber(header, "v") != 1.0) return std::nullopt;
    SamplesFacts f;
    auto rate = json_read::finiteNumber(header, "sampleRate"), low = json_read::finiteNumber(header, "bandLowHz"),
         high = json_read::finiteNumber(header, "bandHighHz"), channels = json_read::finiteNumber(header, "channels"),
         lead = json_read::finiteNumber(header, "leadSec"), frames = json_read::finiteNumber(header, "frames");
    if (!rate || !low || !high || !channels || !lead || !frames) return std::nullopt;
    // Ranges and wholeness are tested before the casts, since converting a double that does not
    // fit the integer type is undefined. 9.0e15 lies just under 2^53, up to which a double holds
    // whole numbers exactly.
    if (*channels < 1 || *channels > 32 || std::floor(*channels) != *channels) return std::nullopt;
    if (*frames < 0 || *frames > 9.0e15 || std::floor(*frames) != *frames) return std::nullopt;
    f.sampleRate = *rate;
    f.bandLowHz = *low;
    f.bandHighHz = *high;
    f.channels = static_cast<int>(*channels);
    f.leadSec = *lead;
    f.frames = static_cast<std::int64_t>(*frames);
    auto mode = header.find("channelMode");
    auto digest = header.find("sha256");
    if (mode == header.end() || !mode->is_string() || digest == header.end() || !digest->is_string()) {
      return std::nullopt;
    }
    f.channelMode = mode->get<std::string>();
    f.sha256 = digest->get<std::string>();
    if (auto stream = json_read::finiteNumber(header, "audioStream")) {
      if (*stream < 0 || *stream > 63 || std::floor(*stream) != *stream) return std::nullopt;
      f.audioStream = static_cast<int>(*stream);
    }
    return f;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

RetentionLimits samplesRetention() {
  RetentionLimits limits;
  limits.unreadAge = std::chrono::hours(24 * 30);
  // The shift is done in uintmax_t because 4 << 30 does not fit a 32-bit int.
  limits.capBytes = std::uintmax_t{4} << 30;          // 4 GiB
  limits.targetBytes = std::uintmax_t{3} << 30;       // 3 GiB
  return limits;
}

SampleWriter::SampleWriter(std::unique_ptr<AtomicFile> file, fs::path target, SamplesFacts facts)
    : file_(std::move(file)), target_(std::move(target)), facts_(std::move(facts)) {}

SampleWriter::~SampleWriter() = default;

std::unique_ptr<SampleWriter> SampleWriter::start(const fs::path& folder, const std::string& target,
                                                  const std::string& tempName, const EnvelopeSettings& settings,
                                                  std::optional<int> stream, int outputChannels) {
  // The same 1 to 32 that parseTrailer accepts, so no entry is written that could not be read
  // back.
  if (outputChannels < 1 || outputChannels > 32) return nullptr;
  std::error_code ec;
  // The error code is not looked at: without the folder, opening the file below fails and the
  // caller gets no writer.
  fs::create_directories(folder, ec);
  AtomicWriteOptions options;
  options.tempName = tempName;
  options.flush = true;
  auto file = AtomicFile::open(folder / target, options);
  if (!file) return nullptr;
  // Holds what is known before the first sample. append counts the frames; commit adds the channel
  // mode, the lead and the digest.
  SamplesFacts facts;
  facts.sampleRate = settings.sampleRate;
  facts.bandLowHz = settings.bandLowHz;
  facts.bandHighHz = settings.bandHighHz;
  facts.channels = outputChannels;
  facts.audioStream = stream;
  return std::unique_ptr<SampleWriter>(new SampleWriter(std::move(*file), folder / target, std::move(facts)));
}

std::unique_ptr<SampleWriter> SampleWriter::open(const fs::path& folder, const fs::path& mediaPath,
                                                 const EnvelopeSettings& settings, std::optional<int> stream,
                                                 int outputChannels) {
  try {
    // Transport and program streams keep their windows' own seek rules.
    if (isMpegStreamName(mediaPath)) return nullptr;
    auto key = samplesKeyText(mediaPath, settings, stream);
    if (!key) return nullptr;
    const std::string name = samplesFileName(*key);
    return start(folder, name, name + ".tmp" + std::to_string(::getpid()), settings, stream, outputChannels);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::unique_ptr<SampleWriter> SampleWriter::openForUnfinished(const fs::path& folder, const EnvelopeSettings& settings,
                                                              int outputChannels) {
  static std::atomic<unsigned> count{0};
  try {
    const std::string name = "unfinished-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + ".pcm";
    auto writer = start(folder, name, name + ".tmp", settings, std::nullopt, outputChannels);
    if (writer) {
      // With an empty target commit does nothing, so the placeholder name never becomes an entry.
      // The stored settings are what lets nameFor act on this writer.
      writer->target_.clear();
      writer->keySettings_ = settings;
    }
    return writer;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void SampleWriter::append(std::string_view bytes) {
  if (failed_) return;
  const std::size_t frameBytes = 2 * static_cast<std::size_t>(facts_.channels);
  std::string joined;
  // `joined` is a copy that `bytes` then views, so partial_ can be overwritten at the end. With 2
  // channels a frame is 4 bytes: 3 kept bytes and a chunk of 6 make 9, of which 8 are written as 2
  // frames and 1 waits.
  if (!partial_.empty()) {
    joined = partial_;
    joined.append(bytes);
    bytes = joined;
  }
  const std::size_t whole = bytes.size() / frameBytes * frameBytes;
  if (whole > 0) {
    // A true result means an error. Hash and frame count advance only after a successful write, so
    // they describe the bytes in the file; after a failure later chunks are ignored and commit
    // refuses.
    if (file_->write(bytes.substr(0, whole))) {
      failed_ = true;
      return;
    }
    hash_.update(bytes.data(), whole);
    facts_.frames += static_cast<std::int64_t>(whole / frameBytes);
  }
  partial_.assign(bytes.substr(whole));
}

void SampleWriter::nameFor(const fs::path& mediaPath) {
  // Leaves alone a writer that already has its name, so a second call changes nothing.
  if (!target_.empty() || !keySettings_ || isMpegStreamName(mediaPath)) return;
  // The key takes the media file's time and size as they are now; if the file changed afterwards,
  // readers would compute another key and miss the entry.
  if (auto key = samplesKeyText(mediaPath, *keySettings_, facts_.audioStream)) {
    target_ = file_->tempPath().parent_path() / samplesFileName(*key);
  }
}

void SampleWriter::commit(const std::string& channelMode, double leadSec) {
  // A frame still incomplete in partial_ is dropped here, so the body ends on a whole frame.
  if (target_.empty() || failed_ || facts_.frames <= 0) return;
  facts_.channelMode = channelMode;
  facts_.leadSec = leadSec;
  facts_.sha256 = hash_.finalHex();
  auto trailer = encodeTrailer(facts_);
  // The trailer goes in after the digest is taken and before the rename, so a file under its final
  // name already carries both parts.
  if (!trailer || file_->write(*trailer)) return;
  if (file_->commitAs(target_.filename().string())) return;
  struct stat st {};
  // The status is taken under the final name, as mapEntry will see it. If this fails the entry
  // still stands, and its first reader checks the digest.
  if (::stat(target_.c_str(), &st) != 0) return;
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.written.insert(identity(target_, st));
}

SampleStore::SampleStore(fs::path folder)
    : folder_(folder.empty() ? runtimes::runtimesRoot() / kCacheFolderName / kSamplesFolderName : std::move(folder)) {}

void SampleStore::prune() const { pruneCacheFolder(folder_, ".pcm", samplesRetention()); }

std::optional<DecodedEnvelope> SampleStore::readWindow(const fs::path& mediaPath, const EnvelopeSettings& settings,
                                                       const std::shared_ptr<const CancelToken>& cancel,
                                                       const MediaInfo& media, const ReadRange& range) const {
  try {
    if (!validRange(range) || (cancel && cancel->isCancelled()) || isMpegStreamName(mediaPath)) {
      return std::nullopt;
    }
    auto key = samplesKeyText(mediaPath, settings, honouredStream(media.audioStream));
    if (!key) return std::nullopt;
    const fs::path entry = folder_ / samplesFileName(*key);
    auto [verdict, mapped] = mapEntry(entry);
    if (verdict == MapVerdict::damaged) {
      std::error_code ec;
      fs::remove(entry, ec);
    }
    if (!mapped) return std::nullopt;
    const SamplesFacts& f = mapped->facts;

    // Plans the decode that would otherwise run, so that its channels, mode and stream can be held
    // against the trailer. A plan that comes back as a string has no command and is a miss.
    DecodeRequest request;
    request.path = mediaPath;
    request.settings = settings;
    request.media = media;
    request.range = range;
    auto planned = planDecode(request, f.leadSec);
    if (std::holds_alternative<std::string>(planned)) return std::nullopt;
    const DecodeCommand& cmd = std::get<DecodeCommand>(planned);
    if (f.sampleRate != settings.sampleRate || f.bandLowHz != settings.bandLowHz ||
        f.bandHighHz != settings.bandHighHz || f.channels != cmd.outputChannels ||
        f.channelMode != cmd.channelMode || f.audioStream != cmd.audioStream || cmd.plan.padSamples > 0) {
      return std::nullopt;
    }

    // Picture time to the body's frames. A window reaching before the sound
    // starts is left to the decoder, which reads it from the sound's first
    // sample (and so finds it short); past the end it reads what there is.
    const std::int64_t first = jsRoundToInt((range.startSec - f.leadSec) * f.sampleRate);
    // At 8000 Hz with a lead of 0.5 s, a window of 2 s from 10 s starts at frame 76000 and asks
    // for 16000. In a body of 90000 frames it stops there and yields 14000.
    const std::int64_t count = jsRoundToInt(range.durationSec * f.sampleRate);
    if (first < 0 || first >= f.frames) return std::nullopt;
    const std::int64_t from = first;
    const std::int64_t to = std::min<std::int64_t>(first + count, f.frames);
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(f.channels);

    EnvelopeStream pcm(streamShapeFor(settings, cmd.outputChannels, cmd.fine, range));
    const std::size_t offset = static_cast<std::size_t>(from) * frameBytes;
    const std::size_t length = static_cast<std::size_t>(to - from) * frameBytes;
    // The stream copies the samples it keeps, so nothing refers to the mapping once push returns
    // and its pages can be released.
    pcm.push(std::string_view(mapped->body + offset, length));
    // The window's pages leave this process (they stay in the page cache), so
    // memory does not grow with the hours of sound read over a sync. The
    // kernel maps the neighbours of a touched page too (fault-around), hence
    // the wider span; a neighbouring window read at the same time only maps
    // its pages again.
    const std::size_t begin = offset / kReleaseSpan * kReleaseSpan;
    const std::size_t end = std::min(mapped->bodyBytes, (offset + length + kReleaseSpan - 1) / kReleaseSpan * kReleaseSpan);
    ::madvise(const_cast<char*>(mapped->body) + begin, end - begin, MADV_DONTNEED);
    if (pcm.failure()) return decodeFailure(*pcm.failure());
    if (pcm.valueCount() == 0) return std::nullopt;
    // A window cut short by the end of the body is reported as a failure here, not as a miss.
    if (windowTruncated(pcm.valueCount(), settings, range)) return decodeFailure(kWindowTruncated);
    return finishedRead(pcm, cmd, settings, range);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace corvanite::envelope
