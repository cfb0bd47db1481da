// Gapless play: the window's guess at what an automatic advance will play, kept fresh for the
// player, which joins that file to the end of the current one. The guess follows the rules of
// TrackEndCheck, Mp3NextPlay and PlayFile without their side effects; when the listener reaches
// the file, those rules run for real and decide.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTreeView>

#include "playback/streamentry.h"
#include "ui/mainform.h"
#include "ui/nodetree.h"
#include "ui/tracklistmodel.h"

void TMainForm::ConnectGapless() {
  // Besides the timer's look every tick: at once when the list or a rule changes, so that a
  // change in the last moments before the end still counts.
  const auto again = [this] { PrepareNextTrack(); };
  connect(FTrackList, &QAbstractItemModel::rowsRemoved, this, again, Qt::QueuedConnection);
  connect(FTrackList, &QAbstractItemModel::rowsInserted, this, again, Qt::QueuedConnection);
  connect(FTrackList, &QAbstractItemModel::modelReset, this, again, Qt::QueuedConnection);
  connect(FTrackList, &QAbstractItemModel::layoutChanged, this, again, Qt::QueuedConnection);
  connect(FTrackList, &QAbstractItemModel::dataChanged, this, again, Qt::QueuedConnection);
  for (QCheckBox* box : {cboxRepeat, cboxShowCheckList})
    connect(box, &QCheckBox::toggled, this, again, Qt::QueuedConnection);
  connect(pcMain, &QTabWidget::currentChanged, this, again, Qt::QueuedConnection);
  // A joined track starts between two ticks of the timer, already playing: the time panel and
  // the bar follow it at once, as the playing row does, not up to a tick later.
  connect(FPlayer, &TPlayer::TrackStarted, this, [this] {
    if (!FPlayer->IsStream() && FPlayer->State() == TPlayState::Playing) ShowPlayPosition();
  });
}

void TMainForm::PrepareNextTrack() {
  const TPlayState state = FPlayer->State();
  FPlayer->PrepareNext(state == TPlayState::Stopped ? nullptr : GuessNextTrack());
}

TMp3PlayerPtr TMainForm::GuessNextTrack() const {
  if (FPlayer->IsStream() || !FPlayer->Record()) return nullptr;
  TMp3PlayerPtr next;
  if (pcMain->currentWidget() == tsMp3Player) {
    next = GuessNextInList();
  } else if (pcMain->currentWidget() == tsMp3Node) {
    const QModelIndexList selected = Mp3Node->selectionModel()->selectedRows();
    if (!selected.isEmpty()) next = NodeRecord(NextNode(selected.first()));
  }
  // A station plays through another back end; it can only start after a gap.
  if (!next || IsStationAddress(next->Mp3Path()) ||
      QFileInfo(next->Mp3Path()).suffix().toUpper() != QLatin1String("MP3"))
    return nullptr;
  return next;
}

TMp3PlayerPtr TMainForm::GuessNextInList() const {
  const int rows = FTrackList->rowCount();
  if (rows == 0) return nullptr;
  const int last = rows - 1;
  const int item = ItemIndex();
  const bool repeat = cboxRepeat->isChecked();
  // TrackEndCheck
  int newId = FNewID;
  if (repeat && item == last) newId = -1;
  if (!repeat && newId == last) return nullptr;
  // Mp3NextPlay
  if (item == last) newId = -1;
  int row = newId + 1;
  if (row < 0 || row >= rows) row = 0;
  TMp3PlayerPtr next = FTrackList->Record(row);
  // PlayFile: in check-list mode the next ticked row, from the list built or about to be built.
  if (!cboxShowCheckList->isChecked()) return next;
  QStringList built;
  const QStringList* checked = FCheckListView && FCheckedList ? FCheckedList.get() : nullptr;
  if (!checked) {
    for (int r = 0; r < rows; ++r)
      if (FTrackList->IsChecked(r)) built.append(QString::number(r));
    if (built.isEmpty()) return next;
    checked = &built;
  }
  if (FStartCount >= checked->size()) return next;
  const int ticked = checked->at(FStartCount).toInt();
  return ticked >= 0 && ticked < rows ? FTrackList->Record(ticked) : nullptr;
}
