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
  int Length(std::int64_t* ms);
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
  void SetReplayGain(const TReplayGainSettings& settings);
  float ReplayGainFactor() const { return out_.Gain(); }
  void PrepareNext(const QString& path);
  bool NextQueued();
  std::uint64_t Crossings();

 private:
  // One file as the decoding thread plays it.
  struct Track {
    std::unique_ptr<TMp3Decoder> decoder = std::make_unique<TMp3Decoder>();
    long rate = 0;
    int channels = 0;
    std::int64_t length = 0;  // frames
    std::int64_t lengthMs = 0;
    TReplayGain gain;

    void Take(const QString& path) {
      rate = decoder->Rate();
      channels = decoder->Channels();
      length = decoder->LengthSamples();
      lengthMs = decoder->LengthMs();
      gain = ReadReplayGainFile(path);
    }
    netstream::TPcmFormat Format() const { return {rate, channels}; }
  };

  void OnPcmDrainedLocked() override;
  void OnPcmBackLocked() override;
  void OnPcmGaveUpLocked(TPcmTrouble trouble) override;

  void RestartLocked(std::int64_t frame);
  void CrossIfDueLocked();
  std::int64_t NowLocked();
  std::int64_t ToMs(std::int64_t frames) const { return frames * 1000 / heard_.rate; }
  void DecodeLoop();
  void OpenNext(std::unique_lock<std::mutex>& ring);
  bool FollowWithNext(std::unique_lock<std::mutex>& ring, std::uint64_t generation);

  std::atomic<int> volume_{TMp3Device::kMaxVolume};
  // The main thread's: set by the first Open and kept, so the lock it gives stays one.
  TEventLoop* loop_ = nullptr;
  bool open_ = false;
  std::thread thread_;

  // Under the event lock (from Open to Close), and the ring mutex where the decoding thread
  // reads them: the file the listener hears, which positions and commands refer to.
  Track heard_;
  TReplayGainSettings gainSettings_{TReplayGainMode::Off};
  TMp3Mode mode_ = TMp3Mode::NotReady;
  // Positions are counted as the output counts them; the heard file starts at trackStart_.
  std::int64_t trackStart_ = 0;
  std::int64_t pos_ = 0;  // what is heard while not playing
  int asyncError_ = MP3_OK;
  std::uint64_t crossings_ = 0;  // heard boundaries into a prepared file

  // Under the ring mutex: commands to the decoding thread.
  bool seekPending_ = false;
  std::int64_t seekTarget_ = 0;  // a frame of the decoder being read
  bool quit_ = false;
  TMp3Decoder* decoding_ = nullptr;  // heard_'s decoder, or next_'s once it follows
  // The file asked to follow, and the serial of the ask; the decoding thread opens it into
  // next_ (which only it touches until the file follows) and says which ask it answered.
  QString wantNext_;
  std::uint64_t wantSerial_ = 0;
  std::uint64_t openedSerial_ = 0;
  bool nextOk_ = false;
  bool nextRead_ = false;  // next_ has been read from and must go back to its start
  Track next_;
  // The next file follows: its first frame is frame boundary_ of the output. In another format
  // it waits for the stream to drain (formatSwitch_), and then plays in a new stream from 0.
  bool follows_ = false;
  std::int64_t boundary_ = 0;
  bool formatSwitch_ = false;
  bool formatSwitched_ = false;

  TPcmOutput out_;  // last: its callbacks reach the members above
};

int TMp3Device::Impl::Open(const QString& path) {
  Close();
  if (const int e = heard_.decoder->Open(path)) return e;
  heard_.Take(path);
  out_.SetGain(::ReplayGainFactor(heard_.gain, gainSettings_));
  {
    auto ring = out_.LockRing();
    seekPending_ = quit_ = false;
    decoding_ = heard_.decoder.get();
    wantNext_.clear();
    nextOk_ = follows_ = formatSwitch_ = formatSwitched_ = false;
    openedSerial_ = ++wantSerial_;
  }

  if (!loop_) loop_ = out_.Loop();
  if (!loop_) {
    Close();
    return MP3_ERR_NO_SERVER;
  }
  loop_->Lock();
  asyncError_ = MP3_OK;
  pos_ = trackStart_ = 0;
  mode_ = TMp3Mode::Stopped;
  // Does not wait: a server that is not there now either has not been there (an answer at once)
  // or went away a moment ago, and is then waited for as during playback.
  out_.OpenLocked(heard_.Format());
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
  heard_.decoder->Close();
  next_.decoder->Close();
  return MP3_OK;
}

void TMp3Device::Impl::SetReplayGain(const TReplayGainSettings& settings) {
  if (loop_) loop_->Lock();
  gainSettings_ = settings;
  out_.SetGain(::ReplayGainFactor(heard_.gain, settings));
  {
    auto ring = out_.LockRing();
    if (follows_ && !formatSwitch_)
      out_.RemarkGainRingLocked(::ReplayGainFactor(next_.gain, settings));
  }
  if (loop_) loop_->Unlock();
}

