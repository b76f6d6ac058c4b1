/*
 * Turns media files into analysed rows, either by decoding finished files in parallel or from
 * samples fed in while a file is being written. Both ways end in keptRow, which builds the row and
 * stores the cache entry and the samples only for a complete decode. In a batch, each file goes
 * through cache, probe and decode in that order, and the workers share their progress under one
 * mutex. The fed way runs on a thread of its own behind a queue, and its owner must push, then
 * close, then keep.
 */
#include "engine/media/envelope-batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <variant>

#include "engine/base/block-queue.h"
#include "engine/media/analysis-chain.h"
#include "engine/media/envelope-cache.h"
#include "engine/media/envelope-decoder.h"
#include "engine/media/envelope-samples.h"
#include "engine/media/envelope-reader.h"
#include "engine/base/ordered-pool.h"
#include "engine/base/sync.h"

namespace corvanite::envelope {

namespace {

using Clock = std::chrono::steady_clock;
// Least time between progress calls made from inside a decode; a file that finishes reports
// regardless.
constexpr auto kProgressGap = std::chrono::milliseconds(300);

// Narrows to the float width that the cache stores and the fingerprint hashes.
std::vector<float> toFloats(const std::vector<double>& values) {
  return {values.begin(), values.end()};
}

// Settings for one request: the configured ones, with the request's channel
// mode when it is one the analysis accepts.
EnvelopeSettings settingsFor(const AnalysisFile& file, const EnvelopeSettings& base) {
  EnvelopeSettings s = base;
  s.spectralWitness = false;
  if (file.channelMode) {
    // A mode that is not accepted leaves the configured one in place instead of failing the
    // request.
    if (auto mode = acceptedChannelMode(*file.channelMode)) s.channelMode = *mode;
  }
  return s;
}

AnalysedRow failureRow(std::string code) {
  AnalysedRow row;
  row.ok = false;
  row.error = std::move(code);
  return row;
}

// A stored no-audio verdict comes back as the same failure a fresh probe would give, only marked
// as cached.
AnalysedRow rowFromEntry(CacheEntry entry) {
  if (entry.noAudio) {
    AnalysedRow row = failureRow(kNoAudio);
    row.cached = true;
    return row;
  }
  AnalysedRow row;
  row.ok = true;
  // Moves just the Analysis part that both types share; id, name, kind and path belong to the
  // request and are filled in by analyseAll.
  static_cast<Analysis&>(row) = std::move(entry);
  row.cached = true;
  return row;
}

// Order in which the streams of a multi-stream file are tried: the one the
// decoder would pick (default mark 1000 points plus its channels, earlier on
// a tie), then the rest in file order.
std::vector<std::size_t> streamTrialOrder(const std::vector<AudioStreamInfo>& streams) {
  // Example: channels 2, 6 and 2 with the second stream marked default score 2, 1006 and 2, which
  // gives the order 1, 0, 2. The list must not be empty, since the result names at least stream 0;
  // the caller comes here only with two streams or more.
  std::size_t best = 0;
  double bestScore = -1;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const double score = (streams[i].isDefault ? 1000.0 : 0.0) + streams[i].channels;
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  std::vector<std::size_t> order = {best};
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (i != best) order.push_back(i);
  }
  return order;
}

// One decode together with what keptRow needs to judge and store it.
struct Attempt {
  DecodedEnvelope decoded;
  // Shared, because an attempt is copied while the streams of a file are compared.
  std::shared_ptr<SampleWriter> samples;  // the decode's PCM, committed only when kept
  std::vector<double> onset;  // normalised onset function
  // Empty when no stream was chosen explicitly: a file with a single stream, or fed input.
  std::optional<int> stream;
  int channels = 1;
  // At 0 the length is unknown and the decode is not judged short on that ground.
  double expectedSec = 0;
};

// How long a stream should decode to: its own duration, else the file's.
double expectedSecOf(const ProbeInfo& info, const AudioStreamInfo& stream) {
  return stream.durationSec && *stream.durationSec > 0 ? *stream.durationSec : info.durationSec;
}

// The samples folder of a batch: the one asked for, the default one when no
// folder was chosen at all, none when only the cache folder was.
std::optional<SampleStore> sampleStoreFor(const AnalyseOptions& options) {
  if (options.samplesFolder.empty() && !options.cacheFolder.empty()) return std::nullopt;
  return SampleStore(options.samplesFolder);
}

// The row of a finished decode: kept (cache entry, samples) unless incomplete.
AnalysedRow keptRow(Envelope& envelope, const EnvelopeCache& cache, const std::filesystem::path& path,
                    const EnvelopeSettings& settings, const ProbeInfo& info, Attempt attempt) {
  DecodedEnvelope& d = attempt.decoded;
  // Nothing is written for a failed decode, so the next run tries the file again.
  if (!d.ok) return failureRow(d.error);
  AnalysedRow row;
  row.ok = true;
  row.onset = toFloats(attempt.onset);
  row.timbre = toFloats(sync::normalise(d.timbre));
  // Hashed after the narrowing to float, so that parseEntry gets the same value when it recomputes
  // it from the stored bytes.
  row.fingerprint = analysisFingerprint(row.onset, row.timbre);
  row.rate = d.rate;
  // The probed duration wins; the decoded one stands in when the probe gave none.
  row.durationSec = info.durationSec > 0 ? info.durationSec : d.durationSec;
  row.startWallClock = info.startWallClock;
  row.metadata = info.metadata;
  row.channels = attempt.channels;
  row.channelMode = d.channelMode;
  row.audioStream = attempt.stream;
  // A truncated or broken decode must not be reused forever.
  row.incomplete = d.incomplete || isShortDecode(d.decodedSec, attempt.expectedSec);
  if (!row.incomplete) {
    CacheEntry entry;
    static_cast<Analysis&>(entry) = row;
    cache.write(path, settings, entry);
    // Fine windows of this file are cut from these samples from now on.
    if (attempt.samples) attempt.samples->commit(d.channelMode, envelope.audioLead(path, attempt.stream));
  }
  return row;
}

// Takes one file from request to row. It refers to the envelope, cache and sample store without
// owning them, so they must outlive it. The pool's workers share one instance, which works because
// analyse changes none of its members.
class Analyser {
 public:
  Analyser(Envelope& envelope, const EnvelopeCache& cache, const SampleStore* samples,
           std::shared_ptr<const CancelToken> cancel)
      : envelope_(envelope), cache_(cache), samples_(samples), cancel_(std::move(cancel)) {}

