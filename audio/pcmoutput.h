#pragma once
// The sound output every player plays through: a ring of decoded signed 16-bit samples, a
// PulseAudio playback stream on the process's shared connection (pulselink.h) that takes them
// at its own pace, one volume-and-gain stage, and the wait for a sound server that went away.
// A player decodes into the ring and tells the output what to do (play, pause, stop, go on from
// elsewhere, end, change format); the output tells it what happened through TPcmEvents.
//
// A lost server or stream is looked for again for about 30 seconds: the ring keeps what it holds
// (the server's own buffer is lost), and a new stream goes on from there. Only a failure that is
// not waited for, or the bound passing, gives up; the output is then stopped and says so once.
//
// Threading:
// - The owner's control threads: every *Locked call needs the event lock (Loop()->Lock()), which
//   also guards whatever state of the owner's changes together with the output.
// - The producer, one thread of the owner's: fills the ring under the ring mutex (LockRing) with
//   the *RingLocked calls. The ring mutex also guards the owner's commands to its producer, so
//   that one wait (WaitRing) covers both. A push carries the ring's generation read before the
//   decoding work; a restart or reopen meanwhile bumps it and the push is dropped as stale.
// - The event thread: runs the stream, timer and link callbacks with the event lock held; copies
//   samples from the ring to the stream through the volume stage and calls TPcmEvents.
// Locks: the event lock first, then the ring mutex. The producer never holds the ring mutex while
// it takes the event lock (FeedIfHungry and ChangeFormat let it go first), and no one waits for
// the producer while holding the event lock. TPcmEvents are called with the event lock held and
// never with the ring mutex.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/pulselink.h"
#include "audio/streamdecoder.h"

enum class TPcmTrouble { kNoServer, kStreamRefused };

struct TPcmSettings {
  const char* name = "Velmo";  // what the sound server shows
  // A server that was never reached (or a stream it refused) is waited for as long as a lost one;
  // otherwise that is an answer and the output gives up at once.
  bool waitForMissingServer = false;
  std::chrono::milliseconds firstRetry{250};  // doubled after every attempt up to lastRetry
  std::chrono::milliseconds lastRetry{500};
  std::size_t minRingFrames = 0;  // the producer's largest push must fit into an empty ring
};

// Called with the event lock held, on the event thread or inside a *Locked call.
class TPcmEvents {
 public:
  // Everything up to EndRingLocked went to the server, which plays it out now.
  virtual void OnPcmWrittenLocked() {}
  // ... and has been heard; the output has stopped.
  virtual void OnPcmDrainedLocked() {}
  // A stream is ready again after a loss. What the server held then is gone; the ring is not.
  virtual void OnPcmBackLocked() {}
  // The server stayed away or refused the stream: the output has stopped and makes no stream
  // until OpenLocked.
  virtual void OnPcmGaveUpLocked(TPcmTrouble trouble) = 0;

 protected:
  ~TPcmEvents() = default;
};

class TPcmOutput final : private TPulseClient {
 public:
  static constexpr float kMaxGain = 16.0f;  // +24 dB

  TPcmOutput(const TPcmSettings& settings, TPcmEvents* events);
  ~TPcmOutput();  // closes
  TPcmOutput(const TPcmOutput&) = delete;
  TPcmOutput& operator=(const TPcmOutput&) = delete;

  // The process's event loop, taken on the first call; null when it cannot run. Its lock is the
  // one the *Locked calls need.
  TEventLoop* Loop();

