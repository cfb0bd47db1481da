#include "playback/player.h"

#include <QMetaObject>

#include <utility>

#include "audio/bass.h"
#include "audio/mp3device.h"
#include "playback/streamopener.h"

namespace {

constexpr int kBoundaryPollMs = 5;

}  // namespace

TPlayer::TPlayer(QObject* parent) : QObject(parent), FBoundaryTimer(new QTimer(this)) {
  // The placeholder: the engine is never null while the player lives.
  Mp3FileThread = std::make_shared<TMp3FileThread>();
  FBoundaryTimer->setInterval(kBoundaryPollMs);
  FBoundaryTimer->setTimerType(Qt::PreciseTimer);
  connect(FBoundaryTimer, &QTimer::timeout, this, &TPlayer::WatchBoundary);
}

TPlayer::~TPlayer() {
  Shutdown();
}

TLibraryStart TPlayer::StartLibrary() {
  if ((BASS_GetVersion() >> 16) != 0x0204) return TLibraryStart::WrongVersion;
  if (!BASS_Init(-1, 44100, 0, this, nullptr)) return TLibraryStart::Failed;
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
  // The library starts at full volume; a station starts where the listener has it.
  BASS_SetVolume(static_cast<float>(FVolume / 100.0));
  return TLibraryStart::Ok;
}

void TPlayer::FreeLibrary() {
  AbandonStreamOpen();
  BASS_Free();
  MarkStreamStopped();
}

void TPlayer::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  blockSignals(true);
  Mp3FileThread.reset();
  // Its workers report here; they are waited for before the library goes.
  FStreamOpener.reset();
  BASS_Free();
}

void TPlayer::StartFile(const TMp3PlayerPtr& record, TPlaySource source, bool byAdvance) {
  const TMp3PlayerPtr handoff = std::exchange(FHandoff, nullptr);
  if (byAdvance && handoff && record == handoff) {
    // Heard already, in the stream the last file played in: the new engine takes it over, and
    // tells of it as an open does, a moment later.
    const TMp3FileThreadPtr from = Mp3FileThread;
    Mp3FileThread = std::make_shared<TMp3FileThread>(record, FVolume);
    Mp3FileThread->SetReplayGain(FReplayGain);
    Mp3FileThread->TakeOver(*from, this);
    FAutoEngine = Mp3FileThread;
    FRecord = record;
    FIsStream = false;
    FSource = source;
    Q_EMIT TrackStarted();
    NoteState();
    std::weak_ptr<TMp3FileThread> weak = Mp3FileThread;
    QMetaObject::invokeMethod(
        this,
        [this, weak] {
          const TMp3FileThreadPtr engine = weak.lock();
          if (!engine || engine != Mp3FileThread) return;
          Q_EMIT LengthKnown(engine->GetLength());
          TrackOpened(engine.get(), true);
        },
        Qt::QueuedConnection);
    return;
  }
  FBoundaryTimer->stop();
  Mp3FileThread->Close();
  Mp3FileThread = std::make_shared<TMp3FileThread>(record, FVolume);
  Mp3FileThread->SetReplayGain(FReplayGain);
  if (byAdvance)
    FAutoEngine = Mp3FileThread;
  else
    FAutoEngine.reset();
  Mp3FileThread->Start(this);
  FRecord = record;
  FIsStream = false;
  FSource = source;
  Q_EMIT TrackStarted();
  NoteState();
}

void TPlayer::CloseFile() {
  FBoundaryTimer->stop();
  Mp3FileThread->Close();
  NoteState();
}

void TPlayer::SetPaused(bool paused) {
  if (paused)
    Mp3FileThread->Pause();
  else
    Mp3FileThread->ResumePlay();
  FPaused = paused;
  NoteState();
}

std::uint32_t TPlayer::Position() const {
  return Mp3FileThread->Position();
}

std::uint32_t TPlayer::Length() const {
  return Mp3FileThread->GetLength();
}

void TPlayer::Seek(std::uint32_t ms) {
  Mp3FileThread->SetPosition(ms);
  NoteState();
  Q_EMIT Seeked();
}

void TPlayer::CheckTrackEnd() {
  // The check may start the next track, which replaces the engine it runs on.
  const TMp3FileThreadPtr engine = Mp3FileThread;
  WatchBoundary();
  if (engine != Mp3FileThread) return;
  engine->CheckTrackEnd();
  NoteState();
}

void TPlayer::PrepareNext(const TMp3PlayerPtr& record) {
  if (FIsStream || FShutDown) return;
  Mp3FileThread->PrepareNext(record);
  if (Mp3FileThread->NextQueued() && !FBoundaryTimer->isActive()) FBoundaryTimer->start();
}

const TMp3PlayerPtr& TPlayer::Prepared() const {
  return Mp3FileThread->Prepared();
}

