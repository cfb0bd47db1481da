// Threading:
// - The caller's thread ("main"): every public call. It opens and closes the file, starts and
//   joins the decoding thread, and changes mode, position and the output together with the
//   event thread, under the event lock.
// - The sound server's event thread (one pa_threaded_mainloop for the whole process, TEventLoop,
//   shared by all devices and by every connection the process makes): runs the output's
//   callbacks (pcmoutput.h) with the event lock held. They copy samples from the ring to the
//   stream, wake the decoding thread, record the end of a drain and replace a lost stream or
//   connection; the device hears of it through TPcmEvents, also under the event lock.
// - The decoding thread (one per open device): owns the TMp3Decoder after Open and fills the
//   output's ring. Its commands (seek, quit) are guarded by the ring mutex too.
// Locks: the event lock (pa_threaded_mainloop_lock) first, then the ring mutex. The event lock
// is recursive for other threads; the event thread holds it already and must not take it. It
// stays the same object when a connection is replaced, so a device's state keeps one guard for
// its whole life. The decoding thread never holds the ring mutex while it takes the event lock,
// and the main thread never waits for the decoding thread while it holds the event lock.
#include "audio/mp3device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/pcmoutput.h"

namespace {

constexpr int kChunkFrames = 1152;  // one MPEG-1 Layer III frame per decoder read

TPcmSettings Mp3Settings() {
  TPcmSettings settings;
  settings.name = "Velmo";
  // A server never reached is an answer: Open fails at once.
  settings.waitForMissingServer = false;
  settings.firstRetry = std::chrono::milliseconds(250);
  settings.lastRetry = std::chrono::milliseconds(500);
  settings.minRingFrames = 4 * kChunkFrames;
  return settings;
}

}  // namespace

class TMp3Device::Impl final : public TPcmEvents {
 public:
  Impl() : out_(Mp3Settings(), this) {}
  ~Impl() { Close(); }

  int Open(const QString& path);
  int Close();
  int Length(std::int64_t* ms) const;
  int Position(std::int64_t* ms);
  TMp3Mode Mode();
  int Play();
  int Pause();
  int Resume();
  int Stop();
  int Seek(std::int64_t ms);
  int LastError();
  void SetVolume(int value) {
    volume_ = value;
    out_.SetVolume(static_cast<float>(value) / TMp3Device::kMaxVolume);
  }
  int Volume() const { return volume_; }

 private:
  void OnPcmDrainedLocked() override;
  void OnPcmBackLocked() override;
  void OnPcmGaveUpLocked(TPcmTrouble trouble) override;

  void RestartLocked(std::int64_t sample);
  std::int64_t NowLocked();
  std::int64_t ToMs(std::int64_t frames) const { return frames * 1000 / rate_; }
  void DecodeLoop();

  std::atomic<int> volume_{TMp3Device::kMaxVolume};
  // The main thread's: set by the first Open and kept, so the lock it gives stays one.
  TEventLoop* loop_ = nullptr;
  bool open_ = false;

  // Set by Open and fixed until Close.
  TMp3Decoder decoder_;  // the decoding thread's between Open and Close
  long rate_ = 0;
  std::size_t frameBytes_ = 0;
  std::size_t chunkBytes_ = 0;
  std::int64_t length_ = 0;
  std::thread thread_;

  // Under the event lock (from Open to Close).
  TMp3Mode mode_ = TMp3Mode::NotReady;
  std::int64_t pos_ = 0;  // what is heard while not playing, frames
  int asyncError_ = MP3_OK;

  // Commands to the decoding thread, under the ring mutex.
  bool seekPending_ = false;
  std::int64_t seekTarget_ = 0;
  bool quit_ = false;

  TPcmOutput out_;  // last: its callbacks reach the members above
};

int TMp3Device::Impl::Open(const QString& path) {
  Close();
  if (const int e = decoder_.Open(path)) return e;
  rate_ = decoder_.Rate();
  frameBytes_ = static_cast<std::size_t>(decoder_.FrameBytes());
  chunkBytes_ = kChunkFrames * frameBytes_;
  length_ = decoder_.LengthSamples();
  {
    auto ring = out_.LockRing();
    seekPending_ = quit_ = false;
  }

  if (!loop_) loop_ = out_.Loop();
  if (!loop_) {
    Close();
    return MP3_ERR_NO_SERVER;
  }
  loop_->Lock();
  asyncError_ = MP3_OK;
  pos_ = 0;
  mode_ = TMp3Mode::Stopped;
  // Does not wait: a server that is not there now either has not been there (an answer at once)
  // or went away a moment ago, and is then waited for as during playback.
  out_.OpenLocked({rate_, static_cast<int>(frameBytes_ / 2)});
  const int result = out_.GaveUpLocked() ? asyncError_ : MP3_OK;
  loop_->Unlock();
  if (result != MP3_OK) {
    Close();
    return result;
  }
  open_ = true;
  thread_ = std::thread(&Impl::DecodeLoop, this);
  return MP3_OK;
}

