// Production metadata: timecode, probe tags, Broadcast-WAV and iXML.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/base/media-metadata.h"
#include "engine/media/ixml-file.h"
#include "media-support.h"
#include "tests/support/temp-folder.h"
#include "tests/support/shell-quote.h"

namespace corvanite::media_metadata {
namespace {

using corvanite::testing::chunk;
using corvanite::testing::fmtChunk;
using corvanite::testing::le32;
using corvanite::testing::riff;
using corvanite::testing::TempFolder;
using corvanite::testing::writeBytes;

// A parsed timecode holds a frame count, the real rate and the seconds that follow from both;
// malformed text or an unusable rate gives an empty result.
TEST(Timecode, ParsesNonDropAndDropFrame) {
  struct Case {
    std::string text;
    Json rate;
    std::optional<std::int64_t> frames;
    const char* why;
  };
  // Drop-frame skips frame numbers, not frames: two at the start of each minute except every
  // tenth. Ten minutes at a nominal 30 are 18000 numbers less 9 x 2, so 17982; an hour is 108000
  // less 54 x 2, so 107892. `00:01:00;02` is number 1802 less 2, so 1800. At 59.94 four are
  // skipped, 216000 less 54 x 4. Without drop-frame 29.97 counts as 30 and 24000/1001 as 24.
  const std::vector<Case> cases = {
      {"01:00:00:00", 25, 90000, "one hour at 25"},
      {"01:00:00:25", 25, std::nullopt, "frame number at the rate"},
      {"00:10:00;00", "30000/1001", 17982, "ten minutes drop-frame"},
      {"00:01:00;02", "30000/1001", 1800, "first frame of minute one"},
      {"01:00:00;00", "30000/1001", 107892, "one hour drop-frame"},
      {"01:00:00;00", "60000/1001", 215784, "59.94 drops four per minute"},
      {"00:10:00;00", 25, std::nullopt, "drop-frame at 25 is rejected"},
      {"00:10:00:00", 29.97, 18000, "non-drop at 29.97 counts nominal frames"},
      {"24:00:00:00", 25, std::nullopt, "hour 24"},
      {"1:00:00:00", 25, std::nullopt, "one hour digit"},
      {"00:60:00:00", 25, std::nullopt, "minute 60"},
      {"00:00:00:00", "abc", std::nullopt, "rate not rational"},
      {"00:00:00:00", "0/1001", std::nullopt, "rate not positive"},
      {"00:00:01:00", " 24000 / 1001 ", 24, "spaces around rational parts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto tc = parseTimecode(c.text, c.rate);
    ASSERT_EQ(tc.has_value(), c.frames.has_value());
    // For a rejected text the empty result was the whole expectation, and the lines below would
    // dereference it.
    if (!tc) continue;
    EXPECT_EQ(tc->frames, *c.frames);
    // Seconds divide by the real rate, not by the nominal one used for counting.
    EXPECT_DOUBLE_EQ(tc->seconds, static_cast<double>(*c.frames) / tc->fps);
    // Index 8 is the separator after `HH:MM:SS`; a semicolon there marks drop-frame.
    EXPECT_EQ(tc->dropFrame, c.text[8] == ';');
  }
  // 17982 frames x 1001 / 30000 give 599.9994 s, so drop-frame stays within a millisecond of the
  // ten minutes it shows.
  EXPECT_NEAR(parseTimecode("00:10:00;00", Json("30000/1001"))->seconds, 599.9994, 1e-4);
}

// Milliseconds since the epoch; the expected starts below are this midnight plus an offset, such
// as 38280000 for 10:38:00.
constexpr double kMar5 = 1709596800000.0;  // 2024-03-05T00:00:00Z

struct ProbeCase {
  const char* why;
  const char* probe;
  std::optional<IxmlInfo> ixml;
  std::optional<std::string> source;
  std::optional<double> startMs;
  // The sample count is expected separately from the start time, because it can be kept even where
  // no clock can be derived from it.
  std::optional<std::int64_t> reference;
};

// Several tags can tell when a recording began. The rows fix which one wins, what is thrown away,
// and which name is reported for the source.
TEST(FromProbeJson, DerivesStartTimeAndItsClock) {
  // 48000 x 3600 samples at 48000 per second put this clock at 01:00:00 on the origination date.
  IxmlInfo ixmlClock;
  ixmlClock.timestampSamples = 48000LL * 3600;
  ixmlClock.timestampSampleRate = 48000;
  ixmlClock.originationDate = "2024-03-05";
  // In the first row 172800000 / 48000 is 3600 s, so the start is 01:00:00 and the sample count
  // beats the 10:38:00 tag. The offset row turns 12:00:00.5+02:00 into 10:00:00.5 UTC, 36000500 ms
  // after midnight. 4147200000 / 48000 is 86400 s, a full day, so that reference is dropped as
  // well as the clock. With an impossible date or a rate of 500 the reference 48000 is still
  // reported, but there is no start.
  const std::vector<ProbeCase> cases = {
      {"Broadcast-WAV as ffprobe names it: date + time_reference",
       R"({"format":{"duration":"1.0","tags":{"encoded_by":"ZOOM F6","originator_reference":"ZF6-1",
          "date":"2024-03-05","creation_time":"10:38:00","time_reference":"172800000"}},
          "streams":[{"codec_type":"audio","channels":2,"sample_rate":"48000"}]})",
       std::nullopt, "bwf-sample-clock", kMar5 + 3600000, 172800000},
      {"an ISO creation time wins over a time reference",
       R"({"format":{"tags":{"creation_time":"2024-03-05T10:00:00Z","date":"2024-03-05","time_reference":"48000"}},
          "streams":[{"codec_type":"audio","sample_rate":"48000"}]})",
       std::nullopt, "creation-time-iso", kMar5 + 36000000, 48000},
      {"an instant with an offset",
       R"({"format":{"tags":{"creation_time":"2024-03-05T12:00:00.5+02:00"}},"streams":[]})", std::nullopt,
       "creation-time-iso", kMar5 + 36000500, std::nullopt},
      {"a time-only creation_time with a date is the origin clock",
       R"({"format":{"tags":{"date":"2024-03-05","creation_time":"10:38:00"}},"streams":[{"codec_type":"audio"}]})",
       std::nullopt, "bwf-origin-clock", kMar5 + 38280000, std::nullopt},
      {"a reference at the next midnight is discarded",
       R"({"format":{"tags":{"date":"2024-03-05","time_reference":"4147200000"}},
          "streams":[{"codec_type":"audio","sample_rate":"48000"}]})",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"2024-02-30 is not a date",
       R"({"format":{"tags":{"date":"2024-02-30","time_reference":"48000"}},
          "streams":[{"codec_type":"audio","sample_rate":"48000"}]})",
       std::nullopt, std::nullopt, std::nullopt, 48000},
      {"the iXML timestamp when no tag says it",
       R"({"format":{},"streams":[{"codec_type":"audio","sample_rate":"48000"}]})", ixmlClock, "ixml-sample-clock",
       kMar5 + 3600000, 48000LL * 3600},
      {"an invalid tag reference falls back to the iXML one",
       R"({"format":{"tags":{"time_reference":"-5"}},"streams":[{"codec_type":"audio","sample_rate":"48000"}]})",
       ixmlClock, "ixml-sample-clock", kMar5 + 3600000, 48000LL * 3600},
      {"no rate in range: no sample clock",
       R"({"format":{"tags":{"date":"2024-03-05","time_reference":"48000"}},
          "streams":[{"codec_type":"audio","sample_rate":"500"}]})",
       std::nullopt, std::nullopt, std::nullopt, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const ProbeMetadata m = fromProbeJson(parseJson(c.probe), c.ixml);
    EXPECT_EQ(m.metadata.wallClockSource, c.source);
    // Exact comparison works here, since whole milliseconds of this size fit a double without
    // rounding.
    EXPECT_EQ(m.startWallClock, c.startMs);
    EXPECT_EQ(m.metadata.bwfTimeReferenceSamples, c.reference);
    // The clock kind travels with the value: only an ISO instant is UTC.
    ASSERT_EQ(m.metadata.wallClockKind.has_value(), c.source.has_value());
    // A row without a source must have no kind either, which the assertion above has settled, so
    // there is nothing to dereference.
    if (c.source) {
      EXPECT_EQ(*m.metadata.wallClockKind,
                *c.source == "creation-time-iso" ? WallClockKind::Utc : WallClockKind::LocalWallClock);
    }
  }
}

