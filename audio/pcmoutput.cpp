// Threading: see pcmoutput.h. Every function here but the producer's and the volume setters runs
// with the event lock held; those that touch the ring take its mutex after it.
#include "audio/pcmoutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Server-side buffer we aim for: short enough that a volume change is heard soon, long enough
// that a busy machine does not starve the stream.
constexpr pa_usec_t kTargetLatencyUs = 200 * 1000;
constexpr int kRingMs = 500;  // decoded audio kept ahead of the stream
// A server that went away (crashed, restarted, its device switched) is waited for this long; a
// restart takes a second or two, a crash under a session manager a few more.
constexpr Clock::duration kReconnectFor = 30s;
// Besides the time: the shortest delays allow about 60 attempts in that time.
constexpr int kMaxAttempts = 150;

}  // namespace

TPcmOutput::TPcmOutput(const TPcmSettings& settings, TPcmEvents* events)
    : settings_(settings), events_(events) {}

TPcmOutput::~TPcmOutput() {
  if (!loop_) return;
  loop_->Lock();
  CloseLocked();
  loop_->Unlock();
}

TEventLoop* TPcmOutput::Loop() {
  if (!loop_) loop_ = TEventLoop::Get();
  return loop_.get();
}

void TPcmOutput::OpenLocked(const netstream::TPcmFormat& format) {
  CloseLocked();
  open_ = true;
  format_ = {};
  base_ = written_ = lastHeard_ = 0;
  ResetRingLocked();
  SetFormatLocked(format);
}

void TPcmOutput::CloseLocked() {
  FreeTimerLocked();
  DropStreamLocked();
  link_.reset();
  open_ = false;
  reconnecting_ = false;
  streamState_ = kNoStream;
  play_ = kStopped;
}

void TPcmOutput::ResetRingLocked() {
  {
    std::lock_guard lock(ring_.mutex);
    ring_.used = ring_.head = ring_.tail = 0;
    ring_.end = ring_.hungry = ring_.gainMarked = false;
    ring_.pushed = 0;
    ++ring_.generation;
  }
  WakeRing();
}

void TPcmOutput::SetFormatLocked(const netstream::TPcmFormat& format) {
  if (!(format == format_)) {
    DropStreamLocked();
    format_ = format;
    base_ = written_ = lastHeard_ = 0;
    {
      std::lock_guard lock(ring_.mutex);
      ring_.format = format;
      ring_.frameBytes = static_cast<std::size_t>(std::max(0, format.channels)) * 2;
      const std::size_t frames =
          std::max(static_cast<std::size_t>(std::max(0L, format.rate)) * kRingMs / 1000,
                   settings_.minRingFrames);
      ring_.data.assign(frames * ring_.frameBytes, 0);
      ring_.used = ring_.head = ring_.tail = 0;
      ring_.end = ring_.hungry = ring_.gainMarked = false;
      ring_.pushed = 0;
      ++ring_.generation;
    }
    WakeRing();
  }
  EnsureStreamLocked();
}

// A stream for the format, unless one is there, on its way, or waited for.
// Without a format, only the connection: it warms up while the first samples are decoded.
void TPcmOutput::EnsureStreamLocked() {
  // Otherwise the link or the timer calls, or the output has given up until the next OpenLocked.
  if (!open_ || stream_ || streamState_ != kNoStream) return;
  if (link_ && link_->StateLocked() == TPulseLink::kReady) return CreateStreamLocked();
  ConnectLocked();
}

// Takes the process's connection (a new one when the last has failed) and a stream on it, or
// waits for the connection to settle.
void TPcmOutput::ConnectLocked() {
  if (link_) link_->RemoveWaiter(this);
  link_ = TPulseLink::AcquireLocked(loop_);
  switch (link_->StateLocked()) {
    case TPulseLink::kFailed:
      return TroubleLocked(TPcmTrouble::kNoServer, false);
    case TPulseLink::kReady:
      CreateStreamLocked();
      if (streamState_ == kRetrying || streamState_ == kFailed) return;
      break;
    case TPulseLink::kConnecting:
      streamState_ = kWaitingLink;
      link_->AddWaiter(this);
      break;
  }
  // A server that accepts and then says nothing must not hold the output past its bound.
  if (reconnecting_) ArmTimerLocked(deadline_);
}

void TPcmOutput::CreateStreamLocked() {
  if (!open_ || stream_) return;
  if (format_.rate == 0) {
    // The server is there; the stream is made once the format is known, however late.
    streamState_ = kNoStream;
    reconnecting_ = false;
    FreeTimerLocked();
    return;
  }
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
  stream_ = ConnectS16Playback(link_->Context(), settings_.name, format_.rate, format_.channels,
                               kTargetLatencyUs, flags, &TPcmOutput::OnStreamState,
                               &TPcmOutput::OnWrite, this);
  if (!stream_) return TroubleLocked(TPcmTrouble::kStreamRefused, false);
  ++streamSerial_;
  streamState_ = kConnecting;
  filling_ = true;
}