void TPlayer::WatchBoundary() {
  const TMp3FileThreadPtr engine = Mp3FileThread;
  const TMp3PlayerPtr prepared = engine->Prepared();
  if (!engine->TakeCrossing()) {
    // Polled often only while a start is queued; the window's timer looks for the next one.
    if (engine->NextQueued()) {
      if (!FBoundaryTimer->isActive()) FBoundaryTimer->start();
    } else {
      FBoundaryTimer->stop();
    }
    return;
  }
  FBoundaryTimer->stop();
  // The rules of an end decide; an advance to the prepared record takes the engine over.
  FHandoff = prepared;
  Q_EMIT TrackEnded(true);
  if (FHandoff && Mp3FileThread == engine) {
    // The rules chose to stop here: what the engine went on into is not to be heard.
    FHandoff.reset();
    engine->Close();
    engine->Stop();
  }
  FHandoff.reset();
  NoteState();
}

void TPlayer::StartStream(const TMp3PlayerPtr& record, const TMp3PlayerPtr& row, bool byAdvance) {
  if (!FStreamOpener) {
    FStreamOpener = std::make_unique<TStreamOpener>([this](const TStreamReport& report) {
      QMetaObject::invokeMethod(
          this, [this, report] { TakeStreamReport(report); }, Qt::QueuedConnection);
    });
  }
  FStreamRow = row;
  // A title belongs to the station that sent it.
  FStreamTitle.clear();
  FStreamAddress.clear();
  FStreamActive = true;
  FStreamPlaying = false;
  FStreamByAdvance = byAdvance;
  FRecord = record;
  FIsStream = true;
  FSource = TPlaySource::MainList;
  FStreamOpener->Start(record->Mp3Path());
  Q_EMIT TrackStarted();
  NoteState();
}

void TPlayer::AbandonStreamOpen() {
  if (FStreamOpener) FStreamOpener->Abandon();
}

void TPlayer::Stop() {
  if (FBackEnd == ft_M3u && (FStreamActive || !Active())) {
    AbandonStreamOpen();
    BASS_Stop();
    MarkStreamStopped();
  } else {
    Mp3FileThread->Close();
    // What a failed close leaves open is silenced all the same.
    Mp3FileThread->Stop();
  }
  NoteState();
}

void TPlayer::SetVolume(int volume) {
  // Both back ends: a file played from the tree after a station leaves the back end at the
  // station, and the volume must still drive what is heard.
  FVolume = Mp3FileThread->SetVolume(volume);
  BASS_SetVolume(static_cast<float>(volume / 100.0));
  Q_EMIT VolumeChanged(FVolume);
}

void TPlayer::SetReplayGain(const TReplayGainSettings& settings) {
  FReplayGain = settings;
  Mp3FileThread->SetReplayGain(settings);
}

TPlayState TPlayer::State() const {
  if (!FRecord) return TPlayState::Stopped;
  if (FIsStream) return FStreamActive ? TPlayState::Playing : TPlayState::Stopped;
  switch (Mp3FileThread ? Mp3FileThread->Mode() : TMp3Mode::NotReady) {
    case TMp3Mode::Playing:
      return TPlayState::Playing;
    case TMp3Mode::Paused:
      return TPlayState::Paused;
    default:
      return TPlayState::Stopped;
  }
}

bool TPlayer::Active() const {
  if (FStreamActive) return true;
  if (!Mp3FileThread) return false;
  const TMp3Mode mode = Mp3FileThread->Mode();
  return mode == TMp3Mode::Playing || mode == TMp3Mode::Paused;
}

void TPlayer::SetPositionMaximum(std::uint32_t ms) {
  Q_EMIT LengthKnown(ms);
}

void TPlayer::ShowOpenError(const QString& text) {
  Q_EMIT OpenError(text);
}

void TPlayer::TrackEndCheck(bool stopped) {
  Q_EMIT TrackEnded(stopped);
}

void TPlayer::TrackOpened(TMp3FileThread* engine, bool opened) {
  NoteState();
  Q_EMIT FileOpened(opened, engine == FAutoEngine.lock().get());
}

void TPlayer::SoundServerLost() {
  NoteState();
  Q_EMIT SoundServerGone();
}

void TPlayer::TakeStreamReport(TStreamReport report) {
  if (!FStreamOpener || report.serial != FStreamOpener->Serial()) return;
  switch (report.code) {
    case kStreamConnecting:
      FStreamAddress = report.text;
      break;
    case kStreamFailed:
      FStreamActive = false;
      break;
    case kStreamPlaying:
      FStreamPlaying = true;
      break;
    case kStreamEnded:
      FStreamActive = false;
      FStreamPlaying = false;
      if (report.value == BASS_ERROR_DEVICE) {
        // Nothing can be heard until the server is back: the station is let go of.
        BASS_Stop();
        report.code = kStreamSoundLost;
      }
      break;
    case kStreamTitle:
      FStreamTitle = report.text;
      Q_EMIT TitleChanged(FStreamTitle);
      break;
    default:
      break;
  }
  // Desktops learn of it before the window shows a box, which waits for its answer.
  NoteState();
  Q_EMIT StreamStatus(report, FStreamByAdvance);
}

void TPlayer::MarkStreamStopped() {
  const bool wasActive = FStreamActive;
  FStreamActive = false;
  FStreamPlaying = false;
  Q_EMIT StreamStopped(FStreamRow, wasActive);
  NoteState();
}

void TPlayer::NoteState() {
  const TPlayState state = State();
  const bool active = Active();
  if (state == FShownState && active == FShownActive) return;
  FShownState = state;
  FShownActive = active;
  Q_EMIT StateChanged();
}