TEST(FromProbeJson, StreamsDurationAndTimecode) {
  // MOV timecode lives on the video stream (and a data track); the video rate parses it.
  auto mov = fromProbeJson(parseJson(R"({"format":{"duration":"10.0","tags":{"major_brand":"qt  "}},
      "streams":[{"codec_type":"video","avg_frame_rate":"30000/1001","r_frame_rate":"30000/1001",
                  "tags":{"timecode":"01:00:00;00"}},
                 {"codec_type":"data","avg_frame_rate":"30000/1001","tags":{"timecode":"01:00:00;00"}},
                 {"codec_type":"audio","sample_rate":"48000"}]})"),
                           std::nullopt);
  EXPECT_TRUE(mov.hasVideo);
  EXPECT_TRUE(mov.hasAudio);
  EXPECT_EQ(mov.channels, 1);  // unsaid
  EXPECT_EQ(mov.durationSec, 10.0);
  ASSERT_TRUE(mov.metadata.timecode);
  // One hour of drop-frame at 30000/1001. The container gives no rate of its own, so this count
  // shows that the stream's rate was used.
  EXPECT_EQ(mov.metadata.timecode->frames, 107892);
  EXPECT_TRUE(mov.metadata.timecode->dropFrame);

  IxmlInfo ix;
  // Stands in for the frame rate that a sound file lacks.
  ix.timecodeRate = 25;
  // The attached picture claims 90000 frames per second. Were its rate used, one hour would come
  // to 324000000 frames; the expected 90000 is 3600 s x 25 from the iXML.
  auto wav = fromProbeJson(parseJson(R"({"format":{"duration":"0","tags":{"timecode":"01:00:00:00"}},
      "streams":[{"codec_type":"video","disposition":{"attached_pic":1},"avg_frame_rate":"90000/1"},
                 {"codec_type":"audio","channels":6,"sample_rate":"96000","duration":"12.5"}]})"),
                           ix);
  EXPECT_FALSE(wav.hasVideo) << "an attached picture is not video";
  EXPECT_EQ(wav.channels, 6);
  EXPECT_EQ(wav.sampleRate, 96000);
  EXPECT_EQ(wav.durationSec, 12.5) << "container duration 0 falls back to the audio stream";
  ASSERT_TRUE(wav.metadata.timecode);
  EXPECT_EQ(wav.metadata.timecode->frames, 90000) << "no video: the iXML timecode rate";

  // `streams` of the wrong type reads as no streams at all. The channel count is then 0, whereas
  // an audio stream that states no count gives 1.
  auto none = fromProbeJson(parseJson(R"({"streams":"garbage"})"), std::nullopt);
  EXPECT_FALSE(none.hasAudio);
  EXPECT_EQ(none.channels, 0);
  EXPECT_EQ(none.durationSec, 0);
  EXPECT_FALSE(none.startWallClock);
}