// Also from the stream's own state callback, where the library still holds a reference.
void TPcmOutput::DropStreamLocked() {
  CancelDrainLocked();
  // A stream that fails has no timing left to ask, and playing goes on from lastHeard_.
  if (StreamReadyLocked() && play_ == kPlaying) HeardLocked();
  if (link_) link_->RemoveWaiter(this);
  if (stream_) DisconnectStream(stream_);
  stream_ = nullptr;
  streamState_ = kNoStream;
}

// A connection or stream failed. `lost`: one that had worked, or went with its server. Such a
// loss is waited out, and so is any failure while a server the process had is missing (or any
// at all, as the settings say); anything else, or the bound passing, gives up.
void TPcmOutput::TroubleLocked(TPcmTrouble trouble, bool lost) {
  DropStreamLocked();
  trouble_ = trouble;
  const Clock::time_point now = Clock::now();
  if (!reconnecting_) {
    const std::optional<Clock::time_point> serverLost = TPulseLink::LostAtLocked();
    if (lost || settings_.waitForMissingServer) {
      deadline_ = now + kReconnectFor;
    } else if (trouble == TPcmTrouble::kNoServer && serverLost &&
               now - *serverLost < kReconnectFor) {
      deadline_ = *serverLost + kReconnectFor;
    } else {
      return GiveUpLocked(trouble);
    }
    reconnecting_ = true;
    attempts_ = 0;
    retryDelay_ = settings_.firstRetry;
  }
  if (now >= deadline_ || attempts_ >= kMaxAttempts) return GiveUpLocked(trouble);
  streamState_ = kRetrying;
  ArmTimerLocked(std::min(now + retryDelay_, deadline_));
  retryDelay_ = std::min<Clock::duration>(retryDelay_ * 2, settings_.lastRetry);
}

void TPcmOutput::GiveUpLocked(TPcmTrouble trouble) {
  FreeTimerLocked();
  DropStreamLocked();
  reconnecting_ = false;
  streamState_ = kFailed;
  play_ = kStopped;
  events_->OnPcmGaveUpLocked(trouble);
}

void TPcmOutput::OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* d = static_cast<TPcmOutput*>(self);
  d->FreeTimerLocked();
  if (!d->reconnecting_) return;
  if (Clock::now() >= d->deadline_) return d->GiveUpLocked(d->trouble_);
  if (d->streamState_ == kRetrying) {
    ++d->attempts_;
    d->streamState_ = kNoStream;
    d->ConnectLocked();
  } else {
    d->ArmTimerLocked(d->deadline_);  // woken a moment early while connecting
  }
}

void TPcmOutput::ArmTimerLocked(Clock::time_point when) {
  FreeTimerLocked();
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(when - Clock::now());
  const auto us = static_cast<pa_usec_t>(std::max<std::int64_t>(0, wait.count()));
  // On the monotonic clock, which only a context can ask for: a clock step must not stretch
  // the wait. The event belongs to the loop and outlives the context.
  if (pa_context* context = link_ ? link_->Context() : nullptr) {
    timer_ = pa_context_rttime_new(context, pa_rtclock_now() + us, &TPcmOutput::OnTimer, this);
    return;
  }
  timeval at{};
  pa_gettimeofday(&at);
  pa_timeval_add(&at, us);
  timer_ = loop_->Api()->time_new(loop_->Api(), &at, &TPcmOutput::OnTimer, this);
}

void TPcmOutput::FreeTimerLocked() {
  if (timer_) loop_->Api()->time_free(timer_);
  timer_ = nullptr;
}

void TPcmOutput::OnStreamState(pa_stream* stream, void* self) {
  auto* d = static_cast<TPcmOutput*>(self);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      d->streamState_ = kReady;
      d->FreeTimerLocked();
      if (d->reconnecting_) {
        d->reconnecting_ = false;
        d->events_->OnPcmBackLocked();
      }
      if (d->play_ == kPlaying && !d->filling_) d->CorkLocked(false);
      d->FeedLocked();
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
      // Gone with its server, or moved off a sink that went away; a stream the server refused
      // outright is an answer.
      const bool serverGone =
          pa_context_get_state(pa_stream_get_context(stream)) != PA_CONTEXT_READY;
      d->TroubleLocked(serverGone ? TPcmTrouble::kNoServer : TPcmTrouble::kStreamRefused,
                       serverGone || d->streamState_ == kReady);
      break;
    }
    default:
      break;
  }
}

