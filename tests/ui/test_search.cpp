// The Find command through the real search dialog, driven offscreen as a person would: keys
// typed into its key, rows picked, OK, Enter, double click, Cancel and Esc; then the row the
// main list selects and the track that really plays through the sound server.
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "model/mp3languages.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/ui/mainformfixture.h"
#include "ui/searchdialog.h"

namespace {

// The row order is the track order the tests count on: "love" must hit rows 0, 2 and 4 (Glove Box
// holds it inside a word), the two Cyrillic titles differ only in case, and Help! carries
// punctuation. With seven titles each index is one digit, and the time written for each track
// depends on that.
const QStringList kTitles = {QStringLiteral("Love Me Do.mp3"),
                             QStringLiteral("yesterday.mp3"),
                             QStringLiteral("ALL YOU NEED IS LOVE.mp3"),
                             QStringLiteral("Help!.mp3"),
                             QStringLiteral("Glove Box.mp3"),
                             QStringLiteral("Лятна любов.mp3"),
                             QStringLiteral("ЛЮБОВТА.mp3")};

// Each test builds the main window over a stored list, then answers the modal search dialog from
// inside the dialog's own event loop through Find.
class Search : public MainFormFixture {
 protected:
  void SetUp() override {
    KeepSessionSoundServer();
    MainFormFixture::SetUp();
  }

  // The titles as the stored main list, each a copy of a one-second tone whose time is known.
  void StartWithTitles() {
    // The trailing slash lets each title be appended directly to form the track's path.
    const QString music = home.filePath(QStringLiteral("music/"));
    ASSERT_TRUE(QDir().mkpath(music));
    QByteArray text;
    for (int i = 0; i < kTitles.size(); ++i) {
      // QFile::copy does not overwrite, so a second call in one test, after form.reset(), reuses
      // the files the first call made instead of failing the copy.
      if (!QFile::exists(music + kTitles[i])) {
        ASSERT_TRUE(QFile::copy(mp3test::File("cbr"), music + kTitles[i]));
      }
      // One numbered section per track. For i = 3 this gives [3PlayList], Time=0:0:03 and
      // OnlyName=Help!.mp3. The first arg fills both %1s, and the second fills %2 with the full
      // path and %3 with the bare name. The dialog's time column shows these times.
      text += QStringLiteral("[%1PlayList]\nFileName=%2\nFileSize=17\nTime=0:0:0%1\nOnlyName=%3\n")
                  .arg(i)
                  .arg(music + kTitles[i], kTitles[i])
                  .toUtf8();
    }
    // Count tells the loader how many numbered sections to read; the list is stored before Start
    // so the window loads it.
    StoreList(text + "[PlayList]\nCount=" + QByteArray::number(kTitles.size()) + "\n");
    Start();
    // Every title must be a row, or the row numbers the tests use would point at other tracks.
    ASSERT_EQ(Rows(), kTitles.size());
  }

