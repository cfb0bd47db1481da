// The transport as it is reached from outside the page in view: the desktop bus, the tray
// icon's menu and the media keys. A listener who pressed Stop on a keyboard or in a panel means
// what plays, not whatever the page shown would offer; the window's own buttons keep the page
// rule (mainform_playback.cpp).
#include <QItemSelectionModel>
#include <QTreeView>

#include "ui/mainform.h"
#include "ui/tracklistmodel.h"

void TMainForm::RunTransport(TTransport command) {
  const TPlayState state = FPlayer->State();
  const bool fromTree = FPlayer->Source() == TPlaySource::FolderTree;
  switch (command) {
    case TTransport::PlayPause:
      return RunTransport(state == TPlayState::Playing ? TTransport::Pause : TTransport::Play);
    case TTransport::Play:
      if (state == TPlayState::Paused) return SetMp3Pause();
      if (state == TPlayState::Playing) return;
      // Nothing plays: the main list's current track, or its first when it has none.
      if (!lvMain->selectionModel()->hasSelection()) {
        const int row = CurrMp3 ? FTrackList->RowOf(CurrMp3.get()) : -1;
        SelectOnlyRow(row >= 0 ? row : 0);
      }
      return PlayCurrent();
    case TTransport::Pause:
      // A station plays on through a pause, as the pause command leaves it.
      if (state != TPlayState::Playing || FPlayer->IsStream()) return;
      // A play or a seek while paused leaves the pause flag set with the track playing; the
      // flag's own next toggle then only resumes, so it takes two to pause.
      if (FPlayer->Paused()) SetMp3Pause();
      return SetMp3Pause();
    case TTransport::Stop:
      return Mp3CloseExecute();
    case TTransport::Next:
      return fromTree ? Mp3NodeNextPlay() : Mp3NextPlay();
    case TTransport::Previous:
      return fromTree ? Mp3NodePrevPlay() : Mp3PrevPlay();
  }
}

bool TMainForm::TransportFromTray(TTransport command) {
  if (!FTrayMenuOpen) return false;
  RunTransport(command);
  return true;
}

void TMainForm::SelectOnlyRow(int row) {
  if (row < 0 || row >= FTrackList->rowCount()) return;
  const QModelIndex index = FTrackList->index(row, 0);
  lvMain->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  lvMain->scrollTo(index, QAbstractItemView::EnsureVisible);
}
