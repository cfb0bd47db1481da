/*
 * The search dialog's result model and the dialog that uses it. The constructor builds the widgets
 * and gives the list a TSearchResultsModel. Init copies the caller's record references into a
 * shared list, which the model shows in full with times. Each change of the key either refills
 * that full list or filters it against folded titles, and both paths select the first row. OK,
 * Enter in the key edit, a double click and Enter in the list all lead to Choose, which stores the
 * record and accepts, so the caller can read CurrMp3 after Execute.
 */
#include "ui/searchdialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/dialogs.h"
#include "ui/languageapply.h"
#include "ui/titlesearch.h"
#include "ui/waitcursor.h"

TSearchResultsModel::TSearchResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

int TSearchResultsModel::rowCount(const QModelIndex& parent) const {
  // A null record list gives zero rows, and a valid parent asks for children, which a flat table
  // never has.
  return parent.isValid() || !records_ ? 0 : static_cast<int>(records_->size());
}

int TSearchResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : colCount;
}

QVariant TSearchResultsModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  // Record does no bounds check; a valid index of this model always has a row below
  // records_->size().
  const TMp3PlayerPtr& record = Record(index.row());
  if (index.column() == colTitle) return record->Mp3Name();
  // Filtered lists are set without times, so the Time cells show only while the full list is
  // listed.
  if (index.column() == colTime && withTimes_) return record->Mp3Time();
  return {};
}

QVariant TSearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == colTitle) return QStringLiteral("Title");
  if (section == colTime) return QStringLiteral("Time");
  return {};
}

// The reset drops every row and the selection in the view; the shared list is only referenced, so
// listing FNames copies no records.
void TSearchResultsModel::SetRecords(TRecords records, bool withTimes) {
  beginResetModel();
  records_ = std::move(records);
  withTimes_ = withTimes;
  endResetModel();
}

