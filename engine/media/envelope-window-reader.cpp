/*
 * Serves a window read from kept samples when the store can supply it, and otherwise hands it to
 * the envelope decoder.
 */
#include "engine/media/envelope-window-reader.h"

#include <utility>

#include "engine/media/envelope-reader.h"

namespace corvanite::envelope {

DecodedEnvelope EnvelopeWindowReader::read(const std::string& path, const EnvelopeSettings& settings,
                                           std::shared_ptr<const CancelToken> cancel, const MediaInfo& media,
                                           const ReadRange& range) {
  if (auto window = samples_.readWindow(path, settings, cancel, media, range)) {
    ++fromSamples_;
    return std::move(*window);
  }
  // The lookup above gets a copy of the token; this is its last use, so it is moved.
  return envelope_.buildEnvelope(path, settings, std::move(cancel), media, range);
}

}  // namespace corvanite::envelope
