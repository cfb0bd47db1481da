// Reading HLS play lists: telling them from plain m3u lists, master and media lists with every
// address resolved and only http/https kept, the lists we refuse, the bounds on size and
// entries, picking a variant, and which segments a live list still owes us. One list is real,
// written by ffmpeg's HLS muxer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <string>
#include <vector>

#include "audio/hlsplaylist.h"
#include "tests/audio/mp3testfiles.h"

namespace {

using netstream::THlsError;
using netstream::THlsPlayList;

constexpr const char* kListAddress = "http://127.0.0.1:8000/radio/hls/main.m3u8?token=1";

// Parses `text` as if it had been fetched from `address` and checks the returned error. The
// failure message prints the text of the expected error, not the one returned. The list is
// returned even when parsing fails, so callers can also check what was left in it.
THlsPlayList Parse(const std::string& text, THlsError expected = THlsError::kNone,
                   const char* address = kListAddress) {
  THlsPlayList list;
  EXPECT_EQ(netstream::ParseHlsPlayList(address, text, &list), expected)
      << netstream::HlsErrorText(expected);
  return list;
}

// A live media list of `count` segments numbered from `first`, each two seconds.
std::string LiveList(std::uint64_t first, std::size_t count, bool ended = false) {
  // Segment N is named segN.ts, a relative name, so every segment resolves against the list's
  // directory. Each segment lasts two seconds, matching the target duration. `ended` adds the end
  // tag, which turns the live window into a finished list.
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                     std::to_string(first) + "\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += "#EXTINF:2.000,\nseg" + std::to_string(first + i) + ".ts\n";
  }
  if (ended) text += "#EXT-X-ENDLIST\n";
  return text;
}

// Reduces segments to their sequence numbers, so whole runs can be compared with one expected
// vector.
std::vector<std::uint64_t> Numbers(const std::vector<netstream::THlsSegment>& segments) {
  std::vector<std::uint64_t> out;
  for (const auto& s : segments) out.push_back(s.sequence);
  return out;
}

// Each case pairs a Content-Type with the first bytes of a body. Together the cases show when the
// type alone is enough and when the tags are needed.
TEST(HlsPlayList, IsToldFromOtherAnswers) {
  const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\na.ts\n";
  const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nlow.m3u8\n";
  const std::string plainM3u = "#EXTM3U\n#EXTINF:-1,Station\nhttp://radio.test/stream\n";
  struct Case {
    const char* what;
    const char* contentType;
    std::string head;
    bool expected;
  };
  // The HLS type is matched without regard to case or parameters. It is still not enough on a
  // station m3u, which has no HLS tags. A tag counts only at the start of a line and only as an
  // exact tag. A tag that lies wholly past the first kHlsSniffBytes bytes is never seen.
  const Case cases[] = {
      {"a media list", "application/vnd.apple.mpegurl", media, true},
      {"a master list sent as text", "text/plain", master, true},
      {"with a byte order mark and CRLF", "",
       "\xEF\xBB\xBF"
       "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\n",
       true},
      {"the HLS type without #EXTM3U", "Audio/MpegURL; charset=utf-8",
       "#EXT-X-TARGETDURATION:6\n#EXTINF:6,\na.ts\n", true},
      {"a station m3u of addresses", "audio/x-mpegurl", plainM3u, false},
      {"the HLS type on a station m3u", "application/vnd.apple.mpegurl", plainM3u, false},
      {"the tags without #EXTM3U or the type", "text/plain", "#EXT-X-TARGETDURATION:6\n", false},
      {"a tag only inside a line", "", "#EXTM3U\n# see #EXT-X-STREAM-INF\n", false},
      {"a longer first tag", "", "#EXTM3UX\n#EXT-X-TARGETDURATION:6\n", false},
      {"a tag past the sniffed bytes", "",
       "#EXTM3U\n" + std::string(netstream::kHlsSniffBytes, '#') + "\n#EXT-X-TARGETDURATION:6\n",
       false},
      {"MP3 bytes", "audio/mpeg", std::string("ID3\x04\0\0\0\0\0\0\xFF\xFB", 12), false},
  };
  // SCOPED_TRACE labels any failure with the case's name, so a failing row can be found among the
  // others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(netstream::IsHlsPlayList(c.contentType, c.head), c.expected);
  }
}