  // --- The owner, under the event lock.
  // Empties the ring, stops, and takes the connection; a stream is made once the format is known
  // (here or by SetFormatLocked). Clears a give-up.
  void OpenLocked(const netstream::TPcmFormat& format = {});
  // Drops the stream, the connection and the timer; nothing is reported after it.
  void CloseLocked();
  // The same format keeps the stream and what is queued, so the samples follow on without a gap.
  // Another one drops the stream and makes one for it; the ring must hold no samples of the old
  // format by then (ChangeFormat waits for that).
  void SetFormatLocked(const netstream::TPcmFormat& format);
  bool StreamReadyLocked() const { return stream_ && streamState_ == kReady; }
  bool GaveUpLocked() const { return streamState_ == kFailed; }
  // Changes whenever a new stream is made, by a reopen or a reconnect.
  std::uint64_t StreamSerialLocked() const { return streamSerial_; }

  // Playing: fed, and sounding once the stream holds a full buffer. Paused: fed, silent. Stopped
  // (after OpenLocked, a drain or a give-up): neither.
  void PlayLocked();
  void PauseLocked();
  void StopLocked();  // also drops what the server holds
  // Drops everything buffered and counts positions from `frame` on; the stream sounds again once
  // full. `command` runs under the ring mutex with the ring empty, for the owner to tell its
  // producer where to go on from.
  void RestartLocked(std::int64_t frame, const std::function<void()>& command = {});
  // What the listener has heard by now, in frames on the count RestartLocked set (a reopen starts
  // it at 0): the end of what was written less what the server still holds, from its timing
  // report while playing. Never steps back.
  std::int64_t HeardLocked();
  // The same without asking the server: what was heard when it was last asked.
  std::int64_t LastHeardLocked() const { return lastHeard_; }
  std::int64_t WrittenLocked() const { return written_; }
  // Moves whole frames from the ring to the stream, as many as the server asks for.
  void FeedLocked();

  // --- The producer.
  std::unique_lock<std::mutex> LockRing() { return std::unique_lock(ring_.mutex); }
  template <class Predicate>
  void WaitRing(std::unique_lock<std::mutex>& ring, Predicate until) {
    ring_.changed.wait(ring, until);
  }
  // Wakes whoever waits on the ring, after the owner gave its producer a command.
  void WakeRing() { ring_.changed.notify_all(); }
  std::uint64_t GenerationRingLocked() const { return ring_.generation; }
  netstream::TPcmFormat FormatRingLocked() const { return ring_.format; }
  std::size_t FrameBytesRingLocked() const { return ring_.frameBytes; }
  std::size_t CapacityRingLocked() const { return ring_.data.size(); }
  std::size_t FreeRingLocked() const { return ring_.data.size() - ring_.used; }
  bool EndedRingLocked() const { return ring_.end; }
  // The frame count, as WrittenLocked counts, that the next pushed frame will have.
  std::int64_t PushedRingLocked() const { return ring_.pushed; }
  // From the next pushed frame on, samples get `gain` (SetGain's factor) instead: the gain of a
  // track that follows another in the same stream. One change at a time waits; a new one
  // replaces it.
  void MarkGainRingLocked(float gain);
  // Changes the gain a waiting mark will set; false when none waits.
  bool RemarkGainRingLocked(float gain);
  // Copies as many whole frames of `bytes` as fit; what was copied, 0 for a stale generation.
  std::size_t PushRingLocked(std::uint64_t generation, const void* data, std::size_t bytes);
  // Nothing follows what is in the ring: once it went out, the stream is drained.
  void EndRingLocked(std::uint64_t generation);
  // Hands the new samples on at once when the stream ran dry; lets the ring mutex go meanwhile.
  void FeedIfHungry(std::unique_lock<std::mutex>& ring);
  // Before samples of `format`: the ring's own returns at once. Another waits until the queued
  // samples went to the server, then reopens for it (SetFormatLocked). False when `stop` came
  // true first.
  bool ChangeFormat(const netstream::TPcmFormat& format, std::unique_lock<std::mutex>& ring,
                    const std::function<bool()>& stop);

