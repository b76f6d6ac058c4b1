// Whether the first bytes of a file may open a media container or stream.
// Only such files (and files with a media extension) are worth an ffprobe:
// a card dump holds thousands of logs, documents and raw stills, and a probe
// costs a process start each.
#include <cstring>

#include "engine/media/folder-ingest.h"

namespace corvanite::folder_ingest {

bool mayBeMedia(std::string_view head) {
  auto at = [&](std::size_t offset, std::string_view magic) {
    return head.size() >= offset + magic.size() && std::memcmp(head.data() + offset, magic.data(), magic.size()) == 0;
  };
  auto byte = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100u; };
  using namespace std::string_view_literals;
  // RIFF family (WAV, AVI, RF64, BW64), Wave64, AIFF.
  for (auto magic : {"RIFF"sv, "RIFX"sv, "RF64"sv, "BW64"sv, "riff"sv, "FORM"sv}) {
    if (at(0, magic)) return true;
  }
  // ISO base media and QuickTime (MP4, MOV, M4A, 3GP, BRAW): a box type at 4.
  for (auto box : {"ftyp"sv, "moov"sv, "mdat"sv, "wide"sv, "free"sv, "skip"sv, "pnot"sv, "junk"sv, "uuid"sv}) {
    if (at(4, box)) return true;
  }
  // Matroska/WebM, Ogg, FLAC, MP3 tag, CAF, AMR, FLV, RealMedia, WavPack, APE.
  for (auto magic : {"\x1A\x45\xDF\xA3"sv, "OggS"sv, "fLaC"sv, "ID3"sv, "caff"sv, "#!AMR"sv, "FLV"sv, ".RMF"sv,
                     "wvpk"sv, "MAC "sv}) {
    if (at(0, magic)) return true;
  }
  // ASF (WMA, WMV), MXF, MPEG program stream and video, DV, AC-3, DTS.
  for (auto magic : {"\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv, "\x06\x0E\x2B\x34"sv, "\x00\x00\x01\xBA"sv,
                     "\x00\x00\x01\xB3"sv, "\x1F\x07\x00"sv, "\x0B\x77"sv, "\x7F\xFE\x80\x01"sv}) {
    if (at(0, magic)) return true;
  }
  // RED raw clips: a size, then "RED1"/"RED2".
  if (at(4, "RED1") || at(4, "RED2")) return true;
  // MPEG transport stream (188-byte packets) and M2TS (192 bytes, 4-byte prefix).
  if (byte(0) == 0x47 && byte(188) == 0x47) return true;
  if (byte(4) == 0x47 && byte(196) == 0x47) return true;
  // MPEG audio frame or ADTS AAC: an 11-bit frame sync.
  if (byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0) return true;
  return false;
}

}  // namespace corvanite::folder_ingest
