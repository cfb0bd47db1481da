// Threading: see streamplayer.h; the output's ring, stream and reconnecting in pcmoutput.h. The
// decoding thread only waits on the ring (woken by the output and by Stop) and on the download
// for at most kReadWait, so joining it is quick.
#include "audio/streamplayer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/pcmoutput.h"
#include "audio/streamdownload.h"

namespace netstream {

namespace {

using namespace std::chrono_literals;

constexpr auto kReadWait = 50ms;
constexpr std::size_t kReadBytes = 4096;
// What the sound server accepts; other formats a damaged stream claims are not played.
constexpr long kMaxRate = 384000;
constexpr int kMaxChannels = 8;

bool Playable(const TPcmFormat& f) {
  return f.rate > 0 && f.rate <= kMaxRate && f.channels > 0 && f.channels <= kMaxChannels;
}

TPcmSettings StreamSettings() {
  TPcmSettings settings;
  settings.name = "Velmo radio";
  // A radio may start before the sound server does: missing is waited for as long as lost.
  settings.waitForMissingServer = true;
  settings.firstRetry = 1s;
  settings.lastRetry = 1s;
  // Room for a large decoded chunk too, so that one always fits into an empty ring.
  settings.minRingFrames = 2 * 4096;
  return settings;
}

}  // namespace

class TStreamPlayer::Impl final : public TPcmEvents {
 public:
  Impl(std::shared_ptr<TStreamDownload> download, TAudioFormat format,
       const std::atomic<float>* volume, EndReport ended)
      : download_(std::move(download)),
        format_(format),
        ended_(std::move(ended)),
        out_(StreamSettings(), this) {
    out_.ShareVolume(volume);
  }
  ~Impl() { Stop(); }

  bool Start();
  void Stop();

 private:
  void DecodeLoop();
  bool Push(const std::vector<std::int16_t>& pcm, const TPcmFormat& format);
  void FinishDecoding();
  void ReportEnd(int error);
  void QuitDecoding();

  void OnPcmWrittenLocked() override { ReportEnd(download_->Error()); }
  // The sound server stayed away: decoding ends, and the end is reported. Stop still has to be
  // called to free the player; it joins the decoding thread, which cannot be done from here.
  void OnPcmGaveUpLocked(TPcmTrouble) override {
    QuitDecoding();
    ReportEnd(BASS_ERROR_DEVICE);
  }

  const std::shared_ptr<TStreamDownload> download_;
  const TAudioFormat format_;
  const EndReport ended_;
  std::atomic<bool> reported_{false};
  TEventLoop* loop_ = nullptr;

  std::mutex joinMutex_;  // guards thread_; taken before any other lock
  std::thread thread_;
  std::atomic<bool> quit_{false};           // set under the ring mutex, so that a wait on it ends
  std::unique_ptr<TAudioDecoder> decoder_;  // the decoding thread's once it runs

  TPcmOutput out_;  // last: its callbacks reach the members above
};

bool TStreamPlayer::Impl::Start() {
  std::lock_guard join(joinMutex_);
  if (thread_.joinable() || quit_) return true;
  decoder_ = MakeAudioDecoder(format_);
  loop_ = out_.Loop();
  if (!decoder_ || !loop_) return false;
  loop_->Lock();
  // The stream is made once the first samples say at what rate and in how many channels; the
  // connection warms up meanwhile.
  out_.OpenLocked();
  out_.PlayLocked();
  loop_->Unlock();
  thread_ = std::thread(&Impl::DecodeLoop, this);
  return true;
}

void TStreamPlayer::Impl::Stop() {
  reported_ = true;  // a stopped stream did not end by itself
  QuitDecoding();
  // Held throughout: a Start on another thread either comes first, and is undone here, or
  // finds quit_ set.
  std::lock_guard join(joinMutex_);
  if (loop_) {
    loop_->Lock();
    out_.CloseLocked();
    loop_->Unlock();
  }
  if (thread_.joinable()) thread_.join();
}

void TStreamPlayer::Impl::QuitDecoding() {
  {
    auto ring = out_.LockRing();
    quit_ = true;
  }
  out_.WakeRing();
}

void TStreamPlayer::Impl::DecodeLoop() {
  std::vector<std::uint8_t> input(kReadBytes);
  std::vector<std::int16_t> pcm;
  TPcmFormat format;
  while (!quit_) {
    if (decoder_->Decode(&pcm, &format)) {
      if (!pcm.empty() && Playable(format) && !Push(pcm, format)) return;
      continue;
    }
    if (const std::size_t n = download_->Read(input.data(), input.size())) {
      decoder_->Feed(input.data(), n);
      continue;
    }
    const TDownloadState state = download_->State();
    const bool over = state == TDownloadState::kEnded || state == TDownloadState::kFailed;
    // Checked after the state: bytes that came just before the end are still played.
    if (!download_->WaitReadable(over ? 0ms : kReadWait) && over) break;
  }
  FinishDecoding();
}

// False when the player stops meanwhile.
bool TStreamPlayer::Impl::Push(const std::vector<std::int16_t>& pcm, const TPcmFormat& format) {
  auto ring = out_.LockRing();
  if (!(format == out_.FormatRingLocked()) &&
      !out_.ChangeFormat(format, ring, [this] { return quit_.load(); }))
    return false;
  // A chunk larger than the ring (no decoder makes one) is cut rather than waited on for ever.
  const std::size_t bytes = std::min(pcm.size() * sizeof(std::int16_t), out_.CapacityRingLocked());
  out_.WaitRing(ring, [&] { return quit_ || out_.FreeRingLocked() >= bytes; });
  if (quit_) return false;
  out_.PushRingLocked(out_.GenerationRingLocked(), pcm.data(), bytes);
  out_.FeedIfHungry(ring);
  return true;
}

void TStreamPlayer::Impl::FinishDecoding() {
  {
    auto ring = out_.LockRing();
    out_.EndRingLocked(out_.GenerationRingLocked());
  }
  loop_->Lock();
  out_.FeedLocked();
  // With no stream to drain into, what is left can never be heard.
  if (!out_.StreamReadyLocked()) ReportEnd(download_->Error());
  loop_->Unlock();
}

void TStreamPlayer::Impl::ReportEnd(int error) {
  if (!reported_.exchange(true) && ended_) ended_(error);
}

TStreamPlayer::TStreamPlayer(std::shared_ptr<TStreamDownload> download, TAudioFormat format,
                             const std::atomic<float>* volume, EndReport ended)
    : d_(std::make_unique<Impl>(std::move(download), format, volume, std::move(ended))) {}

TStreamPlayer::~TStreamPlayer() = default;

bool TStreamPlayer::Start() {
  return d_->Start();
}

void TStreamPlayer::Stop() {
  d_->Stop();
}

}  // namespace netstream