// The list mixes kept and dropped entries. Both are checked: what survives and in what order, and
// the count of what was dropped.
TEST(HlsPlayList, ReadsAMasterList) {
  const THlsPlayList list = Parse(
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English, main\",DEFAULT=YES,"
      "URI=\"audio/en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Local\",URI=\"file:///etc/passwd\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"sub\",NAME=\"x\",URI=\"subs.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\n"
      "low/index.m3u8\n"
      "\n"
      "# a comment between\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\","
      "AUDIO=\"aud\"\n"
      "https://cdn.test/video.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=128000\n"
      "file:///etc/passwd\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=96000\n"
      "/other/path.m3u8\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n");
  ASSERT_TRUE(list.isMaster);
  EXPECT_TRUE(list.segments.empty());
  ASSERT_EQ(list.variants.size(), 3u);
  EXPECT_EQ(list.variants[0].bandwidth, 64000u);
  EXPECT_EQ(list.variants[0].codecs, "mp4a.40.5");
  EXPECT_FALSE(list.variants[0].hasResolution);
  // A relative address resolves against the list's directory; the token query is not carried over.
  // An address starting with "/" resolves against the host root instead.
  EXPECT_EQ(list.variants[0].uri, "http://127.0.0.1:8000/radio/hls/low/index.m3u8");
  EXPECT_EQ(list.variants[1].codecs, "avc1.4d401e,mp4a.40.2");
  EXPECT_TRUE(list.variants[1].hasResolution);
  EXPECT_EQ(list.variants[1].audioGroup, "aud");
  EXPECT_EQ(list.variants[1].uri, "https://cdn.test/video.m3u8");
  EXPECT_EQ(list.variants[2].uri, "http://127.0.0.1:8000/other/path.m3u8");
  ASSERT_EQ(list.audio.size(), 1u) << "the file:// rendition is left out";
  // The comma inside the quoted NAME stays part of the value rather than splitting the attribute
  // list.
  EXPECT_EQ(list.audio[0].name, "English, main");
  EXPECT_TRUE(list.audio[0].isDefault);
  EXPECT_EQ(list.audio[0].uri, "http://127.0.0.1:8000/radio/hls/audio/en.m3u8");
  EXPECT_EQ(list.droppedAddresses, 2u);
}

