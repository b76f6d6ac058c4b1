// Kept samples: the PCM of a whole-file analysis decode, kept on disk so that
// fine windows are cut from memory instead of decoding the file again.
//
// The decode that builds a file's envelope hands its raw output (16-bit
// little-endian, interleaved, at the analysis rate, already band-filtered and
// with the analysed channel picked) to a `SampleWriter`; a kept decode is
// committed in the envelope cache's folder "samples" (where the application's
// housekeeping ages it out with the cache), named by the
// SHA-1 of a key like the envelope cache's ("s1|path|mtime ms|size|
// sampleRate|low-high|channel mode|stream") + ".pcm" (a file still being
// written gets its name once it is finished). An entry is the body
// followed by a fixed 1,024-byte trailer (compact JSON padded with spaces,
// ending in a line feed) that says what the body holds and its SHA-256.
//
// `SampleStore::readWindow` answers a fine window read (the one `buildEnvelope`
// would make with a range) from a memory-mapped entry: the same samples feed
// the same envelope stream, so the result has the same form and failure codes
// ("PRECISION_WINDOW_TRUNCATED", "..._OVERSIZE"). It answers nothing (the
// caller decodes as before) when there is no entry, the entry does not match
// the request, its bytes fail the length or digest test (it is then deleted),
// the token is set, the window starts before the sound or after its end, or
// the file is an MPEG transport or program stream (their windows keep their
// own seek rules). Window positions are picture time: frame
// round((startSec - leadSec) * sampleRate) of the body. Every failure to write,
// read or prune is a miss; nothing here throws. Safe from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/envelope.h"
#include "engine/base/hashing.h"
#include "engine/base/process-runner.h"
#include "engine/media/envelope-cache.h"

namespace corvanite {
class AtomicFile;
}

namespace corvanite::envelope {

inline constexpr const char* kSamplesFolderName = "samples";  // inside the envelope cache folder
inline constexpr const char* kSamplesVersion = "s1";
inline constexpr std::size_t kSamplesTrailerBytes = 1024;

// The key text of a file's kept samples, or nothing when its status cannot be
// read. `stream`: the audio stream named in the decode, if any.
std::optional<std::string> samplesKeyText(const std::filesystem::path& mediaPath,
                                          const EnvelopeSettings& settings, std::optional<int> stream);
// SHA-1 of the key text + ".pcm".
std::string samplesFileName(const std::string& keyText);

// What the trailer says.
struct SamplesFacts {
  double sampleRate = 0;
  double bandLowHz = 0;
  double bandHighHz = 0;
  int channels = 1;               // interleaved per frame
  std::string channelMode;        // as the decode reports it
  std::optional<int> audioStream;
  double leadSec = 0;             // the sound starts this long after the picture
  std::int64_t frames = 0;
  std::string sha256;             // of the body
};
// Exactly kSamplesTrailerBytes bytes, or nothing when the facts do not fit.
std::optional<std::string> encodeTrailer(const SamplesFacts& facts);
// Facts from a trailer; nothing when it is not one this build reads.
std::optional<SamplesFacts> parseTrailer(std::string_view trailer);

// Retention of the kept samples: larger entries, a shorter life than envelopes.
RetentionLimits samplesRetention();

// Writes one decode's samples under a temporary name ("<entry>.tmp<pid>").
// Destroyed without `commit`, the temporary file is removed.
class SampleWriter {
 public:
  // Nothing when the entry cannot be named or created (best effort), and for
  // MPEG transport and program streams, whose windows are always decoded.
  static std::unique_ptr<SampleWriter> open(const std::filesystem::path& folder,
                                            const std::filesystem::path& mediaPath,
                                            const EnvelopeSettings& settings, std::optional<int> stream,
                                            int outputChannels);
  ~SampleWriter();
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  // For the sound of a file still being written: the entry is named by
  // `nameFor` once the file is finished.
  static std::unique_ptr<SampleWriter> openForUnfinished(const std::filesystem::path& folder,
                                                         const EnvelopeSettings& settings, int outputChannels);

  // Raw decoder output; a partial frame waits for the next chunk.
  void append(std::string_view bytes);
  // Names the entry of a writer opened for an unfinished file, now finished
  // at `mediaPath` (before `commit`).
  void nameFor(const std::filesystem::path& mediaPath);
  // Puts the entry in place; any failure (an unnamed entry too) leaves none.
  void commit(const std::string& channelMode, double leadSec);

 private:
  SampleWriter(std::unique_ptr<AtomicFile> file, std::filesystem::path target, SamplesFacts facts);
  static std::unique_ptr<SampleWriter> start(const std::filesystem::path& folder, const std::string& target,
                                             const std::string& tempName, const EnvelopeSettings& settings,
                                             std::optional<int> stream, int outputChannels);
  std::unique_ptr<AtomicFile> file_;
  std::filesystem::path target_;  // empty until `nameFor` names it
  std::optional<EnvelopeSettings> keySettings_;  // what names an unfinished file's entry
  SamplesFacts facts_;
  Sha256 hash_;
  std::string partial_;
  bool failed_ = false;
};

class SampleStore {
 public:
  // Empty folder: "samples" in the runtimes folder's envelope cache.
  explicit SampleStore(std::filesystem::path folder = {});
  const std::filesystem::path& folder() const { return folder_; }

  std::optional<DecodedEnvelope> readWindow(const std::filesystem::path& mediaPath,
                                            const EnvelopeSettings& settings,
                                            const std::shared_ptr<const CancelToken>& cancel,
                                            const MediaInfo& media, const ReadRange& range) const;
  // At most once a day, like the envelope cache (samplesRetention()).
  void prune() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace corvanite::envelope
