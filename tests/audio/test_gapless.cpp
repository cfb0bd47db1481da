// Files that follow each other in one stream: a tone cut into tracks at points that are not frame
// boundaries, each encoded on its own, must come out of the sound server as the uncut tone; a
// change of format between tracks must neither click nor hang; and a prepared track that is
// dropped, replaced, sought away from or paused across plays as the commands say.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "audio/mp3device.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/audio/soundmonitor.h"

namespace {

using namespace std::chrono_literals;
using mp3test::Made;
using mp3test::WaitUntil;
using soundtest::Analyse;
using soundtest::Heard;
using soundtest::kRecordRate;
using soundtest::MonitorRecorder;

// An idle null sink renders up to two seconds ahead, so a new stream is heard that much later.
constexpr auto kBound = 15s;

constexpr double kToneHz = 1234.5;   // not a whole number of samples per period
constexpr int kSplitTotal = 145530;  // 3.3 s
// Cut points away from the 1152-sample frames and from each other's multiples.
constexpr int kCuts[] = {0, 40000, 95001, kSplitTotal};

QString Arg(const char* text) {
  return QString::fromLatin1(text);
}

// Samples [from, to) of the long tone, encoded on their own with the encoder's delay and padding
// in a LAME header.
QString Part(int from, int to) {
  return Made(QStringLiteral("part_%1_%2.mp3").arg(from).arg(to),
              {Arg("-f"), Arg("lavfi"), Arg("-i"),
               QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=3.3").arg(kToneHz),
               Arg("-af"), QStringLiteral("atrim=start_sample=%1:end_sample=%2").arg(from).arg(to),
               Arg("-c:a"), Arg("libmp3lame"), Arg("-b:a"), Arg("192k")});
}

// A tone of `hz` lasting `seconds`, at `rate`.
QString Tone(int hz, double seconds, int rate = 44100) {
  return Made(QStringLiteral("tone_%1_%2_%3.mp3").arg(hz).arg(seconds).arg(rate),
              {Arg("-f"), Arg("lavfi"), Arg("-i"),
               QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                   .arg(hz)
                   .arg(rate)
                   .arg(seconds),
               Arg("-c:a"), Arg("libmp3lame"), Arg("-b:a"), Arg("192k")});
}

// The phase of a `hz` sine fitted by least squares to samples [at, at + n), as of sample 0.
double PhaseAt(const std::vector<float>& x, std::size_t at, std::size_t n, double hz) {
  const double w = 2 * std::numbers::pi * hz / kRecordRate;
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const double s = std::sin(w * static_cast<double>(i));
    const double c = std::cos(w * static_cast<double>(i));
    ss += s * s;
    sc += s * c;
    cc += c * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  // x ~ a sin + b cos = A sin(w i + phase)
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det;
  const double b = (xc * ss - xs * sc) / det;
  return std::atan2(b, a);
}

double Wrapped(double radians) {
  return std::remainder(radians, 2 * std::numbers::pi);
}

struct Span {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
  bool found = false;
};

Span SoundSpan(const std::vector<float>& x, float level) {
  Span s;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) < level) continue;
    if (!s.found) s.first = i;
    s.last = i;
    s.found = true;
  }
  return s;
}

// The largest step between neighbouring samples: a tone cut off or started mid-wave steps far
// more than its own slope allows.
float LargestStep(const std::vector<float>& x) {
  float step = 0;
  for (std::size_t i = 1; i < x.size(); ++i) step = std::max(step, std::fabs(x[i] - x[i - 1]));
  return step;
}

class Gapless : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(soundtest::SoundProblem().isEmpty()) << soundtest::SoundProblem().toStdString();
    const QString problem = recorder_.Start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  }

  // Plays `files` one into the next through one device, preparing each next one as soon as the
  // one before is heard; `during` runs once the first file's follower is queued. The samples
  // heard, once the device has stopped.
  std::vector<float> PlayInTurn(const QStringList& files,
                                const std::function<void(TMp3Device&)>& during = {}) {
    TMp3Device device;
    EXPECT_EQ(device.Open(files.front()), MP3_OK);
    EXPECT_EQ(device.Play(), MP3_OK);
    for (int i = 1; i < files.size(); ++i) {
      device.PrepareNext(files[i]);
      if (i == 1 && during) {
        EXPECT_TRUE(WaitUntil([&] { return device.NextQueued(); }, kBound));
        during(device);
      }
      const auto crossed = static_cast<std::uint64_t>(i);
      EXPECT_TRUE(WaitUntil([&] { return device.Crossings() >= crossed; }, kBound))
          << "never went on into file " << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return device.Mode() == TMp3Mode::Stopped; }, kBound));
    crossings_ = device.Crossings();
    std::this_thread::sleep_for(200ms);  // the monitor lags the sink a little
    return recorder_.Stop();
  }

  MonitorRecorder recorder_;
  std::uint64_t crossings_ = 0;
};

