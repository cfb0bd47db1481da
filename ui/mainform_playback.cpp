// Play control: play, pause, stop, the timer with its end-of-track check, seeking and volume.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <stdexcept>

#include "platform/mastermute.h"
#include "platform/pathcodec.h"
#include "playback/streamentry.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/milestones.h"
#include "ui/nodetree.h"
#include "ui/positionbar.h"
#include "ui/tracklistmodel.h"

// Drives playback from the main list and the folder tree and ties the player's signals to the
// window and the desktop bus. PlayCurrent picks the file or stream path; PlayFile and
// Mp3NodeDblClick start the player and the timer, whose every tick checks for a track's end,
// prepares the next track and shows the position. The player's TrackEnded reaches TrackEndCheck,
// which hands over to AdvanceAutomatically. FAdvancing, FPlayFailed and FSkipped are shared by
// AdvanceAutomatically, PlayCurrent, PassOverUnplayable and TrackOpened, so an automatic advance
// passes over unplayable rows without a message and stops after a whole pass finds nothing.
void TMainForm::ConnectPlayControl() {
  connect(Timer, &QTimer::timeout, this, [this] { RunGuarded(this, [this] { TimerTimer(); }); });
  connect(Progress, &TPositionBar::MouseDown, this,
          [this](int x) { RunGuarded(this, [&] { ProgressMouseDown(x); }); });
  connect(ScrVolume, &QScrollBar::valueChanged, this, [this] { ScrVolumeChange(); });
  connect(cboxMasterMuteValue, &QCheckBox::clicked, this,
          [this] { RunGuarded(this, [this] { CheckBox1Click(); }); });
  connect(Mp3Node->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { Mp3NodeChange(); });
  connect(Mp3Node, &QAbstractItemView::doubleClicked, this,
          [this] { RunGuarded(this, [this] { Mp3NodeDblClick(); }); });
  connect(cboxExpand, &QCheckBox::toggled, this, [this] { cboxExpandClick(); });
  // The button's caption follows the pause state, while the command keeps its own; the button
  // takes the command's caption again whenever the command changes.
  connect(Command(QStringLiteral("Mp3Pause")), &QAction::changed, btnPause, [this] {
    if (!FPauseCaption.isEmpty()) btnPause->setText(FPauseCaption);
  });
}

void TMainForm::ConnectPlayer() {
  connect(FPlayer, &TPlayer::StateChanged, this, [this] {
    ScheduleActionUpdate();
    MprisChanged();
  });
  // The desktop bus publishes what the player tells, never what the widgets show.
  for (auto changed : {&TPlayer::TrackStarted, &TPlayer::Seeked})
    connect(FPlayer, changed, this, &TMainForm::MprisChanged);
  connect(FPlayer, &TPlayer::VolumeChanged, this, &TMainForm::MprisChanged);
  connect(FPlayer, &TPlayer::TitleChanged, this, &TMainForm::MprisChanged);
  // Seeked is connected twice: once for a property change, once for the bus's own Seeked notice
  // with the new position.
  connect(FPlayer, &TPlayer::Seeked, this, &TMainForm::MprisSeeked);
  connect(FPlayer, &TPlayer::LengthKnown, this, [this](std::uint32_t ms) {
    // The bar takes an int, so a length above INT32_MAX milliseconds is clamped to it.
    Progress->setMaximum(static_cast<int>(std::min<std::uint32_t>(ms, INT32_MAX)));
    MprisChanged();
  });
  connect(FPlayer, &TPlayer::OpenError, this,
          [this](const QString& text) { Dialogs().ShowMessage(this, text); });
  connect(FPlayer, &TPlayer::TrackEnded, this, &TMainForm::TrackEndCheck);
  connect(FPlayer, &TPlayer::FileOpened, this, &TMainForm::TrackOpened);
  connect(FPlayer, &TPlayer::SoundServerGone, this, &TMainForm::SoundServerLost);
  connect(FPlayer, &TPlayer::StreamStatus, this, &TMainForm::StreamStatus);
  connect(FPlayer, &TPlayer::StreamStopped, this, &TMainForm::StationStopped);
}

void TMainForm::Mp3PlayExecute() {
  if (TransportFromTray(TTransport::Play)) return;
  if (FEnumTabs == et_Mp3) {
    PlayCurrent();
  } else if (FEnumTabs == et_Node) {
    const QModelIndexList selected = Mp3Node->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    // On the tree page the first selected row's record plays; with nothing selected, nothing does.
    NodeMp3 = NodeRecord(selected.first());
    Mp3NodeDblClick();
  }
}