  // Runs `open` (by default the Find command); once the search dialog is the active modal
  // window, `answer` acts on it. A dialog the answer left open fails the test and is closed.
  void Find(const std::function<void(TFSearch&)>& answer, std::function<void()> open = {}) {
    // The dialog runs its own modal loop inside open(), so a check written after open() would come
    // too late. A timer that fires inside that loop finds the dialog instead.
    bool reached = false;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<TFSearch*>(QApplication::activeModalWidget());
      if (!dialog) {
        // Gives up after five seconds without a dialog; reached stays false and the expectation
        // below fails instead of the poll running on.
        if (waited.elapsed() > 5000) poll.stop();
        return;
      }
      poll.stop();
      reached = true;
      answer(*dialog);
      // Rejecting a dialog left open ends its modal loop, so open() returns and the test goes on
      // instead of hanging.
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the answer left the dialog open";
        dialog->reject();
      }
    });
    // Started before open() because open() does not return until the dialog has closed.
    poll.start(5);
    if (open)
      open();
    else
      Cmd("Search")->trigger();
    EXPECT_TRUE(reached) << "no search dialog came up";
  }

  static QStringList Column(const TFSearch& dialog, int column) {
    QStringList texts;
    // Read through the model, so the texts are what the results view shows.
    const QAbstractItemModel* results = dialog.lvSearch->model();
    for (int row = 0; row < results->rowCount(); ++row)
      texts << results->index(row, column).data().toString();
    return texts;
  }
  static QStringList Titles(const TFSearch& dialog) {
    return Column(dialog, TSearchResultsModel::colTitle);
  }
  static std::vector<int> SelectedResults(const TFSearch& dialog) {
    std::vector<int> rows;
    for (const QModelIndex& index : dialog.lvSearch->selectionModel()->selectedRows())
      rows.push_back(index.row());
    return rows;
  }
  // Key presses that each type one character (keyClicks cannot type Cyrillic).
  static void Type(TFSearch& dialog, const QString& key) {
    // Clearing first makes each call replace the key rather than add to it; an empty key only
    // clears.
    dialog.edtSearch->clear();
    // Each character goes as a key event with text and no key code, so the edit inserts it as it
    // would a person's key press.
    for (const QChar ch : key)
      QTest::sendKeyEvent(QTest::Click, dialog.edtSearch, Qt::Key_unknown, QString(ch), {});
  }
  static void PickResult(TFSearch& dialog, int row) {
    // Column 0 of the result row; the click goes to the viewport, in whose coordinates visualRect
    // is given.
    const QModelIndex index = dialog.lvSearch->model()->index(row, 0);
    QTest::mouseClick(dialog.lvSearch->viewport(), Qt::LeftButton, {},
                      dialog.lvSearch->visualRect(index).center());
  }

  // The row whose track the sound device has open once the queued open ran; -1 when none.
  int PlayingRow() const {
    (void)QTest::qWaitFor([] { return Mp3FileThread && Mp3FileThread->FDeviceID != 0; }, 5000);
    // The wait's result is ignored and this check decides: -1 if no device was opened within five
    // seconds.
    if (!Mp3FileThread || Mp3FileThread->FDeviceID == 0) return -1;
    // Maps the engine's own track back to its current row, so a track that sorting or deleting
    // moved is found where it now is.
    return form->TrackList()->RowOf(Mp3FileThread->Mp3.get());
  }
  int RowTitled(const QString& title) const {
    for (int row = 0; row < Rows(); ++row)
      if (form->TrackList()->Record(row)->Mp3Name() == title) return row;
    return -1;
  }
  // The row chosen is the only one selected, the one played, and the one Next starts from.
  void ExpectPlayedRow(int row) {
    // Five views of one choice: the list's selection, the current track, the engine's open track,
    // the row Next starts from, and the track's state.
    EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{row});
    EXPECT_EQ(CurrMp3, form->TrackList()->Record(row));
    EXPECT_EQ(PlayingRow(), row);
    EXPECT_EQ(form->NewID(), row);
    EXPECT_EQ(form->TrackList()->Record(row)->Mp3State(), 1);
  }
};