// CRLF line ends are accepted. A title after the EXTINF comma may itself hold commas.
TEST(HlsPlayList, ReadsAMediaList) {
  const THlsPlayList list = Parse(
      "#EXTM3U\r\n"
      "#EXT-X-VERSION:3\r\n"
      "#EXT-X-TARGETDURATION:6\r\n"
      "#EXT-X-MEDIA-SEQUENCE:2680\r\n"
      "#EXT-X-KEY:METHOD=NONE\r\n"
      "#EXTINF:5.973,Title, with a comma\r\n"
      "fileSequence2680.ts\r\n"
      "#EXTINF:6,\r\n"
      "#EXT-X-DISCONTINUITY\r\n"
      "https://cdn.test:8443/a/b.aac\r\n"
      "#EXTINF:nonsense,\r\n"
      "//mirror.test/seg.ts\r\n"
      "#EXTINF:4.5,\r\n"
      "file:///etc/passwd\r\n"
      "#EXTINF:4.5,\r\n"
      "?part=5\r\n"
      "#EXT-X-ENDLIST\r\n");
  ASSERT_FALSE(list.isMaster);
  EXPECT_EQ(list.targetDuration, 6);
  EXPECT_EQ(list.mediaSequence, 2680u);
  EXPECT_TRUE(list.ended);
  ASSERT_EQ(list.segments.size(), 4u);
  EXPECT_EQ(Numbers(list.segments), (std::vector<std::uint64_t>{2680, 2681, 2682, 2684}))
      << "the dropped file:// segment keeps its number";
  EXPECT_DOUBLE_EQ(list.segments[0].duration, 5.973);
  // "#EXTINF:6," gives a whole-number duration. An unparsable duration gives 0 rather than
  // refusing the list. The discontinuity tag sits between EXTINF and the address, yet it still
  // marks that segment.
  EXPECT_DOUBLE_EQ(list.segments[1].duration, 6);
  EXPECT_DOUBLE_EQ(list.segments[2].duration, 0);
  EXPECT_FALSE(list.segments[0].discontinuity);
  EXPECT_TRUE(list.segments[1].discontinuity);
  EXPECT_FALSE(list.segments[2].discontinuity);
  EXPECT_EQ(list.segments[0].uri, "http://127.0.0.1:8000/radio/hls/fileSequence2680.ts");
  EXPECT_EQ(list.segments[1].uri, "https://cdn.test:8443/a/b.aac");
  // An address starting with "//" takes the list's scheme. A bare "?part=5" keeps the list's path
  // and replaces only its query.
  EXPECT_EQ(list.segments[2].uri, "http://mirror.test/seg.ts");
  EXPECT_EQ(list.segments[3].uri, "http://127.0.0.1:8000/radio/hls/main.m3u8?part=5");
  EXPECT_EQ(list.droppedAddresses, 1u);
}