void TMainForm::PlayCurrent() {
  if (!CurrMp3) return;
  const QString path = CurrMp3->Mp3Path();
  // A station address is checked first, since it is no file and would fail the test below.
  if (IsStationAddress(path)) return PlayStream();
  if (!platform::isFile(path)) {
    // An automatic advance passes over it without a word.
    if (FAdvancing) {
      // FPlayFailed tells AdvanceAutomatically to try the next row.
      FPlayFailed = true;
      return;
    }
    Dialogs().ShowMessage(this, QStringLiteral("File not found!"));
    return;
  }
  // The suffix is compared upper-cased, so "song.mp3" gives ".MP3" and plays as a file; every
  // other suffix takes the stream path.
  if (QLatin1Char('.') + QFileInfo(path).suffix().toUpper() == QLatin1String(".MP3"))
    PlayFile();
  else
    PlayStream();
}

void TMainForm::PlayFile() {
  if (!CurrMp3) return;
  // The back end is freed and set up again before each file.
  FPlayer->FreeLibrary();
  InitBass();
  FPlayer->SetBackEnd(ft_Mp3);
  // With the check list on, SelectNextChecked may replace CurrMp3 with the next ticked row's
  // record or reset it when that row is gone, which the test below catches.
  if (cboxShowCheckList->isChecked() && BuildCheckedList()) SelectNextChecked();
  if (!CurrMp3 || !lvMain->selectionModel()->hasSelection()) return;
  // The bar stays empty until LengthKnown sets its maximum.
  Progress->setMaximum(0);
  FPlayer->StartFile(CurrMp3, TPlaySource::MainList, FAdvancing);
  Timer->start();
  // FNewID becomes the playing row, the point Next and Previous step from.
  FNewID = ItemIndex();
  ClearPlayingMark();
  CurrMp3->SetMp3State(1);
  // Every row is repainted, since both the old mark and the new one may have moved.
  if (FTrackList->rowCount() > 0) FTrackList->RecordsChanged(0, FTrackList->rowCount() - 1);
  // When the listener sees which row plays: after an automatic advance this should follow the
  // first heard sample of the new track within a few tens of milliseconds.
  milestones::MarkAfterNextPaint(lvMain->viewport(), "row-marked", [row = FNewID] { return row; });
  ShowVolumePercents();
}

void TMainForm::Mp3NodeDblClick() {
  // A tree track sets no playing mark in the list; it only clears the old one.
  FPlayer->StartFile(NodeMp3, TPlaySource::FolderTree, FAdvancing);
  Timer->start();
  ClearPlayingMark();
  ShowVolumePercents();
}

void TMainForm::ClearPlayingMark() {
  if (!Mp3Session) return;
  if (const TMp3PlayerPtr playing = Mp3Session->GetMp3Status()) {
    playing->SetMp3State(0);
    if (FTrackList->rowCount() > 0) FTrackList->RecordsChanged(0, FTrackList->rowCount() - 1);
  }
}

void TMainForm::Mp3PauseExecute() {
  if (TransportFromTray(TTransport::Pause)) return;
  if (FEnumTabs == et_Mp3) {
    // On the list page, pause needs the session's cached track; pages other than the list and the
    // tree ignore it.
    if (!Mp3Session || !Mp3Session->CacheMp3()) return;
  } else if (FEnumTabs != et_Node) {
    return;
  }
  SetMp3Pause();
}

void TMainForm::SetMp3Pause() {
  const bool pause = !FPlayer->Paused();
  // The timer stops while paused, so no end check or position update runs.
  if (pause)
    Timer->stop();
  else
    Timer->start();
  SetPauseCaption(pause);
  FPlayer->SetPaused(pause);
}

void TMainForm::SetPauseCaption(bool paused) {
  static const char* const kCaptions[2][2] = {{"Pause", "Resume"}, {"Пауза", "Продължи"}};
  const int language = cboxLng->currentIndex();
  // Only languages 0 and 1 have captions; any other index leaves the button as it is.
  if (language != 0 && language != 1) return;
  // Kept so the command's change handler can put this caption back on the button.
  FPauseCaption = QString::fromUtf8(kCaptions[language][paused ? 1 : 0]);
  btnPause->setText(FPauseCaption);
}

void TMainForm::Mp3CloseExecute() {
  Progress->setMaximum(0);
  Timer->stop();
  FPlayer->Stop();
}

void TMainForm::TimerTimer() {
  // The end check runs before the next track is prepared and the position shown.
  FPlayer->CheckTrackEnd();
  PrepareNextTrack();
  ShowPlayPosition();
}

