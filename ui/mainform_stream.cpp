// Radio entries: the player opens the station on a worker and tells the window how it goes, so
// the window stays usable while a server connects or the buffer fills.
#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QSystemTrayIcon>

#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/milestones.h"
#include "ui/tracklistmodel.h"

void TMainForm::PlayStream() {
  milestones::Mark("play-stream");
  FPlayer->FreeLibrary();
  InitBass();
  FPlayer->SetBackEnd(ft_M3u);
  FPlayer->CloseFile();
  StartStream();
}

void TMainForm::StartStream() {
  if (!CurrMp3) return;
  // The row the open reports to: the one selected when it began, wherever it moves since.
  const int row = ItemIndex();
  FPlayer->StartStream(CurrMp3, row >= 0 ? FTrackList->Record(row) : TMp3PlayerPtr(), FAdvancing);
}

void TMainForm::StreamStatus(const TStreamReport& report, bool byAdvance) {
  milestones::Mark("stream", report.code);
  switch (report.code) {
    case kStreamConnecting:
      ShowStreamState(FPlayer->StreamRow(), QStringLiteral("connecting..."));
      break;
    case kStreamFailed: {
      ShowStreamState(FPlayer->StreamRow(), QStringLiteral("not playing"));
      // As a file that cannot be opened, a station an advance reached is passed over. The next
      // track starts before the box, which waits for its answer.
      if (byAdvance && PassOverUnplayable()) AdvanceAutomatically();
      Dialogs().ShowMessage(
          this, QStringLiteral("Can't play the stream\r\n(error code: %1)").arg(report.value));
      break;
    }
    case kStreamBuffering:
      ShowStreamState(FPlayer->StreamRow(), QStringLiteral("buffering... %1%").arg(report.value));
      break;
    case kStreamPlaying:
      FSkipped = 0;
      ShowStationPlaying();
      break;
    case kStreamEnded:
      StationEnded(static_cast<int>(report.value));
      break;
    case kStreamSoundLost:
      ShowStationTitle();
      ShowStreamState(FPlayer->StreamRow(), QStringLiteral("not playing"));
      SayServerWentAway();
      break;
    case kStreamTitle:
      if (FPlayer->StreamPlaying()) ShowStationPlaying();
      break;
    default:
      break;
  }
}

void TMainForm::ShowStreamState(const TMp3PlayerPtr& row, const QString& text) {
  if (row) FTrackList->SetSizeText(FTrackList->RowOf(row.get()), text);
}

void TMainForm::ShowStationPlaying() {
  const QString& title = FPlayer->StreamTitle();
  ShowStreamState(FPlayer->StreamRow(), title.isEmpty() ? QStringLiteral("playing") : title);
  ShowStationTitle();
}

void TMainForm::ShowStationTitle() {
  // A station has no position to show: its song title says more, where the time and the tray
  // icon's tip would be read.
  const QString& title = FPlayer->StreamTitle();
  const bool titled = FPlayer->StreamPlaying() && !title.isEmpty();
  if (titled) {
    StatusPanel(0)->setText(title);
  } else if (!StatusPanel(0)->text().startsWith(QLatin1String("Time "))) {
    StatusPanel(0)->setText(QStringLiteral("Time ") + TMp3Session::SecToTime(0));
  }
  // The panel is narrow; its tip holds the whole title.
  StatusPanel(0)->setToolTip(titled ? title : QString());
  TrayIconData->setToolTip(titled ? QStringLiteral("Velmo\n") + title : QStringLiteral("Velmo"));
}

void TMainForm::StationStopped(const TMp3PlayerPtr& row, bool wasActive) {
  // The size shows again; a failure's "not playing" stays until the row plays again.
  if (wasActive) ShowStreamState(row, QString());
  ShowStationTitle();
}

void TMainForm::StationEnded(int error) {
  ShowStationTitle();
  ShowStreamState(FPlayer->StreamRow(), QStringLiteral("not playing"));
  // As at the end of a track, from the station's row.
  if (const TMp3PlayerPtr& row = FPlayer->StreamRow()) {
    const int index = FTrackList->RowOf(row.get());
    if (index >= 0) FNewID = index;
  }
  FSkipped = 0;
  TrackEndCheck(true);
  if (error != 0)
    Dialogs().ShowMessage(this,
                          QStringLiteral("Can't play the stream\r\n(error code: %1)").arg(error));
}

void TMainForm::SayServerWentAway() {
  Dialogs().ShowMessage(this, QStringLiteral("The sound server went away; playback stopped."), {},
                        TMessageIcon::Warning);
}