int TMp3Device::Impl::Close() {
  if (thread_.joinable()) {
    {
      auto ring = out_.LockRing();
      quit_ = true;
    }
    out_.WakeRing();
    thread_.join();
  }
  if (loop_) {
    loop_->Lock();
    out_.CloseLocked();
    mode_ = TMp3Mode::NotReady;
    loop_->Unlock();
  }
  open_ = false;
  mode_ = TMp3Mode::NotReady;
  decoder_.Close();
  return MP3_OK;
}

void TMp3Device::Impl::OnPcmDrainedLocked() {
  if (mode_ != TMp3Mode::Playing) return;
  pos_ = std::min(out_.WrittenLocked(), length_);
  mode_ = TMp3Mode::Stopped;
}

// The new stream holds nothing: refill it from where the listener was.
void TMp3Device::Impl::OnPcmBackLocked() {
  if (mode_ == TMp3Mode::Playing) {
    RestartLocked(std::min(out_.LastHeardLocked(), length_));
  } else if (mode_ == TMp3Mode::Paused) {
    RestartLocked(pos_);
  }
}

// The server stayed away or refused the stream: stopped where the listener was.
void TMp3Device::Impl::OnPcmGaveUpLocked(TPcmTrouble trouble) {
  pos_ = NowLocked();
  asyncError_ = trouble == TPcmTrouble::kNoServer ? MP3_ERR_NO_SERVER : MP3_ERR_STREAM;
  if (mode_ == TMp3Mode::Playing || mode_ == TMp3Mode::Paused) mode_ = TMp3Mode::Stopped;
}

// Drops everything buffered and has the decoder go on from `sample`.
void TMp3Device::Impl::RestartLocked(std::int64_t sample) {
  out_.RestartLocked(sample, [&] {
    seekPending_ = true;
    seekTarget_ = sample;
  });
}

// What the listener has heard: the output's account while playing, else pos_.
std::int64_t TMp3Device::Impl::NowLocked() {
  return mode_ == TMp3Mode::Playing ? std::min(out_.HeardLocked(), length_) : pos_;
}

void TMp3Device::Impl::DecodeLoop() {
  std::vector<std::uint8_t> chunk(chunkBytes_);
  std::size_t carry = 0;  // bytes of a PCM frame split by the decoder, kept for the next push
  auto lock = out_.LockRing();
  for (;;) {
    out_.WaitRing(lock, [&] {
      return quit_ || seekPending_ ||
             (!out_.EndedRingLocked() && out_.FreeRingLocked() >= chunkBytes_);
    });
    if (quit_) return;
    const std::uint64_t generation = out_.GenerationRingLocked();
    if (seekPending_) {
      seekPending_ = false;
      const std::int64_t target = seekTarget_;
      lock.unlock();
      const bool ok = decoder_.Seek(target);
      lock.lock();
      carry = 0;
      if (generation != out_.GenerationRingLocked()) continue;
      if (!ok) out_.EndRingLocked(generation);
    } else {
      const std::size_t want = std::min(out_.FreeRingLocked(), chunkBytes_) - carry;
      lock.unlock();
      bool end = false;
      const std::size_t got = decoder_.Read(chunk.data() + carry, want, &end);
      lock.lock();
      if (generation != out_.GenerationRingLocked()) continue;  // stopped or moved: stale
      const std::size_t total = carry + got;
      const std::size_t whole = total - total % frameBytes_;
      out_.PushRingLocked(generation, chunk.data(), whole);
      carry = total - whole;
      if (carry) std::memmove(chunk.data(), chunk.data() + whole, carry);
      if (end) out_.EndRingLocked(generation);
    }
    out_.FeedIfHungry(lock);
  }
}

int TMp3Device::Impl::Length(std::int64_t* ms) const {
  if (!ms) return MP3_ERR_ARGUMENT;
  if (!decoder_.IsOpen()) return MP3_ERR_NOT_OPEN;
  *ms = decoder_.LengthMs();
  return MP3_OK;
}

