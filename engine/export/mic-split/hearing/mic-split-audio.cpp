/*
 * Supplies mono samples of media files, decoded by ffmpeg, and finds where one sound lies inside
 * another by normalised cross-correlation. A request first learns the sound's lead over the
 * picture, then which channel to hear, and cuts its span from a whole decode in memory; a file
 * that can't be held whole gets a seeked decode of that span. Keys carry the file's size and
 * modification time, so a changed file is read afresh. Reads made ahead leave an outcome or
 * samples, which are booked when the ordinary request comes. keptMutex_ guards that bookkeeping
 * and is taken after readMutex_, never before it.
 */
#include "engine/export/mic-split/hearing/mic-split-audio.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "engine/base/json-depth.h"
#include "engine/base/process-runner.h"
#include "engine/base/tool-arg.h"
#include "engine/base/sync.h"
#include "engine/base/sync-fft.h"
#include "engine/export/mic-split/hearing/mic-split-piece-read.h"
#include "engine/export/mic-split/hearing/mic-split-tracks.h"
#include "engine/export/mic-split/hearing/mic-split-wav.h"
#include "engine/media/envelope-probe.h"

namespace corvanite::mic_split {
namespace {

// Caps the output of a seeked decode. At 8 bytes a stereo frame, 512 MiB is 67,108,864 frames,
// about 23 minutes at 48000 Hz.
constexpr std::size_t kDecodeOutputLimit = 512ull * 1024 * 1024;
// Decodes are given this idle limit and no total one, as a long file may rightly take long; probes
// get a total time instead.
constexpr std::chrono::milliseconds kDecodeIdle{60'000};
constexpr std::chrono::milliseconds kProbeTime{30'000};

// Gives "mts" for "a.MTS" and an empty string for a path without an extension, which matches
// nothing in the lists below.
std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char may hold.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Fixed notation down to the microsecond, so a tiny value such as 0.00001 becomes 0.000010 and not
// an exponent.
std::string sixDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// Shared by every decoder in the process, so a lead probed through one of them serves the others.
std::mutex gLeadMutex;
std::map<std::pair<std::string, int>, std::pair<double, double>> gLeads;  // lead, exact lead

// A channel of the stream heard on both sides of the stereo decode.
std::string trackFilter(int track) {
  // Track 2 gives "pan=stereo|c0=c2|c1=c2"; the count starts at zero.
  const std::string c = "c" + std::to_string(track);
  return "pan=stereo|c0=" + c + "|c1=" + c;
}

// The listened stream's channels as they are, and beside them the downmix
// the measuring decode would make of them; `after` filters the two merged.
// The stream is taken twice rather than split: a split shares one format
// among its outputs, and with a seek its channels were then downmixed too.
void addEveryChannel(std::vector<std::string>& a, const std::optional<StreamLayout>& layout,
                     const std::string& after = "") {
  const std::string in = "[0:a:" + std::to_string(layout ? layout->index : 0) + "]";
  // A four-channel stream comes out with six: its own four and the two of the downmix. The output
  // label has to be mapped by hand, and `after` has to join this graph, since ffmpeg refuses -af
  // on a stream fed by -filter_complex.
  a.insert(a.end(), {"-filter_complex",
                     in + "aformat=channel_layouts=stereo[d];" + in + "[d]amerge=inputs=2" +
                         (after.empty() ? "" : "," + after) + "[o]",
                     "-map", "[o]"});
}

// Size and modification time: a file written since reads again.
std::optional<std::string> signatureOf(const std::string& path) {
  struct stat st {};
  // Without a signature nothing can be booked: request falls back to a seek whose result is not
  // held, and readWhole and seekAhead decline.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

// Slides a along b and scores each placement by the size of the correlation, so a copy with
// flipped polarity matches too. With 3 samples in a and 10 in b there are 8 placements. The answer
// carries the offset in seconds, how far the peak stands above the median placement, and the peak
// itself.
std::optional<Located> locate(std::span<const double> a, std::span<const double> b,
                              double rate) {
  const std::size_t la = a.size(), lb = b.size();
  // The length test comes first because the unsigned subtraction would wrap. Fewer than three
  // placements leave no peak with two neighbours.
  if (lb < la || lb - la + 1 < 3) return std::nullopt;
  const std::size_t m = lb - la + 1;
  double energyA = 0;
  for (double v : a) energyA += v * v;
  // A silent excerpt has no shape to find. An empty one ends here too, which keeps the division by
  // la further down from being by zero.
  if (energyA < 1e-20) return std::nullopt;

  // One complex transform carries both real signals: z = a + i b. It runs
  // on one interleaved buffer (what `sync::fft` copies two arrays into and
  // out of, with the same plans and scale): the same values in half the
  // memory.
  const std::size_t n = sync::nextPow2(la + lb);
  sync::detail::ComplexBuffer buffer = sync::detail::allocateComplex(n);
  std::complex<double>* z = buffer.get();
  // The zeros behind both inputs keep the circular correlation from folding over: the lags run
  // from 1 - la to lb - 1, so la + lb slots hold them apart.
  for (std::size_t i = 0; i < n; ++i) z[i] = {i < la ? a[i] : 0.0, i < lb ? b[i] : 0.0};
  sync::detail::fftwInterleaved(z, n, false);
  // The cross spectrum in place, k and n-k together (each from both).
  auto cross = [](double rk, double ik, double rj, double ij, std::complex<double>& p) {
    // A = (Z[k] + conj Z[n-k]) / 2 ; B = (Z[k] - conj Z[n-k]) / 2i
    const double ar = (rk + rj) / 2, ai = (ik - ij) / 2;
    // The division by 2i turns the difference by a quarter: its imaginary part becomes B's real
    // part, and its real part, negated, B's imaginary part.
    const double br = (ik + ij) / 2, bi = -(rk - rj) / 2;
    // B * conj(A)
    p = {br * ar + bi * ai, bi * ar - br * ai};
  };
  // Half the range is enough as a step fills both partners: with n = 8, k = 3 also writes slot 5.
  // Slots 0 and n/2 are their own partners and are written once.
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const std::size_t j = (n - k) % n;
    // All four parts are copied out before anything is written, since the first call overwrites
    // z[k], which the second still needs as input.
    const double rk = z[k].real(), ik = z[k].imag(), rj = z[j].real(), ij = z[j].imag();
    cross(rk, ik, rj, ij, z[k]);
    if (j != k) cross(rj, ij, rk, ik, z[j]);
  }
  sync::detail::fftwInterleaved(z, n, true);
  // FFTW does not normalise, so a transform forth and back has multiplied the values by n.
  const double scale = 1.0 / static_cast<double>(n);
  std::vector<double> pr(m);
  // Slot k now holds the sum of a[i] * b[i + k]. Slots from m on are lags where a would hang over
  // an end of b, and are left out.
  for (std::size_t k = 0; k < m; ++k) pr[k] = z[k].real() * scale;
  // Released here so the large transform buffer and the window sums below are not in memory
  // together.
  buffer.reset();

  // Window sums by prefix sums, kept in long double so long windows stay
  // exact; only the prefixes a window starts or ends on are kept.
  std::vector<long double> s1From(m), s1To(m), s2From(m), s2To(m);
  long double s1 = 0, s2 = 0;
  // At step i the sums cover b[0] up to b[i - 1]. With la = 3, window 2 starts on the prefix at i
  // = 2 and ends on the one at i = 5, whose difference is b[2] + b[3] + b[4]. The loop runs to i =
  // lb before it breaks, as the last window ends there.
  for (std::size_t i = 0;; ++i) {
    if (i < m) s1From[i] = s1, s2From[i] = s2;
    if (i >= la && i - la < m) s1To[i - la] = s1, s2To[i - la] = s2;
    if (i == lb) break;
    s1 = s1 + b[i];
    s2 = s2 + static_cast<long double>(b[i]) * b[i];
  }
  std::vector<double> absValues(m);
  double best = -1;
  std::size_t bestK = 0;
  for (std::size_t k = 0; k < m; ++k) {
    long double sum = s1To[k] - s1From[k];
    long double sq = s2To[k] - s2From[k];
    // The window's squared deviations from its own mean, summed, so a constant offset in b adds
    // nothing to the divisor.
    double var = static_cast<double>(sq - sum * sum / static_cast<long double>(la));
    double v = 0;
    // A flat window gives zero, or through rounding slightly less than zero; it scores 0 and never
    // reaches the square root or the division.
    if (var > 1e-20) v = std::fabs(pr[k] / std::sqrt(energyA * var));
    absValues[k] = v;
    // Strictly greater, so of equal peaks the earliest wins. Starting from -1 lets even a row of
    // zeros set the peak, at placement 0.
    if (v > best) {
      best = v;
      bestK = k;
    }
  }
  double refine = 0;
  if (bestK > 0 && bestK + 1 < m) {
    const double y0 = absValues[bestK - 1], y1 = absValues[bestK], y2 = absValues[bestK + 1];
    const double div = y0 - 2 * y1 + y2;
    // The top of the parabola through the peak and its neighbours. For 0.6, 0.9 and 0.8 the
    // divisor is -0.4 and the result 0.5 * -0.2 / -0.4 = 0.25, a quarter sample later. A peak on
    // the first or last placement stays unrefined.
    if (div != 0) refine = std::clamp(0.5 * (y0 - y2) / div, -0.5, 0.5);
  }
  std::vector<double> sorted = absValues;
  // Puts the middle value in its place without a full sort; for an even count it is the upper of
  // the two middle ones.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(m / 2),
                   sorted.end());
  double median = sorted[m / 2];
  if (median == 0) median = 1e-12;
  Located out;
  out.offsetSec = (static_cast<double>(bestK) + refine) / rate;
  out.ratio = best / median;
  // Held to 1, which rounding alone could pass; the ratio above uses the unclamped peak.
  out.similarity = std::min(1.0, best);
  return out;
}

// Adds up what locate allocates for these lengths. It frees the transform before it makes the
// window sums, so the total is more than is live at one moment.
std::size_t locateWorkBytes(std::size_t la, std::size_t lb) {
  const std::size_t n = sync::nextPow2(la + lb);
  const std::size_t m = lb > la ? lb - la + 1 : 0;
  // The transform's buffer; the window's sums at each end; the values,
  // their sorted copy and the correlations; the inputs.
  return n * sizeof(std::complex<double>) + m * 4 * sizeof(long double) + m * 3 * sizeof(double) +
         (la + lb) * sizeof(double);
}

std::vector<double> toMono(std::span<const float> stereo) {
  // The integer division drops an odd value at the end that has no partner.
  return monoOfFrames(stereo.size() / 2,
                      [&](std::size_t i) { return std::pair<float, float>(stereo[2 * i], stereo[2 * i + 1]); });
}

// Positive when the sound starts after the picture: audio at 1.48 s and video at 1.40 s give 0.08.
// A failed probe, a missing start time or a stream index out of range gives 0, the same as no
// lead. The index counts audio streams, not all streams.
double leadFromStreams(const envelope::ProbeInfo& probe, std::optional<int> audioStream, bool exact) {
  const int wanted = audioStream.value_or(0);
  if (!probe.ok || !probe.videoStartSec || wanted < 0 || wanted >= static_cast<int>(probe.audioStreams.size())) return 0;
  const auto& audio = probe.audioStreams[static_cast<std::size_t>(wanted)].startSec;
  if (!audio) return 0;
  const double lead = *audio - *probe.videoStartSec;
  const double size = std::fabs(lead);
  // A gap under half a millisecond counts as none unless the exact value is asked for; one over 5
  // s counts as none in both cases.
  if ((size < 0.0005 && !exact) || size > 5) return 0;
  return lead;
}

// For other extensions leads() answers zero at once, without a probe.
bool mayHaveLead(const std::string& path) {
  static const char* kExt[] = {"mov", "mp4",  "m4v", "mts", "m2ts", "m2t", "ts",  "mpg", "mpeg",
                               "vob", "mod",  "tod", "mxf", "mkv",  "avi", "3gp", "insv", "lrv"};
  const std::string ext = lowerExtension(path);
  return std::any_of(std::begin(kExt), std::end(kExt), [&](const char* e) { return ext == e; });
}

// In these containers decodeArguments treats a late sound near the start of the file differently.
bool isMpegStream(const std::string& path) {
  static const char* kExt[] = {"mts", "m2ts", "m2t", "ts", "mpg", "mpeg", "vob", "mod", "tod"};
  const std::string ext = lowerExtension(path);
  return std::any_of(std::begin(kExt), std::end(kExt), [&](const char* e) { return ext == e; });
}

// Builds a seeked decode of a span given on the picture's clock. The seek has two stages: -ss
// before the input jumps through the container, and -ss after it decodes and discards the last
// stretch, up to 5 s, to land exactly. A seek to 12 s becomes a jump to 7 and 5 s discarded.
DecodePlan decodeArguments(const std::string& ffmpeg, const std::string& path, double startSec,
                           double durationSec, int rate, const std::optional<StreamLayout>& layout,
                           double leadSec, Hearing hearing) {
  DecodePlan plan;
  double seek = startSec;
  double duration = durationSec;
  // Sound that starts before the picture sits that much further into the file.
  if (leadSec < 0) seek = startSec - leadSec;
  if (leadSec > 0 && isMpegStream(path)) {
    const double fast = std::max(0.0, startSec - 5);
    // True when the jump would land before the sound begins or within half a second after. With a
    // lead of 1.0 s that covers starts below 6.5 s; a start of 3 s then seeks to 2 s, counted from
    // the first sound.
    if (fast < leadSec + 0.5) {
      seek = startSec - leadSec;
      if (seek < 0) {
        // With a lead of 1.0 s and a start of 0.4 s the seek is -0.6: at 48000 Hz that asks for
        // 28800 samples of silence in front, and the seek itself goes to 0.
        plan.silenceSamples = static_cast<long long>(std::llround(-seek * rate));
        duration += seek;
        seek = 0;
      }
    }
  }
  const double fast = seek - 5 > 0 ? seek - 5 : 0;
  const double exact = seek - fast;
  auto& a = plan.argv;
  a = {ffmpeg, "-v", "error", "-nostdin"};
  if (fast > 0) a.insert(a.end(), {"-ss", sixDecimals(fast)});
  a.insert(a.end(), {"-i", toolFileArg(path)});
  if (exact > 0) a.insert(a.end(), {"-ss", sixDecimals(exact)});
  const std::string delay =
      plan.silenceSamples > 0 ? "adelay=" + std::to_string(plan.silenceSamples) + "S:all=1" : "";
  if (hearing.everyChannel) {
    addEveryChannel(a, layout, delay);
  } else {
    if (layout) a.insert(a.end(), {"-map", "0:a:" + std::to_string(layout->index)});
    // The silence after a track's filter.
    std::string filters = hearing.track ? trackFilter(*hearing.track) : "";
    // A chosen track with silence gives one chain, such as
    // "pan=stereo|c0=c2|c1=c2,adelay=28800S:all=1".
    if (!delay.empty()) filters += (filters.empty() ? "" : ",") + delay;
    if (!filters.empty()) a.insert(a.end(), {"-af", filters});
  }
  // A span that ends before the sound begins has a negative duration by now, which is passed on as
  // zero.
  a.insert(a.end(), {"-t", sixDecimals(std::max(0.0, duration)), "-vn"});
  // Left out when every channel is read, as folding to two would lose the channels TrackPicker
  // chooses from.
  if (!hearing.everyChannel) a.insert(a.end(), {"-ac", "2"});
  a.insert(a.end(), {"-ar", std::to_string(rate), "-f", "f32le", "-"});
  plan.rate = rate;
  // The frame of the sound the span starts on, by the same formula as sliceSpan. runSeek hands it
  // to the picker so the windows line up with those of a whole decode.
  plan.firstFrame = static_cast<long long>(std::floor((startSec - leadSec) * rate + 0.5));
  return plan;
}

// "/opt/tools/ffmpeg" gives "/opt/tools/ffprobe"; a bare "ffmpeg" gives a bare "ffprobe".
std::string ffprobeBeside(const std::string& ffmpeg) {
  std::filesystem::path p(ffmpeg);
  if (!p.has_parent_path()) return "ffprobe";
  return (p.parent_path() / "ffprobe").string();
}

// Reports a tool that did not start or was killed by a signal, unless the run was stopped early on
// our side. A plain error exit is not a failure here: the callers read it as a file that can't be
// decoded.
std::optional<Failure> toolFailure(const std::string& tool, const ProcessResultView& r) {
  if (!r.started) {
    return Failure{"FFMPEG_MISSING",
                   tool + " could not be started (" + errnoCode(r.startErrno) + ")"};
  }
  if (r.termSignal != 0 && !r.stoppedEarly) {
    return Failure{"FFMPEG_FAILED", tool + " was killed by signal " + std::to_string(r.termSignal)};
  }
  return std::nullopt;
}

// No seek and no lead go in here. The samples start at the sound's own beginning, and sliceSpan
// accounts for the lead when a span is cut.
std::vector<std::string> wholeDecodeArguments(const std::string& ffmpeg, const std::string& path, int rate,
                                              const std::optional<StreamLayout>& layout, Hearing hearing) {
  std::vector<std::string> a = {ffmpeg, "-v", "error", "-nostdin", "-i", toolFileArg(path)};
  if (hearing.everyChannel) {
    addEveryChannel(a, layout);
    a.push_back("-vn");
  } else {
    if (layout) a.insert(a.end(), {"-map", "0:a:" + std::to_string(layout->index)});
    if (hearing.track) a.insert(a.end(), {"-af", trackFilter(*hearing.track)});
    a.insert(a.end(), {"-vn", "-ac", "2"});
  }
  a.insert(a.end(), {"-ar", std::to_string(rate), "-f", "f32le", "-"});
  return a;
}

std::vector<std::string> trackLevelArguments(const std::string& ffmpeg, const std::string& path,
                                             const std::optional<StreamLayout>& layout) {
  std::vector<std::string> a = {ffmpeg, "-v", "error", "-nostdin", "-i", toolFileArg(path)};
  addEveryChannel(a, layout);
  a.insert(a.end(), {"-vn", "-ar", std::to_string(kTrackLevelRate), "-f", "f32le", "-"});
  return a;
}

// Turns a span on the picture's clock into frames of the whole decode. At 1000 Hz with a lead of
// 0.1 s, a start of 2.0 s and 0.5 s of length give first 1900 and count 500. first is negative
// when the span begins before the sound.
SliceSpan sliceSpan(double startSec, double durationSec, int rate, double leadSec) {
  SliceSpan span;
  // Adding a half and taking the floor rounds halves the same way on both sides of zero, which
  // std::llround would not.
  span.first = static_cast<long long>(std::floor((startSec - leadSec) * rate + 0.5));
  span.count = std::max(0LL, static_cast<long long>(std::floor(durationSec * rate + 0.5)));
  // The true time of the first frame, which can differ from the time asked for by up to half a
  // sample.
  span.startSec = leadSec + static_cast<double>(span.first) / rate;
  return span;
}

MediaDecoder::MediaDecoder(ProcessRunner& runner, std::string ffmpeg) : MediaDecoder(runner, std::move(ffmpeg), Limits{}) {}

MediaDecoder::MediaDecoder(ProcessRunner& runner, std::string ffmpeg, Limits limits)
    : runner_(runner), ffmpeg_(std::move(ffmpeg)), ffprobe_(ffprobeBeside(ffmpeg_)), limits_(limits) {}

// Answers from the shared table, then from the kept probes, then from a run of ffprobe. The
// table's lock is not held during the probe, so two threads may probe the same file and store the
// same result.
MediaDecoder::Leads MediaDecoder::leads(const std::string& path, const std::optional<StreamLayout>& layout) {
  if (!mayHaveLead(path)) return {};
  const int stream = layout ? layout->index : -1;
  const auto key = std::make_pair(path, stream);
  {
    std::lock_guard lock(gLeadMutex);
    auto it = gLeads.find(key);
    if (it != gLeads.end()) return {it->second.first, it->second.second};
  }
  // The scan's whole answer lists every stream's type and start as this probe would.
  std::optional<std::string> answer;
  if (memo_) {
    answer = memo_->recall(path);
    if (answer) {
      const Json doc = parseOrDiscarded(*answer);
      // A kept answer without a list of streams is dropped, and the file is probed instead.
      if (!doc.is_object() || !doc.contains("streams") || !doc["streams"].is_array()) answer.reset();
    }
  }
  bool keep = true;
  if (!answer) {
    ProcessRequest req;
    req.argv = {ffprobe_, "-v", "error", "-show_entries", "stream=codec_type,start_time",
                "-of", "json", toolFileArg(path)};
    req.timeLimit = kProbeTime;
    req.outputLimit = 4 * 1024 * 1024;
    ProcessResult res = runQueryPatiently(runner_, req);
    if (res.succeeded()) answer = std::move(res.out);
    // A probe that failed because the machine ran short is not remembered, so the next call tries
    // again. Other failures are stored as a lead of zero.
    keep = !res.outOfMachine();
  }
  Leads out;
  if (answer) {
    const std::optional<int> index = layout ? std::optional<int>(layout->index) : std::nullopt;
    const envelope::ProbeInfo probe = envelope::parseProbeOutput(*answer, std::nullopt);
    out.lead = leadFromStreams(probe, index);
    out.exact = leadFromStreams(probe, index, true);
  }
  std::lock_guard lock(gLeadMutex);
  if (keep) gLeads[key] = {out.lead, out.exact};
  return out;
}

// Until this is called, leads and streamChannels go to ffprobe. memo_ is set and read without a
// lock, so the call belongs before other threads use the decoder.
void MediaDecoder::readKeptProbes(const std::filesystem::path& folder) { memo_.emplace(folder, ffprobe_); }

double MediaDecoder::audioLead(const std::string& path, const std::optional<StreamLayout>& layout) {
  return leads(path, layout).lead;
}

// Tries the layout, the WAV header, the kept probes and then ffprobe. 0 means unknown, which
// choiceOf treats like mono or stereo: there is no channel to choose.
int MediaDecoder::streamChannels(const std::string& path, const std::optional<StreamLayout>& layout) {
  if (layout) {
    if (layout->index < 0 || layout->index >= static_cast<int>(layout->channels.size())) return 0;
    return layout->channels[static_cast<std::size_t>(layout->index)];
  }
  if (auto wav = readWavInfo(path)) return wav->channels;
  std::optional<std::string> answer;
  if (memo_) answer = memo_->recall(path);
  if (!answer) {
    ProcessRequest req;
    req.argv = {ffprobe_, "-v", "error", "-show_entries", "stream=codec_type,channels", "-of", "json",
                toolFileArg(path)};
    req.timeLimit = kProbeTime;
    req.outputLimit = 4 * 1024 * 1024;
    ProcessResult res = runQueryPatiently(runner_, req);
    if (!res.succeeded()) return 0;
    answer = std::move(res.out);
  }
  const envelope::ProbeInfo probe = envelope::parseProbeOutput(*answer, std::nullopt);
  return probe.ok && !probe.audioStreams.empty() ? probe.audioStreams.front().channels : 0;
}

void MediaDecoder::noteWritten(const std::string& piece, const std::string& recorder,
                               const std::optional<StreamLayout>& layout) {
  std::error_code ec;
  // Canonical paths let two spellings of one file match. writtenOf falls back to the raw path on
  // error in the same way, so both sides agree.
  const std::string canonical = std::filesystem::weakly_canonical(piece, ec).string();
  std::lock_guard lock(choiceMutex_);
  written_[ec ? piece : canonical] = Written{recorder, layout};
}

// Locks twice so that resolving the path, which goes to the file system, happens without the lock;
// with nothing noted it is skipped altogether.
std::optional<MediaDecoder::Written> MediaDecoder::writtenOf(const std::string& path) const {
  {
    std::lock_guard lock(choiceMutex_);
    if (written_.empty()) return std::nullopt;
  }
  std::error_code ec;
  const std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
  std::lock_guard lock(choiceMutex_);
  auto it = written_.find(ec ? path : canonical);
  if (it == written_.end()) return std::nullopt;
  return it->second;
}

// Decides once per file version and stream which channel to hear, and is null when the file can't
// be examined. Callers use the plan without a null check, so a fresh TrackChoice must already hold
// an empty one.
std::shared_ptr<MediaDecoder::TrackChoice> MediaDecoder::choiceOf(const std::string& path,
                                                                 const std::optional<StreamLayout>& layout) {
  // A piece holds its recorder's listened stream: the same track is heard,
  // unless the recorder's changes by window (the piece's windows are its own).
  const std::optional<Written> written = writtenOf(path);
  if (written) {
    // The recorder may itself be a noted piece, so this walks back through the notes; they must
    // not lead round in a circle.
    auto recorder = choiceOf(written->recorder, written->layout);
    if (!recorder || !recorder->plan->varies()) return recorder;
  }
  const std::optional<std::string> signature = signatureOf(path);
  if (!signature) return nullptr;
  const std::string key = path + "\n" + std::to_string(layout ? layout->index : -1) + "\n" + *signature;
  std::shared_ptr<TrackChoice> choice;
  {
    std::lock_guard lock(choiceMutex_);
    // The lock covers the slot and not the measuring, so choices for other files go on meanwhile.
    auto& slot = tracks_[key];
    if (!slot) slot = std::make_shared<TrackChoice>();
    choice = slot;
  }
  // Callers asking for the same file wait here for one measurement, and then see its plan without
  // a lock. An early return uses up the flag as well: a stream of at most two channels, or one
  // whose read fails, keeps the empty plan.
  std::call_once(choice->once, [&] {
    const int channels = streamChannels(path, layout);
    if (channels <= 2) return;
    // Twenty blocks to the second, 50 ms each; a window of 10 s would be 200 blocks.
    TrackLevelMeter meter(channels, kTrackLevelRate / 20, static_cast<int>(std::lround(kTrackWindowSec * 20)));
    ProcessRequest req;
    req.argv = trackLevelArguments(ffmpeg_, path, layout);
    req.idleLimit = kDecodeIdle;
    req.onStdout = [&](std::string_view chunk) {
      meter.append(chunk);
      return true;
    };
    {
      std::lock_guard lock(keptMutex_);
      ++counts_.levelReads;
    }
    ProcessResult res = runner_.run(req);
    if (!res.succeeded()) return;
    ListenLevels levels = meter.levels();
    // A stream that answered with another channel count is not the one measured.
    if (static_cast<int>(levels.tracks.size()) != channels) return;
    choice->plan = std::make_shared<const TrackPlan>(planTracks(levels, meter.windows()));
    choice->channels = channels;
  });
  return choice;
}

// Either one fixed track or every channel, never both. A fixed plan without a track, or no choice
// at all, leaves the ordinary stereo decode.
Hearing MediaDecoder::hearingOf(const TrackChoice* choice) {
  if (!choice) return {};
  return Hearing{choice->plan->varies() ? std::nullopt : choice->plan->track, choice->plan->varies()};
}

std::optional<int> MediaDecoder::listenedTrack(const std::string& path, const std::optional<StreamLayout>& layout) {
  auto choice = choiceOf(path, layout);
  return choice ? choice->plan->track : std::nullopt;
}

std::shared_ptr<const TrackPlan> MediaDecoder::listenedPlan(const std::string& path,
                                                            const std::optional<StreamLayout>& layout) {
  auto choice = choiceOf(path, layout);
  return choice ? choice->plan : std::make_shared<const TrackPlan>();
}

MediaDecoder::Counts MediaDecoder::counts() const {
  std::lock_guard lock(keptMutex_);
  return counts_;
}

// The two steps can be used apart: request finds and books the source, samples cuts the span out
// of it.
Expected<Excerpt> MediaDecoder::decode(const std::string& path, double startSec, double durationSec, int rate,
                                       const std::optional<StreamLayout>& layout) {
  auto read = request(path, startSec, durationSec, rate, layout);
  if (!read) return read.failure();
  return samples(*read);
}

// The signature has to stay last, after the final newline: holdLocked cuts the key there to find
// older versions of the same file.
std::string MediaDecoder::wholeKey(const std::string& path, int rate, const std::optional<StreamLayout>& layout,
                                   const std::string& signature) const {
  return "whole\n" + path + "\n" + std::to_string(layout ? layout->index : -1) + "\n" + std::to_string(rate) +
         "\n" + signature;
}

Expected<MediaDecoder::Read> MediaDecoder::request(const std::string& path, double startSec, double durationSec,
                                                   int rate, const std::optional<StreamLayout>& layout) {
  const Leads lead = leads(path, layout);
  const std::optional<std::string> signature = signatureOf(path);
  Read read;
  if (signature) {
    const std::string key = wholeKey(path, rate, layout, *signature);
    auto sound = whole(key, path, rate, layout);
    if (!sound) return sound.failure();
    // False means the file is read by seeks, which happens below.
    if (sound->whole) {
      read.whole = true;
      read.key = key;
      read.path = path;
      read.rate = rate;
      read.layout = layout;
      // The first sample sits on the file's own timestamps, a lead under
      // half a millisecond included.
      read.span = sliceSpan(startSec, durationSec, rate, lead.exact);
      // This may be null when the sound was booked from a read made ahead; samples then finds it
      // or decodes it again.
      read.sound = std::move(sound->sound);
      return read;
    }
  }
  auto excerpt = seeked(path, signature.value_or(""), startSec, durationSec, rate, layout, lead.lead);
  if (!excerpt) return excerpt.failure();
  read.excerpt = std::move(*excerpt);
  return read;
}

Expected<Excerpt> MediaDecoder::samples(const Read& read) {
  if (!read.whole) return read.excerpt;
  std::shared_ptr<const HeldSound> sound = read.sound;
  if (!sound) {
    // Booked from a decode run ahead and let go since: the same decode again,
    // held where the bookkeeping holds it.
    {
      std::lock_guard lock(keptMutex_);
      auto it = index_.find(read.key);
      if (it != index_.end()) sound = it->second->second.sound;
    }
    if (!sound) {
      // The empty callback means this read makes no room and leaves the peak count alone while it
      // grows.
      auto again = readWholeNow(read.path, read.rate, read.layout, {});
      if (!again) return again.failure();
      if (!again->sound) return Excerpt{{}, read.span.startSec};
      sound = again->sound;
      std::lock_guard lock(keptMutex_);
      // Looked up again because the lock was free during the decode: the entry may have been
      // pushed out or filled by another thread. Trimming may drop it at once, but the local
      // pointer keeps the samples alive for this call.
      auto it = index_.find(read.key);
      if (it != index_.end() && !it->second->second.sound) {
        it->second->second.sound = sound;
        trimInMemory();
      }
    }
  }
  return Excerpt{sound->mono(read.span.first, read.span.count), read.span.startSec};
}

// Cuts from a sound the caller holds, with the same exact lead as request, so both give the same
// span.
Excerpt MediaDecoder::slice(const HeldSound& sound, const std::string& path, double startSec, double durationSec,
                            int rate, const std::optional<StreamLayout>& layout) {
  const SliceSpan span = sliceSpan(startSec, durationSec, rate, leads(path, layout).exact);
  return Excerpt{sound.mono(span.first, span.count), span.startSec};
}

// Reads ahead of the request. The sound goes to the caller and just its sizes stay here, so that
// whole() can later book it as if read then. A failed read leaves no outcome, and whole() then
// tries for itself.
std::optional<Expected<MediaDecoder::WholeRead>> MediaDecoder::readWhole(
    const std::string& path, int rate, const std::optional<StreamLayout>& layout,
    const std::function<void(std::size_t)>& growing) {
  // The result is dropped on purpose: the call fills the shared table so that the later request
  // need not probe.
  leads(path, layout);
  const std::optional<std::string> signature = signatureOf(path);
  if (!signature) return std::nullopt;
  auto read = readWholeNow(path, rate, layout, growing);
  if (read) {
    Outcome outcome{read->peakBytes, read->sound ? read->sound->bytes() : 0, read->excerptOnly};
    std::lock_guard lock(keptMutex_);
    outcomes_.emplace(wholeKey(path, rate, layout, *signature), outcome);
  }
  return read;
}

// Ends in a failure, in a sound, or in excerptOnly for a file to be read by seeks. It counts its
// reads but books no sound; that is left to the caller.
Expected<MediaDecoder::WholeRead> MediaDecoder::readWholeNow(const std::string& path, int rate,
                                                             const std::optional<StreamLayout>& layout,
                                                             const std::function<void(std::size_t)>& growing) {
  WholeRead out;
  // A WAV states its length: one too long to hold even as one channel is
  // read excerpt by excerpt without a whole read that would stop half way.
  if (auto wav = readWavInfo(path); wav && wav->channels > 0 && wav->bitsPerSample > 0 && wav->sampleRate > 0) {
    // The header may promise more data than the file has, so the length comes from the smaller of
    // the two.
    const std::uint64_t present = wav->fileBytes > wav->dataOffset ? wav->fileBytes - wav->dataOffset : 0;
    const double seconds = static_cast<double>(std::min(wav->dataBytes, present)) /
                           (static_cast<double>(wav->channels) * (wav->bitsPerSample / 8) * wav->sampleRate);
    if (seconds * rate * HeldSound::kSampleBytes > static_cast<double>(limits_.wholeFileBytes)) {
      out.excerptOnly = true;
      return out;
    }
  }

  const std::shared_ptr<TrackChoice> choice = choiceOf(path, layout);
  const Hearing hearing = hearingOf(choice.get());
  // A piece the export wrote is read from its own samples, no decode.
  if (!hearing.everyChannel && writtenOf(path)) {
    // When the samples can't be read this way, the ordinary decode below takes over.
    if (auto read = readPcmAt(path, rate, hearing.track)) {
      {
        std::lock_guard lock(keptMutex_);
        // Such a read counts as a whole decode too, so writtenReads is a part of wholeDecodes.
        ++counts_.wholeDecodes;
        ++counts_.writtenReads;
      }
      auto held = std::make_shared<HeldSound>(std::move(*read));
      if (held->bytes() > limits_.wholeFileBytes) {
        out.excerptOnly = true;
        return out;
      }
      out.peakBytes = held->bytes();
      if (growing) growing(out.peakBytes);
      out.sound = std::move(held);
      return out;
    }
  }

  auto sound = std::make_shared<HeldSound>();
  bool tooLong = false;
  // Every channel read, only what each window hears held.
  std::optional<TrackPicker> picker;
  // One picker lasts through all chunks, as it has to follow the position in the file to know
  // which window applies.
  if (hearing.everyChannel) picker.emplace(choice->plan, choice->channels, rate);
  ProcessRequest req;
  req.argv = wholeDecodeArguments(ffmpeg_, path, rate, layout, hearing);
  req.idleLimit = kDecodeIdle;
  req.onStdout = [&](std::string_view chunk) {
    if (picker) sound->append(picker->pick(chunk));
    else sound->append(chunk);
    const std::size_t bytes = sound->bytes();
    // Returning false stops ffmpeg. peakBytes keeps the last size that fitted, which book uses
    // even for a file that ends up read by seeks.
    if (bytes > limits_.wholeFileBytes) {
      tooLong = true;
      return false;
    }
    out.peakBytes = bytes;
    if (growing) growing(bytes);
    return true;
  };
  {
    std::lock_guard lock(keptMutex_);
    ++counts_.wholeDecodes;
  }
  ProcessResult res = runner_.run(req);
  if (auto f = toolFailure("ffmpeg", {res.started, res.startErrno, res.termSignal, res.stoppedEarly()}))
    return *f;
  // Too long to hold, or sound that ends in an error: read excerpt by excerpt,
  // as far as ffmpeg can go. Nothing at all: unreadable, every excerpt empty.
  const bool unreadable = !tooLong && !res.succeeded() && sound->frames() == 0;
  if (!res.succeeded() && !unreadable) {
    out.excerptOnly = true;
    return out;
  }
  // The empty sound is booked like any other, so an unreadable file isn't decoded again for each
  // excerpt.
  out.sound = unreadable ? std::make_shared<HeldSound>() : sound;
  return out;
}

MediaDecoder::Limits MediaDecoder::Limits::within(std::size_t keptBytes) {
  // A budget of 1024 MiB gives 1024, 512 and 128 MiB. The values are matched to the fields by
  // their order of declaration.
  return Limits{keptBytes, keptBytes / 2, keptBytes / 8};
}

// Takes plain digits and nothing else: "512" gives 536870912 bytes, while an empty text, "512M", "
// 512" or a number too large for the type is refused.
std::optional<std::size_t> heldSoundBudget(std::string_view mib) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(mib.data(), mib.data() + mib.size(), value);
  if (mib.empty() || error != std::errc() || end != mib.data() + mib.size()) return std::nullopt;
  // Checked before the shift below, which therefore can't overflow.
  if (value < kLeastHeldMiB || value > (MediaDecoder::Limits{}.keptBytes >> 20)) return std::nullopt;
  return value << 20;
}

std::optional<std::string> MediaDecoder::keyOf(const std::string& path, int rate,
                                               const std::optional<StreamLayout>& layout) {
  const std::optional<std::string> signature = signatureOf(path);
  if (!signature) return std::nullopt;
  return wholeKey(path, rate, layout, *signature);
}

// Reads the header alone, without decoding, and has no answer for anything but a WAV.
std::optional<std::size_t> MediaDecoder::wholeBytesAtLeast(const std::string& path, int rate) const {
  const auto wav = readWavInfo(path);
  if (!wav || wav->channels <= 0 || wav->bitsPerSample <= 0 || wav->sampleRate <= 0) return std::nullopt;
  const std::uint64_t present = wav->fileBytes > wav->dataOffset ? wav->fileBytes - wav->dataOffset : 0;
  const double seconds = static_cast<double>(std::min(wav->dataBytes, present)) /
                         (static_cast<double>(wav->channels) * (wav->bitsPerSample / 8) * wav->sampleRate);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  // Rounded up to whole blocks: one frame more than a block takes two.
  const std::size_t blocks = (frames + HeldSound::kBlockFrames - 1) / HeldSound::kBlockFrames;
  return blocks * HeldSound::kBlockFrames * HeldSound::kSampleBytes;
}

// Applies the same two conditions as readWholeNow. That may still turn to ffmpeg when the samples
// can't be read, and the choice of channel may need a decode of its own.
bool MediaDecoder::readInProcess(const std::string& path, const std::optional<StreamLayout>& layout) {
  if (!writtenOf(path)) return false;
  const std::shared_ptr<TrackChoice> choice = choiceOf(path, layout);
  return !hearingOf(choice.get()).everyChannel;
}

std::set<std::string> MediaDecoder::inMemory() const {
  std::lock_guard lock(keptMutex_);
  std::set<std::string> keys;
  for (const auto& [key, item] : order_)
    if (item.whole && item.sound) keys.insert(key);
  for (const auto& [key, sound] : spares_)
    if (sound) keys.insert(key);
  return keys;
}

// Hands out the sounds and keeps the books: held entries stay in order and still count in
// heldBytes_, with a null sound until giveBack or takeSpare fills them. Spares leave altogether.
std::vector<std::pair<std::string, std::shared_ptr<const HeldSound>>> MediaDecoder::lend() {
  std::lock_guard lock(keptMutex_);
  std::vector<std::pair<std::string, std::shared_ptr<const HeldSound>>> out;
  for (auto& [key, item] : order_)
    if (item.whole && item.sound) out.emplace_back(key, std::move(item.sound));
  for (auto& [key, sound] : spares_) out.emplace_back(key, std::move(sound));
  spares_.clear();
  return out;
}

void MediaDecoder::noteLetGo() {
  std::lock_guard lock(keptMutex_);
  ++counts_.letGo;
}

void MediaDecoder::giveBack(const std::string& key, std::shared_ptr<const HeldSound> sound) {
  std::lock_guard lock(keptMutex_);
  if (excerptOnly_.count(key)) return;  // never read whole again
  if (auto it = index_.find(key); it != index_.end()) {
    // Fills an entry whose samples were lent or let go; if it has samples already, the returned
    // ones are dropped.
    if (it->second->second.whole && !it->second->second.sound) it->second->second.sound = std::move(sound);
  } else {
    // Not booked yet: it waits here until book or a lookup takes it.
    spares_[key] = std::move(sound);
  }
  // Neither what is kept aside nor what is held again takes the sound in
  // memory past its budget.
  trimInMemory();
}

// Replaces the earlier list. A lower position means wanted sooner, and a key given twice keeps its
// first position.
void MediaDecoder::keepForLater(std::vector<std::string> keys) {
  std::lock_guard lock(keptMutex_);
  wantedAt_.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) wantedAt_.emplace(std::move(keys[i]), i);
}

// Call with keptMutex_ held. It measures the sounds really in memory, unlike heldBytes_, which
// also counts entries whose samples are gone.
void MediaDecoder::trimInMemory() {
  std::size_t inMemory = readingBytes_;
  for (const auto& [k, item] : order_)
    if (item.sound) inMemory += item.bytes;
  for (auto it = spares_.begin(); it != spares_.end();) {
    if (!it->second) {
      it = spares_.erase(it);
      continue;
    }
    inMemory += it->second->bytes();
    ++it;
  }
  // Not wanted later first (kept aside before held), then the one wanted last.
  auto rank = [&](const std::string& key) {
    auto it = wantedAt_.find(key);
    return it == wantedAt_.end() ? std::numeric_limits<std::size_t>::max() : it->second;
  };
  // The highest rank goes first: of sounds wanted at 0 and at 3, the latter. On equal ranks a
  // spare goes before a held sound, because the second loop needs a strictly higher rank to
  // replace it.
  while (inMemory > limits_.keptBytes) {
    // A spare let go leaves the list at once, a held sound keeps its place
    // (the bookkeeping still counts it) without its samples: neither is
    // weighed again.
    auto spare = spares_.end();
    Held* held = nullptr;
    std::size_t victimRank = 0;
    for (auto it = spares_.begin(); it != spares_.end(); ++it)
      if (spare == spares_.end() || rank(it->first) > victimRank) {
        spare = it;
        victimRank = rank(it->first);
      }
    for (auto& [k, item] : order_)
      if (item.sound && ((spare == spares_.end() && !held) || rank(k) > victimRank)) {
        held = &item;
        victimRank = rank(k);
      }
    if (held) {
      inMemory -= held->bytes;
      held->sound.reset();
    } else if (spare != spares_.end()) {
      inMemory -= spare->second->bytes();
      spares_.erase(spare);
    } else {
      // Nothing is left to drop; the read in progress alone is over the budget.
      break;
    }
    ++counts_.letGo;
  }
}

std::shared_ptr<const HeldSound> MediaDecoder::takeSpare(const std::string& key) {
  auto it = spares_.find(key);
  if (it == spares_.end()) return nullptr;
  auto sound = std::move(it->second);
  spares_.erase(it);
  return sound;
}

// Call with keptMutex_ held. It repeats the effects of a read from its sizes, so a read made ahead
// pushes out what a read made now would.
MediaDecoder::Whole MediaDecoder::book(const std::string& key, const Outcome& outcome,
                                       std::shared_ptr<const HeldSound> sound) {
  // What the read pushed out while it grew, then the sound held.
  if (outcome.peakBytes > 0) makeRoom(outcome.peakBytes);
  counts_.peakHeldBytes = std::max(counts_.peakHeldBytes, heldBytes_ + outcome.peakBytes);
  if (outcome.excerptOnly) {
    excerptOnly_.insert(key);
    return {};
  }
  if (!sound) sound = takeSpare(key);
  Held item;
  item.whole = true;
  item.bytes = outcome.heldBytes;
  item.sound = sound;
  holdLocked(key, std::move(item));
  // The sound is returned even if holdLocked refused it or trimming dropped it, so the request at
  // hand still has its samples.
  return {true, std::move(sound)};
}

// Looks in the books, waits for its turn to read, and looks again, since another thread may have
// read the same file meanwhile.
Expected<MediaDecoder::Whole> MediaDecoder::whole(const std::string& key, const std::string& path, int rate,
                                                  const std::optional<StreamLayout>& layout) {
  auto lookup = [&]() -> std::optional<Whole> {
    if (excerptOnly_.count(key)) return Whole{};
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // Moves the entry to the front as the latest used. splice keeps list iterators valid, so
    // index_ needs no change.
    order_.splice(order_.begin(), order_, it->second);
    Held& item = it->second->second;
    if (!item.sound) item.sound = takeSpare(key);
    return Whole{true, item.sound};
  };
  {
    std::lock_guard lock(keptMutex_);
    if (auto found = lookup()) return *found;
  }
  std::lock_guard reading(readMutex_);
  {
    std::lock_guard lock(keptMutex_);
    if (auto found = lookup()) return *found;
    // Decoded ahead: booked as if read now.
    if (auto it = outcomes_.find(key); it != outcomes_.end()) return book(key, it->second, nullptr);
  }
  // Read now, pushing out what no longer fits as the sound grows.
  auto read = readWholeNow(path, rate, layout, [&](std::size_t bytes) {
    std::lock_guard lock(keptMutex_);
    // makeRoom already counts readingBytes_, so it is given just the growth: from 10 MiB to 12 it
    // is asked for 2.
    if (bytes > readingBytes_) makeRoom(bytes - readingBytes_);
    readingBytes_ = bytes;
    counts_.peakHeldBytes = std::max(counts_.peakHeldBytes, heldBytes_ + readingBytes_);
  });
  std::lock_guard lock(keptMutex_);
  // Cleared before booking, which adds the peak itself and would otherwise count the read twice. A
  // failed read clears it as well.
  readingBytes_ = 0;
  if (!read) return read.failure();
  const Outcome outcome{read->peakBytes, read->sound ? read->sound->bytes() : 0, read->excerptOnly};
  return book(key, outcome, read->sound);
}

std::string MediaDecoder::seekKey(const DecodePlan& plan, const std::string& signature) const {
  std::string key = "excerpt\n" + signature + ":" + std::to_string(plan.silenceSamples);
  // An argument can't contain a NUL, so two different argument lists never join into the same key.
  for (const std::string& arg : plan.argv) key += '\0' + arg;
  return key;
}

Expected<MediaDecoder::SeekSamples> MediaDecoder::runSeek(const DecodePlan& plan, const TrackChoice* choice) {
  ProcessRequest req;
  req.argv = plan.argv;
  req.outputLimit = kDecodeOutputLimit;
  req.idleLimit = kDecodeIdle;
  {
    std::lock_guard lock(keptMutex_);
    ++counts_.seekedDecodes;
  }
  ProcessResult res = runner_.run(req);
  if (auto f = toolFailure("ffmpeg", {res.started, res.startErrno, res.termSignal,
                                      res.stoppedEarly()}))
    return *f;
  // Eight bytes are one stereo frame. Less than that, or an error exit, gives a null result, which
  // means no samples rather than a failure.
  if (!res.succeeded() || res.out.size() < 8) return SeekSamples();
  std::string_view out = res.out;
  std::string picked;
  if (choice && choice->plan->varies()) {
    // The picker is told the frame the excerpt starts on, as windows are counted from the start of
    // the sound. picked is declared outside this block because out is a view into it.
    picked = TrackPicker(choice->plan, choice->channels, plan.rate, plan.firstFrame).pick(out);
    out = picked;
  }
  std::vector<float> samples(out.size() / sizeof(float));
  // Copied rather than cast, as the bytes need not be aligned for float. The values are
  // little-endian and are taken as they are, so the machine has to be little-endian too.
  std::memcpy(samples.data(), out.data(), samples.size() * sizeof(float));
  return SeekSamples(std::make_shared<const std::vector<double>>(toMono(samples)));
}

// Looks for held samples, then for a seek run ahead, and otherwise runs ffmpeg. Without a
// signature the key stays empty and both stores are passed over.
Expected<Excerpt> MediaDecoder::seeked(const std::string& path, const std::string& signature, double startSec,
                                       double durationSec, int rate, const std::optional<StreamLayout>& layout,
                                       double lead) {
  const std::shared_ptr<TrackChoice> choice = choiceOf(path, layout);
  DecodePlan plan = decodeArguments(ffmpeg_, path, startSec, durationSec, rate, layout, lead, hearingOf(choice.get()));
  // The same arguments over the same file give the same samples.
  std::string key;
  if (!signature.empty()) {
    key = seekKey(plan, signature);
    if (auto kept = held(key)) return Excerpt{*kept->excerpt, startSec};
  }
  std::optional<SeekSamples> mono;
  if (!key.empty()) {
    std::lock_guard lock(keptMutex_);
    if (auto it = seeksAhead_.find(key); it != seeksAhead_.end()) {
      // Taken out of the store for good, and its bytes with it; hold below books the samples under
      // the ordinary budget.
      mono = std::move(it->second);
      seeksAheadBytes_ -= *mono ? (*mono)->size() * sizeof(double) : 0;
      seeksAhead_.erase(it);
    }
  }
  if (!mono) {
    std::lock_guard reading(readMutex_);
    auto ran = runSeek(plan, choice.get());
    if (!ran) return ran.failure();
    mono = std::move(*ran);
  }
  if (!*mono) return Excerpt{{}, startSec};
  if (!key.empty()) {
    Held item;
    item.bytes = (*mono)->size() * sizeof(double);
    item.excerpt = *mono;
    hold(key, std::move(item));
  }
  return Excerpt{**mono, startSec};
}

bool MediaDecoder::readBySeeks(const std::string& key) const {
  std::lock_guard lock(keptMutex_);
  return excerptOnly_.count(key) > 0;
}

// Runs a seek before it is asked for and leaves the samples for seeked to pick up. It declines
// when the file has no signature, the result is already there, or the room for such seeks is used
// up.
std::optional<Expected<Excerpt>> MediaDecoder::seekAhead(const std::string& path, double startSec,
                                                         double durationSec, int rate,
                                                         const std::optional<StreamLayout>& layout) {
  const std::optional<std::string> signature = signatureOf(path);
  if (!signature) return std::nullopt;
  const std::shared_ptr<TrackChoice> choice = choiceOf(path, layout);
  const DecodePlan plan = decodeArguments(ffmpeg_, path, startSec, durationSec, rate, layout, leads(path, layout).lead,
                                          hearingOf(choice.get()));
  const std::string key = seekKey(plan, *signature);
  // Room for the samples, known before the run (ffmpeg gives at most this many).
  const std::size_t bytes = static_cast<std::size_t>(std::max(0.0, std::ceil(durationSec * rate) + 1)) * sizeof(double);
  {
    std::lock_guard lock(keptMutex_);
    if (index_.count(key) || seeksAhead_.count(key) || seeksAheadBytes_ + bytes > kAheadSeekBytes) return std::nullopt;
    // Reserved before the lock is released, so several threads together can't pass the limit while
    // their seeks run.
    seeksAheadBytes_ += bytes;
  }
  auto ran = runSeek(plan, choice.get());
  std::lock_guard lock(keptMutex_);
  // The reservation is returned on failure too; on success the real size takes its place.
  seeksAheadBytes_ -= bytes;
  if (!ran) return Expected<Excerpt>(ran.failure());
  const SeekSamples& mono = *ran;
  // Another thread may have stored the same seek meanwhile, and its bytes must not be counted
  // twice. A null result is stored as well, so seeked learns there are no samples without a run of
  // its own.
  if (!seeksAhead_.count(key)) {
    seeksAhead_.emplace(key, mono);
    seeksAheadBytes_ += mono ? mono->size() * sizeof(double) : 0;
  }
  return Expected<Excerpt>(Excerpt{mono ? *mono : std::vector<double>{}, startSec});
}

// Returns a copy whose pointers share the samples, so the caller can go on using them after the
// entry is pushed out.
std::optional<MediaDecoder::Held> MediaDecoder::held(const std::string& key) {
  std::lock_guard lock(keptMutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

// Call with keptMutex_ held. It drops the least recently used entries until the incoming bytes
// fit: with a budget of 1000 and 900 held, 200 incoming bring the held sum down to 800 or less. An
// empty list ends it even if they still don't fit.
void MediaDecoder::makeRoom(std::size_t incoming) {
  while (!order_.empty() && heldBytes_ + readingBytes_ + incoming > limits_.keptBytes) {
    // A long sound pushed out is not read whole again: the few excerpts still
    // asked of it cost less than reading it again, which would push out in
    // turn what is read more often.
    Held& last = order_.back().second;
    if (last.whole && last.bytes > limits_.rereadWholeBytes) excerptOnly_.insert(order_.back().first);
    // A sound wanted later stays in memory, kept aside, while it fits.
    else if (last.whole && last.sound && wantedAt_.count(order_.back().first))
      spares_[order_.back().first] = std::move(last.sound);
    heldBytes_ -= order_.back().second.bytes;
    // The key lives in the list node, so the index entry goes before the node does.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  // Without spares the sounds in memory are a part of what was just counted, so there is nothing
  // more to trim.
  if (!spares_.empty()) trimInMemory();
}

void MediaDecoder::hold(const std::string& key, Held item) {
  std::lock_guard lock(keptMutex_);
  holdLocked(key, std::move(item));
}

void MediaDecoder::holdLocked(const std::string& key, Held item) {
  // An entry already there stays as it is, and an item larger than the whole budget is not held,
  // as it would push out everything else in vain.
  if (index_.count(key) || item.bytes > limits_.keptBytes) return;
  // A whole decode replaces what is held of an older version of the file.
  if (item.whole) {
    // The key up to its last newline, without the signature: kind, path, stream and rate. Entries
    // that begin with it but differ in the rest are older versions of the file.
    const std::string stem = key.substr(0, key.rfind('\n') + 1);
    for (auto it = order_.begin(); it != order_.end();) {
      if (it->first.rfind(stem, 0) == 0 && it->first != key) {
        heldBytes_ -= it->second.bytes;
        index_.erase(it->first);
        it = order_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Room is made before the item is added, so it can't be chosen to go itself.
  makeRoom(item.bytes);
  heldBytes_ += item.bytes;
  counts_.peakHeldBytes = std::max(counts_.peakHeldBytes, heldBytes_);
  order_.emplace_front(key, std::move(item));
  index_[key] = order_.begin();
  if (!spares_.empty()) trimInMemory();
}

}  // namespace corvanite::mic_split