void TMp3Device::Impl::PrepareNext(const QString& path) {
  if (!open_) return;
  loop_->Lock();
  CrossIfDueLocked();
  bool undo = false;
  {
    auto ring = out_.LockRing();
    if (path == wantNext_) {
      loop_->Unlock();
      return;
    }
    undo = follows_;
  }
  // What is queued of the file asked before goes; the heard one is decoded again from where the
  // listener is.
  if (undo) RestartLocked(NowLocked());
  {
    auto ring = out_.LockRing();
    wantNext_ = path;
    ++wantSerial_;
    nextOk_ = false;
  }
  out_.WakeRing();
  if (undo && mode_ == TMp3Mode::Playing) out_.FeedLocked();
  loop_->Unlock();
}

bool TMp3Device::Impl::NextQueued() {
  if (!open_) return false;
  auto ring = out_.LockRing();
  return follows_;
}

std::uint64_t TMp3Device::Impl::Crossings() {
  if (!open_) return crossings_;
  loop_->Lock();
  CrossIfDueLocked();
  const std::uint64_t crossings = crossings_;
  loop_->Unlock();
  return crossings;
}

// The listener has reached the file that follows: it becomes the heard one.
void TMp3Device::Impl::CrossIfDueLocked() {
  {
    auto ring = out_.LockRing();
    if (!follows_ || (formatSwitch_ && !formatSwitched_)) return;
  }
  if (!formatSwitch_ && (mode_ != TMp3Mode::Playing || out_.HeardLocked() < boundary_)) {
    // Paused or stopped short of it: the listener has not heard it yet.
    if (mode_ == TMp3Mode::Playing || pos_ < boundary_) return;
  }
  auto ring = out_.LockRing();
  std::swap(heard_, next_);
  trackStart_ = formatSwitch_ ? 0 : boundary_;
  follows_ = formatSwitch_ = formatSwitched_ = false;
  nextOk_ = nextRead_ = false;
  // The one asked for has been used; whatever follows it is asked for anew.
  wantNext_.clear();
  openedSerial_ = ++wantSerial_;
  next_.decoder->Close();
  ++crossings_;
}

void TMp3Device::Impl::OnPcmDrainedLocked() {
  if (mode_ != TMp3Mode::Playing) return;
  bool switchFormat = false;
  {
    auto ring = out_.LockRing();
    switchFormat = follows_ && formatSwitch_ && !formatSwitched_;
  }
  if (switchFormat) {
    // The last file is heard to its end; the next one starts a stream of its own format. The
    // decoding thread waits on the ended ring until the new format empties it, and must find
    // its new file by then.
    {
      auto ring = out_.LockRing();
      decoding_ = next_.decoder.get();
      seekPending_ = nextRead_;
      seekTarget_ = 0;
      nextRead_ = true;
      formatSwitched_ = true;
    }
    out_.SetFormatLocked(next_.Format());
    out_.SetGain(::ReplayGainFactor(next_.gain, gainSettings_));
    out_.PlayLocked();
    return;
  }
  pos_ = std::min(out_.WrittenLocked(), trackStart_ + heard_.length);
  mode_ = TMp3Mode::Stopped;
}

