// The generated shoot (make_fixture.py) as the Premiere export lays it out
// (`shootInput`, `splitShoot`) and as a hand-written document in the writer's
// layout for the check (`shootDocument`): two camera clips on one video
// track, the recorder on one audio track, 25 fps.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/export/file-url.h"
#include "engine/export/mic-split/mic-split-premiere.h"
#include "engine/export/mic-split/check/mic-split-read.h"
#include "engine/export/premiere/premiere-xml-layout.h"

namespace micsplit_test {

// The environment variable wins over the folder compiled in.
inline std::filesystem::path fixtureDir() {
  const char* d = std::getenv("MICSPLIT_FIXTURE");
  // Documents name media by absolute URL.
  return std::filesystem::absolute(d ? std::filesystem::path(d) : std::filesystem::path(MICSPLIT_FIXTURE_DIR));
}

// The text from `open` through the first `close` after it, or empty: the
// writer's own layout, byte for byte.
inline std::string rawElement(const std::string& xml, const std::string& open, const std::string& close) {
  // A missing `open` carries npos over to `b`, so either missing mark ends in an empty text. The
  // search stops at the first `close`, so the element must not contain another of its own kind.
  const std::size_t a = xml.find(open);
  const std::size_t b = a == std::string::npos ? a : xml.find(close, a);
  return b == std::string::npos ? std::string() : xml.substr(a, b + close.size() - a);
}

// The text of the clip item with `id`, or empty.
inline std::string clipText(const std::string& xml, const std::string& id) {
  // The closing quote is part of the search, so clip-t-v-1 does not match clip-t-v-10, while
  // further attributes may still follow the id.
  return rawElement(xml, "<clipitem id=\"" + id + "\"", "</clipitem>");
}

// `level` is the number of tabs before the element. Callers pass their own depth, as the text has
// to match the writer's layout.
inline std::string rateBlock(int level, int timebase = 25, bool ntsc = false) {
  std::string t(static_cast<std::size_t>(level), '\t');
  return t + "<rate>\n" + t + "\t<timebase>" + std::to_string(timebase) + "</timebase>\n" + t +
         "\t<ntsc>" + (ntsc ? "TRUE" : "FALSE") + "</ntsc>\n" + t + "</rate>\n";
}

// The indentation is fixed for a file element directly inside a clip item. Both cameras and the
// recorder start at timecode 01:00:00:00, which at 25 fps is frame 3600 * 25 = 90000.
inline std::string fileDef(const std::string& id, const std::filesystem::path& path, bool picture,
                           int durationFrames, int channels) {
  std::string s = "\t\t\t\t\t\t<file id=\"" + id + "\">\n";
  s += "\t\t\t\t\t\t\t<name>" + path.filename().string() + "</name>\n";
  // `fcp7Url` returns a variant; for a path it cannot turn into a text, `std::get` throws and the
  // test fails at once.
  s += "\t\t\t\t\t\t\t<pathurl>" + std::get<std::string>(corvanite::file_url::fcp7Url(path.string())) + "</pathurl>\n";
  s += rateBlock(7);
  s += "\t\t\t\t\t\t\t<duration>" + std::to_string(durationFrames) + "</duration>\n";
  s += "\t\t\t\t\t\t\t<timecode>\n\t\t\t\t\t\t\t\t<string>01:00:00:00</string>\n"
       "\t\t\t\t\t\t\t\t<displayformat>NDF</displayformat>\n\t\t\t\t\t\t\t\t<frame>90000</frame>\n" +
       rateBlock(8) + "\t\t\t\t\t\t\t</timecode>\n";
  s += "\t\t\t\t\t\t\t<media>\n";
  // Only cameras get a picture block. The audio block below is written for every file, since the
  // cameras record sound too.
  if (picture)
    s += "\t\t\t\t\t\t\t\t<video>\n\t\t\t\t\t\t\t\t\t<samplecharacteristics>\n" + rateBlock(10) +
         "\t\t\t\t\t\t\t\t\t\t<width>64</width>\n\t\t\t\t\t\t\t\t\t\t<height>36</height>\n"
         "\t\t\t\t\t\t\t\t\t</samplecharacteristics>\n\t\t\t\t\t\t\t\t</video>\n";
  s += "\t\t\t\t\t\t\t\t<audio>\n\t\t\t\t\t\t\t\t\t<samplecharacteristics>\n"
       "\t\t\t\t\t\t\t\t\t\t<depth>16</depth>\n\t\t\t\t\t\t\t\t\t\t<samplerate>48000</samplerate>\n"
       "\t\t\t\t\t\t\t\t\t</samplecharacteristics>\n\t\t\t\t\t\t\t\t\t<channelcount>" +
       std::to_string(channels) + "</channelcount>\n\t\t\t\t\t\t\t\t</audio>\n";
  s += "\t\t\t\t\t\t\t</media>\n\t\t\t\t\t\t</file>\n";
  return s;
}

// Times are in frames: `start` and `end` on the timeline with `end` exclusive, `in` inside the
// media. `shootDocument` fills the fields by position, so a new one belongs at the end.
struct ClipSpec {
  std::string id, name, fileId;
  int start, end, in;
  std::string file;  // full definition text, or empty for a reference
  bool sound = false;
  int trackIndex = 1, clipIndex = 1;
};

// `name` goes in as it is, so callers pass text that is already escaped for XML.
inline std::string clipItem(const ClipSpec& c) {
  std::string s = "\t\t\t\t\t<clipitem id=\"" + c.id + "\"" +
                  (c.sound ? " premiereChannelType=\"mono\"" : "") + ">\n";
  s += "\t\t\t\t\t\t<masterclipid>" + c.fileId + "</masterclipid>\n";
  s += "\t\t\t\t\t\t<name>" + c.name + "</name>\n\t\t\t\t\t\t<enabled>TRUE</enabled>\n";
  // The shortest media length that holds the clip: for camA 525 - 100 + 0 = 425 frames.
  s += "\t\t\t\t\t\t<duration>" + std::to_string(c.end - c.start + c.in) + "</duration>\n";
  s += rateBlock(6);
  // `out` is `in` plus the timeline length, so the clip plays at normal speed: camA runs from 0 to
  // 425 in its media and from 100 to 525 on the timeline.
  s += "\t\t\t\t\t\t<start>" + std::to_string(c.start) + "</start>\n\t\t\t\t\t\t<end>" +
       std::to_string(c.end) + "</end>\n\t\t\t\t\t\t<in>" + std::to_string(c.in) +
       "</in>\n\t\t\t\t\t\t<out>" + std::to_string(c.in + c.end - c.start) + "</out>\n";
  // A file is defined in full where it first appears; later clips may refer to it by id alone.
  s += c.file.empty() ? "\t\t\t\t\t\t<file id=\"" + c.fileId + "\"/>\n" : c.file;
  s += "\t\t\t\t\t\t<logginginfo><lognote></lognote></logginginfo>\n";
  if (c.sound)
    s += "\t\t\t\t\t\t<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>\n";
  // The clip links to itself, with its track and its place on that track counted from 1. Only
  // sound clips carry a group index.
  s += "\t\t\t\t\t\t<link>\n\t\t\t\t\t\t\t<linkclipref>" + c.id + "</linkclipref>\n\t\t\t\t\t\t\t<mediatype>" +
       (c.sound ? "audio" : "video") + "</mediatype>\n\t\t\t\t\t\t\t<trackindex>" +
       std::to_string(c.trackIndex) + "</trackindex>\n\t\t\t\t\t\t\t<clipindex>" +
       std::to_string(c.clipIndex) + "</clipindex>\n" +
       (c.sound ? "\t\t\t\t\t\t\t<groupindex>1</groupindex>\n" : "") + "\t\t\t\t\t\t</link>\n";
  s += "\t\t\t\t\t</clipitem>\n";
  return s;
}

// camA at frames 100..525 (17 s), camB at 600..950 (14 s), recorder 0..1000.
inline std::string shootDocument(const std::filesystem::path& dir, bool withRate = true,
                                 const std::string& recorderFile = "recorder.wav") {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n";
  x += "\t<sequence id=\"sequence-1\">\n";
  // Without it the sequence has no rate of its own, while the clips and files still state theirs.
  if (withRate) x += rateBlock(2);
  x += "\t\t<name>Shoot &amp; test</name>\n\t\t<duration>1000</duration>\n\t\t<media>\n\t\t\t<video>\n";
  x += "\t\t\t\t<track>\n\t\t\t\t\t<name>CAM 1</name>\n";
  x += clipItem({"clip-t-v-1", "camA &amp; co", "file-1", 100, 525, 0,
                 fileDef("file-1", dir / "camA.mov", true, 425, 2), false, 1, 1});
  // Second clip on the same track, hence clip index 2; 350 frames are 14 s at 25 fps.
  x += clipItem({"clip-t-v-2", "camB", "file-2", 600, 950, 0,
                 fileDef("file-2", dir / "camB.mov", true, 350, 2), false, 1, 2});
  x += "\t\t\t\t\t<enabled>TRUE</enabled><locked>FALSE</locked>\n\t\t\t\t</track>\n\t\t\t</video>\n\t\t\t<audio>\n";
  x += "\t\t\t\t<track currentExplodedTrackIndex=\"0\" totalExplodedTrackCount=\"1\" premiereTrackType=\"Mono\">\n"
       "\t\t\t\t\t<name>REC 1</name>\n";
  // The one clip on an audio track, so its track index is 1 again: audio tracks are counted apart
  // from video tracks.
  x += clipItem({"clip-t-a-3-c1", "recorder", "file-3", 0, 1000, 0,
                 fileDef("file-3", dir / recorderFile, false, 1000, 1), true, 1, 1});
  x += "\t\t\t\t\t<enabled>TRUE</enabled><locked>FALSE</locked>\n\t\t\t\t</track>\n\t\t\t</audio>\n";
  x += "\t\t</media>\n\t</sequence>\n</xmeml>\n";
  return x;
}

// One Premiere input row with every field the gates read.
inline corvanite::Json premiereRow(const std::string& name, const std::filesystem::path& path, bool video,
                                   double atSec, double outSec, int audioTrack, int channels) {
  // The id, the node id and the sync source all come from `name`, so names must differ between the
  // rows of one input.
  corvanite::Json r;
  r["id"] = name;
  r["nodeId"] = "node-" + name;
  r["name"] = name;
  r["path"] = path.string();
  r["kind"] = video ? "video" : "audio";
  r["atSec"] = atSec;
  r["inSec"] = 0;
  r["outSec"] = outSec;
  // -1 stands for no video track; the recorder has only its audio track.
  r["videoTrack"] = video ? 0 : -1;
  r["audioTrack"] = audioTrack;
  r["keepCameraAudio"] = false;  // the cameras' own sound stays off the timeline
  r["hasAudio"] = true;
  r["audioChannels"] = channels;
  r["audioStreams"] = nullptr;
  r["sampleRate"] = 48000;
  r["width"] = 64;
  r["height"] = 36;
  // Both branches are wrapped in Json because the conditional operator needs a common type, which
  // a number and nullptr do not have.
  r["sourceFrameRate"] = video ? corvanite::Json(25) : corvanite::Json(nullptr);
  r["sourceTimecode"] = "01:00:00:00";
  r["sourceRole"] = video ? "camera" : "recorder";
  r["deviceId"] = video ? "cam" : "rec";
  r["sessionId"] = "session-1";
  r["parentVideoId"] = nullptr;
  r["channelId"] = "embedded";
  r["matchState"] = "matched";
  r["syncGroupId"] = "sync-group-1";
  r["syncSourceId"] = name;
  r["frameOffset"] = 0;
  r["frameOffsetFps"] = 25;
  r["matchEvidence"] = corvanite::Json::array();
  r["evidenceRemovedByEdit"] = false;
  r["confidence"] = 20;
  r["offsetSec"] = 0;
  r["driftPpm"] = 0;
  r["labelColor"] = nullptr;
  return r;
}

// The shoot as the export's input: camA at frames 100..525 ("clip-t-v-1"),
// camB at 600..950 ("clip-t-v-2"), the recorder at 0..1000 ("clip-t-a-3-c1");
// `cameraAgain` adds camA over the same stretch on a second video track
// ("clip-t-v-4").
inline corvanite::Json shootInput(const std::filesystem::path& dir, const std::string& recorderFile = "recorder.wav",
                                  bool cameraAgain = false) {
  corvanite::Json in;
  in["jobId"] = "t";
  // Plain text here; `shootDocument` holds the same name in its escaped form.
  in["sequenceName"] = "Shoot & test";
  in["fps"] = 25;
  in["width"] = 64;
  in["height"] = 36;
  in["includeUnmatched"] = false;
  in["trackLabels"] = corvanite::Json::array();
  in["outputContract"] = nullptr;
  in["unmatched"] = corvanite::Json::array();
  // Rows are in seconds and become frames at 25 fps: camA starts at 4 s, frame 100, and lasts 17 s
  // or 425 frames, so it ends at 525. camB runs from 24 * 25 = 600 to 950, and the recorder's 40 s
  // fill all 1000 frames.
  in["placements"] = corvanite::Json::array(
      {premiereRow("camA & co", dir / "camA.mov", true, 4, 17, 0, 2),
       premiereRow("camB", dir / "camB.mov", true, 24, 14, 0, 2),
       premiereRow("recorder", dir / recorderFile, false, 0, 40, 1, 1)});
  if (cameraAgain) {
    // Needs a name of its own because the ids derive from it; path and times stay those of camA.
    corvanite::Json again = premiereRow("camA again", dir / "camA.mov", true, 4, 17, 0, 2);
    again["videoTrack"] = 1;
    in["placements"].push_back(again);
  }
  return in;
}

// An ASSERT cannot be used in a function that returns a value, so a failed layout is recorded with
// its code and an empty one is returned. The caller carries on, and the test still counts as
// failed.
inline corvanite::premiere_xml::Layout shootLayout(const corvanite::Json& input) {
  auto laid = corvanite::premiere_xml::layout(corvanite::premiere_xml::readPremiereXmlInput(input));
  EXPECT_TRUE(laid.ok()) << laid.failure().code;
  return laid.ok() ? *laid : corvanite::premiere_xml::Layout{};
}

// The document without the pass.
inline std::string shootXml(const corvanite::Json& input) {
  // Uses the same layout step as `splitShoot`, so a difference between the two documents comes
  // from the pass.
  return corvanite::premiere_xml::render(shootLayout(input)).xml;
}

struct Split {
  std::string xml;  // the document with the pass's parts
  corvanite::mic_split::MicSplitReport report;
};

// The export's way: lay out, run the pass over the layout, render.
inline corvanite::Expected<Split> splitShoot(const corvanite::Json& input,
                                             const corvanite::mic_split::SplitOptions& opts) {
  auto done = corvanite::mic_split::splitLayout(shootLayout(input), opts);
  // A failure of the pass goes back to the caller for the test to inspect; a failed layout has
  // already been reported by `shootLayout`.
  if (!done) return done.failure();
  return Split{corvanite::premiere_xml::render(done->layout).xml, std::move(done->report)};
}

}  // namespace micsplit_test
