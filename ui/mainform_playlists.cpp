// The named play lists: copies of the main list kept under names of the user's own, listed in
// the registry file and on the page "Play List".
#include <QFileInfo>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <cstring>

#include "platform/atomicfile.h"
#include "platform/filemove.h"
#include "platform/inifile.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/tracklistmodel.h"

namespace {

// The row's name-and-path record, on the row's first cell.
constexpr int kEntryRole = Qt::UserRole + 1;

}  // namespace

// Lets the shared entry pointer be stored in a QVariant. AppendPlayListRow puts it on a row under
// kEntryRole, and ARenamePlayListExecute reads it back from there.
Q_DECLARE_METATYPE(TMp3PlayerPtr)

void TMainForm::ConnectPlayLists() {
  // A double-click loads the first selected list, through the same handler as the Fill action.
  connect(lvPlayLists, &QAbstractItemView::doubleClicked, this,
          [this] { RunGuarded(this, [this] { lvPlayListsDblClick(); }); });
}

QString TMainForm::UserPlayListsFile() const {
  return FWindowsTemporaryDir + QStringLiteral("NewPlayList.DAT");
}

void TMainForm::AppendPlayListRow(const TMp3PlayerPtr& entry) {
  // The first column carries the name and the entry, and the second column carries the path. Both
  // cells are read-only, so only ARenamePlayListExecute changes their text.
  auto* name = new QStandardItem(entry->Mp3Name());
  name->setData(QVariant::fromValue(entry), kEntryRole);
  name->setEditable(false);
  auto* path = new QStandardItem(entry->Mp3Path());
  path->setEditable(false);
  FPlayLists->appendRow({name, path});
}

int TMainForm::FirstSelectedPlayList() const {
  // selectedRows need not come in row order, so the smallest row is kept. For example, selecting
  // rows 4 and then 1 gives 1. With no selection the result stays -1.
  const QModelIndexList rows = lvPlayLists->selectionModel()->selectedRows();
  int first = -1;
  for (const QModelIndex& row : rows)
    if (first < 0 || row.row() < first) first = row.row();
  return first;
}

// The (name, path) pairs in view order, which is the form in which WriteUserPlayLists writes the
// registry.
std::vector<std::pair<QString, QString>> TMainForm::PlayListEntries() const {
  std::vector<std::pair<QString, QString>> entries;
  for (int row = 0; row < FPlayLists->rowCount(); ++row)
    entries.emplace_back(FPlayLists->item(row, 0)->text(), FPlayLists->item(row, 1)->text());
  return entries;
}

void TMainForm::SaveUserPlayLists(const QString& FileName, const QString& ListName,
                                  const QString& Location, bool NoAdd) {
  // Rename passes NoAdd because its row already exists. The new entry's id is the current row
  // count: with 3 rows, the added list gets id 3.
  if (!ListName.isEmpty() && !Location.isEmpty() && !NoAdd) {
    AppendPlayListRow(std::make_shared<TMp3Player>(FPlayLists->rowCount(), Location, ListName,
                                                   QString(), QString(), 0, 0));
  }
  // The user was told at start-up that the lists named now are not kept.
  if (KeptInPlace(FileName)) return;
  // The registry is opened from the file, given the current rows, and committed.
  platform::IniFile ini(FileName);
  TMp3Settings::WriteUserPlayLists(ini, PlayListEntries());
  ini.commit();
}

void TMainForm::LoadUserPlayLists(const QString& FileName) {
  // The rows are appended to any rows already in the view; nothing is cleared first.
  for (const TMp3PlayerPtr& entry : Mp3Session->Mp3Settings().ReadUserPlayLists(FileName))
    AppendPlayListRow(entry);
}

void TMainForm::ASaveListExecute() {
  const QString path = Dialogs().SaveFile(this, QString(), QString(), QString());
  // An empty path means the dialog was cancelled, so nothing is written.
  if (path.isEmpty()) return;
  // The row's name is the chosen file's name without its folder: "/home/u/rock.lst" gives
  // "rock.lst", while the path stays whole.
  SaveUserPlayLists(UserPlayListsFile(), QFileInfo(path).fileName(), path, false);
  // The chosen file receives both the main list and the settings.
  SaveMainPlayList(path);
  SaveSettings(path);
}