// Only http and https are ever kept, however the address is written, and relative addresses
// in a list that was not fetched over http or https resolve to nothing we fetch.
TEST(HlsPlayList, KeepsOnlyWebAddresses) {
  // Each case puts one segment address into a one-segment media list fetched from `base`. The case
  // then checks whether the segment is kept, and as what.
  struct Case {
    const char* base;
    const char* entry;
    const char* expected;  // empty: dropped
  };
  const Case cases[] = {
      {kListAddress, "seg.ts", "http://127.0.0.1:8000/radio/hls/seg.ts"},
      {kListAddress, "HTTPS://cdn.test/seg.ts", "HTTPS://cdn.test/seg.ts"},
      {kListAddress, "file:///etc/passwd", ""},
      {kListAddress, "FILE:/etc/passwd", ""},
      {kListAddress, "ftp://127.0.0.1/seg.ts", ""},
      {kListAddress, "data:audio/aac;base64,AAAA", ""},
      {kListAddress, "http://", ""},
      {kListAddress, "http://host/with space.ts", ""},
      {"file:///home/user/list.m3u8", "seg.ts", ""},
      {"file:///home/user/list.m3u8", "http://127.0.0.1/seg.ts", "http://127.0.0.1/seg.ts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.entry);
    const THlsPlayList list =
        Parse(std::string("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n") + c.entry + "\n",
              THlsError::kNone, c.base);
    if (*c.expected) {
      ASSERT_EQ(list.segments.size(), 1u);
      EXPECT_EQ(list.segments[0].uri, c.expected);
    } else {
      EXPECT_TRUE(list.segments.empty());
      EXPECT_EQ(list.droppedAddresses, 1u);
    }
  }
}

// Each case is a list that is refused as a whole, with its own error, rather than partly read.
TEST(HlsPlayList, RefusesWhatCannotBePlayedRight) {
  const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
  struct Case {
    const char* what;
    std::string text;
    THlsError expected;
  };
  // A non-NONE key anywhere refuses the list, even after clear segments, and so does a key with no
  // METHOD. An init map or a byte range refuses it too. The sequence case uses the largest 64-bit
  // value.
  const Case cases[] = {
      {"AES-128 segments",
       media + "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.test/k\"\n#EXTINF:6,\na.ts\n",
       THlsError::kEncrypted},
      {"SAMPLE-AES after a clear segment",
       media + "#EXTINF:6,\na.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:6,\nb.ts\n",
       THlsError::kEncrypted},
      {"a key without a method", media + "#EXT-X-KEY:URI=\"k\"\n#EXTINF:6,\na.ts\n",
       THlsError::kEncrypted},
      {"fragmented MP4", media + "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:6,\na.m4s\n",
       THlsError::kFragmentedMp4},
      {"byte ranges", media + "#EXTINF:6,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n",
       THlsError::kByteRanges},
      {"no #EXTM3U line", "#EXT-X-TARGETDURATION:6\n#EXTINF:6,\na.ts\n", THlsError::kNotHls},
      {"#EXTM3U not first", "\n#EXTM3U\n#EXT-X-TARGETDURATION:6\n", THlsError::kNotHls},
      {"a station m3u", "#EXTM3U\n#EXTINF:-1,Station\nhttp://radio.test/stream\n",
       THlsError::kNotHls},
      {"master and media at once",
       media + "#EXTINF:6,\na.ts\n#EXT-X-STREAM-INF:BANDWIDTH=1\nb.m3u8\n", THlsError::kNotHls},
      {"a sequence number near the end of the range",
       media + "#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n#EXTINF:6,\na.ts\n",
       THlsError::kNotHls},
      {"empty", "", THlsError::kNotHls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THlsPlayList list;
    // The output is filled beforehand, so the checks below prove that a refused parse leaves the
    // output emptied rather than half written.
    list.targetDuration = 99;  // must come back empty
    EXPECT_EQ(netstream::ParseHlsPlayList(kListAddress, c.text, &list), c.expected);
    EXPECT_EQ(list.targetDuration, 0);
    EXPECT_TRUE(list.segments.empty());
  }
}

// A list longer than the bound is refused whatever it holds; a live list of more entries keeps
// the newest, with their own numbers; a finished list or a master list of more is refused.
TEST(HlsPlayList, IsBoundedInSizeAndEntries) {
  // 100,000 live segments are well over the byte bound. They are refused as too large, not trimmed
  // to the newest.
  const std::string huge = LiveList(0, 100000);
  ASSERT_GT(huge.size(), netstream::kMaxHlsPlayListBytes);
  Parse(huge, THlsError::kTooLarge);

  std::string fifty = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  // A single 50 MB run of '#' after the header is refused on size alone, whatever its content.
  fifty.resize(50 * 1000 * 1000, '#');
  Parse(fifty, THlsError::kTooLarge);

  // 55,555 segments that fit in the size bound.
  std::string live = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n";
  // Each entry is about 13 bytes, so 55,555 of them stay under the byte bound. The names cycle
  // through s0 to s9 so that the kept ends can be checked by name.
  for (int i = 0; i < 55555; ++i) live += "#EXTINF:2,\ns" + std::to_string(i % 10) + "\n";
  ASSERT_LE(live.size(), netstream::kMaxHlsPlayListBytes);
  const THlsPlayList kept = Parse(live);
  // Only kMaxHlsEntries segments are kept, and 45,555 are dropped. The first kept segment is
  // therefore number 7 + 45,555 = 45,562. Its index is 45,555, which ends in 5, so it is s5. The
  // last is index 55,554, which is s4.
  ASSERT_EQ(kept.segments.size(), netstream::kMaxHlsEntries);
  EXPECT_EQ(kept.droppedOldSegments, 45555u);
  EXPECT_EQ(kept.segments.front().sequence, 7u + 45555);
  EXPECT_EQ(kept.segments.back().sequence, 7u + 55554);
  for (std::size_t i = 1; i < kept.segments.size(); ++i) {
    ASSERT_EQ(kept.segments[i].sequence, kept.segments[i - 1].sequence + 1);
  }
  EXPECT_EQ(kept.segments.front().uri, "http://127.0.0.1:8000/radio/hls/s5");
  EXPECT_EQ(kept.segments.back().uri, "http://127.0.0.1:8000/radio/hls/s4");

  // The same entries with the end tag form a finished list. Keeping only the newest would lose
  // part of it, so it is refused instead.
  Parse(live + "#EXT-X-ENDLIST\n", THlsError::kTooManyEntries);
  // kMaxHlsEntries segments in a finished list are exactly at the bound and are still read.
  EXPECT_EQ(Parse(LiveList(0, netstream::kMaxHlsEntries, true)).segments.size(),
            netstream::kMaxHlsEntries)
      << "exactly at the bound is still read";

  std::string master = "#EXTM3U\n";
  // The loop runs with `<=`, so this master list holds one variant more than kMaxHlsEntries. It is
  // refused rather than trimmed.
  for (std::size_t i = 0; i <= netstream::kMaxHlsEntries; ++i) {
    master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(i) + "\nv.m3u8\n";
  }
  Parse(master, THlsError::kTooManyEntries);
}

// The variants cover audio in several codecs, a codec list that includes video, no codec list at
// all, and a video-only stream. This shows which ones are ever candidates.
TEST(HlsPlayList, ChoosesTheVariant) {
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=48000,CODECS=\"mp4a.40.29\"\nv48.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"avc1.4d401e,mp4a.40.2\",RESOLUTION=320x180\n"
      "v128video.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\nv128.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=320000,CODECS=\"MP3\"\nv320.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=640000\nvnocodecs.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"ec-3\"\nvac3.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5000000,CODECS=\"avc1.640028\",RESOLUTION=1920x1080\n"
      "vvideo.m3u8\n";
  const THlsPlayList list = Parse(master);
  struct Case {
    std::uint64_t bytesPerSecond;
    const char* expected;
  };
  // A variant keeps up when bytesPerSecond × 8 reaches its bandwidth. For example, 80,000 × 8 =
  // 640,000 picks the 640 kbit/s variant, while 79,999 × 8 = 639,992 falls to 320 kbit/s. In these
  // cases the choice never lands on the ec-3 variant or the video-only one. A variant with no
  // CODECS is still a candidate.
  const Case cases[] = {
      {0, "vnocodecs.m3u8"},        // not measured: the highest that holds audio we decode
      {1000000, "vnocodecs.m3u8"},  // 8 Mbit/s
      {80000, "vnocodecs.m3u8"},    // exactly 640 kbit/s keeps up
      {79999, "v320.m3u8"},
      {16000, "v128.m3u8"},  // of two at 128 kbit/s, the one without pictures
      {15999, "v48.m3u8"},
      {1000, "v48.m3u8"},  // none keeps up: the lowest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytesPerSecond);
    // bytesPerSecond is passed in each time, so every case chooses from the same parsed list.
    const auto choice = netstream::ChooseHlsVariant(list, c.bytesPerSecond);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->uri, std::string("http://127.0.0.1:8000/radio/hls/") + c.expected);
    // `variant` indexes list.variants. This list has no audio groups, so the chosen address is the
    // variant's own.
    EXPECT_EQ(list.variants[choice->variant].uri, choice->uri);
  }

  // The default speed is used here. The only variant is video-only, so nothing can be chosen.
  EXPECT_FALSE(netstream::ChooseHlsVariant(
                   Parse("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.42e00a\"\nv.m3u8\n"))
                   .has_value())
      << "no variant holds audio we decode";
  EXPECT_FALSE(netstream::ChooseHlsVariant(
                   Parse("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///etc/passwd\n"))
                   .has_value());
}

// Audio carried apart from the variant: the default rendition of its group (else the first)
// is fetched; a rendition without a URI means the audio is in the variant itself.
TEST(HlsPlayList, ChoosesTheAudioRenditionOfTheVariant) {
  // Group a has a default, group b has none, and group c's default has no URI. No group named
  // "none" is declared.
  const std::string renditions =
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"one\",URI=\"a1.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"two\",DEFAULT=YES,URI=\"a2.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"first\",URI=\"b1.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"second\",URI=\"b2.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"c\",NAME=\"muxed\",DEFAULT=YES\n";
  struct Case {
    const char* group;
    const char* expected;
  };
  // For group a, the default a2 is chosen over the first, a1. Group b has no default, so its first
  // rendition is chosen. For group c, the default has no URI, so the variant itself is fetched.
  // For a group that is never declared, the variant itself is fetched as well.
  const Case cases[] = {{"a", "a2.m3u8"}, {"b", "b1.m3u8"}, {"c", "v.m3u8"}, {"none", "v.m3u8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const THlsPlayList list = Parse("#EXTM3U\n" + renditions +
                                    "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"mp4a.40.2\",AUDIO=\"" +
                                    c.group + "\"\nv.m3u8\n");
    const auto choice = netstream::ChooseHlsVariant(list);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->uri, std::string("http://127.0.0.1:8000/radio/hls/") + c.expected);
  }
}