TEST(FromProbeJson, JsonFormRoundTrips) {
  // Dereferenced without a check, so this text has to stay one that `parseIxml` accepts.
  IxmlInfo ix = *parseIxml(
      "<BWFXML><PROJECT>P</PROJECT><TRACK_LIST><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Boom</NAME></TRACK>"
      "</TRACK_LIST><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>48000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></BWFXML>");
  // The day comes from the `date` tag and the sample count from the iXML, which names no sample
  // rate; the stream supplies that.
  const ProbeMetadata m = fromProbeJson(
      parseJson(R"({"format":{"tags":{"date":"2024-03-05","timecode":"10:00:00:00"}},
                    "streams":[{"codec_type":"audio","sample_rate":"48000"}]})"),
      ix);
  const Json j = toJson(m);
  EXPECT_EQ(j["metadata"]["wallClockKind"], "local");
  // The round trip passes through text, as a stored record would, and not just through the JSON
  // object.
  const auto back = probeMetadataFromJson(parseJson(toJsonText(j)));
  ASSERT_TRUE(back);
  // Comparing texts is stricter than comparing values: key order and the spelling of numbers must
  // come out the same too.
  EXPECT_EQ(toJsonText(toJson(*back)), toJsonText(j));
  // A JSON value that is not an object gives an empty result.
  EXPECT_FALSE(probeMetadataFromJson(Json::array()));
}