void TMainForm::ALoadPlayListExecute() {
  const QString path = Dialogs().OpenFile(this, QString(), QString(), QString());
  if (path.isEmpty()) return;
  // The same state reset that LoadSessionData does, so the loaded file starts from empty state.
  // The settings are then reread from the settings file, not from the chosen file.
  FDirectories.clear();
  CurrMp3.reset();
  FNewID = 0;
  Progress->setMaximum(0);
  Timer->stop();
  SetDefPathCaption(NoDefaultPathCaption());
  LoadSettings();
  LoadPlayListFile(path);
  // Every load appends a row for the file, even one already listed.
  SaveUserPlayLists(UserPlayListsFile(), QFileInfo(path).fileName(), path, false);
}

void TMainForm::AFillPlayListExecute() {
  lvPlayListsDblClick();
}

void TMainForm::lvPlayListsDblClick() {
  const int row = FirstSelectedPlayList();
  if (row < 0 || FPlayLists->rowCount() == 0) return;
  // The path column decides what is loaded. The main list is cleared first, so the named list
  // replaces it rather than joining it.
  const QString path = FPlayLists->item(row, 1)->text();
  AClearPlayListExecute();
  LoadPlayListFile(path);
  SetActivePage(tsMp3Player);
  FEnumTabs = et_Mp3;
  ScheduleActionUpdate();
}

void TMainForm::ADeletePlayListExecute() {
  const int row = FirstSelectedPlayList();
  // Only the first selected row is deleted.
  if (row < 0) return;
  const QString name = FPlayLists->item(row, 0)->text();
  if (!Dialogs().Confirm(this, QStringLiteral("Are you shure delete %1?").arg(name))) return;
  FPlayLists->removeRow(row);
  // A registry kept in place loses the row only in the view; the file still names it.
  if (KeptInPlace(UserPlayListsFile())) return;
  // A fresh registry of the rows left, in one replacement: never a moment without one.
  platform::IniFile fresh = platform::IniFile::fromBytes({});
  TMp3Settings::WriteUserPlayLists(fresh, PlayListEntries());
  // If the write fails, the row is already gone from the view and the error names the registry.
  if (!platform::writeFileAtomically(UserPlayListsFile(), fresh.text()))
    throw platform::IniWriteError(UserPlayListsFile());
}

void TMainForm::ARenamePlayListExecute() {
  const int row = FirstSelectedPlayList();
  if (row < 0) return;
  const QString oldName = FPlayLists->item(row, 0)->text();
  const QString oldPath = FPlayLists->item(row, 1)->text();
  // The suggestion is the name without any folder part.
  const QString initial = QFileInfo(oldName).fileName();
  // A cancelled dialog keeps the old name. For example, name "rock.lst" with path "/m/rock.lst"
  // gives "/m/rock.lst" again, and nothing moves.
  const QString newName =
      Dialogs().InputText(this, QString(), QString(), initial).value_or(initial);
  QString folder = QFileInfo(oldPath).path();
  // QFileInfo::path has no trailing slash except for the root, so "/a.lst" gives "/" and no second
  // slash is added.
  if (!folder.endsWith(u'/')) folder += u'/';
  const QString newPath = folder + newName;
  if (newPath != oldPath) {
    // Another file of that name is the user's too: the move never replaces it.
    if (const int error = platform::moveWithoutReplacing(oldPath, newPath)) {
      Dialogs().ShowMessage(
          this,
          QStringLiteral("Cannot rename %1 to %2: %3")
              .arg(oldPath, newPath, QString::fromLocal8Bit(std::strerror(error))),
          {}, TMessageIcon::Error);
      return;
    }
  }
  // The entry object held by the row is updated too, so it agrees with the row's text.
  const TMp3PlayerPtr entry = FPlayLists->item(row, 0)->data(kEntryRole).value<TMp3PlayerPtr>();
  if (entry) {
    entry->SetMp3Name(newName);
    entry->SetMp3Path(newPath);
  }
  FPlayLists->item(row, 0)->setText(newName);
  FPlayLists->item(row, 1)->setText(newPath);
  // NoAdd is set: the registry is only rewritten with the renamed row.
  SaveUserPlayLists(UserPlayListsFile(), newName, newPath, true);
}
