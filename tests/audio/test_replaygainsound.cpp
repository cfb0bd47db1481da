// ReplayGain as the listener hears it: a tone tagged in each way the player reads, played by the
// file engine at full volume and recorded from the sink's monitor, against the same tone untagged
// in the same test; gains that would clip, with and without prevention; and a station, which
// plays without ReplayGain.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "audio/mp3device.h"
#include "audio/replaygain.h"
#include "playback/player.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/audio/replaygaintags.h"
#include "tests/audio/soundmonitor.h"

namespace {

using namespace std::chrono_literals;
using namespace rgtags;
using mp3test::WaitUntil;
using soundtest::MonitorRecorder;

constexpr auto kBound = 15s;
constexpr double kToleranceDb = 0.2;

// What a recording holds of one tone, from its steady middle: the first and last 50 ms of sound
// are left out, where a stream starts and ends.
struct Level {
  double rms = 0;
  double peak = 0;
  double atFullScale = 0;  // the share of samples there
  double largestStep = 0;  // between neighbouring samples: a wrapped sample jumps across the range
};

std::optional<Level> Measure(const std::vector<float>& x) {
  constexpr std::size_t kWindow = soundtest::kRecordRate / 100;
  constexpr std::size_t kEdgeWindows = 5;
  std::vector<double> windows;
  for (std::size_t at = 0; at + kWindow <= x.size(); at += kWindow) {
    double sum = 0;
    for (std::size_t i = at; i < at + kWindow; ++i) sum += double{x[i]} * x[i];
    windows.push_back(std::sqrt(sum / kWindow));
  }
  if (windows.empty()) return std::nullopt;
  const double loudest = *std::max_element(windows.begin(), windows.end());
  if (loudest < 1e-3) return std::nullopt;
  // A steady tone: every window of it is far above a third of the loudest.
  std::size_t first = windows.size();
  std::size_t last = 0;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    if (windows[w] < loudest / 3) continue;
    first = std::min(first, w);
    last = w;
  }
  if (last < first + 2 * kEdgeWindows + 10) return std::nullopt;
  const std::size_t from = (first + kEdgeWindows) * kWindow;
  const std::size_t to = (last + 1 - kEdgeWindows) * kWindow;
  Level level;
  double sum = 0;
  std::size_t full = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double v = std::fabs(x[i]);
    sum += v * v;
    level.peak = std::max(level.peak, v);
    if (v >= 0.999) ++full;
    if (i > from)
      level.largestStep = std::max(level.largestStep, std::fabs(double{x[i]} - x[i - 1]));
  }
  level.rms = std::sqrt(sum / static_cast<double>(to - from));
  level.atFullScale = static_cast<double>(full) / static_cast<double>(to - from);
  return level;
}

double Db(double ratio) {
  return 20 * std::log10(ratio);
}

// The RMS of a sine of amplitude `a` cut flat at full scale.
double ClippedSineRms(double a) {
  constexpr int kSteps = 100000;
  double sum = 0;
  for (int i = 0; i < kSteps; ++i) {
    const double v = std::clamp(a * std::sin(2 * std::numbers::pi * i / kSteps), -1.0, 1.0);
    sum += v * v;
  }
  return std::sqrt(sum / kSteps);
}

TReplayGainSettings Settings(TReplayGainMode mode, float preampDb = 0, float untaggedDb = 0,
                             bool preventClipping = true) {
  TReplayGainSettings s;
  s.mode = mode;
  s.preampDb = preampDb;
  s.untaggedDb = untaggedDb;
  s.preventClipping = preventClipping;
  return s;
}

// A 1 kHz stereo tone of `amplitude` (of full scale), as the encoder tags it and nothing more:
// an Info frame with the LAME extension first, no ID3v2 tag.
QString Tone(const char* name, double amplitude) {
  return mp3test::Made(
      QString::fromLatin1(name),
      {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
       // Stereo from the start: an upmix from mono would lower the level by 3 dB.
       QStringLiteral("aevalsrc=exprs=%1*sin(2*PI*1000*t)|%1*sin(2*PI*1000*t):s=44100:d=0.8")
           .arg(amplitude),
       QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
       QStringLiteral("192k"), QStringLiteral("-id3v2_version"), QStringLiteral("0")});
}

Bytes ReadBytes(const QString& path) {
  return mp3test::ReadAll(path).toStdString();
}