TEST(Ixml, ParsesFieldsEntitiesAndTracks) {
  // 130 tracks, two more than are kept: the list is cut at 128 and the rest of the document still
  // counts. Each name carries entities and outer blanks.
  std::string tracks;
  for (int i = 1; i <= 130; ++i)
    tracks += "<TRACK><CHANNEL_INDEX>" + std::to_string(i) + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" +
              std::to_string(i) + "</INTERLEAVE_INDEX><NAME> Mic &amp; &lt;" + std::to_string(i) +
              "&gt; </NAME><FUNCTION>INPUT</FUNCTION></TRACK>";
  // The HI half of the timestamp is valid and the LO half is not, which makes the pair useless as
  // a whole. The `BEXT` pair is there to take its place.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<BWFXML>\n<IXML_VERSION>2.10</IXML_VERSION>"
      "<project a=\"1\">Wedding &quot;A&quot;</project><SCENE>12</SCENE><TAKE>3</TAKE><TAPE/>"
      "<SPEED><TIMECODE_RATE>30000/1001</TIMECODE_RATE><TIMECODE_FLAG>DF</TIMECODE_FLAG>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>1</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>bad</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
      "<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE></SPEED>"
      "<BEXT><BWF_ORIGINATION_DATE>2024-03-05</BWF_ORIGINATION_DATE>"
      "<BWF_ORIGINATION_TIME>10:38:00</BWF_ORIGINATION_TIME>"
      "<BWF_TIME_REFERENCE_HIGH>1</BWF_TIME_REFERENCE_HIGH><BWF_TIME_REFERENCE_LOW>5</BWF_TIME_REFERENCE_LOW></BEXT>"
      "<TRACK_LIST><TRACK_COUNT>130</TRACK_COUNT>" + tracks + "</TRACK_LIST></BWFXML>";
  const auto ix = parseIxml(text);
  ASSERT_TRUE(ix);
  EXPECT_EQ(ix->version, "2.10");
  EXPECT_EQ(ix->project, "Wedding \"A\"") << "names compared without case, attributes allowed";
  // `<TAPE/>` gives a present but empty value, which is not the same as an absent one.
  EXPECT_EQ(ix->tape, "");
  EXPECT_NEAR(*ix->timecodeRate, 29.97003, 1e-5);
  // HI counts units of 2^32, so the pair 1 and 5 makes 4294967301.
  EXPECT_EQ(ix->timestampSamples, 4294967296LL + 5) << "an invalid HI/LO pair falls back to the BWF pair";
  EXPECT_EQ(ix->timestampSampleRate, 48000);
  EXPECT_EQ(ix->originationTime, "10:38:00");
  ASSERT_EQ(ix->tracks.size(), 128u);
  // Entities are decoded and the blanks around the name removed, while those inside it stay.
  EXPECT_EQ(ix->tracks[0].name, "Mic & <1>");
  EXPECT_EQ(ix->tracks[127].channelIndex, 128);
  // `version` is known to be set from the check above, so this comes down to the first track's
  // function being `INPUT`.
  EXPECT_FALSE(ix->version && ix->tracks[0].function != "INPUT");

  // The root name must match in full; a longer name that merely begins with it is refused.
  EXPECT_FALSE(parseIxml("<BWFXMLX></BWFXMLX>"));
  EXPECT_FALSE(parseIxml("<?xml version=\"1.0\"?><other/>"));
  // The padding alone fills the limit, and the two tags add 17 bytes, so the text is too long
  // although it is well formed.
  EXPECT_FALSE(parseIxml("<BWFXML>" + std::string(kIxmlMaxBytes, ' ') + "</BWFXML>"));
}

