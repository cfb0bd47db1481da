// ReplayGain reading from small files built here byte by byte, from files the encoders and
// ffmpeg tag themselves, and through the file reader; no sound server needed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/replaygain.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/audio/replaygaintags.h"

namespace {

using namespace rgtags;

constexpr std::size_t kFrameBytes = 417;  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo
const Bytes kFrameHeader("\xFF\xFB\x90\x00", 4);
Bytes Audio(int frames) {
  Bytes out;
  for (int i = 0; i < frames; ++i) out += kFrameHeader + Bytes(kFrameBytes - 4, '\0');
  return out;
}

// An Info frame with the LAME extension, then two plain frames.
Bytes Lame(std::uint32_t peak, std::uint16_t track, std::uint16_t album, bool goodCrc = true) {
  Bytes f = kFrameHeader + Bytes(32, '\0') + "Info" + Be32(0xF) + Be32(3) + Be32(3 * kFrameBytes) +
            Bytes(100, '\0') + Be32(50);
  f += Bytes("LAME3.100") + '\x01' + '\x64' + Be32(peak) + Be16(track) + Be16(album);
  f += Bytes(190 - f.size(), '\0');
  f += Be16(static_cast<std::uint16_t>(Crc16(f) ^ (goodCrc ? 0 : 1)));
  return f + Bytes(kFrameBytes - f.size(), '\0') + Audio(2);
}
std::uint32_t FloatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

using O = std::optional<float>;
const O no = std::nullopt;

struct Case {
  const char* name;
  Bytes bytes;
  TReplayGain want;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<Case> Cases() {
  const auto allTxxx = [](int version, Encoding e, const char* trackGain, const char* names[4]) {
    return Id3(version,
               Txxx(version, e, names[0], trackGain) + Txxx(version, e, names[1], "0.987654") +
                   Txxx(version, e, names[2], "+2.1 dB") + Txxx(version, e, names[3], "1.2"));
  };
  static const char* upper[4] = {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                                 "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK"};
  static const char* lower[4] = {"replaygain_track_gain", "replaygain_track_peak",
                                 "replaygain_album_gain", "replaygain_album_peak"};
  static const char* mixed[4] = {"ReplayGain_Track_Gain", "ReplayGain_Track_Peak",
                                 "ReplayGain_Album_Gain", "ReplayGain_Album_Peak"};
  const TReplayGain all{-6.54f, 0.987654f, 2.1f, 1.2f};
  const Bytes audio = Audio(3);
  const Bytes lameAll = Lame(0x00A00000u /* 1.25 */, LameGain(1, 67), LameGain(2, -25));
  const Bytes apeAll = Ape({{"REPLAYGAIN_TRACK_GAIN", "-7.00 dB"},
                            {"REPLAYGAIN_TRACK_PEAK", "0.5"},
                            {"REPLAYGAIN_ALBUM_GAIN", "-8.00 dB"},
                            {"REPLAYGAIN_ALBUM_PEAK", "0.75"}});
  const auto one = [](int version, const char* name, const char* value) {
    return Id3(version, Txxx(version, kLatin1, name, value));
  };
  return {
      {"no tags", audio, {}},
      {"empty input", "", {}},
      {"ID3v2.3 TXXX in Latin-1", allTxxx(3, kLatin1, "-6.54 dB", upper) + audio, all},
      {"ID3v2.3 TXXX in UTF-16 with BOM, lower case", allTxxx(3, kUtf16, "-6.54 dB", lower) + audio,
       all},
      {"ID3v2.4 TXXX in UTF-8, mixed case, spaces", allTxxx(4, kUtf8, "  -6.54 dB ", mixed) + audio,
       all},
      {"ID3v2.4 TXXX in UTF-16, no unit", allTxxx(4, kUtf16, "-6.54", upper) + audio, all},
      {"RVA2 track and album",
       Id3(4,
           Rva2("track", -6 * 512 - 256, 16, Be16(0x8000)) + Rva2("ALBUM", 512, 16, Be16(0x4000))) +
           audio,
       {-6.5f, 1.0f, 1.0f, 0.5f}},
      {"RVA2 of another identification, or without a peak",
       Id3(4, Rva2("normalize", 512, 16, Be16(0x8000)) + Rva2("track", 256, 0, "")) + audio,
       {0.5f, no, no, no}},
      {"RVA2 with other channels beside the master volume",
       Id3(4, Frame(4, "RVA2",
                    Bytes("album\0\x13", 7) + Be16(100) + "\x08\xFF" +
                        Bytes("\x02\x00\x10\x08\x7F", 5) + "\x01" +
                        Be16(static_cast<std::uint16_t>(-1024)) + "\x10" + Be16(0x2000))) +
           audio,
       {no, no, -2.0f, 0.25f}},
      {"APEv2 at the end", audio + apeAll, {-7.0f, 0.5f, -8.0f, 0.75f}},
      {"APEv2 before ID3v1, lower case keys",
       audio + Ape({{"replaygain_track_gain", "+1.5 dB"}, {"Replaygain_Album_Peak", "0.25"}}) +
           Id3v1(),
       {1.5f, no, no, 0.25f}},
      {"LAME header", lameAll, {6.7f, 1.25f, -2.5f, no}},
      {"LAME header after an ID3v2 tag",
       Id3(4, Frame(4, "TIT2", Bytes("\x03title", 6))) + lameAll,
       {6.7f, 1.25f, -2.5f, no}},
      {"LAME header with the peak as a float",
       Lame(FloatBits(0.5f), LameGain(1, -3), 0),
       {-0.3f, 0.5f, no, no}},
      {"LAME header with gains not set", Lame(0, 0, 0), {}},
      {"LAME header whose check fails",
       Lame(0x00A00000u, LameGain(1, 67), LameGain(2, -25), false),
       {}},
      // Garbage: each value counts as absent.
      {"+inf dB", one(4, "REPLAYGAIN_TRACK_GAIN", "+inf dB") + audio, {}},
      {"-999 dB", one(3, "REPLAYGAIN_TRACK_GAIN", "-999 dB") + audio, {}},
      {"nan", one(4, "REPLAYGAIN_TRACK_PEAK", "nan") + audio, {}},
      {"empty value", one(4, "REPLAYGAIN_ALBUM_GAIN", "") + audio, {}},
      {"comma as decimal point", one(4, "REPLAYGAIN_ALBUM_GAIN", "-3,5 dB") + audio, {}},
      {"exponent", one(4, "REPLAYGAIN_ALBUM_GAIN", "1e1") + audio, {}},
      {"peak above 16", one(4, "REPLAYGAIN_TRACK_PEAK", "16.5") + audio, {}},
      {"negative peak", one(4, "REPLAYGAIN_TRACK_PEAK", "-0.1") + audio, {}},
      {"gain at the limit",
       one(4, "REPLAYGAIN_TRACK_GAIN", "-64 dB") + audio,
       {-64.0f, no, no, no}},
      {"truncated frame",
       [&] {
         const Bytes tag = one(4, "REPLAYGAIN_TRACK_GAIN", "-6.54 dB");
         return tag.substr(0, tag.size() - 6);
       }(),
       {}},
      {"frame size past the end, APEv2 still read",
       Id3(4, Bytes("TXXX") + Syncsafe(0x0FFFFFFF) + Bytes(2, '\0') + "\x03REPLAYGAIN_TRACK_GAIN") +
           audio + apeAll,
       {-7.0f, 0.5f, -8.0f, 0.75f}},
      {"tag size 2^28 - 1 over a short file, APEv2 still read",
       Bytes("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + Bytes("TXXX\x7F\x7F\x7F\x7F\x00\x00", 10) +
           audio + apeAll,
       {-7.0f, 0.5f, -8.0f, 0.75f}},
      {"tag size with the high bits set",
       Bytes("ID3\x04\x00\x00\xFF\xFF\xFF\xFF", 10) +
           Txxx(4, kLatin1, "REPLAYGAIN_TRACK_GAIN", "-1 dB") + audio,
       {}},
      // Disagreements: TXXX, then APEv2, then RVA2, then the LAME header, field by field.
      {"all four disagree: TXXX wins",
       Id3(4, one(4, "REPLAYGAIN_TRACK_GAIN", "-1 dB").substr(10) +
                  Rva2("track", -3 * 512, 16, Be16(0x1000))) +
           lameAll + apeAll,
       {-1.0f, 0.5f, -8.0f, 0.75f}},
      {"APEv2 over RVA2 and LAME",
       Id3(4,
           Rva2("track", -3 * 512, 16, Be16(0x1000)) + Rva2("album", -3 * 512, 16, Be16(0x1000))) +
           lameAll + apeAll,
       {-7.0f, 0.5f, -8.0f, 0.75f}},
      {"RVA2 over LAME",
       Id3(4, Rva2("track", -3 * 512, 16, Be16(0x1000))) + lameAll,
       {-3.0f, 0.125f, -2.5f, no}},
      {"fields from different sources",
       Id3(3, Txxx(3, kLatin1, "REPLAYGAIN_TRACK_GAIN", "-1 dB")) + lameAll +
           Ape({{"REPLAYGAIN_ALBUM_GAIN", "-2 dB"}}),
       {-1.0f, 1.25f, -2.0f, no}},
      {"an unusable TXXX value lets APEv2 speak",
       Id3(4, Txxx(4, kUtf8, "REPLAYGAIN_TRACK_GAIN", "+inf dB")) + audio +
           Ape({{"REPLAYGAIN_TRACK_GAIN", "-1.5 dB"}}),
       {-1.5f, no, no, no}},
      {"the first usable of duplicate TXXX frames",
       Id3(4, Txxx(4, kUtf8, "REPLAYGAIN_TRACK_GAIN", "junk") +
                  Txxx(4, kUtf8, "replaygain_track_gain", "-2 dB") +
                  Txxx(4, kUtf8, "REPLAYGAIN_TRACK_GAIN", "-3 dB")) +
           audio,
       {-2.0f, no, no, no}},
  };
}

void ExpectField(const char* field, const O& got, const O& want) {
  ASSERT_EQ(got.has_value(), want.has_value())
      << field << (got ? " = " + std::to_string(*got) : "");
  if (want) {
    EXPECT_NEAR(*got, *want, 1e-4) << field;
  }
}
void ExpectGain(const TReplayGain& got, const TReplayGain& want) {
  ExpectField("track gain", got.trackGain, want.trackGain);
  ExpectField("track peak", got.trackPeak, want.trackPeak);
  ExpectField("album gain", got.albumGain, want.albumGain);
  ExpectField("album peak", got.albumPeak, want.albumPeak);
}

class ReplayGainBytes : public testing::TestWithParam<Case> {};

TEST_P(ReplayGainBytes, Reads) {
  const Case& c = GetParam();
  ExpectGain(ReadReplayGain(c.bytes), c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplayGainBytes, testing::ValuesIn(Cases()));

// Through the file reader: tags larger than its first look at the head and the tail are still
// read whole, and a file that is not regular is never waited on.
TEST(ReplayGainFile, ReadsLargeTagsAtBothEnds) {
  const Bytes picture = Frame(4, "PRIV", "owner" + Bytes(1, '\0') + Bytes(300 * 1024, 'p'));
  const Bytes head = Id3(4, picture + Txxx(4, kUtf8, "REPLAYGAIN_TRACK_GAIN", "-4 dB"));
  const Bytes tail =
      Ape({{"REPLAYGAIN_ALBUM_GAIN", "-5 dB"}, {"COVER ART", Bytes(200 * 1024, 'c')}}) + Id3v1();
  const Bytes file = head + Lame(0x00800000u, LameGain(1, 10), 0) + Audio(400) + tail;
  const QString path =
      mp3test::WriteFile(QStringLiteral("rg_large_tags.mp3"), QByteArray::fromStdString(file));
  ExpectGain(ReadReplayGainFile(path), {-4.0f, 1.0f, -5.0f, no});
  ExpectGain(ReadReplayGainFile(path), ReadReplayGain(file));
}

TEST(ReplayGainFile, NothingFromWhatIsNotARegularFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath(QStringLiteral("fifo.mp3"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_EQ(ReadReplayGainFile(fifo), TReplayGain{});
  EXPECT_EQ(ReadReplayGainFile(dir.path()), TReplayGain{});
  EXPECT_EQ(ReadReplayGainFile(dir.filePath(QStringLiteral("missing.mp3"))), TReplayGain{});
}

// Real files: ffmpeg's own TXXX frames, and LAME's measurement against ffmpeg's ReplayGain
// analysis of the same tone.
TEST(ReplayGainRealFiles, FfmpegTxxxFrames) {
  for (const char* version : {"3", "4"}) {
    const QString path = mp3test::Made(
        QStringLiteral("rg_ffmpeg_v%1.mp3").arg(QLatin1String(version)),
        {QStringLiteral("-i"), QStringLiteral("{sine}"), QStringLiteral("-c:a"),
         QStringLiteral("libmp3lame"), QStringLiteral("-id3v2_version"), QLatin1String(version),
         QStringLiteral("-metadata"), QStringLiteral("REPLAYGAIN_TRACK_GAIN=-6.54 dB"),
         QStringLiteral("-metadata"), QStringLiteral("replaygain_album_peak=0.912")});
    ASSERT_FALSE(path.isEmpty());
    SCOPED_TRACE(version);
    ExpectGain(ReadReplayGainFile(path), {-6.54f, no, no, 0.912f});
  }
}

TEST(ReplayGainRealFiles, LameMeasurementAgreesWithFfmpegAnalysis) {
  const QString wav = QFileInfo(mp3test::File("cbr")).dir().filePath(QStringLiteral("sine44.wav"));
  const QString mp3 = QFileInfo(wav).dir().filePath(QStringLiteral("rg_lame_accurate.mp3"));
  ASSERT_EQ(QProcess::execute(
                QStringLiteral("lame"),
                {QStringLiteral("--quiet"), QStringLiteral("--replaygain-accurate"), wav, mp3}),
            0);
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-hide_banner"), QStringLiteral("-i"), wav, QStringLiteral("-af"),
                QStringLiteral("replaygain"), QStringLiteral("-f"), QStringLiteral("null"),
                QStringLiteral("-")});
  ASSERT_TRUE(ffmpeg.waitForFinished(30000));
  const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
  const auto number = [&](const char* key) {
    const QRegularExpressionMatch m =
        QRegularExpression(QLatin1String(key) + QStringLiteral(" = ([-+0-9.]+)")).match(log);
    return m.hasMatch() ? m.captured(1).toDouble() : -1000.0;
  };
  const double gain = number("track_gain");
  const double peak = number("track_peak");
  ASSERT_GT(gain, -100) << log.toStdString();

  const TReplayGain got = ReadReplayGainFile(mp3);
  ASSERT_TRUE(got.trackGain && got.trackPeak);
  // Both measure the same tone; LAME rounds to 0.1 dB and peaks on its decoded output.
  EXPECT_NEAR(*got.trackGain, gain, 0.6);
  EXPECT_NEAR(*got.trackPeak, peak, 0.01);
  EXPECT_FALSE(got.albumGain);
  // lame's default (fast) analysis writes the gain without a peak.
  const TReplayGain fast = ReadReplayGainFile(mp3test::File("vbr_xing"));
  ASSERT_TRUE(fast.trackGain);
  EXPECT_NEAR(*fast.trackGain, gain, 0.6);
  EXPECT_FALSE(fast.trackPeak);
}

}  // namespace