// The parts come out as the uncut tone: as long as it, sample for sample, and with one phase
// throughout, which any sample lost or added at a join would shift.
// Without the encoder's delay and padding trimmed (`trimmed` false), sound starts late and ends
// in the coder's ringing, so only the one phase throughout is judged, from the first window on.
void ExpectTheUncutTone(const std::vector<float>& heard, bool trimmed = true) {
  const Span span = SoundSpan(heard, 0.02f);
  ASSERT_TRUE(span.found) << "nothing was heard";
  // The tone's last sample is far from zero, so the last sound is it. Counted back from there,
  // the tone has one phase throughout, which any sample lost or added at a join would shift.
  // (The first few milliseconds of a stream can go missing at a null sink's monitor, for any
  // client; the start is therefore not where the count begins.)
  const double w = 2 * std::numbers::pi * kToneHz / kRecordRate;
  constexpr std::size_t kWindow = 1024;
  const std::size_t from = span.first + kWindow;
  ASSERT_GT(span.last, from + 4 * kWindow);
  const double endPhase = trimmed
                              ? Wrapped(w * (kSplitTotal - 1.0 - static_cast<double>(span.last)))
                              : PhaseAt(heard, from, kWindow, kToneHz);
  double worst = 0;
  std::size_t worstAt = from;
  for (std::size_t at = from; at + 2 * kWindow < span.last; at += kWindow / 4) {
    const double off = std::fabs(Wrapped(PhaseAt(heard, at, kWindow, kToneHz) - endPhase));
    if (off > worst) {
      worst = off;
      worstAt = at;
    }
  }
  // A sample is 0.18 rad of this tone.
  EXPECT_LT(worst, 0.09) << "off the phase by " << worst << " rad, " << (span.last - worstAt)
                         << " samples before the end";
  if (trimmed) {
    EXPECT_LT(static_cast<long>(span.last - span.first + 1), kSplitTotal + 16)
        << "longer than the tone";
  }
}

TEST_F(Gapless, ATrackSplitAnywhereJoinsWithoutAGapOrALostSample) {
  QStringList parts;
  for (int i = 0; i + 1 < static_cast<int>(std::size(kCuts)); ++i)
    parts << Part(kCuts[i], kCuts[i + 1]);
  for (const QString& part : parts) ASSERT_FALSE(part.isEmpty());
  const std::vector<float> heard = PlayInTurn(parts);
  EXPECT_EQ(crossings_, 2u);
  ExpectTheUncutTone(heard);
}