QString Write(const QString& name, const Bytes& bytes) {
  return mp3test::WriteFile(name, QByteArray::fromStdString(bytes));
}

Bytes TxxxTag(const std::vector<std::pair<Bytes, Bytes>>& fields) {
  Bytes frames;
  for (const auto& [name, value] : fields) frames += Txxx(4, kUtf8, name, value);
  return Id3(4, frames);
}

class ReplayGainSound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(soundtest::SoundProblem().isEmpty()) << soundtest::SoundProblem().toStdString();
    ASSERT_EQ(device_.SetVolume(TMp3Device::kMaxVolume), MP3_OK);
  }

  // Plays `path` to its end with `settings` and measures what the sink heard.
  std::optional<Level> Play(const QString& path, const TReplayGainSettings& settings) {
    MonitorRecorder recorder;
    const QString problem = recorder.Start();
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    device_.SetReplayGain(settings);
    EXPECT_EQ(device_.Open(path), MP3_OK);
    EXPECT_EQ(device_.Play(), MP3_OK);
    EXPECT_TRUE(WaitUntil([&] { return device_.Mode() == TMp3Mode::Stopped; }, kBound))
        << "did not play to its end";
    std::this_thread::sleep_for(200ms);  // the monitor lags the sink a little
    device_.Close();
    const std::optional<Level> level = Measure(recorder.Stop());
    EXPECT_TRUE(level) << "no steady tone was heard";
    return level;
  }

  TMp3Device device_;
};

struct GainCase {
  const char* name;
  QString file;
  TReplayGainSettings settings;
  double wantDb;  // against the untagged tone
};