// A live list reloaded as it slides on: each reload owes the segments after the last one
// handled; one that brought nothing new owes none; one that moved past us resumes at its
// oldest and says how many were missed.
TEST(HlsPlayList, LiveReloadsOweTheSegmentsStillToFetch) {
  // Parses with the default address and asks which segments are owed after `last`. With no `last`,
  // the list is being loaded for the first time.
  const auto pending = [](const std::string& text, std::optional<std::uint64_t> last) {
    return netstream::PendingHlsSegments(Parse(text), last);
  };
  using Seq = std::vector<std::uint64_t>;
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::uint64_t> last;
    Seq expected;
    std::uint64_t missed;
  };
  // A first load of a live list owes its last three segments, or all of them if it is shorter. A
  // finished list owes everything. When the list moved past `last`, `missed` counts the gap. With
  // 105 handled and the list now at 200, segments 106 to 199 were missed, which is 94. A window
  // behind or equal to `last`, including a restart from 0, owes nothing.
  const Case cases[] = {
      {"first load of a live list: near its end", LiveList(100, 6), std::nullopt,
       Seq{103, 104, 105}, 0},
      {"first load of a short live list", LiveList(100, 2), std::nullopt, Seq{100, 101}, 0},
      {"first load of a finished list: all of it", LiveList(100, 6, true), std::nullopt,
       Seq{100, 101, 102, 103, 104, 105}, 0},
      {"the window slid on by two", LiveList(102, 6), 105, Seq{106, 107}, 0},
      {"a reload with nothing new", LiveList(100, 6), 105, Seq{}, 0},
      {"a reload that went back", LiveList(98, 6), 105, Seq{}, 0},
      {"a list started again from 0", LiveList(0, 6), 105, Seq{}, 0},
      {"a list that moved on past us", LiveList(200, 3), 105, Seq{200, 201, 202}, 94},
      {"the last segment of a finished list handled", LiveList(100, 6, true), 105, Seq{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const netstream::THlsPending p = pending(c.text, c.last);
    EXPECT_EQ(Numbers(p.segments), c.expected);
    EXPECT_EQ(p.missed, c.missed);
  }
  // The owed segments carry their resolved addresses, not just their numbers.
  const netstream::THlsPending p = pending(LiveList(102, 6), 105);
  ASSERT_EQ(p.segments.size(), 2u);
  EXPECT_EQ(p.segments[0].uri, "http://127.0.0.1:8000/radio/hls/seg106.ts");
}

// A list that names itself is read as any list; a reload of it brings nothing new, which is
// what lets the fetcher stop.
TEST(HlsPlayList, AListThatNamesItselfIsJustAList) {
  // The relative entry, with its query, resolves to exactly the master list's own address. It is
  // chosen like any other variant.
  const THlsPlayList master = Parse("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmain.m3u8?token=1\n");
  const auto choice = netstream::ChooseHlsVariant(master);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->uri, kListAddress);

  const std::string selfMedia =
      std::string("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n") + kListAddress + "\n";
  const THlsPlayList media = Parse(selfMedia);
  ASSERT_EQ(media.segments.size(), 1u);
  EXPECT_EQ(media.segments[0].uri, kListAddress);
  const auto first = netstream::PendingHlsSegments(media, std::nullopt);
  ASSERT_EQ(first.segments.size(), 1u);
  // The same text is parsed again to stand for a reload. Its one segment has already been handled,
  // so nothing more is owed.
  EXPECT_TRUE(netstream::PendingHlsSegments(Parse(selfMedia), first.segments.back().sequence)
                  .segments.empty());
}