TFSearch::TFSearch(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FSearch"));
  setWindowTitle(QStringLiteral("Find"));
  setFixedSize(465, 389);

  lblSearchKey = new QLabel(QStringLiteral("Key"), this);
  edtSearch = new QLineEdit(this);
  lblSearchResults = new QLabel(QStringLiteral("Results"), this);
  lvSearch = new QTreeView(this);
  btnSearchOK = new QPushButton(QStringLiteral("OK"), this);
  btnSearchCancel = new QPushButton(QStringLiteral("Cancel"), this);
  lblSearchKey->setObjectName(QStringLiteral("lblSearchKey"));
  edtSearch->setObjectName(QStringLiteral("edtSearch"));
  lblSearchResults->setObjectName(QStringLiteral("lblSearchResults"));
  lvSearch->setObjectName(QStringLiteral("lvSearch"));
  btnSearchOK->setObjectName(QStringLiteral("btnSearchOK"));
  btnSearchCancel->setObjectName(QStringLiteral("btnSearchCancel"));
  lblSearchKey->setBuddy(edtSearch);
  lblSearchResults->setBuddy(lvSearch);

  FResults = new TSearchResultsModel(this);
  lvSearch->setModel(FResults);
  lvSearch->setRootIsDecorated(false);
  lvSearch->setItemsExpandable(false);
  // One height for all rows: the view never measures 100,000 of them.
  lvSearch->setUniformRowHeights(true);
  lvSearch->setSelectionMode(QAbstractItemView::SingleSelection);
  lvSearch->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvSearch->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSearch->header()->setStretchLastSection(false);
  lvSearch->header()->setSectionsMovable(false);
  lvSearch->setColumnWidth(TSearchResultsModel::colTitle, 200);
  lvSearch->setColumnWidth(TSearchResultsModel::colTime, 100);

  // Enter is handled by the key edit and the list themselves, not by a default button.
  btnSearchOK->setAutoDefault(false);
  btnSearchCancel->setAutoDefault(false);

  auto* keyRow = new QHBoxLayout;
  keyRow->addWidget(lblSearchKey);
  keyRow->addWidget(edtSearch, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnSearchOK);
  buttons->addWidget(btnSearchCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(keyRow);
  layout->addWidget(lblSearchResults);
  layout->addWidget(lvSearch, 1);
  layout->addLayout(buttons);

  setTabOrder(edtSearch, lvSearch);
  setTabOrder(lvSearch, btnSearchOK);
  setTabOrder(btnSearchOK, btnSearchCancel);
  // Focus starts in the key edit so the user can type at once.
  edtSearch->setFocus();

  // textChanged fires on every keystroke, and each one refilters the whole list synchronously.
  connect(edtSearch, &QLineEdit::textChanged, this, [this] { edtSearchChange(); });
  connect(edtSearch, &QLineEdit::returnPressed, this, [this] { edtSearchEnter(); });
  connect(lvSearch, &QAbstractItemView::doubleClicked, this, [this] { lvSearchDblClick(); });
  connect(btnSearchOK, &QPushButton::clicked, this, [this] { btnSearchOKClick(); });
  connect(btnSearchCancel, &QPushButton::clicked, this, [this] { btnSearchCancelClick(); });
  // The filter catches Enter in the list before the view handles it; see eventFilter.
  lvSearch->installEventFilter(this);
}

bool TFSearch::Execute(const TMp3Cache* Names, int LanguageIndex) {
  Init(Names, LanguageIndex);
  return exec() == QDialog::Accepted;
}

void TFSearch::Init(const TMp3Cache* Names, int LanguageIndex) {
  // Index 0 and 1 name a file, and any other index gives an empty name, so no language is applied.
  const QString file = LanguageIndex == 0   ? QStringLiteral("english.lng")
                       : LanguageIndex == 1 ? QStringLiteral("bulgarian.lng")
                                            : QString();
  // A language file that cannot be read is reported; the dialog still serves in its own texts.
  if (!file.isEmpty())
    RunGuarded(parentWidget() ? parentWidget() : this, [&] { SetLanguage(this, file); });
  // Copies the vector of shared pointers, not the records; with null Names, FNames stays null and
  // the fill and filter list nothing.
  FNames = Names ? std::make_shared<const std::vector<TMp3PlayerPtr>>(*Names) : nullptr;
  // Emptied so that FilterNames rebuilds the folded titles for the new records, because their
  // count then differs from FNames whenever FNames is not empty.
  FFoldedNames.clear();
  FillNames();
}

void TFSearch::FillNames() {
  if (!FNames) return;
  TWaitCursor wait;
  // The model shares FNames itself and shows its times.
  FResults->SetRecords(FNames, true);
  SelectFirst();
}

void TFSearch::SelectFirst() {
  // An empty list leaves nothing selected; otherwise the whole first row replaces any selection
  // and becomes current, so arrow keys start there.
  if (FResults->rowCount() > 0)
    lvSearch->selectionModel()->setCurrentIndex(
        FResults->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TFSearch::FilterNames(const QString& Key) {
  if (!FNames) {
    FResults->SetRecords(nullptr, false);
    return;
  }
  // Built at the first non-empty key and kept aligned by index: FFoldedNames[i] is the folded
  // title of (*FNames)[i].
  if (FFoldedNames.size() != FNames->size()) {
    FFoldedNames.clear();
    FFoldedNames.reserve(FNames->size());
    for (const TMp3PlayerPtr& mp3 : *FNames)
      FFoldedNames.push_back(TTitleKey::Fold(mp3->Mp3Name()));
  }
  const TTitleKey key(Key);
  // A new vector for each key, so the list the model holds stays intact until SetRecords swaps it.
  auto matches = std::make_shared<std::vector<TMp3PlayerPtr>>();
  for (std::size_t i = 0; i < FFoldedNames.size(); ++i)
    if (key.FoundIn(FFoldedNames[i])) matches->push_back((*FNames)[i]);
  FResults->SetRecords(std::move(matches), false);
  // The first match is selected as after a fill, so that OK or Enter right after typing takes
  // it: with none selected they chose nothing although a match was listed.
  SelectFirst();
}

void TFSearch::edtSearchChange() {
  const QString key = edtSearch->text();
  // An empty key lists every record again, with times, instead of filtering with an empty key.
  if (key.isEmpty())
    FillNames();
  else
    FilterNames(key);
}

void TFSearch::edtSearchEnter() {
  // Typing and Enter chooses the selected match; with nothing to choose the dialog stays open.
  if (lvSearch->selectionModel()->hasSelection()) btnSearchOKClick();
}

void TFSearch::btnSearchOKClick() {
  // With single selection there is at most one selected row; an empty selection reaches Choose as
  // an invalid index.
  const QModelIndexList selected = lvSearch->selectionModel()->selectedRows();
  Choose(selected.isEmpty() ? QModelIndex() : selected.first());
}

void TFSearch::Choose(const QModelIndex& row) {
  // OK with nothing selected still accepts, leaving CurrMp3 null, so the caller must check it.
  FCurrMp3 = row.isValid() ? FResults->Record(row.row()) : nullptr;
  accept();
}

void TFSearch::btnSearchCancelClick() {
  // Rejecting leaves FCurrMp3 as it was.
  reject();
}

void TFSearch::lvSearchDblClick() {
  // Goes through the selection, which the double click has just set to the clicked row.
  btnSearchOKClick();
}

bool TFSearch::lvSearchKeyPress(const QKeyEvent* event) {
  // Any other key falls through to the view's own handling.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  // The row the keyboard is on, which Ctrl+arrows can move away from the selection.
  Choose(lvSearch->currentIndex());
  // True consumes the key, so the view does not act on the same Enter.
  return true;
}

bool TFSearch::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on the list are examined; everything else goes to the base filter.
  if (watched == lvSearch && event->type() == QEvent::KeyPress &&
      lvSearchKeyPress(static_cast<QKeyEvent*>(event)))
    return true;
  return QDialog::eventFilter(watched, event);
}