// The new stream holds nothing: refill it from where the listener was.
void TMp3Device::Impl::OnPcmBackLocked() {
  if (mode_ == TMp3Mode::Playing) {
    CrossIfDueLocked();
    RestartLocked(std::min(out_.LastHeardLocked(), trackStart_ + heard_.length));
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

// Drops everything buffered, a following file's start too, and has the heard file's decoder go
// on from output frame `frame`.
void TMp3Device::Impl::RestartLocked(std::int64_t frame) {
  out_.RestartLocked(frame, [&] {
    seekPending_ = true;
    seekTarget_ = frame - trackStart_;
    decoding_ = heard_.decoder.get();
    if (follows_) nextRead_ = true;
    follows_ = formatSwitch_ = formatSwitched_ = false;
  });
}

// What the listener has heard: the output's account while playing, else pos_; in output frames,
// within the heard file.
std::int64_t TMp3Device::Impl::NowLocked() {
  const std::int64_t now = mode_ == TMp3Mode::Playing ? out_.HeardLocked() : pos_;
  return std::clamp(now, trackStart_, trackStart_ + heard_.length);
}

void TMp3Device::Impl::OpenNext(std::unique_lock<std::mutex>& ring) {
  const QString path = wantNext_;
  const std::uint64_t serial = wantSerial_;
  // Only this thread reads the file that ends, so the next one may look at its last frames.
  const TMp3Decoder* previous = decoding_;
  ring.unlock();
  bool ok = false;
  if (!path.isEmpty() && next_.decoder->Open(path, previous) == MP3_OK) {
    next_.Take(path);
    ok = true;
  }
  ring.lock();
  openedSerial_ = serial;
  nextOk_ = ok && serial == wantSerial_;
  nextRead_ = false;
}

// At the end of the file being decoded: has the prepared one follow, or says there is none.
bool TMp3Device::Impl::FollowWithNext(std::unique_lock<std::mutex>& ring,
                                      std::uint64_t generation) {
  if (wantNext_.isEmpty() || follows_) return false;
  if (openedSerial_ != wantSerial_) {
    OpenNext(ring);
    if (generation != out_.GenerationRingLocked()) return true;  // stale: nothing to end
  }
  if (!nextOk_) return false;
  if (nextRead_) {
    ring.unlock();
    const bool ok = next_.decoder->Seek(0);
    ring.lock();
    if (generation != out_.GenerationRingLocked()) return true;
    if (!ok) return false;
    nextRead_ = false;
  }
  follows_ = true;
  if (next_.Format() == heard_.Format()) {
    boundary_ = out_.PushedRingLocked();
    out_.MarkGainRingLocked(::ReplayGainFactor(next_.gain, gainSettings_));
    decoding_ = next_.decoder.get();
    nextRead_ = true;
    return true;
  }
  formatSwitch_ = true;
  return false;  // the ring ends; the drain brings the next file in
}

void TMp3Device::Impl::DecodeLoop() {
  std::vector<std::uint8_t> chunk;
  std::size_t carry = 0;  // bytes of a PCM frame split by the decoder, kept for the next push
  auto lock = out_.LockRing();
  const auto chunkBytes = [&] {
    return kChunkFrames * static_cast<std::size_t>(decoding_->FrameBytes());
  };
  for (;;) {
    out_.WaitRing(lock, [&] {
      return quit_ || seekPending_ || (!follows_ && openedSerial_ != wantSerial_) ||
             (!out_.EndedRingLocked() && out_.FreeRingLocked() >= chunkBytes());
    });
    if (quit_) return;
    const std::uint64_t generation = out_.GenerationRingLocked();
    TMp3Decoder* const decoder = decoding_;
    if (seekPending_) {
      seekPending_ = false;
      const std::int64_t target = seekTarget_;
      lock.unlock();
      const bool ok = decoder->Seek(target);
      lock.lock();
      carry = 0;
      if (generation != out_.GenerationRingLocked()) continue;
      if (!ok) out_.EndRingLocked(generation);
    } else if (!follows_ && openedSerial_ != wantSerial_) {
      // Opened and primed now, long before it is needed.
      OpenNext(lock);
      continue;
    } else {
      const std::size_t frameBytes = static_cast<std::size_t>(decoder->FrameBytes());
      chunk.resize(chunkBytes());
      const std::size_t want = std::min(out_.FreeRingLocked(), chunk.size()) - carry;
      lock.unlock();
      bool end = false;
      const std::size_t got = decoder->Read(chunk.data() + carry, want, &end);
      lock.lock();
      if (generation != out_.GenerationRingLocked()) continue;  // stopped or moved: stale
      const std::size_t total = carry + got;
      const std::size_t whole = total - total % frameBytes;
      out_.PushRingLocked(generation, chunk.data(), whole);
      carry = total - whole;
      if (carry) std::memmove(chunk.data(), chunk.data() + whole, carry);
      if (end) {
        carry = 0;
        if (!FollowWithNext(lock, generation)) out_.EndRingLocked(generation);
      }
    }
    out_.FeedIfHungry(lock);
  }
}

int TMp3Device::Impl::Length(std::int64_t* ms) {
  if (!ms) return MP3_ERR_ARGUMENT;
  if (!open_) return heard_.decoder->IsOpen() ? (*ms = heard_.lengthMs, MP3_OK) : MP3_ERR_NOT_OPEN;
  loop_->Lock();
  CrossIfDueLocked();
  *ms = heard_.lengthMs;
  loop_->Unlock();
  return MP3_OK;
}

int TMp3Device::Impl::Position(std::int64_t* ms) {
  if (!ms) return MP3_ERR_ARGUMENT;
  if (!open_) return MP3_ERR_NOT_OPEN;
  loop_->Lock();
  CrossIfDueLocked();
  const std::int64_t frames = NowLocked() - trackStart_;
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
  CrossIfDueLocked();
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
  CrossIfDueLocked();
  int result = MP3_OK;
  if (mode_ == TMp3Mode::Playing) {
    // Unclamped: paused just past a boundary, the next file is what was heard.
    pos_ = std::max(out_.HeardLocked(), trackStart_);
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
  CrossIfDueLocked();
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
  loop_->Lock();
  CrossIfDueLocked();
  if (ms < 0 || ms > heard_.lengthMs) {
    loop_->Unlock();
    return MP3_ERR_RANGE;
  }
  const std::int64_t frame = trackStart_ + std::min(ms * heard_.rate / 1000, heard_.length);
  pos_ = frame;
  if (mode_ == TMp3Mode::Playing || mode_ == TMp3Mode::Paused) {
    RestartLocked(frame);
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

void TMp3Device::SetReplayGain(const TReplayGainSettings& settings) {
  d_->SetReplayGain(settings);
}

float TMp3Device::ReplayGainFactor() const {
  return d_->ReplayGainFactor();
}

void TMp3Device::PrepareNext(const QString& path) {
  d_->PrepareNext(path);
}

bool TMp3Device::NextQueued() const {
  return d_->NextQueued();
}

std::uint64_t TMp3Device::Crossings() const {
  return d_->Crossings();
}

int TMp3Device::LastError() const {
  return d_->LastError();
}