void TPcmOutput::OnDrained(pa_stream*, int, void* self) {
  auto* d = static_cast<TPcmOutput*>(self);
  if (!d->drain_) return;
  pa_operation_unref(d->drain_);
  d->drain_ = nullptr;
  if (d->play_ != kPlaying) return;
  d->lastHeard_ = d->written_;
  // Not corked: the sink may still be playing the last few milliseconds, which a cork would cut
  // off. The stream is empty, so it stays silent.
  d->play_ = kStopped;
  d->events_->OnPcmDrainedLocked();
}

void TPcmOutput::FeedLocked() {
  if (!StreamReadyLocked() || play_ == kStopped) return;
  std::size_t writable = pa_stream_writable_size(stream_);
  if (writable == static_cast<std::size_t>(-1)) return;
  // Keeps lastHeard_ fresh for a stream that fails.
  if (play_ == kPlaying) HeardLocked();
  bool atEnd = false;
  {
    std::lock_guard lock(ring_.mutex);
    const std::size_t frameBytes = ring_.frameBytes;
    const std::size_t capacity = ring_.data.size();
    while (frameBytes && writable >= frameBytes && ring_.used >= frameBytes) {
      if (ring_.gainMarked && ring_.gainFrom <= written_) {
        gain_.store(ring_.gainMark, std::memory_order_relaxed);
        ring_.gainMarked = false;
      }
      const float factor = Factor();
      std::size_t n = std::min({writable, ring_.used, capacity - ring_.tail});
      // One block never spans a change of gain.
      if (ring_.gainMarked)
        n = std::min(n, static_cast<std::size_t>(ring_.gainFrom - written_) * frameBytes);
      n -= n % frameBytes;
      if (n == 0) break;
      void* dst = nullptr;
      std::size_t got = n;
      if (pa_stream_begin_write(stream_, &dst, &got) < 0 || !dst) break;
      got = std::min(got, n);
      got -= got % frameBytes;
      if (got == 0) {
        pa_stream_cancel_write(stream_);
        break;
      }
      Scale(ring_.data.data() + ring_.tail, static_cast<std::uint8_t*>(dst), got, factor);
      if (pa_stream_write(stream_, dst, got, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      ring_.tail = (ring_.tail + got) % capacity;
      ring_.used -= got;
      writable -= got;
      written_ += static_cast<std::int64_t>(got / frameBytes);
    }
    if (filling_ && play_ == kPlaying && (writable < frameBytes || ring_.end)) {
      filling_ = false;
      CorkLocked(false);
    }
    if (ring_.used < std::max<std::size_t>(frameBytes, 1)) {
      if (ring_.end) {
        atEnd = true;
      } else {
        ring_.hungry = true;
      }
    }
  }
  WakeRing();
  // Everything is in the stream: it plays on until the server has played it. A drain also starts
  // a stream that holds less than the server waits for.
  if (atEnd && !drain_ && play_ == kPlaying) {
    drain_ = pa_stream_drain(stream_, &TPcmOutput::OnDrained, this);
    events_->OnPcmWrittenLocked();
  }
}

void TPcmOutput::PlayLocked() {
  play_ = kPlaying;
  if (!filling_) CorkLocked(false);
  FeedLocked();
}

void TPcmOutput::PauseLocked() {
  if (play_ == kPlaying) HeardLocked();
  play_ = kPaused;
  // A pending drain could end while corked and leave nothing to resume; asked again later.
  CancelDrainLocked();
  CorkLocked(true);
}

void TPcmOutput::StopLocked() {
  if (play_ == kPlaying) HeardLocked();
  play_ = kStopped;
  CancelDrainLocked();
  CorkLocked(true);
  if (StreamReadyLocked()) UnrefOperation(pa_stream_flush(stream_, nullptr, nullptr));
}

void TPcmOutput::RestartLocked(std::int64_t frame, const std::function<void()>& command) {
  CancelDrainLocked();
  CorkLocked(true);
  filling_ = true;
  if (StreamReadyLocked()) UnrefOperation(pa_stream_flush(stream_, nullptr, nullptr));
  base_ = written_ = lastHeard_ = frame;
  {
    std::lock_guard lock(ring_.mutex);
    ring_.used = ring_.head = ring_.tail = 0;
    ring_.pushed = frame;
    ring_.gainMarked = false;
    ring_.end = false;
    ring_.hungry = true;
    ++ring_.generation;
    if (command) command();
  }
  WakeRing();
}

void TPcmOutput::CorkLocked(bool cork) {
  if (StreamReadyLocked()) UnrefOperation(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr));
}

void TPcmOutput::CancelDrainLocked() {
  if (!drain_) return;
  pa_operation_cancel(drain_);
  pa_operation_unref(drain_);
  drain_ = nullptr;
}

// Worked out from the server's timing report rather than its interpolation, which keeps running
// while the sink has not yet started taking the stream (a sink that had rendered far ahead while
// idle), and would report audio as heard before anyone heard it.
std::int64_t TPcmOutput::HeardLocked() {
  std::int64_t heard = lastHeard_;
  const pa_timing_info* t =
      StreamReadyLocked() && play_ == kPlaying ? pa_stream_get_timing_info(stream_) : nullptr;
  if (t && !t->write_index_corrupt && !t->read_index_corrupt && format_.rate > 0) {
    const auto toFrames = [this](pa_usec_t us) {
      return static_cast<std::int64_t>(us * static_cast<pa_usec_t>(format_.rate) / 1000000);
    };
    // Frames the sink had taken but not yet played at the report. Since then the sink has played
    // on; while the stream plays it also takes more, so the difference can go below zero, but a
    // stream that is not playing (starting up, run dry at the end) can at most have its taken
    // frames played out.
    std::int64_t inSink = toFrames(t->sink_usec) - toFrames(t->transport_usec) -
                          toFrames(pa_timeval_age(&t->timestamp));
    if (!t->playing) inSink = std::max<std::int64_t>(0, inSink);
    const std::int64_t queued =
        (t->write_index - t->read_index) / static_cast<std::int64_t>(format_.channels * 2);
    heard = written_ - std::max<std::int64_t>(0, queued + inSink);
  }
  heard = std::clamp(heard, base_, written_);
  heard = std::max(heard, lastHeard_);
  lastHeard_ = heard;
  return heard;
}

std::size_t TPcmOutput::PushRingLocked(std::uint64_t generation, const void* data,
                                       std::size_t bytes) {
  if (generation != ring_.generation || ring_.frameBytes == 0) return 0;
  std::size_t size = std::min(bytes, ring_.data.size() - ring_.used);
  size -= size % ring_.frameBytes;
  const std::size_t capacity = ring_.data.size();
  const auto* from = static_cast<const std::uint8_t*>(data);
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(size - done, capacity - ring_.head);
    std::memcpy(ring_.data.data() + ring_.head, from + done, n);
    ring_.head = (ring_.head + n) % capacity;
    ring_.used += n;
    done += n;
  }
  ring_.pushed += static_cast<std::int64_t>(size / ring_.frameBytes);
  return size;
}