// Files that are one stream cut into parts, with no header to say so, join as well: each is
// decoded as the continuation of the one before.
TEST_F(Gapless, PartsOfOneStreamWithoutHeadersJoinAsTheStream) {
  const QString tone =
      Made(QStringLiteral("split_tone.wav"),
           {Arg("-f"), Arg("lavfi"), Arg("-i"),
            QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=3.3").arg(kToneHz)});
  const QStringList parts = mp3test::NoGapParts(
      QStringLiteral("split_nogap"), tone, std::vector<int>(std::begin(kCuts), std::end(kCuts)));
  ASSERT_EQ(parts.size(), 3);
  const std::vector<float> heard = PlayInTurn(parts);
  EXPECT_EQ(crossings_, 2u);
  ExpectTheUncutTone(heard, false);
}

// 44.1 kHz, then 48 kHz: the first file is heard to its end before the stream is made anew, so
// both come out whole, without a click, and playing ends.
TEST_F(Gapless, AChangeOfRateDrainsThenGoesOnWithoutAClick) {
  // Whole numbers of periods, so each tone starts and ends at a zero crossing.
  const QString first = Tone(700, 1.0);
  const QString second = Tone(700, 1.0, 48000);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  const std::vector<float> samples = PlayInTurn({first, second});
  EXPECT_EQ(crossings_, 1u);
  const Heard heard = Analyse(samples);
  EXPECT_NEAR(heard.soundWindows, 200, 8) << "10 ms windows of sound";
  EXPECT_NEAR(heard.hz, 700, 7);
  // The first tone ends at a zero crossing: heard to its end, it fades into the silence between
  // the streams without a step, where a stream dropped with samples still queued would stop
  // mid-wave. (The start of the new stream is not judged: a null sink's monitor can miss the
  // first milliseconds of any stream.)
  const Span span = SoundSpan(samples, 0.01f);
  ASSERT_TRUE(span.found);
  std::size_t end = span.first;
  while (end + 1 < samples.size() &&
         std::fabs(samples[end + 1]) + std::fabs(samples[end + 2]) + std::fabs(samples[end + 3]) >
             0)
    ++end;
  ASSERT_LT(end, span.last) << "no silence between the streams";
  std::vector<float> firstStream(samples.begin() + static_cast<long>(span.first),
                                 samples.begin() + static_cast<long>(end) + 2);
  // The tone's own steepest step is 0.125 * 2 pi * 700 / 44100 = 0.0125.
  EXPECT_LT(LargestStep(firstStream), 0.03f);
  EXPECT_NEAR(static_cast<double>(firstStream.size()), 44100, 1500);
}

// What was prepared and then dropped or replaced, also once its start is queued, never plays;
// what replaces it does, and the file heard loses nothing.
TEST_F(Gapless, ADroppedOrReplacedNextFileIsNotHeard) {
  const QString first = Tone(440, 3.0);
  const QString dropped = Tone(880, 1.0);
  const QString instead = Tone(660, 1.0);
  for (const QString& file : {first, dropped, instead}) ASSERT_FALSE(file.isEmpty());

  {
    SCOPED_TRACE("dropped");
    TMp3Device device;
    ASSERT_EQ(device.Open(first), MP3_OK);
    ASSERT_EQ(device.Play(), MP3_OK);
    device.PrepareNext(dropped);
    ASSERT_TRUE(WaitUntil([&] { return device.NextQueued(); }, kBound));
    device.PrepareNext({});
    EXPECT_FALSE(device.NextQueued());
    EXPECT_TRUE(WaitUntil([&] { return device.Mode() == TMp3Mode::Stopped; }, kBound));
    EXPECT_EQ(device.Crossings(), 0u);
    std::this_thread::sleep_for(200ms);
    const Heard heard = Analyse(recorder_.Samples());
    EXPECT_NEAR(heard.hz, 440, 5) << "the dropped 880 Hz file was heard";
    EXPECT_NEAR(heard.soundWindows, 300, 8);
  }
  recorder_.Stop();
  ASSERT_TRUE(recorder_.Start().isEmpty());
  {
    SCOPED_TRACE("replaced");
    const std::vector<float> samples = PlayInTurn({first, dropped}, [&](TMp3Device& device) {
      device.PrepareNext(instead);
      EXPECT_TRUE(WaitUntil([&] { return device.Crossings() >= 1; }, kBound));
    });
    EXPECT_EQ(crossings_, 1u);
    const Heard heard = Analyse(samples);
    EXPECT_NEAR(heard.soundWindows, 400, 10);
    // Three seconds of 440 Hz and one of 660 Hz average 495 Hz; any 880 Hz would raise it.
    EXPECT_NEAR(heard.hz, 495, 8);
  }
}

// A seek back while the next file's start is queued plays the rest of this one again, then the
// next; a pause across the join holds both where they were.
TEST_F(Gapless, SeekAndPauseNearTheJoinPlayOnFromWhereTheListenerIs) {
  const QString first = Tone(440, 3.0);
  const QString second = Tone(660, 1.0);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  {
    SCOPED_TRACE("seek");
    std::int64_t soughtFrom = 0;
    const std::vector<float> samples = PlayInTurn({first, second}, [&](TMp3Device& device) {
      EXPECT_EQ(device.Position(&soughtFrom), MP3_OK);
      EXPECT_EQ(device.Seek(2000), MP3_OK);
      EXPECT_FALSE(device.NextQueued()) << "what followed the old place is dropped";
    });
    EXPECT_EQ(crossings_, 1u);
    const Heard heard = Analyse(samples);
    // The first file up to the seek, its last second again, then the second file whole.
    EXPECT_NEAR(heard.soundWindows, soughtFrom / 10 + 200, 10);
  }
  recorder_.Stop();
  ASSERT_TRUE(recorder_.Start().isEmpty());
  {
    SCOPED_TRACE("pause");
    const std::vector<float> samples = PlayInTurn({first, second}, [](TMp3Device& device) {
      EXPECT_EQ(device.Pause(), MP3_OK);
      std::this_thread::sleep_for(600ms);
      EXPECT_EQ(device.Resume(), MP3_OK);
    });
    EXPECT_EQ(crossings_, 1u);
    const Heard heard = Analyse(samples);
    EXPECT_NEAR(heard.soundWindows, 400, 8) << "nothing lost or played twice";
    EXPECT_GE(heard.longestGapInside, 40) << "the pause";
  }
}

// Position and length follow the file heard: the next one's, counted from its own start, once
// the listener is in it.
TEST_F(Gapless, PositionAndLengthSwitchToTheNextFileAtTheJoin) {
  const QString first = Tone(440, 1.0);
  const QString second = Tone(660, 2.0);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  TMp3Device device;
  ASSERT_EQ(device.Open(first), MP3_OK);
  ASSERT_EQ(device.Play(), MP3_OK);
  device.PrepareNext(second);
  ASSERT_TRUE(WaitUntil([&] { return device.Crossings() == 1; }, kBound));
  std::int64_t length = 0;
  std::int64_t position = -1;
  EXPECT_EQ(device.Length(&length), MP3_OK);
  EXPECT_NEAR(length, 2000, 30);
  EXPECT_EQ(device.Position(&position), MP3_OK);
  EXPECT_LT(position, 150) << "counted from the second file's start";
  EXPECT_EQ(device.Mode(), TMp3Mode::Playing);
  EXPECT_EQ(device.Seek(1900), MP3_OK);
  EXPECT_TRUE(WaitUntil([&] { return device.Mode() == TMp3Mode::Stopped; }, kBound));
  EXPECT_EQ(device.Position(&position), MP3_OK);
  EXPECT_NEAR(position, length, 30);
}

}  // namespace