// Each kind of tag in each mode that tells them apart, the pre-amp, the untagged gain, and
// garbage values, which count as no value at all.
TEST_F(ReplayGainSound, EachTagAndModeIsHeardAtItsGain) {
  const QString tone = Tone("rg_quiet.mp3", 0.125);
  ASSERT_FALSE(tone.isEmpty());
  const Bytes plain = ReadBytes(tone);
  ASSERT_EQ(ReadReplayGainFile(tone), TReplayGain{}) << "the encoder already wrote a gain";

  const Bytes txxx = TxxxTag({{"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
                              {"REPLAYGAIN_TRACK_PEAK", "0.130"},
                              {"REPLAYGAIN_ALBUM_GAIN", "+3.00 dB"},
                              {"REPLAYGAIN_ALBUM_PEAK", "0.140"}}) +
                     plain;
  const Bytes rva2 =
      Id3(4, Rva2("track", -4 * 512, 16, Be16(0x1200)) + Rva2("album", 2 * 512, 16, Be16(0x1400))) +
      plain;
  const Bytes ape = plain + Ape({{"REPLAYGAIN_TRACK_GAIN", "-3.25 dB"},
                                 {"REPLAYGAIN_TRACK_PEAK", "0.13"},
                                 {"REPLAYGAIN_ALBUM_GAIN", "-8.00 dB"},
                                 {"REPLAYGAIN_ALBUM_PEAK", "0.14"}});
  Bytes lame = plain;
  ASSERT_TRUE(SetLameReplayGain(lame, LamePeak(0.13), LameGain(1, -53), LameGain(2, 17)))
      << "the encoder wrote no LAME extension";
  const auto trackGain = [&](const Bytes& value) {
    return TxxxTag({{"REPLAYGAIN_TRACK_GAIN", value}});
  };

  const auto file = [](const char* name, const Bytes& bytes) {
    return Write(QStringLiteral("rg_%1.mp3").arg(QLatin1String(name)), bytes);
  };
  const QString fTxxx = file("txxx", txxx);
  const QString fRva2 = file("rva2", rva2);
  const QString fApe = file("ape", ape);
  const QString fLame = file("lame", lame);
  const QString fTrackOnly = file("track_only", trackGain("-5.00 dB") + plain);
  const QString fBadAlbum = file(
      "bad_album",
      TxxxTag({{"REPLAYGAIN_TRACK_GAIN", "-2 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "+inf dB"}}) + plain);
  const QString fInf = file("inf", trackGain("+inf dB") + plain);
  const QString fHuge = file("huge", trackGain("-999 dB") + plain);
  const QString fEmpty = file("empty", trackGain("") + plain);
  const QString fBadOverLame = file("bad_over_lame", trackGain("-999 dB") + lame);

  using enum TReplayGainMode;
  const GainCase cases[] = {
      {"TXXX, off", fTxxx, Settings(Off), 0},
      {"TXXX, track", fTxxx, Settings(Track), -6.5},
      {"TXXX, album", fTxxx, Settings(Album), 3.0},
      {"TXXX, track with a pre-amp", fTxxx, Settings(Track, 4), -2.5},
      {"TXXX, album with a pre-amp", fTxxx, Settings(Album, -2), 1.0},
      {"TXXX, a pre-amp past its range counts as its limit", fTxxx, Settings(Track, 40), 8.5},
      {"RVA2, track", fRva2, Settings(Track), -4.0},
      {"RVA2, album", fRva2, Settings(Album), 2.0},
      {"APEv2, track", fApe, Settings(Track), -3.25},
      {"APEv2, album", fApe, Settings(Album), -8.0},
      {"LAME header, off", fLame, Settings(Off), 0},
      {"LAME header, track", fLame, Settings(Track), -5.3},
      {"LAME header, album", fLame, Settings(Album), 1.7},
      {"album falls back to the track gain", fTrackOnly, Settings(Album), -5.0},
      {"album falls back past a garbage album gain", fBadAlbum, Settings(Album), -2.0},
      {"untagged, off", tone, Settings(Off, 0, -5), 0},
      {"untagged, track", tone, Settings(Track, 0, -5), -5.0},
      {"untagged, album, without the pre-amp", tone, Settings(Album, 6, 3), 3.0},
      {"garbage +inf dB plays as untagged", fInf, Settings(Track, 0, -4), -4.0},
      {"garbage -999 dB plays as untagged", fHuge, Settings(Track, 0, -4), -4.0},
      {"an empty value plays as untagged", fEmpty, Settings(Album, 0, -4), -4.0},
      {"garbage TXXX leaves the LAME header's gain", fBadOverLame, Settings(Track, 0, -4), -5.3},
  };

  const std::optional<Level> reference = Play(tone, Settings(Off));
  ASSERT_TRUE(reference);
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.isEmpty());
    const std::optional<Level> heard = Play(c.file, c.settings);
    if (!heard) continue;
    EXPECT_NEAR(Db(heard->rms / reference->rms), c.wantDb, kToleranceDb);
  }
}

struct ClipCase {
  const char* name;
  QString file;
  TReplayGainSettings settings;
  bool held;  // to the tag's peak; otherwise the full gain is applied and clips
};

// A loud tone (half of full scale) given +12 dB. With prevention the gain stops where the tagged
// peak reaches full scale and the sine keeps its shape; without, the samples saturate at full
// scale, flat-topped but never wrapped round. (The recording is 16-bit, so a peak above full
// scale could not show: the shape is what tells.)
TEST_F(ReplayGainSound, ALoudGainClipsOnlyWithoutPrevention) {
  const QString tone = Tone("rg_loud.mp3", 0.5);
  ASSERT_FALSE(tone.isEmpty());
  const Bytes plain = ReadBytes(tone);
  constexpr double kTaggedPeak = 0.55;  // a little above the tone's own
  const auto file = [&](const char* name, const std::vector<std::pair<Bytes, Bytes>>& fields) {
    return Write(QStringLiteral("rg_loud_%1.mp3").arg(QLatin1String(name)),
                 TxxxTag(fields) + plain);
  };
  const QString track =
      file("track", {{"REPLAYGAIN_TRACK_GAIN", "+12 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.55"}});
  const QString flat =
      file("flat", {{"REPLAYGAIN_TRACK_GAIN", "0 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.55"}});
  const QString albumNoPeak = file("album_no_peak", {{"REPLAYGAIN_TRACK_GAIN", "0 dB"},
                                                     {"REPLAYGAIN_TRACK_PEAK", "0.55"},
                                                     {"REPLAYGAIN_ALBUM_GAIN", "+12 dB"}});
  // The album's peak lower than the track's, as a stale album analysis leaves it.
  const QString albumLowPeak = file("album_low_peak", {{"REPLAYGAIN_TRACK_GAIN", "0 dB"},
                                                       {"REPLAYGAIN_TRACK_PEAK", "0.55"},
                                                       {"REPLAYGAIN_ALBUM_GAIN", "+12 dB"},
                                                       {"REPLAYGAIN_ALBUM_PEAK", "0.3"}});

  using enum TReplayGainMode;
  const ClipCase cases[] = {
      {"a track gain is held to the peak", track, Settings(Track), true},
      {"a pre-amp is held to the peak", flat, Settings(Track, 12), true},
      {"an album gain without an album peak is held to the track's", albumNoPeak, Settings(Album),
       true},
      {"an album gain is held to the track's peak above the album's", albumLowPeak, Settings(Album),
       true},
      {"without prevention the gain clips", track, Settings(Track, 0, 0, false), false},
  };

  const std::optional<Level> reference = Play(tone, Settings(Off));
  ASSERT_TRUE(reference);
  const double amplitude = reference->rms * std::numbers::sqrt2;
  ASSERT_NEAR(amplitude, 0.5, 0.05) << "the loud tone is not as loud as made";
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.isEmpty());
    const std::optional<Level> heard = Play(c.file, c.settings);
    if (!heard) continue;
    const double gotDb = Db(heard->rms / reference->rms);
    if (c.held) {
      EXPECT_NEAR(gotDb, Db(1 / kTaggedPeak), kToleranceDb);
      EXPECT_EQ(heard->atFullScale, 0) << "peak " << heard->peak;
      EXPECT_NEAR(heard->peak / heard->rms, std::numbers::sqrt2, 0.05) << "not a clean sine";
    } else {
      const double driven = amplitude * std::pow(10.0, 12 / 20.0);
      EXPECT_NEAR(gotDb, Db(ClippedSineRms(driven) / reference->rms), kToleranceDb);
      EXPECT_GT(heard->peak, 0.999);
      // A sine driven to twice full scale stays there for two thirds of the time.
      EXPECT_GT(heard->atFullScale, 0.5);
      // Twice the steepest step of a full-scale 1 kHz sine is 0.29; a wrapped sample jumps ~2.
      EXPECT_LT(heard->largestStep, 0.6);
    }
  }
}

// A station has no values to even out, and the untagged gain is for files: whatever the settings
// say, set before it starts or while it plays, it is heard at the same level.
TEST(ReplayGainStream, AStationPlaysWithoutReplayGain) {
  const QByteArray base = qgetenv("VELMO_TEST_RADIO");
  if (base.isEmpty()) GTEST_SKIP() << "VELMO_TEST_RADIO is not set: scripts/run-tests.sh sets it";
  ASSERT_TRUE(soundtest::SoundProblem().isEmpty()) << soundtest::SoundProblem().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString entry = dir.filePath(QStringLiteral("station.m3u"));
  QFile list(entry);
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write("#EXTM3U\n" + base + "/tone.mp3\n");
  list.close();
  const TMp3PlayerPtr station = std::make_shared<TMp3Player>(
      1, entry, QStringLiteral("station"), QStringLiteral("1 KB"), QString(), 0, 0);

  TPlayer player;
  ASSERT_EQ(player.StartLibrary(), TLibraryStart::Ok);
  player.SetVolume(100);
  player.SetBackEnd(ft_M3u);
  const auto start = [&] {
    player.StartStream(station, station, false);
    const bool playing = QTest::qWaitFor([&] { return player.StreamPlaying(); }, 20000);
    QTest::qWait(500);  // past the start of the stream
    return playing;
  };
  const auto listen = [&] {
    MonitorRecorder recorder;
    const QString problem = recorder.Start();
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    QTest::qWait(1500);
    return Measure(recorder.Stop());
  };
  // Would raise an untagged file by 10 dB, or a tagged one by its gain and 10 dB.
  const TReplayGainSettings raising = Settings(TReplayGainMode::Track, 10, 10, false);

  player.SetReplayGain(Settings(TReplayGainMode::Off));
  ASSERT_TRUE(start());
  const std::optional<Level> off = listen();
  ASSERT_TRUE(off) << "the station was not heard";
  player.SetReplayGain(raising);
  const std::optional<Level> changedWhilePlaying = listen();
  player.Stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player.StreamActive(); }, 5000));
  ASSERT_TRUE(start());
  const std::optional<Level> startedWithIt = listen();
  player.Stop();

  ASSERT_TRUE(changedWhilePlaying && startedWithIt);
  EXPECT_NEAR(Db(changedWhilePlaying->rms / off->rms), 0, kToleranceDb);
  EXPECT_NEAR(Db(startedWithIt->rms / off->rms), 0, kToleranceDb);
}

}  // namespace
