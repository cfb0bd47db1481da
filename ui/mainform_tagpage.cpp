// The page "TAG  - Info": the tracks of the cache by title, and the tag fields and cover of the
// one selected, from the best tag its file has. Nothing is ever written to a file.
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeView>

#include <algorithm>
#include <exception>

#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/milestones.h"
#include "ui/newestanswer.h"
#include "ui/tagview.h"
#include "ui/tracklistmodel.h"

void TMainForm::ConnectTagPage() {
  FTagReads = std::make_unique<TNewestAnswer<TTagView>>();
  connect(lvTAGID->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) {
            if (selected.isEmpty()) return;
            // A range or select-all selects many rows in one step. Row by row the last one would
            // win; only that one is read, not a file per row.
            int last = -1;
            for (const QItemSelectionRange& range : selected) last = std::max(last, range.bottom());
            RunGuarded(this, [&] { lvTAGIDSelectItem(last, true); });
          });
}

bool TMainForm::TagReadPending() const {
  return FTagReads->Pending();
}

void TMainForm::FillTagList() {
  const TMp3Cache* cache = Mp3Session->CacheMp3();
  FTagList->SetRecords(cache ? *cache : TMp3Cache());
}

void TMainForm::lvTAGIDSelectItem(int Item, bool Selected) {
  if (!Selected) return;
  const TMp3PlayerPtr record =
      Item >= 0 && Item < FTagList->rowCount() ? FTagList->Record(Item) : nullptr;
  CurrMp3 = record;
  if (!record) {
    ClearTagInfo();
    return;
  }
  // The playing track too: its file is not locked while it plays, so its tag can be shown.
  ReadMp3Tag(record->Mp3Path(), Item);
}

void TMainForm::ReadMp3Tag(const QString& FileName, int Row) {
  if (FileName.isEmpty()) return;
  // On a worker: a tag may hold a large picture, and a file on a slow disk takes its time.
  const QSize fit = imgCover->size() * imgCover->devicePixelRatioF();
  FTagReads->Run([FileName, fit] { return ReadTagView(FileName, fit); },
                 [this, Row](std::uint64_t, const TTagView& view) { ShowTagView(view, Row); });
}

void TMainForm::ShowTagView(const TTagView& view, int Row) {
  if (view.Error) {
    // As a read on this thread would: the error raised, the page kept as it was.
    RunGuarded(this, [&] { std::rethrow_exception(view.Error); });
    return;
  }
  if (view.Tags.Source == TTagSource::None) {
    ClearTagFields();
  } else {
    const TFileTags& tag = view.Tags;
    const std::pair<QLineEdit*, QString> fields[] = {
        {edTitle, tag.Title}, {edArtist, tag.Artist}, {edAlbum, tag.Album},
        {edYear, tag.Year},   {edGenre, tag.Genre},   {edComment, tag.Comment}};
    for (const auto& [edit, text] : fields) {
      edit->setText(text);
      edit->setCursorPosition(0);  // a text wider than its edit shows its start
    }
  }
  // A file without a picture shows none: no empty box where it would be.
  QPixmap picture = QPixmap::fromImage(view.Cover);
  picture.setDevicePixelRatio(imgCover->devicePixelRatioF());
  imgCover->setPixmap(picture);
  imgCover->setVisible(!picture.isNull());
  GroupBox3->update();
  milestones::MarkAfterNextPaint(GroupBox3, "tag painted", [Row] { return Row; });
}

void TMainForm::ClearTagFields() {
  for (QLineEdit* edit : {edTitle, edArtist, edAlbum, edYear, edGenre, edComment}) edit->clear();
}

void TMainForm::ClearTagInfo() {
  FTagReads->Cancel();
  ClearTagFields();
  imgCover->clear();
  imgCover->hide();
}