void TPcmOutput::MarkGainRingLocked(float gain) {
  ring_.gainMarked = true;
  ring_.gainFrom = ring_.pushed;
  ring_.gainMark = CheckedGain(gain);
}

bool TPcmOutput::RemarkGainRingLocked(float gain) {
  if (!ring_.gainMarked) return false;
  ring_.gainMark = CheckedGain(gain);
  return true;
}

void TPcmOutput::EndRingLocked(std::uint64_t generation) {
  if (generation == ring_.generation) ring_.end = true;
}

void TPcmOutput::FeedIfHungry(std::unique_lock<std::mutex>& ring) {
  if (!ring_.hungry || (ring_.used < ring_.frameBytes && !ring_.end)) return;
  ring_.hungry = false;
  ring.unlock();
  loop_->Lock();
  FeedLocked();
  loop_->Unlock();
  ring.lock();
}

bool TPcmOutput::ChangeFormat(const netstream::TPcmFormat& format,
                              std::unique_lock<std::mutex>& ring,
                              const std::function<bool()>& stop) {
  if (format == ring_.format) return true;
  // What is queued plays out in the format it was made in before the stream is replaced.
  WaitRing(ring, [&] { return stop() || ring_.used == 0; });
  if (stop()) return false;
  ring.unlock();
  loop_->Lock();
  SetFormatLocked(format);
  loop_->Unlock();
  ring.lock();
  return true;
}

void TPcmOutput::SetVolume(float volume) {
  volume_.store(volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f, std::memory_order_relaxed);
}

void TPcmOutput::SetGain(float gain) {
  gain_.store(CheckedGain(gain), std::memory_order_relaxed);
}

float TPcmOutput::CheckedGain(float gain) {
  // Not a number: no gain rather than silence or noise.
  return std::isnan(gain) ? 1.0f : std::clamp(gain, 0.0f, kMaxGain);
}

float TPcmOutput::Factor() const {
  const float volume = volumeFrom_.load(std::memory_order_relaxed)->load(std::memory_order_relaxed);
  return (volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f) * Gain();
}

void TPcmOutput::Scale(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, float factor) {
  if (factor == 1.0f) {
    std::memcpy(out, in, bytes);
    return;
  }
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    std::int16_t sample;
    std::memcpy(&sample, in + i, 2);
    // Truncated toward zero, as an integer scale would; out of range saturates, never wraps.
    const float scaled = std::clamp(static_cast<float>(sample) * factor, -32768.0f, 32767.0f);
    sample = static_cast<std::int16_t>(scaled);
    std::memcpy(out + i, &sample, 2);
  }
}