// What recorders really write: chunks cut short, entities HTML knows but XML
// does not, bytes in another encoding than declared, bare '<' and '&'.
TEST(Ixml, ToleratesBrokenRecorderText) {
  using Tracks = std::vector<std::optional<std::string>>;
  struct Case {
    std::string text;
    // `nullopt` means the field must be absent; an empty string would not satisfy it.
    std::optional<std::string> project, scene, take;
    Tracks trackNames;
    const char* why;
  };
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><PROJECT>Day</PROJECT>";
  const std::string boom = "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Boom</NAME></TRACK>";
  // A value counts once its closing tag has begun. `<TAKE>2` with nothing after it is dropped,
  // since the 2 could be the start of 21, and likewise the unfinished track `La` does not appear
  // while `Boom` before it does. Fields read before the break stay valid.
  const Case cases[] = {
      {head + "<SCENE>4</SCENE><TAKE>2", "Day", "4", std::nullopt, {}, "cut inside a value: that value is absent"},
      {head + "<SCENE>4</SCENE><TA", "Day", "4", std::nullopt, {}, "cut inside a tag"},
      {head + "<TRACK_LIST>" + boom + "<TRACK><NAME>La",
       "Day",
       std::nullopt,
       std::nullopt,
       {"Boom"},
       "cut inside the second track: the first one stays"},
      {head + "<TRACK_LIST>" + boom + "</TRACK_LIST></BWF",
       "Day",
       std::nullopt,
       std::nullopt,
       {"Boom"},
       "cut in the closing tag"},
      {"<BWFXML><PROJECT>Tom &amp; Jerry&nbsp;&copy; &unknown;</PROJECT></BWFXML>",
       "Tom & Jerry&nbsp;&copy; &unknown;",
       std::nullopt,
       std::nullopt,
       {},
       "unknown entities stay as written"},
      {"<BWFXML><PROJECT>R&D</PROJECT><SCENE>1 < 2</SCENE><TAKE>3</TAKE></BWFXML>",
       "R&D",
       "1 < 2",
       "3",
       {},
       "a bare '&' or '<' is text"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><PROJECT>Caf\xE9</PROJECT></BWFXML>",
       "Caf\xE9",
       std::nullopt,
       std::nullopt,
       {},
       "Latin-1 bytes declared as UTF-8 are kept as written"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><BWFXML><PROJECT>Caf\xE9</PROJECT></BWFXML>",
       "Caf\xE9",
       std::nullopt,
       std::nullopt,
       {},
       "no conversion from the declared encoding"},
      {"<BWFXML><Project>Day</PROJECT><SCENE>4</scene></BWFXML>",
       "Day",
       "4",
       std::nullopt,
       {},
       "closing tags in other letter case"},
      {"<BWFXML><PROJECT>Day</PROJECT></BWFXML>\n<BWFXML><SCENE>9</SCENE></BWFXML>junk<",
       "Day",
       "9",
       std::nullopt,
       {},
       "text after the document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto ix = parseIxml(c.text);
    // Damage costs single fields, not the document: each of these texts must still give a result.
    ASSERT_TRUE(ix);
    EXPECT_EQ(ix->project, c.project);
    EXPECT_EQ(ix->scene, c.scene);
    EXPECT_EQ(ix->take, c.take);
    Tracks names;
    // Names stay optional here, so a track kept without a name would show up as an extra empty
    // element.
    for (const auto& t : ix->tracks) names.push_back(t.name);
    EXPECT_EQ(names, c.trackNames);
  }
  // Byte pairs as in little-endian UTF-16, each ASCII character followed by a zero byte; the
  // byte-order mark is put in front below.
  std::string utf16;
  for (char ch : std::string("<BWFXML><PROJECT>Day</PROJECT></BWFXML>")) utf16 += std::string{ch, '\0'};
  EXPECT_FALSE(parseIxml("\xFF\xFE" + utf16)) << "UTF-16 text is not read";
}

// `readIxml` has to find the `iXML` chunk by stepping from one chunk header to the next, so the
// rows vary what stands before it and how truthful the sizes are.
TEST(Ixml, ChunkWalkOfWavAndRf64) {
  TempFolder tmp;
  const std::string ixml = "<BWFXML><PROJECT>Found</PROJECT></BWFXML>";
  const std::string data = chunk("data", std::string(100, '\0'));
  const std::string ds64 = chunk("ds64", std::string(28, '\0'));
  // In RF64 a 32-bit size of 0xFFFFFFFF says that the real size is in `ds64`. It is written by
  // hand because `chunk` would put in the true length.
  const std::string hugeData = "data" + le32(0xFFFFFFFFu) + std::string(100, '\0');
  struct Case {
    // Also the file name on disk, so it has to be unique among the rows.
    const char* name;
    std::string bytes;
    bool found;
  };
  // `junk` has 3 bytes and a pad byte; a walk that forgot the pad would look for the next header
  // one byte early. Zeros after the closing tag do no harm. In `rf64-after-data.wav` the data size
  // gives no way to the chunk behind it, so nothing is found. `past-end.wav` announces 5000 bytes
  // but has 41, and `avi.avi` is RIFF of another form than `WAVE`.
  const std::vector<Case> cases = {
      {"odd-chunk-before.wav", riff("RIFF", fmtChunk() + chunk("junk", "abc") + chunk("iXML", ixml) + data), true},
      {"trailing-zeros.wav", riff("RIFF", fmtChunk() + chunk("iXML", ixml + std::string(9, '\0')) + data), true},
      {"after-data.wav", riff("RIFF", fmtChunk() + data + chunk("iXML", ixml)), true},
      {"rf64-before-data.wav", riff("RF64", ds64 + fmtChunk() + chunk("iXML", ixml) + hugeData), true},
      {"rf64-after-data.wav", riff("RF64", ds64 + fmtChunk() + hugeData + chunk("iXML", ixml)), false},
      {"no-ixml.wav", riff("RIFF", fmtChunk() + data), false},
      {"empty-ixml.wav", riff("RIFF", fmtChunk() + chunk("iXML", "") + data), false},
      {"past-end.wav", riff("RIFF", fmtChunk() + "iXML" + le32(5000) + ixml), false},
      {"avi.avi", "RIFF" + le32(100) + "AVI " + chunk("iXML", ixml), false},
      {"short.wav", "RIFF" + le32(4) + "WAVE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(tmp.path() / c.name, c.bytes);
    const auto ix = readIxml(tmp.path() / c.name);
    ASSERT_EQ(ix.has_value(), c.found);
    if (ix) {
      EXPECT_EQ(ix->project, "Found");
    }
  }
  // The target was read successfully under its own name, so the link itself is what causes the
  // refusal.
  std::filesystem::create_symlink(tmp.path() / "odd-chunk-before.wav", tmp.path() / "link.wav");
  EXPECT_FALSE(readIxml(tmp.path() / "link.wav")) << "links are not followed";
  EXPECT_FALSE(readIxml(tmp.path() / "missing.wav"));
  // A folder gives an empty result like a missing file, not an exception.
  EXPECT_FALSE(readIxml(tmp.path()));
}

// The same derivations on files that ffmpeg writes and ffprobe reads, so both tools must be
// installed. This ties the hand-written probe texts above to what ffprobe really prints.
TEST(GeneratedMedia, BroadcastWavMovTimecodeAndIxml) {
  TempFolder tmp;
  const auto bwf = tmp.path() / "ZOOM0001.WAV";
  const auto mov = tmp.path() / "C0001.MOV";
  // An assertion and not an expectation, because the probing below makes no sense without the
  // file.
  ASSERT_TRUE(corvanite::testing::sh(
      "ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -ar 48000 -write_bext 1 -metadata originator='ZOOM F6' "
      "-metadata originator_reference=ZF6-UNIQUE-1 -metadata origination_date=2024-03-05 "
      "-metadata origination_time=10:38:00 -metadata time_reference=172800000 " + corvanite::testing::shellQuoted(bwf)));
  ASSERT_TRUE(corvanite::testing::sh("ffmpeg -v error -y -f lavfi -i testsrc=d=1:r=30000/1001 -c:v mpeg4 "
                                     "-timecode '01:00:00;00' " + corvanite::testing::shellQuoted(mov)));

  const ProbeMetadata b = fromProbeJson(corvanite::testing::probeJson(bwf), readIxml(bwf));
  EXPECT_EQ(b.metadata.wallClockSource, "bwf-sample-clock");
  EXPECT_EQ(b.metadata.wallClockKind, WallClockKind::LocalWallClock);
  // 172800000 samples at 48000 are one hour; the origination time of 10:38:00 gives way to it.
  EXPECT_EQ(b.startWallClock, kMar5 + 3600000);
  EXPECT_EQ(b.sampleRate, 48000);

  const ProbeMetadata m = fromProbeJson(corvanite::testing::probeJson(mov), readIxml(mov));
  ASSERT_TRUE(m.metadata.timecode);
  EXPECT_EQ(m.metadata.timecode->frames, 107892);
  // A MOV has no RIFF chunks to walk, so `readIxml` returns nothing and the field stays unset.
  EXPECT_FALSE(m.metadata.ixml);

  // A hand-built WAV carrying iXML behind an odd-sized chunk, as a recorder writes it.
  const auto ixWav = tmp.path() / "SD001.WAV";
  const std::string ixml =
      "<BWFXML><BWF_ORIGINATION_DATE>2024-03-05</BWF_ORIGINATION_DATE>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>96000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></BWFXML>";
  // `fmtChunk` declares 16-bit mono at 48000 Hz, so 96000 bytes of data last exactly one second.
  writeBytes(ixWav, riff("RIFF", fmtChunk() + chunk("JUNK", "odd") + chunk("iXML", ixml) +
                                     chunk("data", std::string(96000, '\0'))));
  const ProbeMetadata x = fromProbeJson(corvanite::testing::probeJson(ixWav), readIxml(ixWav));
  EXPECT_EQ(x.metadata.wallClockSource, "ixml-sample-clock");
  // The iXML names no sample rate, so the stream's 48000 applies: 96000 samples are 2 s after
  // midnight.
  EXPECT_EQ(x.startWallClock, kMar5 + 2000);
  EXPECT_EQ(x.durationSec, 1.0);
}

}  // namespace
}  // namespace corvanite::media_metadata