void TMainForm::ShowPlayPosition() {
  // While a station plays its title, the panel shows that instead.
  if (!FPlayer->StreamPlaying() || FPlayer->StreamTitle().isEmpty())
    StatusPanel(0)->setText(QStringLiteral("Time ") + TMp3Session::SecToTime(FPlayer->Position()));
  Progress->SetPosition(static_cast<int>(FPlayer->Position()));
}

void TMainForm::TrackEndCheck(bool stopped) {
  const int last = FTrackList->rowCount() - 1;
  // With 5 rows, last is 4: with repeat on and row 4 selected, FNewID becomes -1, so the next step
  // lands on row 0; with repeat off and FNewID at 4, playback ends at the list's end.
  if (cboxRepeat->isChecked() && ItemIndex() == last) FNewID = -1;
  if (!cboxRepeat->isChecked() && FNewID == last) return;
  // Only a track that stopped by itself advances; the skip count starts from zero for each
  // advance.
  if (!stopped) return;
  FSkipped = 0;
  AdvanceAutomatically();
}

void TMainForm::AdvanceAutomatically() {
  // Each pass sets FAdvancing and clears FPlayFailed; Done resets FAdvancing on every way out of
  // the pass, an exception included. The loop goes on only when the try failed and
  // PassOverUnplayable allows another, so a page other than the two plays nothing and ends at
  // once.
  for (;;) {
    FAdvancing = true;
    FPlayFailed = false;
    struct Done {
      bool& advancing;
      ~Done() { advancing = false; }
    } done{FAdvancing};
    if (pcMain->currentWidget() == tsMp3Player)
      Mp3NextPlay();
    else if (pcMain->currentWidget() == tsMp3Node)
      Mp3NodeNextPlay();
    if (!FPlayFailed || !PassOverUnplayable()) return;
  }
}

bool TMainForm::PassOverUnplayable() {
  ++FSkipped;
  // A step in the tree never leaves its group, so it ends by itself.
  if (pcMain->currentWidget() != tsMp3Player) return true;
  // The row tried counts as played, so the next step moves past it.
  if (ItemIndex() >= 0) FNewID = ItemIndex();
  const int last = FTrackList->rowCount() - 1;
  // With 3 rows, last is 2: the third skip makes FSkipped 3, which is more than 2, so the advance
  // stops.
  if (FSkipped > last) {
    // A whole pass found nothing to play.
    Timer->stop();
    Progress->setMaximum(0);
    return false;
  }
  // Without repeat, the pass ends at the last row.
  return cboxRepeat->isChecked() || FNewID != last;
}

void TMainForm::TrackOpened(bool opened, bool byAdvance) {
  if (opened) milestones::Mark("playing");
  if (!byAdvance) return;
  if (opened) {
    FSkipped = 0;
    return;
  }
  // Silence under a playing mark helps nobody: the advance goes on to the next track.
  ClearPlayingMark();
  if (PassOverUnplayable()) AdvanceAutomatically();
}

void TMainForm::SoundServerLost() {
  // The timer and the mark stop with the sound server, since nothing plays any more.
  Timer->stop();
  ClearPlayingMark();
  SayServerWentAway();
}

void TMainForm::ProgressMouseDown(int x) {
  const int width = Progress->width();
  if (width <= 0) return;
  // Scaled in 64 bits so that x times the length cannot overflow: width 200, x 50, length 240000
  // ms gives 60000 ms.
  const std::int64_t target = std::int64_t{x} * FPlayer->Length() / width;
  FPlayer->Seek(static_cast<std::uint32_t>(target));
}

void TMainForm::ScrVolumeChange() {
  // The bus's volume request also lands here, through the bar's valueChanged.
  FPlayer->SetVolume(ScrVolume->value());
  ShowVolumePercents();
}

void TMainForm::CheckBox1Click() {
  SetMasterMuteValue(cboxMasterMuteValue->isChecked());
}

void TMainForm::SetMasterMuteValue(bool value) {
  const int r = platform::setMasterMute(value);
  if (r != platform::kMuteOk) {
    // The error code goes into the message; the checkbox click runs this inside RunGuarded.
    throw std::runtime_error(
        QStringLiteral("SetMasterMuteValue failure, multimedia system error #%1")
            .arg(r)
            .toStdString());
  }
}

void TMainForm::ShowVolumePercents() {
  // Shows the bar's raw value followed by a percent sign.
  lblPercents->setText(QString::number(ScrVolume->value()) + QStringLiteral(" % "));
}