  // A cache hit, a failed probe or a file without sound each return before any decode. The lack of
  // sound is cached as a verdict, while a failed probe is not and is therefore repeated on the
  // next run.
  AnalysedRow analyse(const AnalysisFile& file, const EnvelopeSettings& base,
                      const std::function<void(double share)>& onShare) {
    // The same settings form the cache key and drive the decode; using the unadjusted ones for
    // either would file the result under the wrong channel mode.
    const EnvelopeSettings settings = settingsFor(file, base);
    const std::filesystem::path path = file.path;
    if (auto entry = cache_.read(path, settings)) return rowFromEntry(std::move(*entry));

    const ProbeInfo info = envelope_.probe(path);
    if (!info.ok) return failureRow(kProbeFailed);
    if (!info.hasAudio || info.audioStreams.empty()) {
      CacheEntry verdict;
      verdict.noAudio = true;
      cache_.write(path, settings, verdict);
      return failureRow(kNoAudio);
    }

    auto decode = [&](std::optional<int> stream, int channels, double expectedSec) {
      MediaInfo media;
      media.channels = channels;
      if (stream) media.audioStream = *stream;
      if (info.durationSec > 0 && onShare) {
        const double duration = info.durationSec;
        // Holds onShare by reference, so this callback must not be used after analyse returns.
        media.onDecoded = [&onShare, duration](double sec) {
          // Kept below 1 because a file counts as whole only once its row is stored: 100.5 s
          // decoded of a probed 100 s still reports 0.99.
          onShare(std::min(0.99, sec / duration));
        };
      }
      Attempt attempt;
      if (samples_) {
        attempt.samples = SampleWriter::open(samples_->folder(), path, settings, stream,
                                             outputChannelsFor(settings, channels));
        if (attempt.samples) {
          // The raw pointer is good for the whole decode, because the attempt holds the writer
          // until after buildEnvelope returns.
          media.onPcm = [writer = attempt.samples.get()](std::string_view pcm) { writer->append(pcm); };
        }
      }
      attempt.decoded = envelope_.buildEnvelope(path, settings, cancel_, media);
      attempt.stream = stream;
      attempt.channels = channels;
      attempt.expectedSec = expectedSec;
      // A failed decode keeps an empty onset; keptRow returns before reading it.
      if (attempt.decoded.ok) {
        attempt.onset = sync::normalise(sync::onsetFunction(attempt.decoded.envDb));
      }
      return attempt;
    };

    std::optional<Attempt> kept;
    if (info.audioStreams.size() < 2) {
      kept = decode(std::nullopt, info.channels, expectedSecOf(info, info.audioStreams.front()));
    } else {
      // The first stream that is heard ends the search. Failing that, the first one that decoded
      // is kept, and failing that the very first attempt, so that its error is reported. The order
      // names every stream, so a loop that runs to its end has always set `first`, and the
      // dereference of `kept` below has a value.
      std::optional<Attempt> firstOk, first;
      for (std::size_t index : streamTrialOrder(info.audioStreams)) {
        const AudioStreamInfo& stream = info.audioStreams[index];
        Attempt attempt = decode(stream.index, stream.channels, expectedSecOf(info, stream));
        // A cancel can show as the decode's own error or on the token alone. Either ends the
        // search, but only after the heard check, so a stream that decoded well just before the
        // cancel is still kept.
        const bool stop = (!attempt.decoded.ok && attempt.decoded.error == kCancelled) ||
                          (cancel_ && cancel_->isCancelled());
        if (attempt.decoded.ok &&
            isHeard(attempt.onset, attempt.decoded.durationSec, info.durationSec)) {
          kept = std::move(attempt);
          break;
        }
        if (stop) {
          kept = std::move(attempt);
          break;
        }
        // Copied and not moved, because the same attempt may also become `first` on the next line.
        if (attempt.decoded.ok && !firstOk) firstOk = attempt;
        if (!first) first = std::move(attempt);
      }
      if (!kept) kept = firstOk ? std::move(firstOk) : std::move(first);
    }
    return keptRow(envelope_, cache_, path, settings, info, std::move(*kept));
  }