TEST_F(Search, CtrlSOpensTheDialogOverEveryTrackAndOkAtOncePlaysTheFirst) {
  StartWithTitles();
  ShowAndActivate();
  // Row 3 is selected in the main list first, so the dialog selecting result 0 shows that it does
  // not follow the main list.
  Select(3);
  // Opened by Ctrl+S on the main list rather than through the Search command.
  Find(
      [&](TFSearch& dialog) {
        EXPECT_EQ(dialog.objectName(), QStringLiteral("FSearch"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Find"));
        EXPECT_EQ(dialog.size(), QSize(465, 389));
        // The dialog's centre may be off the main window's by at most 2 pixels, summed over both
        // axes.
        EXPECT_LE((dialog.geometry().center() - form->geometry().center()).manhattanLength(), 2);
        // The key has the focus once the window system has activated the dialog.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.edtSearch->hasFocus(); }, 5000));
        EXPECT_EQ(Titles(dialog), kTitles);
        // The times are the ones StartWithTitles stored, one second more per track.
        EXPECT_EQ(Column(dialog, TSearchResultsModel::colTime),
                  QStringLiteral("0:0:00 0:0:01 0:0:02 0:0:03 0:0:04 0:0:05 0:0:06").split(u' '));
        EXPECT_EQ(SelectedResults(dialog), std::vector<int>{0});
        QTest::mouseClick(dialog.btnSearchOK, Qt::LeftButton);
      },
      [&] { Press(form->lvMain, Qt::Key_S, Qt::ControlModifier); });
  ExpectPlayedRow(0);
  // No message box was shown along the way.
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Search, AKeyListsTheTitlesHoldingItInAnyCaseWithoutTimesTheFirstSelected) {
  StartWithTitles();
  const struct {
    const char* key;
    QStringList titles;
  } cases[] = {
      {"love", {kTitles[0], kTitles[2], kTitles[4]}},
      {"LoVe", {kTitles[0], kTitles[2], kTitles[4]}},
      {"любов", {kTitles[5], kTitles[6]}},
      {"ЛЮБОВ", {kTitles[5], kTitles[6]}},
      {"e d", {kTitles[0]}},
      {"help!", {kTitles[3]}},
      {"zzz", {}},
  };
  // One dialog serves every case: each Type replaces the key, and the list is filtered again.
  Find([&](TFSearch& dialog) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      // For example "e d" holds a space and matches only Love Me Do, through its "e D", since case
      // is ignored.
      Type(dialog, QString::fromUtf8(c.key));
      EXPECT_EQ(Titles(dialog), c.titles);
      // Filtered results show no time: one empty string per match.
      EXPECT_EQ(Column(dialog, TSearchResultsModel::colTime), QStringList(c.titles.size(), {}));
      // The first match is selected, so OK or Enter right away takes it.
      EXPECT_EQ(SelectedResults(dialog), c.titles.isEmpty() ? std::vector<int>{} : std::vector{0});
    }
    // An empty key lists every track with its time again, the first selected.
    Type(dialog, QString());
    EXPECT_EQ(Titles(dialog), kTitles);
    EXPECT_EQ(Column(dialog, TSearchResultsModel::colTime).last(), QStringLiteral("0:0:06"));
    EXPECT_EQ(SelectedResults(dialog), std::vector<int>{0});
    // Esc closes the dialog, so Find does not report it as left open.
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
}

TEST_F(Search, OkEnterAndDoubleClickChooseCancelAndEscChangeNothing) {
  StartWithTitles();
  // Shown and exposed but not activated, unlike the other tests.
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const struct {
    const char* name;
    const char* key;
    int pick;  // the result row clicked first, -1 for none
    std::function<void(TFSearch&)> close;
    int played;  // the cache row chosen, -1 when nothing changes
  } cases[] = {
      {"OK on a picked result", "love", 1,
       [](TFSearch& d) { QTest::mouseClick(d.btnSearchOK, Qt::LeftButton); }, 2},
      {"Enter in the results", "love", 2,
       [](TFSearch& d) { QTest::keyClick(d.lvSearch, Qt::Key_Return); }, 4},
      {"double click on a result", "ЛЮБОВ", -1,
       [](TFSearch& d) {
         const QRect rect = d.lvSearch->visualRect(d.lvSearch->model()->index(1, 0));
         // A person's double click: the first click, then the second as a double click.
         QTest::mouseClick(d.lvSearch->viewport(), Qt::LeftButton, {}, rect.center());
         QTest::mouseDClick(d.lvSearch->viewport(), Qt::LeftButton, {}, rect.center());
       },
       6},
      {"OK with no result picked takes the first match", "love", -1,
       [](TFSearch& d) { QTest::mouseClick(d.btnSearchOK, Qt::LeftButton); }, 0},
      {"OK after a key that matches nothing", "zzz", -1,
       [](TFSearch& d) { QTest::mouseClick(d.btnSearchOK, Qt::LeftButton); }, -1},
      {"Cancel", "love", 0,
       [](TFSearch& d) { QTest::mouseClick(d.btnSearchCancel, Qt::LeftButton); }, -1},
      {"Esc", "love", 0, [](TFSearch& d) { QTest::keyClick(d.lvSearch, Qt::Key_Escape); }, -1},
      {"Enter in the key edit takes the first match", "help", -1,
       [](TFSearch& d) { QTest::keyClick(d.edtSearch, Qt::Key_Return); }, 3},
      {"Enter in the key edit takes the match picked", "love", 2,
       [](TFSearch& d) { QTest::keyClick(d.edtSearch, Qt::Key_Enter); }, 4},
      {"Enter in the key edit with no match leaves the dialog open", "zzz", -1,
       [](TFSearch& d) {
         // Enter with no match must not close the dialog; Esc then closes it for Find's check.
         QTest::keyClick(d.edtSearch, Qt::Key_Return);
         EXPECT_TRUE(d.isVisible());
         QTest::keyClick(d.edtSearch, Qt::Key_Escape);
       },
       -1},
  };
  // pick indexes the filtered results and played indexes the main list. "love" lists rows 0, 2 and
  // 4, so pick 1 plays row 2 and pick 2 plays row 4. "ЛЮБОВ" lists rows 5 and 6, so result 1 is
  // row 6.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from row 1 selected, so cases that change nothing can check that row 1 is
    // still the one selected.
    Select(1);
    const TMp3PlayerPtr before = CurrMp3;
    // Its address tells whether a new play began: a case that plays nothing must leave the same
    // engine in place.
    const TMp3FileThread* engine = Mp3FileThread.get();
    Find([&](TFSearch& dialog) {
      Type(dialog, QString::fromUtf8(c.key));
      if (c.pick >= 0) PickResult(dialog, c.pick);
      c.close(dialog);
      // Every way of closing, Cancel and Esc included, must hide the dialog.
      EXPECT_FALSE(dialog.isVisible());
    });
    if (c.played >= 0) {
      ExpectPlayedRow(c.played);
    } else {
      EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{1});
      EXPECT_EQ(CurrMp3, before);
      EXPECT_EQ(Mp3FileThread.get(), engine) << "nothing new plays";
    }
  }
  EXPECT_TRUE(dialogs.messages.empty());
}