  // --- Any thread; taken with the next block handed to the server.
  void SetVolume(float volume);  // 0..1
  // Follows a volume kept elsewhere (0..1) instead, such as one setting for every stream; it must
  // outlive the output.
  void ShareVolume(const std::atomic<float>* volume) { volumeFrom_ = volume; }
  // A linear factor besides the volume, 1 by default; kept within 0..kMaxGain.
  void SetGain(float gain);
  float Gain() const { return gain_.load(std::memory_order_relaxed); }

  // `bytes` of samples times `factor`, saturated at the ends of the sample range.
  static void Scale(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, float factor);

 private:
  // kRetrying: no stream, the timer tries again; kFailed: given up.
  enum StreamState { kNoStream, kWaitingLink, kConnecting, kReady, kRetrying, kFailed };
  enum Play { kStopped, kPaused, kPlaying };

  // Decoded samples between the producer and the stream, of one format at a time.
  struct Ring {
    std::mutex mutex;
    std::condition_variable changed;  // space, a command or the end of a wait
    std::vector<std::uint8_t> data;
    netstream::TPcmFormat format;
    std::size_t frameBytes = 0;
    std::size_t head = 0;  // producer
    std::size_t tail = 0;  // consumer
    std::size_t used = 0;
    bool end = false;              // nothing follows what is in the ring
    bool hungry = false;           // the stream wanted more than there was
    std::uint64_t generation = 0;  // bumped whenever what is buffered becomes stale
    std::int64_t pushed = 0;       // frame count after the last frame pushed
    bool gainMarked = false;       // from frame gainFrom on, the gain is gainMark
    std::int64_t gainFrom = 0;
    float gainMark = 1.0f;
  };

  void OnLinkReady() override { CreateStreamLocked(); }
  void OnLinkFailed() override { TroubleLocked(TPcmTrouble::kNoServer, false); }

  void ResetRingLocked();
  void EnsureStreamLocked();
  void ConnectLocked();
  void CreateStreamLocked();
  void DropStreamLocked();
  void TroubleLocked(TPcmTrouble trouble, bool lost);
  void GiveUpLocked(TPcmTrouble trouble);
  void ArmTimerLocked(std::chrono::steady_clock::time_point when);
  void FreeTimerLocked();
  void CorkLocked(bool cork);
  void CancelDrainLocked();
  float Factor() const;
  static float CheckedGain(float gain);

  static void OnStreamState(pa_stream* stream, void* self);
  static void OnWrite(pa_stream*, std::size_t, void* self) {
    static_cast<TPcmOutput*>(self)->FeedLocked();
  }
  static void OnDrained(pa_stream*, int, void* self);
  static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

  const TPcmSettings settings_;
  TPcmEvents* const events_;
  std::shared_ptr<TEventLoop> loop_;  // set once, by the first Loop()

  std::atomic<float> volume_{1.0f};
  std::atomic<const std::atomic<float>*> volumeFrom_{&volume_};
  std::atomic<float> gain_{1.0f};

  // Under the event lock.
  bool open_ = false;
  netstream::TPcmFormat format_;  // of the stream; none before the first
  std::shared_ptr<TPulseLink> link_;
  pa_stream* stream_ = nullptr;
  StreamState streamState_ = kNoStream;
  std::uint64_t streamSerial_ = 0;
  Play play_ = kStopped;
  // A new or restarted stream stays corked until it holds a full buffer: a sink that finds a
  // just-started stream short plays on past it, and what arrives late is then dropped.
  bool filling_ = true;
  pa_operation* drain_ = nullptr;
  std::int64_t base_ = 0;       // where the audio in the stream starts since the last restart
  std::int64_t written_ = 0;    // after the last frame handed to the stream
  std::int64_t lastHeard_ = 0;  // keeps the heard position from stepping back
  // Waiting for a lost server or stream to come back: until deadline_, with a retry timer.
  bool reconnecting_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::duration retryDelay_{};
  int attempts_ = 0;
  TPcmTrouble trouble_ = TPcmTrouble::kNoServer;  // the last failure, reported on giving up
  pa_time_event* timer_ = nullptr;

  Ring ring_;
};