 private:
  Envelope& envelope_;
  const EnvelopeCache& cache_;
  const SampleStore* samples_;
  std::shared_ptr<const CancelToken> cancel_;
};

}  // namespace

// Exactly 8 non-zero values are still too few. The negated comparison lets an unknown or NaN
// duration through, so the count alone then decides; with 100 s probed, at least 50 s must have
// been decoded.
bool isHeard(const std::vector<double>& normalisedOnset, double decodedSec, double probedSec) {
  const auto nonZero = std::count_if(normalisedOnset.begin(), normalisedOnset.end(),
                                     [](double v) { return v != 0.0; });
  if (nonZero <= 8) return false;
  return !(probedSec > 2) || decodedSec >= probedSec / 2;
}

// For 60 s expected the tolerance is 1 s, so 59 s passes and 58.9 s is short; for 600 s it is 6 s.
// An unknown or NaN expectation is never short.
bool isShortDecode(double decodedSec, double expectedSec) {
  if (!(expectedSec > 0)) return false;
  return expectedSec - decodedSec > std::max(1.0, 0.01 * expectedSec);
}

std::vector<std::size_t> longestFirst(const std::vector<AnalysisFile>& files) {
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Negative, infinite and NaN lengths count as 0, like unknown ones. A NaN reaching the
  // comparison would break the strict ordering that the sort requires. Lengths 30, 0, 90, 30 give
  // the order 2, 0, 3, 1.
  auto length = [&](std::size_t i) {
    const double sec = files[i].expectedSec;
    return std::isfinite(sec) && sec > 0 ? sec : 0.0;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return length(a) > length(b); });
  return order;
}

