// How one envelope read is asked of ffmpeg (pure part of `buildEnvelope`).
//
// `planDecode` checks the request and builds the ffmpeg argument list: one
// sample rate for every file, the speech band (high-pass and low-pass), one
// channel picked by `pan` or all channels combined later by energy, a seek
// plan that keeps windows on picture time, and 16-bit PCM on standard
// output. It fails with "PRECISION_WINDOW_INVALID" (malformed range or longer
// than 60 s), "CANCELLED" or "CHANNEL_UNAVAILABLE". `decodeFailureCode` names
// a read that produced no envelope from the decoder's last words.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/envelope.h"
#include "engine/media/envelope-stream.h"

namespace corvanite::envelope {

inline constexpr double kMaxWindowSec = 60;

struct SeekPlan {
  double preSeekSec = 0;     // fast seek before the input
  double readStartSec = 0;   // where the read starts (media time)
  double readDurationSec = 0;
  long long padSamples = 0;  // silence put in front of a window
  long long padFrames = 0;   // whole file: envelope values put in front
  long long dropFrames = 0;  // whole file: envelope values dropped at the front
};

// Names ending in .mts .m2ts .m2t .ts .mpg .mpeg .vob .mod .tod (any case).
bool isMpegStreamName(const std::filesystem::path& path);

SeekPlan planSeek(const std::optional<ReadRange>& range, double leadSec, bool mpegStream,
                  const EnvelopeSettings& settings);

struct DecodeRequest {
  std::filesystem::path path;
  EnvelopeSettings settings;
  MediaInfo media;
  std::optional<ReadRange> range;
  bool cancelled = false;
  std::string ffmpeg = "ffmpeg";
};

struct DecodeCommand {
  std::vector<std::string> argv;
  SeekPlan plan;
  int outputChannels = 1;      // channels per PCM frame on standard output
  int channelsAnalysed = 1;
  std::string channelMode;     // as the result reports it
  std::vector<int> channelIndices;
  std::optional<int> audioStream;  // the stream named with -map
  bool fine = false;
};

// The honoured stream position (whole, 0 ... 63), else nothing.
std::optional<int> honouredStream(const std::optional<double>& audioStream);

// Checks only the range (the first thing a read does).
bool validRange(const std::optional<ReadRange>& range);

// Channels per PCM frame a decode delivers: 1 with a channel picked, else the
// source's (clamped to 1 ... 32).
int outputChannelsFor(const EnvelopeSettings& settings, int sourceChannels);

// `leadSec` is the audio lead of the stream to be read.
std::variant<DecodeCommand, std::string> planDecode(const DecodeRequest& request, double leadSec);

// The record of a read whose stream delivered values: the stream's results,
// for a whole file shifted by the plan's padding or dropped frames, with the
// rate, duration and channel facts of the command.
DecodedEnvelope finishedRead(EnvelopeStream& stream, const DecodeCommand& cmd,
                             const EnvelopeSettings& settings, const std::optional<ReadRange>& range);

// From the kept standard error of a decoder that ended by itself: empty ->
// "NO_AUDIO"; a missing decoder -> "UNSUPPORTED_AUDIO"; anything else ->
// "PROBE_FAILED".
std::string decodeFailureCode(std::string_view stderrText);

}  // namespace corvanite::envelope
