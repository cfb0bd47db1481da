// The sound output as the stream player sets it up (a server missing from the start is waited
// for, retries once a second) while the sound server is missing or goes away and comes back. The
// server is a PulseAudio daemon of the test's own (privatesoundserver.h); PULSE_SERVER points at
// it before the process's first connection. The file device's side of the same is in
// test_mp3reconnect.cpp.
//
// Threading: a producer thread fills the output's ring with an endless tone, as a decoder would;
// the test thread drives the output and the daemon.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "audio/pcmoutput.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/audio/privatesoundserver.h"

namespace {

using namespace std::chrono_literals;
using mp3test::WaitUntil;
using netstream::TPcmFormat;
using soundserver::PrivateServer;

constexpr TPcmFormat kCd{44100, 2};
// Once the device's socket is open: the output retries every second.
constexpr auto kBackBound = 5s;

TPcmSettings RadioSettings() {
  TPcmSettings settings;
  settings.name = "Velmo radio test";
  settings.waitForMissingServer = true;
  settings.firstRetry = 1s;
  settings.lastRetry = 1s;
  return settings;
}

struct Told : TPcmEvents {
  int back = 0;
  int gaveUp = 0;
  void OnPcmBackLocked() override { ++back; }
  void OnPcmGaveUpLocked(TPcmTrouble) override { ++gaveUp; }
};

// An endless 440 Hz tone into the ring, 100 ms at a time (a whole number of periods).
class Producer {
 public:
  explicit Producer(TPcmOutput& out) : out_(out) {
    for (long i = 0; i < kCd.rate / 10; ++i) {
      const auto v =
          static_cast<std::int16_t>(0.25 * 32767 * std::sin(2 * M_PI * 440 * i / kCd.rate));
      block_.push_back(v);
      block_.push_back(v);
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~Producer() {
    {
      auto ring = out_.LockRing();
      stop_ = true;
    }
    out_.WakeRing();
    thread_.join();
  }

 private:
  void Loop() {
    const std::size_t bytes = block_.size() * sizeof(std::int16_t);
    auto ring = out_.LockRing();
    for (;;) {
      out_.WaitRing(ring, [&] { return stop_ || out_.FreeRingLocked() >= bytes; });
      if (stop_) return;
      out_.PushRingLocked(out_.GenerationRingLocked(), block_.data(), bytes);
      out_.FeedIfHungry(ring);
    }
  }

  TPcmOutput& out_;
  std::vector<std::int16_t> block_;
  bool stop_ = false;  // under the ring mutex
  std::thread thread_;
};

float Rms(const std::vector<float>& samples) {
  double sum = 0;
  for (const float s : samples) sum += s * s;
  return samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / samples.size()));
}

class PcmServerRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    qputenv("PULSE_SERVER", "unix:" + PrivateServer(folder_->path()).DeviceSocket().toLocal8Bit());
    qunsetenv("PULSE_SINK");
  }

  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
      GTEST_SKIP() << "pulseaudio is not installed: these tests start a private daemon";
    ASSERT_TRUE(folder_->isValid());
    server_ = std::make_unique<PrivateServer>(folder_->path());
    loop_ = out_.Loop();
    ASSERT_NE(loop_, nullptr);
  }

  void TearDown() override {
    producer_.reset();
    loop_->Lock();
    out_.CloseLocked();
    loop_->Unlock();
    server_.reset();
  }

  void StartPlaying() {
    loop_->Lock();
    out_.OpenLocked(kCd);
    out_.PlayLocked();
    loop_->Unlock();
    producer_ = std::make_unique<Producer>(out_);
  }

  // The daemon with the recorder running, then the output's socket.
  void BringServer() {
    const QString problem = server_->Start(false);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const QString recording = server_->StartRecording();
    ASSERT_TRUE(recording.isEmpty()) << recording.toStdString();
    ASSERT_TRUE(server_->OpenDeviceSocket());
  }

  template <class F>
  auto Locked(F f) {
    loop_->Lock();
    auto result = f();
    loop_->Unlock();
    return result;
  }

  static inline QTemporaryDir* folder_ = nullptr;
  std::unique_ptr<PrivateServer> server_;
  Told told_;
  TPcmOutput out_{RadioSettings(), &told_};
  TEventLoop* loop_ = nullptr;
  std::unique_ptr<Producer> producer_;
};

// Started with no server at all: no give-up, and the sound starts once the server is there.
TEST_F(PcmServerRestart, ServerMissingFromTheStartIsWaitedFor) {
  StartPlaying();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(Locked([&] { return told_.gaveUp; }), 0);
  EXPECT_FALSE(Locked([&] { return out_.StreamReadyLocked(); }));
  BringServer();
  ASSERT_TRUE(
      WaitUntil([&] { return Locked([&] { return out_.StreamReadyLocked(); }); }, kBackBound));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(server_->SinkInputs(), 1);
  EXPECT_GT(Rms(server_->StopRecording()), 0.05f) << "no sound once the server was there";
  EXPECT_EQ(Locked([&] { return told_.gaveUp; }), 0);
}

// Killed while playing and back a moment later: a new stream plays on from the ring.
TEST_F(PcmServerRestart, PlaysOnOnceTheServerIsBack) {
  ASSERT_TRUE(server_->Start(true).isEmpty());
  StartPlaying();
  ASSERT_TRUE(
      WaitUntil([&] { return Locked([&] { return out_.StreamReadyLocked(); }); }, kBackBound));
  const std::uint64_t serial = Locked([&] { return out_.StreamSerialLocked(); });
  std::this_thread::sleep_for(500ms);
  server_->Kill();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Locked([&] { return told_.gaveUp; }), 0);
  BringServer();
  ASSERT_TRUE(WaitUntil([&] { return Locked([&] { return told_.back; }) > 0; }, kBackBound));
  EXPECT_NE(Locked([&] { return out_.StreamSerialLocked(); }), serial);
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(Rms(server_->StopRecording()), 0.05f) << "no sound after the restart";
  EXPECT_EQ(Locked([&] { return told_.gaveUp; }), 0);
}

}  // namespace
