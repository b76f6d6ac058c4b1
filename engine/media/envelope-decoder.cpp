/*
 * Turns one read request into an ffmpeg argument list and turns the stream that comes back into
 * the final record. planDecode checks the request, takes the times and shifts from planSeek and
 * puts both into a DecodeCommand. The caller runs that command, feeds its output to an
 * EnvelopeStream and passes the same command to finishedRead, which carries out the whole-file
 * shift that planSeek merely computed. decodeFailureCode serves reads that gave no values. The
 * functions share no state and start no process.
 */
#include "engine/media/envelope-decoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <regex>

#include "engine/base/rounding.h"
#include "engine/base/tool-arg.h"

namespace corvanite::envelope {

namespace {

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string num(double value) { return jsNumberText(value); }

// Beyond this many channels Debian's FFmpeg refuses some forced layouts, so
// the stream's own channel count sets the frame width instead of -ac.
constexpr int kMaxForcedChannels = 8;

}  // namespace

bool isMpegStreamName(const std::filesystem::path& path) {
  static const std::array<const char*, 9> kExtensions = {
      ".mts", ".m2ts", ".m2t", ".ts", ".mpg", ".mpeg", ".vob", ".mod", ".tod"};
  const std::string ext = lower(path.extension().string());
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

bool validRange(const std::optional<ReadRange>& range) {
  if (!range) return true;
  return std::isfinite(range->startSec) && range->startSec >= 0 &&
         std::isfinite(range->durationSec) && range->durationSec > 0 &&
         range->durationSec <= kMaxWindowSec;
}

std::optional<int> honouredStream(const std::optional<double>& audioStream) {
  if (!audioStream) return std::nullopt;
  const double n = *audioStream;
  // The tests come before the cast, since converting NaN or an out-of-range double to int is
  // undefined. 1.5, -1 and 64 give nothing, and planDecode then adds no -map.
  if (!std::isfinite(n) || n < 0 || n > 63 || std::floor(n) != n) return std::nullopt;
  return static_cast<int>(n);
}

SeekPlan planSeek(const std::optional<ReadRange>& range, double leadSec, bool mpegStream,
                  const EnvelopeSettings& settings) {
  SeekPlan plan;
  const double hop = hopSamples(settings);
  if (!range) {
    // A whole file is shifted in envelope values, after decoding: a lead of 0.2 s at 16000 Hz with
    // a hop of 160 samples pads 20 values, and -0.2 s drops 20.
    if (leadSec > 0) {
      plan.padFrames = jsRoundToInt(leadSec * settings.sampleRate / hop);
    } else if (leadSec < 0) {
      plan.dropFrames = jsRoundToInt(-leadSec * settings.sampleRate / hop);
    }
    return plan;
  }
  // The fast seek stops up to 5 s early and the second -ss covers the rest: a start of 12 gives 7
  // and then 5, a start of 3 gives 0 and then 3.
  plan.preSeekSec = std::max(0.0, range->startSec - 5);
  plan.readStartSec = range->startSec;
  plan.readDurationSec = range->durationSec;
  if (leadSec > 0) {
    // Transport and program streams are read from the sound's own start;
    // other containers already put windows on picture time.
    if (mpegStream && plan.preSeekSec < leadSec + 0.5) {
      plan.preSeekSec = 0;
      plan.readStartSec = range->startSec - leadSec;
      // With a start of 0.3, a length of 2 and a lead of 0.8 the read would begin at -0.5. At
      // 16000 Hz that becomes 8000 samples of silence, a read of 1.5 s and a start of 0, so the
      // window keeps its length.
      if (plan.readStartSec < 0) {
        plan.padSamples = jsRoundToInt(-plan.readStartSec * settings.sampleRate);
        plan.readDurationSec -= -plan.readStartSec;
        plan.readStartSec = 0;
      }
    }
  } else if (leadSec < 0) {
    // Subtracting a negative lead moves the read later, 10 to 10.3 for -0.3, so no padding is
    // needed and the fast seek is worked out again.
    plan.readStartSec = range->startSec - leadSec;
    plan.preSeekSec = std::max(0.0, plan.readStartSec - 5);
  }
  return plan;
}

std::variant<DecodeCommand, std::string> planDecode(const DecodeRequest& request,
                                                    double leadSec) {
  const EnvelopeSettings& s = request.settings;
  if (!validRange(request.range)) return std::string(kWindowInvalid);

  const int sourceChannels = std::clamp(request.media.channels, 1, 32);
  const std::optional<int> selected = selectedChannel(s.channelMode);
  if (request.cancelled) return std::string(kCancelled);
  if (selected && *selected >= sourceChannels) return std::string(kChannelUnavailable);

  DecodeCommand cmd;
  cmd.fine = request.range.has_value() && s.spectralWitness;
  cmd.outputChannels = outputChannelsFor(s, sourceChannels);
  cmd.channelsAnalysed = cmd.outputChannels;
  if (selected) {
    cmd.channelMode = *selected == 0 ? "first" : "channel:" + std::to_string(*selected);
    cmd.channelIndices = {*selected};
  } else {
    cmd.channelMode = kPhaseSafeEnergy;
    for (int c = 0; c < cmd.outputChannels; ++c) cmd.channelIndices.push_back(c);
  }
  cmd.audioStream = honouredStream(request.media.audioStream);
  cmd.plan = planSeek(request.range, leadSec, isMpegStreamName(request.path), s);

  std::vector<std::string> filters = {"aresample=" + num(s.sampleRate),
                                      "aformat=sample_fmts=s16",
                                      "highpass=f=" + num(s.bandLowHz),
                                      "lowpass=f=" + num(s.bandHighHz)};
  if (selected && sourceChannels > 1) {
    filters.push_back("pan=mono|c0=c" + std::to_string(*selected));
  }
  // The delay is counted in samples of the target rate, so it must follow aresample. Ahead of it,
  // 8000 samples of a 48000 Hz source would last 0.17 s instead of 0.5.
  if (cmd.plan.padSamples > 0) {
    filters.insert(filters.begin() + 1,
                   "adelay=" + std::to_string(cmd.plan.padSamples) + "S:all=1");
  }
  std::string chain;
  for (const auto& f : filters) chain += (chain.empty() ? "" : ",") + f;

  auto& a = cmd.argv;
  a = {request.ffmpeg, "-hide_banner", "-loglevel", "error", "-nostats", "-nostdin",
       // One filter thread: about three times faster on this short chain.
       "-filter_threads", "1"};
  if (request.range && cmd.plan.preSeekSec > 0) {
    a.insert(a.end(), {"-ss", num(cmd.plan.preSeekSec)});
  }
  a.insert(a.end(), {"-threads", "1"});
  a.insert(a.end(), {"-i", toolFileArg(request.path)});
  if (request.range) {
    // After the input seek, output time counts from the seek point, so the second -ss is the
    // remaining distance and not the media time.
    const double exact = cmd.plan.readStartSec - cmd.plan.preSeekSec;
    if (exact > 0) a.insert(a.end(), {"-ss", num(exact)});
    a.insert(a.end(), {"-t", num(cmd.plan.readDurationSec)});
  }
  if (cmd.audioStream) a.insert(a.end(), {"-map", "0:a:" + std::to_string(*cmd.audioStream)});
  a.insert(a.end(), {"-vn", "-af", chain, "-f", "s16le"});
  if (selected || sourceChannels <= kMaxForcedChannels) {
    a.insert(a.end(), {"-ac", std::to_string(cmd.outputChannels)});
  }
  a.insert(a.end(), {"-ar", num(s.sampleRate), "pipe:1"});
  return cmd;
}

int outputChannelsFor(const EnvelopeSettings& settings, int sourceChannels) {
  return selectedChannel(settings.channelMode) ? 1 : std::clamp(sourceChannels, 1, 32);
}

DecodedEnvelope finishedRead(EnvelopeStream& stream, const DecodeCommand& cmd,
                             const EnvelopeSettings& settings, const std::optional<ReadRange>& range) {
  const int hop = hopSamples(settings);
  DecodedEnvelope out;
  out.ok = true;
  out.decodedSec = stream.decodedSec();
  stream.finish(out);
  // front() needs a value, so an empty envelope is left unshifted. Padding repeats the first
  // value; a drop that would leave nothing is skipped.
  if (!range && !out.envDb.empty()) {
    if (cmd.plan.padFrames > 0) {
      const double firstDb = out.envDb.front();
      const double firstTimbre = out.timbre.empty() ? 0.0 : out.timbre.front();
      const auto pad = static_cast<std::size_t>(cmd.plan.padFrames);
      out.envDb.insert(out.envDb.begin(), pad, firstDb);
      out.timbre.insert(out.timbre.begin(), pad, firstTimbre);
    } else if (cmd.plan.dropFrames > 0 &&
               static_cast<std::size_t>(cmd.plan.dropFrames) < out.envDb.size()) {
      const auto drop = static_cast<std::ptrdiff_t>(cmd.plan.dropFrames);
      out.envDb.erase(out.envDb.begin(), out.envDb.begin() + drop);
      out.timbre.erase(out.timbre.begin(), out.timbre.begin() + drop);
    }
  }
  out.startSec = range ? range->startSec : 0;
  out.rate = settings.sampleRate / hop;
  // The size is taken after the shift, so 1000 values with 20 padded last 10.2 s at 16000 Hz and a
  // hop of 160.
  out.durationSec = static_cast<double>(out.envDb.size()) * hop / settings.sampleRate;
  out.channelsAnalysed = cmd.channelsAnalysed;
  out.channelMode = cmd.channelMode;
  if (cmd.fine) {
    out.channelIndices = cmd.channelIndices;
  } else {
    out.channelEnvDb.clear();
    out.channelPcm.clear();
    out.spectralWitness.reset();
  }
  return out;
}

std::string decodeFailureCode(std::string_view stderrText) {
  const auto first = stderrText.find_first_not_of(" \t\r\n");
  // The reader handles silent failures before calling this, so empty text from there means a clean
  // exit.
  if (first == std::string_view::npos) return kNoAudio;
  // FFmpeg 5 words it "Decoder (codec dts) not found": the parenthesised
  // codec counts as the one optional word.
  static const std::regex kMissingDecoder(
      R"(no decoder found|decoder\s+(\(codec\s+[^)\s]*\)\s+|\S+\s+)?not found|unknown decoder|codec not currently supported)",
      std::regex::icase);
  if (std::regex_search(stderrText.begin(), stderrText.end(), kMissingDecoder)) {
    return kUnsupportedAudio;
  }
  return kProbeFailed;
}

}  // namespace corvanite::envelope
