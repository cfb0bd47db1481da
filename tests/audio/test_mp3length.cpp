// Length measurement and the decode-only path, against real files; no sound server needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "audio/mp3device.h"
#include "audio/mp3length.h"
#include "tests/audio/mp3testfiles.h"

namespace {

using mp3test::File;

struct LengthCase {
  const char* name;
  std::function<QString()> make;
  bool fromTag;  // the header gives the length; otherwise the frames are scanned
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.name;
}

QString Named(const char* name) {
  return File(name);
}

// The Info tag says 40 frames, but only half the file is there.
QString HalfOfTaggedCbr() {
  const QByteArray bytes = mp3test::ReadAll(File("cbr"));
  return mp3test::WriteFile(QStringLiteral("cbr_half.mp3"), bytes.left(bytes.size() / 2));
}

// Untagged files whose frames are counted by walking their headers, in the shapes a walk must
// either get right or hand over to the decoder library's scan.
QString UntaggedWith(const char* name, const std::function<QByteArray(QByteArray)>& change) {
  return mp3test::WriteFile(QLatin1String(name) + QStringLiteral(".mp3"),
                            change(mp3test::ReadAll(File("cbr_plain"))));
}
qsizetype AfterFrames(const QByteArray& bytes, int count) {
  qsizetype at = 0;
  for (int i = 0; i < count; ++i) {
    mp3::TFrameHeader h;
    if (at + 4 > bytes.size() ||
        !mp3::ParseFrameHeader(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + at, &h))
      return -1;
    at += h.frameBytes;
  }
  return at;
}
QString JunkBetweenFrames() {
  return UntaggedWith("junk_between_frames", [](QByteArray b) {
    return b.insert(AfterFrames(b, 12), QByteArray(300, '\x55'));
  });
}
QString TrailingId3v1() {
  return UntaggedWith("trailing_id3v1",
                      [](QByteArray b) { return b + "TAG" + QByteArray(125, ' '); });
}
QString LastFrameCut() {
  return UntaggedWith("last_frame_cut", [](QByteArray b) { return b.left(b.size() - 150); });
}

class Mp3Length : public ::testing::TestWithParam<LengthCase> {};

TEST_P(Mp3Length, AgreesWithDecodingTheWholeFile) {
  const QString path = GetParam().make();
  ASSERT_FALSE(path.isEmpty());
  const std::int64_t decoded = mp3test::DecodedMs(path);
  ASSERT_GT(decoded, 300) << "the reference decode failed";

  std::int64_t ms = -1;
  ASSERT_EQ(MeasureMp3Length(path, &ms), MP3_OK);
  EXPECT_NEAR(ms, decoded, 30);

  TMp3Decoder decoder;
  ASSERT_EQ(decoder.Open(path), MP3_OK);
  EXPECT_EQ(decoder.LengthMs(), ms);
  EXPECT_EQ(decoder.LengthFromTag(), GetParam().fromTag);

  // The device's decoder yields exactly the reported length, and a seek lands on its sample.
  const auto decodeRest = [&decoder] {
    std::vector<std::uint8_t> buffer(4096 * decoder.FrameBytes());
    std::int64_t frames = 0;
    for (bool end = false; !end;) {
      frames += static_cast<std::int64_t>(decoder.Read(buffer.data(), buffer.size(), &end)) /
                decoder.FrameBytes();
    }
    return frames;
  };
  const std::int64_t length = decoder.LengthSamples();
  EXPECT_EQ(decodeRest(), length);
  const std::int64_t middle = length / 2 + 7;
  ASSERT_TRUE(decoder.Seek(middle));
  EXPECT_EQ(decodeRest(), length - middle);
  ASSERT_TRUE(decoder.Seek(0));
  EXPECT_EQ(decodeRest(), length);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp3Length,
    ::testing::Values(LengthCase{"cbr_info_tag", [] { return Named("cbr"); }, true},
                      LengthCase{"cbr_no_tag", [] { return Named("cbr_plain"); }, false},
                      LengthCase{"vbr_xing", [] { return Named("vbr_xing"); }, true},
                      LengthCase{"vbr_no_tag", [] { return Named("vbr_plain"); }, false},
                      LengthCase{"mono", [] { return Named("mono"); }, true},
                      LengthCase{"mpeg2_22khz", [] { return Named("mpeg2"); }, true},
                      LengthCase{"vbri", [] { return Named("vbri"); }, true},
                      LengthCase{"tag_outlives_a_truncation", &HalfOfTaggedCbr, false},
                      LengthCase{"untagged_junk_between_frames", &JunkBetweenFrames, false},
                      LengthCase{"untagged_trailing_id3v1", &TrailingId3v1, false},
                      LengthCase{"untagged_last_frame_cut", &LastFrameCut, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Inputs that are not MP3 audio: every entry point refuses them quickly with the right code.
struct BadCase {
  const char* name;
  std::function<QString()> make;
  int error;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class Mp3BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(Mp3BadInput, IsRefusedWithoutHanging) {
  const QString path = GetParam().make();
  ASSERT_FALSE(path.isEmpty());
  const auto start = std::chrono::steady_clock::now();

  std::int64_t ms = -12345;
  EXPECT_EQ(MeasureMp3Length(path, &ms), GetParam().error);
  EXPECT_EQ(ms, -12345) << "a failed measurement must not report a length";
  TMp3Decoder decoder;
  EXPECT_EQ(decoder.Open(path), GetParam().error);
  EXPECT_FALSE(decoder.IsOpen());
  TMp3Device device;
  EXPECT_EQ(device.Open(path), GetParam().error);
  EXPECT_EQ(device.Mode(), TMp3Mode::NotReady);
  EXPECT_EQ(device.Play(), MP3_ERR_NOT_OPEN);
  EXPECT_EQ(device.Position(&ms), MP3_ERR_NOT_OPEN);

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

QString RandomBytes() {
  std::mt19937 random(20240611);
  QByteArray bytes(256 * 1024, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return mp3test::WriteFile(QStringLiteral("random.mp3"), bytes);
}

QString Fifo() {
  const QString path = QFileInfo(File("cbr")).dir().filePath(QStringLiteral("fifo.mp3"));
  ::unlink(QFile::encodeName(path).constData());
  EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  return path;
}

// An ID3v2 tag that claims more bytes than the file has, over real audio.
QString OversizedTag() {
  QByteArray tag("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10);
  return mp3test::WriteFile(QStringLiteral("bigtag.mp3"), tag + mp3test::ReadAll(File("cbr")));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Mp3BadInput,
    ::testing::Values(
        BadCase{"empty", [] { return mp3test::WriteFile(QStringLiteral("empty.mp3"), {}); },
                MP3_ERR_NOT_MP3},
        BadCase{"text",
                [] {
                  return mp3test::WriteFile(QStringLiteral("text.mp3"),
                                            QByteArray("Not audio at all.\n").repeated(500));
                },
                MP3_ERR_NOT_MP3},
        BadCase{"first_100_bytes",
                [] {
                  return mp3test::WriteFile(QStringLiteral("cut.mp3"),
                                            mp3test::ReadAll(File("cbr")).left(100));
                },
                MP3_ERR_NOT_MP3},
        BadCase{"random_bytes", &RandomBytes, MP3_ERR_NOT_MP3},
        BadCase{"megabytes_of_zeros",
                [] {
                  return mp3test::WriteFile(QStringLiteral("zeros.mp3"),
                                            QByteArray(8 * 1024 * 1024, '\0'));
                },
                MP3_ERR_NOT_MP3},
        BadCase{"oversized_id3_tag", &OversizedTag, MP3_ERR_NOT_MP3},
        BadCase{"missing",
                [] { return QFileInfo(File("cbr")).dir().filePath(QStringLiteral("none.mp3")); },
                MP3_ERR_FILE},
        BadCase{"folder", [] { return QFileInfo(File("cbr")).absolutePath(); }, MP3_ERR_FILE},
        BadCase{"fifo_without_writer", &Fifo, MP3_ERR_FILE}),
    [](const auto& info) { return std::string(info.param.name); });

// One decoder opening file after file, refused ones in between, as the duration scanner uses it:
// each file is measured and decoded as a fresh decoder would.
TEST(Mp3DecoderReused, MeasuresEachFileAsAFreshOneWould) {
  const QString files[] = {File("vbr_xing"),
                           File("cbr_plain"),
                           File("mpeg2"),
                           mp3test::WriteFile(QStringLiteral("reuse_text.mp3"),
                                              QByteArray("Not audio at all.\n").repeated(500)),
                           File("mono"),
                           File("vbri"),
                           File("vbr_plain"),
                           File("cbr")};
  TMp3Decoder decoder;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (int round = 0; round < 2; ++round) {
    for (const QString& path : files) {
      std::int64_t fresh = -1;
      const int error = MeasureMp3Length(path, &fresh);
      ASSERT_EQ(decoder.Open(path), error) << path.toStdString();
      EXPECT_EQ(decoder.IsOpen(), error == MP3_OK);
      if (error != MP3_OK) continue;
      EXPECT_EQ(decoder.LengthMs(), fresh) << path.toStdString();
      std::int64_t frames = 0;
      for (bool end = false; !end;) {
        frames += static_cast<std::int64_t>(decoder.Read(buffer.data(), buffer.size(), &end)) /
                  decoder.FrameBytes();
      }
      EXPECT_EQ(frames, decoder.LengthSamples()) << path.toStdString();
      if (round == 1) decoder.Close();  // closed in between, or opened over the last file
    }
  }
}

TEST(Mp3LengthArguments, NullOutputAndEmptyPath) {
  EXPECT_EQ(MeasureMp3Length(File("cbr"), nullptr), MP3_ERR_ARGUMENT);
  std::int64_t ms = 0;
  EXPECT_EQ(MeasureMp3Length(QString(), &ms), MP3_ERR_FILE);
  EXPECT_EQ(MeasureMp3Length(static_cast<const char*>(nullptr), &ms), MP3_ERR_FILE);
}

// Parts of one tone cut at points that are not frame boundaries and encoded as one stream split
// into files (the encoder's no-gap mode: no info tag, no delay or padding of their own), each a
// QString path; made once per process.
struct NoGapAlbum {
  QStringList parts;  // in order
  QString joined;     // the parts' bytes one after another: the stream they were cut from
};

const NoGapAlbum& NoGap() {
  static const NoGapAlbum made = [] {
    NoGapAlbum m;
    const QString whole =
        mp3test::Made(QStringLiteral("nogap_whole.wav"),
                      {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=1234.5:duration=3:sample_rate=44100"),
                       QStringLiteral("-ac"), QStringLiteral("2")});
    m.parts = mp3test::NoGapParts(QStringLiteral("nogap"), whole, {0, 40000, 91234, 132300});
    QByteArray joined;
    for (const QString& part : m.parts) joined += mp3test::ReadAll(part);
    if (!m.parts.isEmpty())
      m.joined = mp3test::WriteFile(QStringLiteral("nogap_joined.mp3"), joined);
    return m;
  }();
  return made;
}

std::vector<std::int16_t> DecodeRest(TMp3Decoder& decoder) {
  std::vector<std::int16_t> pcm;
  std::vector<std::uint8_t> buffer(1 << 15);
  for (bool end = false; !end;) {
    const std::size_t got = decoder.Read(buffer.data(), buffer.size(), &end);
    const auto* s = reinterpret_cast<const std::int16_t*>(buffer.data());
    pcm.insert(pcm.end(), s, s + got / 2);
  }
  return pcm;
}

// The parts decoded one after another, each opened with the decoder of the part before it
// (`chained`) or on its own.
std::vector<std::int16_t> DecodeParts(const QStringList& parts, bool chained) {
  TMp3Decoder decoders[2];
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < parts.size(); ++i) {
    TMp3Decoder& decoder = decoders[i % 2];
    const TMp3Decoder* previous = chained && i > 0 ? &decoders[(i + 1) % 2] : nullptr;
    EXPECT_EQ(decoder.Open(parts[i], previous), MP3_OK) << parts[i].toStdString();
    EXPECT_EQ(decoder.Continues(), previous != nullptr) << i;
    const std::vector<std::int16_t> part = DecodeRest(decoder);
    EXPECT_EQ(static_cast<std::int64_t>(part.size()) / 2, decoder.LengthSamples()) << i;
    pcm.insert(pcm.end(), part.begin(), part.end());
  }
  return pcm;
}

int LargestDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                      std::size_t from = 0) {
  int largest = 0;
  for (std::size_t i = from; i < std::min(a.size(), b.size()); ++i)
    largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

// Files cut from one stream without gaps decode, each continuing the one before, to the very
// samples of the stream they were cut from; decoded each on its own, the joins are damaged,
// which is what the continuation is for.
TEST(Mp3DecoderContinuation, PartsOfOneStreamDecodeAsTheStream) {
  const NoGapAlbum& nogap = NoGap();
  ASSERT_EQ(nogap.parts.size(), 3);
  TMp3Decoder whole;
  ASSERT_EQ(whole.Open(nogap.joined), MP3_OK);
  const std::vector<std::int16_t> reference = DecodeRest(whole);

  const std::vector<std::int16_t> chained = DecodeParts(nogap.parts, true);
  ASSERT_EQ(chained.size(), reference.size());
  EXPECT_LE(LargestDifference(chained, reference), 1);

  const std::vector<std::int16_t> apart = DecodeParts(nogap.parts, false);
  ASSERT_EQ(apart.size(), reference.size());
  EXPECT_GT(LargestDifference(apart, reference), 1000);
}

// A seek inside a continued file lands where the same place of the whole stream is.
TEST(Mp3DecoderContinuation, SeekInAContinuedFile) {
  const NoGapAlbum& nogap = NoGap();
  ASSERT_EQ(nogap.parts.size(), 3);
  TMp3Decoder first;
  TMp3Decoder second;
  ASSERT_EQ(first.Open(nogap.parts[0]), MP3_OK);
  ASSERT_EQ(second.Open(nogap.parts[1], &first), MP3_OK);
  ASSERT_TRUE(second.Continues());
  const std::vector<std::int16_t> straight = DecodeRest(second);
  for (const std::int64_t at : {std::int64_t{20000}, std::int64_t{3}, std::int64_t{0}}) {
    ASSERT_TRUE(second.Seek(at)) << at;
    const std::vector<std::int16_t> sought = DecodeRest(second);
    ASSERT_EQ(sought.size(), straight.size() - static_cast<std::size_t>(at) * 2) << at;
    const std::vector<std::int16_t> expected(straight.begin() + at * 2, straight.end());
    // Past the first frames after the seek, which rebuild the decoder's state.
    EXPECT_LE(LargestDifference(sought, expected, 2 * 2 * 1152), 1) << at;
  }
}

// Only a tagless file of the same stream kind continues a tagless file: a file with an info tag
// says where its own sound starts, and a file of another rate or channel count is another stream.
TEST(Mp3DecoderContinuation, OnlyTaglessFilesOfOneStreamKind) {
  const NoGapAlbum& nogap = NoGap();
  ASSERT_EQ(nogap.parts.size(), 3);
  struct Case {
    QString before;
    QString after;
    bool continues;
  } const cases[] = {
      {nogap.parts[0], nogap.parts[1], true},
      {File("cbr_plain"), nogap.parts[1], true},  // same kind: 44.1 kHz stereo layer III
      {nogap.parts[0], File("cbr"), false},       // the next file has an info tag
      {File("cbr"), nogap.parts[1], false},       // the file before has one
      {nogap.parts[0], File("mpeg2"), false},     // 22.05 kHz
      {nogap.parts[0], File("mono"), false},
      // Its last frame cut short: measured alone, as a file whose frames do not all walk.
      {nogap.parts[0],
       mp3test::WriteFile(QStringLiteral("nogap_cut.mp3"),
                          mp3test::ReadAll(nogap.parts[1]).chopped(100)),
       false},
  };
  for (const Case& c : cases) {
    TMp3Decoder before;
    TMp3Decoder after;
    ASSERT_EQ(before.Open(c.before), MP3_OK) << c.before.toStdString();
    ASSERT_EQ(after.Open(c.after, &before), MP3_OK) << c.after.toStdString();
    EXPECT_EQ(after.Continues(), c.continues)
        << c.before.toStdString() << " -> " << c.after.toStdString();
    // Whatever it starts on, the file plays its own length.
    EXPECT_EQ(static_cast<std::int64_t>(DecodeRest(after).size()) / after.Channels(),
              after.LengthSamples());
    TMp3Decoder alone;
    ASSERT_EQ(alone.Open(c.after), MP3_OK);
    EXPECT_EQ(after.LengthSamples(), alone.LengthSamples()) << c.after.toStdString();
  }
}

}  // namespace
