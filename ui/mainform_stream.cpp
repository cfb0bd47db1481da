// Radio entries: the stream opens on a worker (playback/streamopener.h) and reports through
// queued calls, so the window stays usable while a server connects or the buffer fills.
#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QSystemTrayIcon>

#include "audio/bass.h"
#include "playback/streamopener.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/milestones.h"
#include "ui/tracklistmodel.h"

void TMainForm::PlayStream() {
  milestones::Mark("play-stream");
  AbandonStreamOpen();
  BASS_Free();
  StationStopped();
  InitBass();
  // Init starts the library at full volume; the station starts where the bar is.
  BASS_SetVolume(static_cast<float>(FCurrVolume / 100.0));
  FMp3FileType = ft_M3u;
  Mp3FileThread->Close();
  StartStream();
}

void TMainForm::StartStream() {
  if (!CurrMp3) return;
  if (!FStreamOpener) {
    FStreamOpener = std::make_unique<TStreamOpener>([this](const TStreamReport& report) {
      QMetaObject::invokeMethod(
          this, [this, report] { StreamStatus(report); }, Qt::QueuedConnection);
    });
  }
  // The row the open reports to: the one selected when it began, wherever it moves since.
  const int row = ItemIndex();
  FStreamRecord = row >= 0 ? FTrackList->Record(row) : TMp3PlayerPtr();
  // A title belongs to the station that sent it.
  FStreamTitle.clear();
  FStreamActive = true;
  FStreamPlaying = false;
  FStreamByAdvance = FAdvancing;
  FStreamOpener->Start(CurrMp3->Mp3Path());
  MprisTrackStarted(CurrMp3, true);
}

void TMainForm::AbandonStreamOpen() {
  if (FStreamOpener) FStreamOpener->Abandon();
}

void TMainForm::StreamStatus(const TStreamReport& report) {
  if (!FStreamOpener || report.serial != FStreamOpener->Serial()) return;
  milestones::Mark("stream", report.code);
  // Before the error box, which waits for its answer.
  MprisStreamReport(report);
  switch (report.code) {
    case kStreamConnecting:
      ShowStreamState(QStringLiteral("connecting..."));
      break;
    case kStreamFailed: {
      FStreamActive = false;
      ShowStreamState(QStringLiteral("not playing"));
      // As a file that cannot be opened, a station an advance reached is passed over. The next
      // track starts before the box, which waits for its answer.
      if (FStreamByAdvance && PassOverUnplayable()) AdvanceAutomatically();
      Dialogs().ShowMessage(
          this, QStringLiteral("Can't play the stream\r\n(error code: %1)").arg(report.value));
      break;
    }
    case kStreamBuffering:
      ShowStreamState(QStringLiteral("buffering... %1%").arg(report.value));
      break;
    case kStreamPlaying:
      FStreamPlaying = true;
      FSkipped = 0;
      ShowStationPlaying();
      break;
    case kStreamEnded:
      StationEnded(static_cast<int>(report.value));
      break;
    case kStreamTitle:
      FStreamTitle = report.text;
      if (FStreamPlaying) ShowStationPlaying();
      break;
    default:
      break;
  }
}

void TMainForm::ShowStreamState(const QString& text) {
  if (FStreamRecord) FTrackList->SetSizeText(FTrackList->RowOf(FStreamRecord.get()), text);
}

void TMainForm::ShowStationPlaying() {
  ShowStreamState(FStreamTitle.isEmpty() ? QStringLiteral("playing") : FStreamTitle);
  ShowStationTitle();
}

void TMainForm::ShowStationTitle() {
  // A station has no position to show: its song title says more, where the time and the tray
  // icon's tip would be read.
  const bool titled = FStreamPlaying && !FStreamTitle.isEmpty();
  if (titled) {
    StatusPanel(0)->setText(FStreamTitle);
  } else if (!StatusPanel(0)->text().startsWith(QLatin1String("Time "))) {
    StatusPanel(0)->setText(QStringLiteral("Time ") + TMp3Session::SecToTime(0));
  }
  // The panel is narrow; its tip holds the whole title.
  StatusPanel(0)->setToolTip(titled ? FStreamTitle : QString());
  TrayIconData->setToolTip(titled ? QStringLiteral("Velmo\n") + FStreamTitle
                                  : QStringLiteral("Velmo"));
}

void TMainForm::StationStopped() {
  // The size shows again; a failure's "not playing" stays until the row plays again.
  if (FStreamActive) ShowStreamState(QString());
  FStreamActive = false;
  FStreamPlaying = false;
  ShowStationTitle();
  MprisStreamStopped();
}

void TMainForm::StationEnded(int error) {
  FStreamActive = false;
  FStreamPlaying = false;
  ShowStationTitle();
  ShowStreamState(QStringLiteral("not playing"));
  // Nothing can be heard until the server is back: going on would only fail track after track,
  // and the station is let go of.
  if (error == BASS_ERROR_DEVICE) {
    BASS_Stop();
    return SayServerWentAway();
  }
  // As at the end of a track, from the station's row.
  if (FStreamRecord) {
    const int row = FTrackList->RowOf(FStreamRecord.get());
    if (row >= 0) FNewID = row;
  }
  FSkipped = 0;
  TrackEndCheck(true);
  if (error != BASS_OK)
    Dialogs().ShowMessage(this,
                          QStringLiteral("Can't play the stream\r\n(error code: %1)").arg(error));
}

void TMainForm::SayServerWentAway() {
  Dialogs().ShowMessage(this, QStringLiteral("The sound server went away; playback stopped."), {},
                        TMessageIcon::Warning);
}