std::vector<AnalysedRow> analyseAll(const std::vector<AnalysisFile>& files,
                                    const AnalysisConfig& config,
                                    const AnalysisProgress& progress,
                                    std::shared_ptr<const CancelToken> cancel,
                                    const AnalyseOptions& options) {
  const EnvelopeCache cache(options.cacheFolder);
  // Both folders are pruned before the check for an empty list, so even an empty batch does the
  // housekeeping.
  cache.prune();
  std::optional<SampleStore> samples = sampleStoreFor(options);
  if (samples) samples->prune();
  if (files.empty()) return {};

  Envelope& envelope = options.envelope ? *options.envelope : sharedEnvelope();
  Analyser analyser(envelope, cache, samples ? &*samples : nullptr, cancel);
  const std::size_t total = files.size();
  std::vector<AnalysedRow> rows(total);
  // vector<bool> packs its flags into shared bytes, so workers must hold the mutex even to set
  // different positions.
  std::vector<bool> finished(total, false);

  std::mutex mutex;  // guards shares, done, finished, lastCall and the callback
  // Decoded share of each running file; fraction ignores it once the file is finished.
  std::vector<double> shares(total, 0.0);
  std::size_t done = 0;
  Clock::time_point lastCall = Clock::now();
  // Call with the mutex held. With four files, one done and one half decoded, this gives (1 + 0.5)
  // / 4 = 0.375.
  auto fraction = [&] {
    double sum = static_cast<double>(done);
    for (std::size_t i = 0; i < total; ++i) {
      if (!finished[i]) sum += shares[i];
    }
    return std::min(1.0, sum / static_cast<double>(total));
  };
  auto isCancelled = [&] { return cancel && cancel->isCancelled(); };

  auto analyseOne = [&](std::size_t i) {
    // Returning here leaves `finished` false, and the loop after the pool turns that into a
    // cancelled row.
    if (isCancelled()) return;
    const AnalysisFile& file = files[i];
    auto onShare = [&, i](double share) {
      std::lock_guard lock(mutex);
      shares[i] = share;
      // The callback runs under the mutex, so calls never overlap. It should return quickly, since
      // other workers wait for it, and must not wait on them.
      if (progress && Clock::now() - lastCall >= kProgressGap) {
        lastCall = Clock::now();
        progress(done, total, file, fraction());
      }
    };
    AnalysedRow row;
    try {
      row = analyser.analyse(file, config.envelope, onShare);
    } catch (const std::exception&) {
      // One file never fails the batch.
      row = failureRow(kProbeFailed);
    }
    // Set for failures and cache hits too, so that each row can be matched to its request.
    row.id = file.id;
    row.name = file.name;
    row.kind = file.kind;
    row.path = file.path;
    std::lock_guard lock(mutex);
    rows[i] = std::move(row);
    finished[i] = true;
    ++done;
    if (progress) {
      lastCall = Clock::now();
      progress(done, total, file, fraction());
    }
  };
  // The pool counts positions in the sorted order; order[k] leads back to the request's index,
  // which keeps the rows in request order.
  const std::vector<std::size_t> order = longestFirst(files);
  forEach(total, static_cast<std::size_t>(decodePoolSize(config.maxParallelDecodes)),
          [&](std::size_t k) { analyseOne(order[k]); });

  // Positions never finished because the batch was cancelled.
  for (std::size_t i = 0; i < total; ++i) {
    if (finished[i]) continue;
    rows[i] = failureRow(kCancelled);
    rows[i].id = files[i].id;
    rows[i].name = files[i].name;
    rows[i].kind = files[i].kind;
    rows[i].path = files[i].path;
  }
  return rows;
}

// The samples go through the chain on the analysis's own thread, a few
// blocks behind the writer at most.
struct FedAnalysis::Run {
  // `file` is declared before `settings` and so is initialised first; settingsFor reads that
  // member, not the moved-from parameter. Keep the two in this order.
  Run(AnalysisFile f, const AnalysisConfig& config, const FedInput& raw, const AnalyseOptions& options)
      : file(std::move(f)),
        settings(settingsFor(file, config.envelope)),
        input(raw),
        envelope(options.envelope ? *options.envelope : sharedEnvelope()),
        cache(options.cacheFolder),
        blocks(4) {
    DecodeRequest request;
    request.path = file.path;
    request.settings = settings;
    request.media.channels = input.channels;
    auto planned = planDecode(request, 0);
    if (auto* code = std::get_if<std::string>(&planned)) {
      // Left as a failed decode for the FedAnalysis constructor to find, which then starts no
      // thread.
      attempt.decoded = decodeFailure(*code);
      return;
    }
    cmd = std::get<DecodeCommand>(planned);
    if (auto store = sampleStoreFor(options)) {
      // The file has no finished form yet, so the samples are opened without its path; keep names
      // them later.
      attempt.samples = SampleWriter::openForUnfinished(store->folder(), settings, cmd.outputChannels);
    }
    attempt.channels = input.channels;
  }

