// The seam to fine window reads: a short run of one file's sound at the
// envelope's fine step, with its channels' PCM.
//
// `WindowReader::read` answers the window `range` (seconds of picture time,
// [startSec, startSec + durationSec)) of `path` as `Envelope::buildEnvelope`
// would with that range: the same form and the same failure codes
// ("PRECISION_WINDOW_TRUNCATED", "PRECISION_WINDOW_DECODE_FAILED", ...,
// "CANCELLED"), never by throwing on bad media. Implementations are called
// from several threads at once. Deciding code takes this interface; media
// provides the readers (envelope-window-reader.h).
#pragma once

#include <memory>
#include <string>

#include "engine/base/envelope.h"

namespace corvanite {
struct CancelToken;
}

namespace corvanite::envelope {

class WindowReader {
 public:
  virtual ~WindowReader() = default;
  virtual DecodedEnvelope read(const std::string& path, const EnvelopeSettings& settings,
                               std::shared_ptr<const CancelToken> cancel, const MediaInfo& media,
                               const ReadRange& range) = 0;
};

}  // namespace corvanite::envelope
