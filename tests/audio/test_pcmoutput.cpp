// The sound output on its own: the volume-and-gain stage on samples and as heard at the monitor
// of the test's null sink (soundmonitor.h), and a format call that keeps the stream for the same
// format and reopens it for another. The test thread is the output's producer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "audio/pcmoutput.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/audio/soundmonitor.h"

namespace {

using namespace std::chrono_literals;
using mp3test::WaitUntil;
using netstream::TPcmFormat;
using soundtest::Analyse;
using soundtest::Heard;
using soundtest::MonitorRecorder;

constexpr TPcmFormat kCd{44100, 2};
constexpr TPcmFormat kMono22{22050, 1};
constexpr double kToneLevel = 0.25;  // of full scale

struct ScaleCase {
  std::int16_t in;
  float factor;
  std::int16_t out;
};

class PcmScale : public ::testing::TestWithParam<ScaleCase> {};

// Scaled toward zero as an integer volume was; beyond the sample range it saturates.
TEST_P(PcmScale, ScalesAndSaturates) {
  const ScaleCase c = GetParam();
  std::uint8_t in[4];
  std::uint8_t out[4] = {};
  const std::int16_t pair[2] = {c.in, c.in};
  std::memcpy(in, pair, sizeof in);
  TPcmOutput::Scale(in, out, sizeof out, c.factor);
  std::int16_t got[2];
  std::memcpy(got, out, sizeof got);
  EXPECT_EQ(got[0], c.out);
  EXPECT_EQ(got[1], c.out);
}

INSTANTIATE_TEST_SUITE_P(Samples, PcmScale,
                         ::testing::Values(ScaleCase{1000, 1.0f, 1000}, ScaleCase{1000, 0.5f, 500},
                                           ScaleCase{-1001, 0.5f, -500}, ScaleCase{12345, 0.0f, 0},
                                           ScaleCase{20000, 2.0f, 32767},
                                           ScaleCase{-20000, 2.0f, -32768},
                                           ScaleCase{-32768, 16.0f, -32768},
                                           ScaleCase{32767, 1.5f, 32767}));

// A gain from a damaged tag must neither silence nor blow up the sound.
TEST(PcmGain, StaysInItsRange) {
  struct Case {
    float set;
    float kept;
  };
  const Case cases[] = {{0.5f, 0.5f},
                        {2.0f, 2.0f},
                        {-1.0f, 0.0f},
                        {1000.0f, TPcmOutput::kMaxGain},
                        {std::numeric_limits<float>::infinity(), TPcmOutput::kMaxGain},
                        {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
  struct : TPcmEvents {
    void OnPcmGaveUpLocked(TPcmTrouble) override {}
  } events;
  TPcmOutput out(TPcmSettings{}, &events);
  for (const Case& c : cases) {
    out.SetGain(c.set);
    EXPECT_EQ(out.Gain(), c.kept) << c.set;
  }
}

// What the output told, read under the event lock.
struct Told : TPcmEvents {
  int written = 0;
  int drained = 0;
  int gaveUp = 0;
  void OnPcmWrittenLocked() override { ++written; }
  void OnPcmDrainedLocked() override { ++drained; }
  void OnPcmGaveUpLocked(TPcmTrouble) override { ++gaveUp; }
};

std::vector<std::int16_t> Tone(TPcmFormat format, double hz, std::chrono::milliseconds length) {
  const long frames = format.rate * length.count() / 1000;
  std::vector<std::int16_t> pcm;
  for (long i = 0; i < frames; ++i) {
    const double v = kToneLevel * 32767 * std::sin(2 * M_PI * hz * i / format.rate);
    for (int c = 0; c < format.channels; ++c) pcm.push_back(static_cast<std::int16_t>(v));
  }
  return pcm;
}

class PcmOutputSound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(soundtest::SoundProblem().isEmpty()) << soundtest::SoundProblem().toStdString();
    loop_ = out_.Loop();
    ASSERT_NE(loop_, nullptr);
  }

  template <class F>
  auto Locked(F f) {
    loop_->Lock();
    auto result = f();
    loop_->Unlock();
    return result;
  }

  // As a decoder would: as much as fits, then waits for the stream to take some.
  void Push(const std::vector<std::int16_t>& pcm) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
    const std::size_t size = pcm.size() * sizeof(std::int16_t);
    auto ring = out_.LockRing();
    for (std::size_t done = 0; done < size;) {
      out_.WaitRing(ring, [&] { return out_.FreeRingLocked() >= out_.FrameBytesRingLocked(); });
      done += out_.PushRingLocked(out_.GenerationRingLocked(), bytes + done, size - done);
      out_.FeedIfHungry(ring);
    }
  }