int TMp3Device::Impl::Position(std::int64_t* ms) {
  if (!ms) return MP3_ERR_ARGUMENT;
  if (!open_) return MP3_ERR_NOT_OPEN;
  loop_->Lock();
  const std::int64_t frames = NowLocked();
  loop_->Unlock();
  *ms = ToMs(frames);
  return MP3_OK;
}

TMp3Mode TMp3Device::Impl::Mode() {
  if (!open_) return TMp3Mode::NotReady;
  loop_->Lock();
  const TMp3Mode mode = mode_;
  loop_->Unlock();
  return mode;
}

int TMp3Device::Impl::Play() {
  if (!open_) return MP3_ERR_NOT_OPEN;
  loop_->Lock();
  int result = MP3_OK;
  if (out_.GaveUpLocked()) {
    result = asyncError_ ? asyncError_ : MP3_ERR_STREAM;
  } else if (mode_ == TMp3Mode::Paused) {
    mode_ = TMp3Mode::Playing;
    out_.PlayLocked();
  } else if (mode_ == TMp3Mode::Stopped) {
    RestartLocked(pos_);
    mode_ = TMp3Mode::Playing;
    out_.PlayLocked();  // sounds once the stream is full
  }
  loop_->Unlock();
  return result;
}

int TMp3Device::Impl::Pause() {
  if (!open_) return MP3_ERR_NOT_OPEN;
  loop_->Lock();
  int result = MP3_OK;
  if (mode_ == TMp3Mode::Playing) {
    pos_ = NowLocked();
    mode_ = TMp3Mode::Paused;
    out_.PauseLocked();
  } else if (mode_ != TMp3Mode::Paused) {
    result = MP3_ERR_MODE;
  }
  loop_->Unlock();
  return result;
}

int TMp3Device::Impl::Resume() {
  if (!open_) return MP3_ERR_NOT_OPEN;
  loop_->Lock();
  int result = MP3_OK;
  if (mode_ == TMp3Mode::Paused) {
    mode_ = TMp3Mode::Playing;
    out_.PlayLocked();
  } else if (mode_ != TMp3Mode::Playing) {
    result = out_.GaveUpLocked() && asyncError_ ? asyncError_ : MP3_ERR_MODE;
  }
  loop_->Unlock();
  return result;
}

int TMp3Device::Impl::Stop() {
  if (!open_) return MP3_ERR_NOT_OPEN;
  loop_->Lock();
  pos_ = NowLocked();
  if (mode_ == TMp3Mode::Playing || mode_ == TMp3Mode::Paused) {
    mode_ = TMp3Mode::Stopped;
    out_.StopLocked();
  }
  loop_->Unlock();
  return MP3_OK;
}

int TMp3Device::Impl::Seek(std::int64_t ms) {
  if (!open_) return MP3_ERR_NOT_OPEN;
  if (ms < 0 || ms > decoder_.LengthMs()) return MP3_ERR_RANGE;
  const std::int64_t sample = std::min(ms * rate_ / 1000, length_);
  loop_->Lock();
  pos_ = sample;
  if (mode_ == TMp3Mode::Playing || mode_ == TMp3Mode::Paused) {
    RestartLocked(sample);
    if (mode_ == TMp3Mode::Playing) out_.FeedLocked();
  }
  loop_->Unlock();
  return MP3_OK;
}

int TMp3Device::Impl::LastError() {
  if (!open_) return MP3_OK;
  loop_->Lock();
  const int error = asyncError_;
  loop_->Unlock();
  return error;
}

TMp3Device::TMp3Device() : d_(std::make_unique<Impl>()) {}

TMp3Device::~TMp3Device() = default;

int TMp3Device::Open(const QString& path) {
  return d_->Open(path);
}

int TMp3Device::Close() {
  return d_->Close();
}

int TMp3Device::Length(std::int64_t* ms) const {
  return d_->Length(ms);
}

int TMp3Device::Position(std::int64_t* ms) const {
  return d_->Position(ms);
}

TMp3Mode TMp3Device::Mode() const {
  return d_->Mode();
}

int TMp3Device::Play() {
  return d_->Play();
}

int TMp3Device::Pause() {
  return d_->Pause();
}

int TMp3Device::Resume() {
  return d_->Resume();
}

int TMp3Device::Stop() {
  return d_->Stop();
}

int TMp3Device::Seek(std::int64_t ms) {
  return d_->Seek(ms);
}

int TMp3Device::SetVolume(int value) {
  if (value < 0 || value > kMaxVolume) return MP3_ERR_RANGE;
  d_->SetVolume(value);
  return MP3_OK;
}

int TMp3Device::Volume() const {
  return d_->Volume();
}

int TMp3Device::LastError() const {
  return d_->LastError();
}
