/*
 * Turns a PhaseProof into its JSON receipt. Both ok and verified are written as constants without
 * checking the fields, so build a proof only after the comparison has succeeded.
 */
#include "engine/base/audio-correction-order.h"

namespace corvanite::audio_correction {

Json toJson(const PhaseProof& p) {
  Json out = Json::object();
  out["ok"] = true;
  out["verified"] = true;
  out["sourcePath"] = p.sourcePath;
  out["correctedPath"] = p.correctedPath;
  out["phaseDelaySec"] = p.phaseDelaySec;
  out["delaySamples"] = p.delaySamples;
  out["sampleRate"] = p.sampleRate;
  out["channels"] = p.channels;
  out["sourceSamples"] = p.sourceSamples;
  out["pcmSha256"] = p.pcmSha256;
  return out;
}

}  // namespace corvanite::audio_correction