// What ffmpeg's HLS muxer writes, read as a station at 127.0.0.1 would serve it.
TEST(HlsPlayList, ReadsAListFfmpegWrote) {
  // "-hls_list_size 0" keeps every segment in the list. So a 5-second tone cut at 2 seconds gives
  // three segments, and the list ends with the end tag.
  const QString path =
      mp3test::Made(QStringLiteral("hlsread_list.m3u8"),
                    {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=44100:duration=5"),
                     QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"),
                     QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("2"),
                     QStringLiteral("-hls_list_size"), QStringLiteral("0")});
  // The path is asserted non-empty so that the test stops before reading a list that was not made.
  ASSERT_FALSE(path.isEmpty());
  const std::string text = mp3test::ReadAll(path).toStdString();
  EXPECT_TRUE(netstream::IsHlsPlayList("application/vnd.apple.mpegurl", text));
  const THlsPlayList list = Parse(text, THlsError::kNone, "http://127.0.0.1:8000/live/list.m3u8");
  EXPECT_FALSE(list.isMaster);
  EXPECT_TRUE(list.ended);
  EXPECT_EQ(list.targetDuration, 2);
  // Segments are numbered from 0 and named after the list's base name plus that number. They
  // resolve against the /live/ directory of the address given. Their durations add up to the
  // tone's five seconds.
  ASSERT_EQ(list.segments.size(), 3u);
  double total = 0;
  for (std::size_t i = 0; i < list.segments.size(); ++i) {
    total += list.segments[i].duration;
    EXPECT_EQ(list.segments[i].sequence, i);
    EXPECT_EQ(list.segments[i].uri,
              "http://127.0.0.1:8000/live/hlsread_list" + std::to_string(i) + ".ts");
  }
  EXPECT_NEAR(total, 5, 0.1);

  // "-master_pl_name" writes a master list beside the variant list. So the master is read from the
  // variant's directory.
  const QString variant = mp3test::Made(
      QStringLiteral("hlsread_variant.m3u8"),
      {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
       QStringLiteral("sine=frequency=440:sample_rate=44100:duration=2"), QStringLiteral("-c:a"),
       QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("hls"),
       QStringLiteral("-master_pl_name"), QStringLiteral("hlsread_master.m3u8")});
  ASSERT_FALSE(variant.isEmpty());
  const std::string masterText =
      mp3test::ReadAll(QFileInfo(variant).dir().filePath(QStringLiteral("hlsread_master.m3u8")))
          .toStdString();
  // No Content-Type is given here, so the master list must be recognised from its text alone.
  EXPECT_TRUE(netstream::IsHlsPlayList("", masterText));
  const THlsPlayList master =
      Parse(masterText, THlsError::kNone, "http://127.0.0.1:8000/live/hlsread_master.m3u8");
  ASSERT_TRUE(master.isMaster);
  ASSERT_EQ(master.variants.size(), 1u);
  EXPECT_GT(master.variants[0].bandwidth, 0u);
  EXPECT_EQ(master.variants[0].codecs, "mp4a.40.2");
  // At 1,000 bytes per second the single variant cannot keep up. It is still chosen, as the lowest
  // one.
  const auto choice = netstream::ChooseHlsVariant(master, 1000);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->uri, "http://127.0.0.1:8000/live/hlsread_variant.m3u8");
}

}  // namespace