  // Body of the thread: the same PCM goes to the envelope stream and to the sample writer. The
  // outcome stays in `attempt`, which the owner may read only after joining.
  void analyse() {
    EnvelopeStream stream(streamShapeFor(settings, cmd.outputChannels, false, std::nullopt));
    std::string pcm;
    auto hand = [&] {
      if (!stream.push(pcm)) throw std::runtime_error(stream.failure().value_or(kDecodeFailed));
      if (attempt.samples) attempt.samples->append(pcm);
      pcm.clear();
    };
    try {
      AnalysisChain chain(settings, input.channels, input.sampleRate);
      while (auto block = blocks.take()) {
        // The queue holds interleaved values and the chain counts frames: 2048 values in stereo
        // are 1024 frames.
        chain.push(block->data(), block->size() / static_cast<std::size_t>(input.channels), pcm);
        hand();
      }
      // The loop also ends when the owner stops the queue without close. Without this check a
      // half-fed file would pass for a whole one.
      if (!ended) throw std::runtime_error(kCancelled);
      chain.finish(pcm);
      hand();
      attempt.decoded = stream.valueCount() == 0 ? decodeFailure(kNoAudio)
                                                 : finishedRead(stream, cmd, settings, std::nullopt);
    } catch (const std::exception& e) {
      // The exception's text becomes the error code, which is why the throws above carry codes.
      attempt.decoded = decodeFailure(e.what());
    }
    if (attempt.decoded.ok) attempt.onset = sync::normalise(sync::onsetFunction(attempt.decoded.envDb));
    blocks.stop();  // a writer still handing over learns that nothing more is taken
  }

  AnalysisFile file;
  EnvelopeSettings settings;
  FedInput input;
  Envelope& envelope;
  EnvelopeCache cache;
  DecodeCommand cmd;
  Attempt attempt;
  BlockQueue blocks;
  // Works on this object, so it must be joined before the object is destroyed.
  std::thread thread;
  // Atomic because the owner's thread sets it while the analysis thread reads it.
  std::atomic<bool> ended = false;  // the sound has ended
  // Only the owner's side touches this, without a lock, so calls on one FedAnalysis must not
  // overlap.
  bool broken = false;              // some samples never reached the analysis
};

FedAnalysis::FedAnalysis(AnalysisFile file, const AnalysisConfig& config, const FedInput& input,
                         const AnalyseOptions& options)
    : run_(std::make_unique<Run>(std::move(file), config, input, options)) {
  if (!run_->attempt.decoded.error.empty()) {
    run_->broken = true;  // nothing to analyse with: the file is analysed as usual
    return;
  }
  try {
    run_->thread = std::thread([run = run_.get()] { run->analyse(); });
  } catch (const std::system_error&) {
    run_->broken = true;
  }
}

FedAnalysis::~FedAnalysis() {
  // Stopping comes before joining: without close, the thread could otherwise wait forever for
  // another block.
  run_->blocks.stop();
  if (run_->thread.joinable()) run_->thread.join();
}

// Copies the frames, so the caller may reuse its buffer at once. A refused block leaves a gap in
// the sound, so `broken` stays set and later pushes are refused as well.
bool FedAnalysis::push(const float* interleaved, std::size_t frames) {
  Run& r = *run_;
  if (r.broken) return false;
  if (frames == 0) return true;
  const std::size_t values = frames * static_cast<std::size_t>(r.input.channels);
  if (!r.blocks.put(std::vector<float>(interleaved, interleaved + values))) r.broken = true;
  return !r.broken;
}

void FedAnalysis::close() {
  // Set before the queue is closed; the other way round, the thread could wake, find it unset and
  // report a cancel.
  run_->ended = true;
  run_->blocks.close();
}

// Needs close first, and can be called only once, because the attempt is moved out.
bool FedAnalysis::keep() {
  Run& r = *run_;
  if (!r.ended || r.broken) return false;
  if (r.thread.joinable()) r.thread.join();
  if (!r.attempt.decoded.ok) return false;
  // Only what analysing the file would have decoded the same way: its one
  // sound stream, as many channels at the rate that were fed, from time 0.
  const std::filesystem::path path = r.file.path;
  const ProbeInfo info = r.envelope.probe(path);
  if (!info.ok || !info.hasAudio || info.audioStreams.size() != 1 || info.channels != r.input.channels ||
      info.sampleRate != r.input.sampleRate || r.envelope.audioLead(path, std::nullopt) != 0) {
    return false;
  }
  r.attempt.expectedSec = expectedSecOf(info, info.audioStreams.front());
  // Must come before keptRow, which commits the samples.
  if (r.attempt.samples) r.attempt.samples->nameFor(path);
  const AnalysedRow row = keptRow(r.envelope, r.cache, path, r.settings, info, std::move(r.attempt));
  return row.ok && !row.incomplete;
}

}  // namespace corvanite::envelope