  // Ends the samples and waits until they have been heard.
  bool EndAndWait() {
    const int before = Locked([&] { return told_.drained; });
    {
      auto ring = out_.LockRing();
      out_.EndRingLocked(out_.GenerationRingLocked());
    }
    Locked([&] {
      out_.FeedLocked();
      return 0;
    });
    const bool drained =
        WaitUntil([&] { return Locked([&] { return told_.drained > before; }); }, 8s);
    std::this_thread::sleep_for(150ms);  // the monitor lags the sink a little
    return drained;
  }

  Heard PlayTone(float volume, float gain) {
    MonitorRecorder recorder;
    const QString problem = recorder.Start();
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    out_.SetVolume(volume);
    out_.SetGain(gain);
    Locked([&] {
      out_.OpenLocked(kCd);
      out_.PlayLocked();
      return 0;
    });
    Push(Tone(kCd, 440, 1000ms));
    EXPECT_TRUE(EndAndWait());
    return Analyse(recorder.Stop());
  }

  Told told_;
  TPcmOutput out_{TPcmSettings{}, &told_};
  TEventLoop* loop_ = nullptr;
};

// Volume and gain multiply into the samples, and a gain past full scale clips rather than wraps:
// a sine driven to twice full scale and cut flat there has about 5 times the level of one at a
// quarter of full scale, at the same pitch.
TEST_F(PcmOutputSound, VolumeAndGainScaleWhatIsHeard) {
  const Heard reference = PlayTone(1.0f, 1.0f);
  ASSERT_GT(reference.medianRms, 0.05f) << "nothing heard";
  EXPECT_NEAR(reference.hz, 440, 5);
  struct Case {
    float volume;
    float gain;
    double low;  // of the reference level
    double high;
  };
  const Case cases[] = {
      {0.5f, 1.0f, 0.46, 0.54},
      {1.0f, 2.0f, 1.85, 2.15},
      {0.5f, 2.0f, 0.93, 1.07},
      {1.0f, 8.0f, 4.6, 5.4},  // clipped: 8 times unclipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << ", gain " << c.gain);
    const Heard heard = PlayTone(c.volume, c.gain);
    const double ratio = heard.medianRms / reference.medianRms;
    EXPECT_GE(ratio, c.low);
    EXPECT_LE(ratio, c.high);
    EXPECT_NEAR(heard.hz, 440, 5);
  }
  EXPECT_EQ(Locked([&] { return told_.gaveUp; }), 0);
}

// The same format keeps the stream, so the sound goes on without a gap; another one reopens it at
// its own rate and channel count, and the position counts its frames from 0.
TEST_F(PcmOutputSound, SameFormatKeepsTheStreamAnotherReopensIt) {
  MonitorRecorder before;
  ASSERT_TRUE(before.Start().isEmpty());
  Locked([&] {
    out_.OpenLocked(kCd);
    out_.PlayLocked();
    return 0;
  });
  const std::vector<std::int16_t> tone = Tone(kCd, 440, 1000ms);
  const std::vector<std::int16_t> first(tone.begin(), tone.begin() + tone.size() / 2);
  const std::vector<std::int16_t> second(tone.begin() + tone.size() / 2, tone.end());
  Push(first);
  ASSERT_TRUE(WaitUntil([&] { return Locked([&] { return out_.StreamReadyLocked(); }); }, 5s));
  const std::uint64_t serial = Locked([&] { return out_.StreamSerialLocked(); });
  {
    auto ring = out_.LockRing();
    ASSERT_TRUE(out_.ChangeFormat(kCd, ring, [] { return false; }));
  }
  EXPECT_EQ(Locked([&] { return out_.StreamSerialLocked(); }), serial) << "reopened";
  Push(second);
  ASSERT_TRUE(EndAndWait());
  const Heard kept = Analyse(before.Stop());
  EXPECT_NEAR(kept.hz, 440, 5);
  EXPECT_NEAR(kept.soundWindows, 100, 8);
  // A reopen would lose what the server held and wait for a full buffer again.
  EXPECT_LE(kept.longestGapInside, 2);

  MonitorRecorder after;
  ASSERT_TRUE(after.Start().isEmpty());
  {
    auto ring = out_.LockRing();
    ASSERT_TRUE(out_.ChangeFormat(kMono22, ring, [] { return false; }));
  }
  EXPECT_NE(Locked([&] { return out_.StreamSerialLocked(); }), serial) << "not reopened";
  Locked([&] {
    out_.PlayLocked();
    return 0;
  });
  Push(Tone(kMono22, 660, 800ms));
  ASSERT_TRUE(EndAndWait());
  const Heard reopened = Analyse(after.Stop());
  // Played in the old format it would come out four times too high.
  EXPECT_NEAR(reopened.hz, 660, 8);
  EXPECT_NEAR(reopened.soundWindows, 80, 8);
  EXPECT_EQ(Locked([&] { return out_.HeardLocked(); }), kMono22.rate * 800 / 1000);
  EXPECT_EQ(Locked([&] { return told_.gaveUp; }), 0);
}

}  // namespace
