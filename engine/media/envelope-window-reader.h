// Window reads cut from the samples the analysis kept (envelope-samples.h),
// else decoded by the envelope module's decoder (one ffmpeg child per read):
// the reader media gives fine timing, the recorder clocks and the recall.
// Fails as `WindowReader::read` says; safe from several threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>

#include "engine/base/window-reader.h"
#include "engine/media/envelope-samples.h"

namespace corvanite::envelope {

class Envelope;

class EnvelopeWindowReader : public WindowReader {
 public:
  // Kept samples from the runtimes folder's envelope cache.
  explicit EnvelopeWindowReader(Envelope& envelope) : envelope_(envelope) {}
  EnvelopeWindowReader(Envelope& envelope, std::filesystem::path samplesFolder)
      : envelope_(envelope), samples_(std::move(samplesFolder)) {}
  DecodedEnvelope read(const std::string& path, const EnvelopeSettings& settings,
                       std::shared_ptr<const CancelToken> cancel, const MediaInfo& media,
                       const ReadRange& range) override;
  // Reads answered from kept samples so far.
  std::size_t readsFromSamples() const { return fromSamples_.load(); }

 private:
  Envelope& envelope_;
  SampleStore samples_;
  std::atomic<std::size_t> fromSamples_{0};
};

}  // namespace corvanite::envelope