// Only keys, each sent to whichever widget has the focus, as the keyboard does: Ctrl+S, a key,
// Tab into the results, a move, Enter.
TEST_F(Search, KeysAloneFindAndPlayATrack) {
  StartWithTitles();
  ShowAndActivate();
  const struct {
    const char* name;
    const char* key;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;  // after the key is typed
    const char* played;
  } cases[] = {
      {"one match, Tab, Down, Enter",
       "help",
       {{Qt::Key_Tab, {}}, {Qt::Key_Down, {}}, {Qt::Key_Return, {}}},
       "Help!.mp3"},
      {"Enter in the key", "yester", {{Qt::Key_Return, {}}}, "yesterday.mp3"},
      {"Tab, Down, Enter",
       "love",
       {{Qt::Key_Tab, {}}, {Qt::Key_Down, {}}, {Qt::Key_Return, {}}},
       "ALL YOU NEED IS LOVE.mp3"},
      // Ctrl+Down moves the current row and leaves the selection: Enter takes the current row.
      {"Tab, Ctrl+Down twice, Enter",
       "love",
       {{Qt::Key_Tab, {}},
        {Qt::Key_Down, Qt::ControlModifier},
        {Qt::Key_Down, Qt::ControlModifier},
        {Qt::Key_Return, {}}},
       "Glove Box.mp3"},
  };
  // "love" lists rows 0, 2 and 4. Down in the results moves to the second of them, ALL YOU NEED IS
  // LOVE, while Ctrl+Down twice moves only the current row, to the third, Glove Box. With "help"
  // the only result stays current under Down.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from row 1 selected in the main list.
    Select(1);
    Find(
        [&](TFSearch& dialog) {
          // Typing goes to whatever has the focus, so this waits until the key edit has it.
          ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.edtSearch->hasFocus(); }, 5000));
          for (const QChar ch : QString::fromUtf8(c.key))
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown,
                                QString(ch), {});
          for (const auto& [key, modifiers] : c.keys) {
            // A null focus would send the keys nowhere; the assertion ends the answer, and Find
            // then reports and closes the open dialog.
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
          }
        },
        [&] { Press(form->lvMain, Qt::Key_S, Qt::ControlModifier); });
    // The expected row is looked up by title, since the cases name tracks rather than rows.
    ExpectPlayedRow(RowTitled(QString::fromUtf8(c.played)));
  }
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Search, TheChosenTrackIsPlayedFromItsOwnRowWhereverTheListPutsIt) {
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool listed;
  } cases[] = {
      {"rows sorted by title", [this] { form->lvMainColumnClick(TTrackListModel::colTitle); },
       true},
      {"rows above deleted",
       [this] {
         Select(0);
         dialogs.answers.push_back(true);  // "Are you shure?"
         form->DeleteExecute();
       },
       true},
      {"several rows selected",
       [this] {
         form->lvMainColumnClick(TTrackListModel::colTitle);
         form->lvMain->selectAll();
       },
       true},
      {"the track filtered out of the list",
       [this] { form->edtSearch->setText(QStringLiteral("yesterday")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh window built from the stored list, after the previous case
    // sorted, deleted or filtered rows.
    form.reset();
    StartWithTitles();
    c.prepare();
    const std::vector<int> selectedBefore = SelectedRows(form->lvMain);
    // Kept for the filtered case, where the choice must change neither the selection nor the
    // engine.
    const TMp3FileThread* engine = Mp3FileThread.get();
    Find([&](TFSearch& dialog) {
      // "help" matches only Help!, which starts at row 3 and is the track the sorting or deletion
      // moves.
      Type(dialog, QStringLiteral("help"));
      PickResult(dialog, 0);
      QTest::mouseClick(dialog.btnSearchOK, Qt::LeftButton);
    });
    if (!c.listed) {
      EXPECT_EQ(SelectedRows(form->lvMain), selectedBefore);
      EXPECT_EQ(Mp3FileThread.get(), engine) << "nothing plays";
      continue;
    }
    const int row = RowTitled(QStringLiteral("Help!.mp3"));
    ASSERT_GE(row, 0);
    // If the track's ID still equals its row, the case left it in place and the test would prove
    // nothing.
    ASSERT_NE(form->TrackList()->Record(row)->Mp3ID(), row) << "the case moved the row";
    ExpectPlayedRow(row);
    // Next goes on from the row that was chosen.
    form->Mp3NextExecute();
    // Next goes to the row below and wraps, so from the last row it plays row 0.
    EXPECT_EQ(PlayingRow(), (row + 1) % Rows());
  }
}

TEST_F(Search, TheDialogTakesTheLanguageChosenWhenItOpens) {
  StartWithTitles();
  ShowAndActivate();
  const struct {
    Qt::Key choose;  // in the language box
    std::vector<std::pair<const char*, const char*>> texts;
  } cases[] = {
      {Qt::Key_Down,
       {{"lblSearchKey", "Търсен текст"},
        {"lblSearchResults", "Резултати"},
        {"btnSearchOK", "OK"},
        {"btnSearchCancel", "Отказ"}}},
      {Qt::Key_Up,
       {{"lblSearchKey", "Key"},
        {"lblSearchResults", "Results"},
        {"btnSearchOK", "OK"},
        {"btnSearchCancel", "Cancel"}}},
  };
  for (const auto& c : cases) {
    // The language box is on the options page, so that page is shown while the key goes to it, and
    // the player page again before Find.
    form->SetActivePage(form->tsOptions);
    // Down moves to the second language and Up back to the first.
    Press(form->cboxLng, c.choose);
    form->SetActivePage(form->tsMp3Player);
    Find([&](TFSearch& dialog) {
      for (const auto& [name, text] : c.texts) {
        QObject* component = dialog.findChild<QObject*>(QLatin1String(name));
        ASSERT_NE(component, nullptr) << name;
        // Each named child is either a label or a push button, and the text is read from whichever
        // it is.
        const QString shown = qobject_cast<QLabel*>(component)
                                  ? qobject_cast<QLabel*>(component)->text()
                                  : qobject_cast<QPushButton*>(component)->text();
        EXPECT_EQ(shown, QString::fromUtf8(text)) << name;
      }
      // The title stays Find in both languages.
      EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Find"));
      QTest::mouseClick(dialog.btnSearchCancel, Qt::LeftButton);
    });
  }
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Search, ALanguageFileThatCannotBeReadIsReportedAndTheDialogStillServes) {
  StartWithTitles();
  QTemporaryDir empty;
  // An empty folder is the only place searched for language files, so loading the second language
  // cannot find its file.
  Mp3Session->Mp3Languages().SetSearchFolders(QStringList{empty.path()});
  // Choosing the second language tries to load it; the failure is shown as one message by the time
  // the dialog opens.
  form->cboxLng->setCurrentIndex(1);
  Find([&](TFSearch& dialog) {
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              QStringLiteral("Cannot open file \"%1/bulgarian.lng\". No such file or directory")
                  .arg(empty.path()));
    // The dialog keeps the first language's texts and still lists every track.
    EXPECT_EQ(dialog.lblSearchKey->text(), QStringLiteral("Key"));
    EXPECT_EQ(dialog.btnSearchCancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(Titles(dialog), kTitles);
    // Enter in the results takes the first result, which is selected from the start.
    QTest::keyClick(dialog.lvSearch, Qt::Key_Return);
  });
  ExpectPlayedRow(0);
}

TEST_F(Search, WithoutATrackCacheTheDialogListsNothingAndOkChoosesNothing) {
  // A dialog of its own, with no main window or track list behind it.
  TFSearch search;
  bool accepted = false;
  // With nullptr in place of a track cache the dialog lists nothing; Execute returns whether the
  // dialog was accepted.
  Find(
      [&](TFSearch& dialog) {
        EXPECT_EQ(dialog.lvSearch->model()->rowCount(), 0);
        Type(dialog, QStringLiteral("a"));
        EXPECT_EQ(dialog.lvSearch->model()->rowCount(), 0);
        QTest::keyClick(dialog.lvSearch, Qt::Key_Return);
      },
      [&] { accepted = search.Execute(nullptr, -1); });
  EXPECT_TRUE(accepted);
  // Accepted with nothing to choose, it leaves no current track.
  EXPECT_EQ(search.CurrMp3(), nullptr);
}

}  // namespace
