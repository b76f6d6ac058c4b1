/*
 * Runs ffprobe and ffmpeg as child processes and turns their outcome into probe records and
 * envelopes. buildEnvelope makes the cheap checks, takes the audio lead from probe and calls
 * decode, which plans the command, feeds the child's PCM to an EnvelopeStream as it arrives and
 * sorts the ways a run can end. Probe answers come from the map in this object, then the optional
 * memo, then a new child. The mutex guards the map alone; memo_ is set without it, so keepProbesIn
 * must come before the first probe.
 */
#include "engine/media/envelope-reader.h"

#include <cmath>
#include <cstring>

#include "engine/media/envelope-decoder.h"
#include "engine/media/envelope-probe.h"
#include "engine/media/envelope-stream.h"
#include "engine/media/ffmpeg-tools.h"
#include "engine/media/ixml-file.h"

namespace corvanite::envelope {

namespace {

constexpr std::size_t kProbeOutputLimit = 4u << 20;
constexpr std::size_t kStderrKeep = 1000;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string probeRunError(const ProcessResult& r) {
  if (!r.started) return "ffprobe spawn failed: " + std::string(std::strerror(r.startErrno));
  if (r.timedOut) return "ffprobe timed out";
  if (r.outputLimitHit) return "ffprobe output too large";
  std::string err = trimmed(r.err);
  // Text from the tool comes before the signal or exit status, and trimmed makes blank text count
  // as none.
  if (!err.empty()) return err;
  if (r.termSignal != 0) return "ffprobe killed by signal " + std::to_string(r.termSignal);
  return "ffprobe exited with status " + std::to_string(r.exitCode);
}

}  // namespace

Envelope::Envelope() : Envelope(systemProcessRunner()) {}

// The runner is held by reference and must outlive this object.
Envelope::Envelope(ProcessRunner& runner, std::optional<ToolPaths> tools, ReaderLimits limits)
    : runner_(runner), tools_(std::move(tools)), limits_(limits) {}

std::string Envelope::ffmpeg() const { return tools_ ? tools_->ffmpeg : ffmpegPath(); }
std::string Envelope::ffprobe() const { return tools_ ? tools_->ffprobe : ffprobePath(); }

void Envelope::keepProbesIn(const std::filesystem::path& folder) { memo_.emplace(folder, ffprobe()); }

ProbeInfo Envelope::probe(const std::filesystem::path& path) {
  // The signature is taken before the run. If the file changes meanwhile, the answer is stored
  // under the old signature and the next probe misses it.
  const std::string signature = fileSignature(path);
  const std::string key = path.string() + "\n" + signature;
  {
    // The lock ends with this block, so a slow child does not hold up other threads. Two of them
    // may probe the same file at once and store the result twice.
    std::lock_guard lock(mutex_);
    if (auto it = probes_.find(key); it != probes_.end()) return it->second;
  }
  if (memo_) {
    if (auto kept = memo_->recall(path)) {
      ProbeInfo info = parseProbeOutput(*kept, media_metadata::readIxml(path));
      // A kept answer that does not parse falls through to a new run.
      if (info.ok) {
        std::lock_guard lock(mutex_);
        probes_[key] = info;
        return info;
      }
    }
  }
  ProcessRequest request;
  request.argv = probeArguments(ffprobe(), path);
  request.timeLimit = limits_.probeTime;
  request.outputLimit = kProbeOutputLimit;
  request.stderrKeep = 4096;
  ++probesStarted_;
  const ProcessResult result = runQueryPatiently(runner_, request);
  ProbeInfo info = result.succeeded() && !result.outputLimitHit
                       ? parseProbeOutput(result.out, media_metadata::readIxml(path))
                       : failedProbe(probeRunError(result));
  // The memo keeps successful answers as raw text, parsed again on recall; the map below also
  // keeps failures.
  if (memo_ && info.ok) memo_->remember(path, signature, result.out);
  std::lock_guard lock(mutex_);
  if (!result.outOfMachine()) probes_[key] = info;  // a later probe may find the machine less busy
  return info;
}

double Envelope::audioLead(const std::filesystem::path& path, std::optional<int> audioStream) {
  return leadFromProbe(probe(path), audioStream);
}

DecodedEnvelope Envelope::buildEnvelope(const std::filesystem::path& path,
                                        const EnvelopeSettings& settings,
                                        std::shared_ptr<const CancelToken> cancel,
                                        const MediaInfo& media, std::optional<ReadRange> range) {
  if (!validRange(range)) return decodeFailure(kWindowInvalid);
  if (cancel && cancel->isCancelled()) return decodeFailure(kCancelled);

  DecodeRequest request;
  request.path = path;
  request.settings = settings;
  request.media = media;
  request.range = range;
  // planDecode repeats this test, but here it saves the ffprobe run for a request that must fail.
  if (auto sel = selectedChannel(settings.channelMode);
      sel && *sel >= std::clamp(media.channels, 1, 32)) {
    return decodeFailure(kChannelUnavailable);
  }
  const double lead = audioLead(path, honouredStream(media.audioStream));
  return decode(request, lead, cancel);
}

DecodedEnvelope Envelope::decode(DecodeRequest request, double lead, const std::shared_ptr<const CancelToken>& cancel) {
  auto isCancelled = [&] { return cancel && cancel->isCancelled(); };
  // Must be set before planDecode, which copies it into argv.
  request.ffmpeg = ffmpeg();
  const MediaInfo& media = request.media;
  const std::optional<ReadRange>& range = request.range;
  const EnvelopeSettings& settings = request.settings;
  auto planned = planDecode(request, lead);
  if (auto* code = std::get_if<std::string>(&planned)) return decodeFailure(*code);
  const DecodeCommand& cmd = std::get<DecodeCommand>(planned);

  const StreamShape shape = streamShapeFor(settings, cmd.outputChannels, cmd.fine, range);
  EnvelopeStream stream(shape);

  bool cancelSeen = false;
  ProcessRequest proc;
  proc.argv = cmd.argv;
  proc.stderrKeep = kStderrKeep;
  proc.cancel = cancel;
  // A window has a limit on its whole run, a whole file just on the time without output, so a long
  // file can take as long as it needs.
  if (range) {
    proc.timeLimit = limits_.windowTime;
    proc.cancelPoll = std::chrono::milliseconds(50);
  } else {
    proc.idleLimit = limits_.decodeIdle;
    proc.cancelPoll = std::chrono::milliseconds(50);
  }
  proc.onStdout = [&](std::string_view chunk) {
    if (isCancelled()) {
      cancelSeen = true;
      return false;
    }
    // The callbacks follow a successful push, so onDecoded reports a time that includes this
    // chunk.
    if (!stream.push(chunk)) return false;
    if (media.onPcm) media.onPcm(chunk);
    if (media.onDecoded) media.onDecoded(stream.decodedSec());
    return true;
  };
  ++decodesStarted_;
  const ProcessResult result = runner_.run(proc);

  if (!result.started) {
    return decodeFailure("ffmpeg spawn failed: " + std::string(std::strerror(result.startErrno)));
  }
  // Cancellation is tested first because stopping the child can also look like a failed exit. The
  // last test catches a cancel that came after the final chunk.
  if (cancelSeen || result.cancelled || isCancelled()) return decodeFailure(kCancelled);
  if (stream.failure()) return decodeFailure(*stream.failure());
  if (range && result.timedOut) return decodeFailure(kWindowTimeout);
  if (range && result.exitCode != 0) return decodeFailure(kWindowDecodeFailed);

  if (stream.valueCount() == 0) {
    // A decoder that hung without a word is no verdict about the sound.
    if (result.idleTimedOut) return decodeFailure(kProbeFailed);
    // Killed, or ended in failure without a word: not a verdict about the sound either.
    const bool silent = result.err.find_first_not_of(" \t\r\n") == std::string::npos;
    if (result.termSignal != 0 || (result.exitCode != 0 && silent)) return decodeFailure(kDecodeFailed);
    return decodeFailure(decodeFailureCode(result.err));
  }
  if (range && windowTruncated(stream.valueCount(), settings, *range)) return decodeFailure(kWindowTruncated);

  DecodedEnvelope out = finishedRead(stream, cmd, settings, range);
  // A whole-file read that broke off keeps its values and is marked incomplete, whereas a window
  // with a bad exit code was refused above.
  if (!range && (result.exitCode != 0 || result.termSignal != 0 || result.idleTimedOut)) {
    out.incomplete = true;
    out.incompleteReason = result.idleTimedOut ? "decoder stalled"
                           : result.termSignal != 0
                               ? "decoder killed by signal " + std::to_string(result.termSignal)
                               : "decoder exited with status " + std::to_string(result.exitCode);
  }
  return out;
}

// Built on the first call; the language makes that initialisation happen once even when threads
// race.
Envelope& sharedEnvelope() {
  static Envelope envelope;
  return envelope;
}

}  // namespace corvanite::envelope
