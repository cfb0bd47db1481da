// Play control in the real window against the real sound server: which track plays after each
// command and at the end of a track, pause and seek, stop, volume, the check-list order and
// the folder tree. Tracks are one-second MP3 files, so every end of track comes quickly; every
// wait is bounded.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

#include <fcntl.h>
#include <unistd.h>

#include "audio/mp3device.h"
#include "platform/pathcodec.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/support/qtprint.h"
#include "tests/ui/mainformfixture.h"
#include "tests/ui/trackjoin.h"
#include "ui/nodetree.h"

namespace {

using namespace std::chrono_literals;

class PlayControl : public MainFormFixture {
 protected:
  void SetUp() override {
    KeepSessionSoundServer();
    MainFormFixture::SetUp();
  }
  // Copies of a one-second tone named `names`, stored as the main list in that order.
  void StartWithTracks(const QStringList& names) {
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("music"))));
    QByteArray text;
    for (int i = 0; i < names.size(); ++i) {
      const QString path = home.filePath(QStringLiteral("music/") + names[i]);
      if (!QFile::exists(path)) {
        ASSERT_TRUE(QFile::copy(mp3test::File("cbr"), path));
      }
      paths << path;
      text += QStringLiteral("[%1PlayList]\nFileName=%2\nFileSize=17\nTime=\nOnlyName=%3\n")
                  .arg(i)
                  .arg(path, names[i])
                  .toUtf8();
    }
    text += "[PlayList]\nCount=" + QByteArray::number(names.size()) + "\n_TotalTime=0\n";
    StoreList(text);
    Start();
    ASSERT_EQ(Rows(), names.size());
  }
  void StartWithTracks(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) names << QStringLiteral("track %1.mp3").arg(i);
    StartWithTracks(names);
  }

  void PlayRow(int row) {
    Select(row);
    form->Mp3PlayExecute();
    Turn();
  }
  // One pass of the event loop: the queued open of a new engine runs.
  static void Turn() { QCoreApplication::processEvents(); }

  // The row whose record the current engine has open, -1 when it has none open.
  int PlayingRow() const {
    if (!Mp3FileThread || Mp3FileThread->FDeviceID == 0) return -1;
    for (int row = 0; row < Rows(); ++row)
      if (form->TrackList()->Record(row) == Mp3FileThread->Mp3) return row;
    return -1;
  }
  // The rows played from now on, as the timer advances, until `done` or `limit`.
  std::vector<int> Watch(const std::function<bool(const std::vector<int>&)>& done,
                         std::chrono::milliseconds limit) {
    std::vector<int> played{PlayingRow()};
    const TMp3FileThread* seen = Mp3FileThread.get();
    (void)QTest::qWaitFor(
        [&] {
          if (Mp3FileThread.get() != seen && Mp3FileThread->FDeviceID != 0) {
            seen = Mp3FileThread.get();
            played.push_back(PlayingRow());
          }
          return done(played);
        },
        static_cast<int>(limit.count()));
    return played;
  }
  bool TimerOn() const { return form->Timer->isActive(); }

  QStringList paths;
};

TEST_F(PlayControl, NextWrapsFromTheLastRowAndPrevStopsAtTheFirst) {
  StartWithTracks(3);
  const struct {
    int from;
    void (TMainForm::*step)();
    int expected;
  } cases[] = {{2, &TMainForm::Mp3NextExecute, 0},
               {0, &TMainForm::Mp3NextExecute, 1},
               {2, &TMainForm::Mp3PrevExecute, 1},
               {0, &TMainForm::Mp3PrevExecute, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from row " << c.from);
    PlayRow(c.from);
    ASSERT_EQ(PlayingRow(), c.from) << "device error " << Mp3FileThread->MyError;
    const TMp3FileThread* before = Mp3FileThread.get();
    (form.get()->*c.step)();
    Turn();
    EXPECT_EQ(PlayingRow(), c.expected);
    if (c.from == c.expected) {
      EXPECT_EQ(Mp3FileThread.get(), before) << "nothing new starts";
    }
    EXPECT_EQ(form->ItemIndex(), c.expected);
    EXPECT_EQ(form->NewID(), c.expected);
    // The playing mark is on the playing row only.
    for (int row = 0; row < Rows(); ++row)
      EXPECT_EQ(form->TrackList()->Record(row)->Mp3State(), row == c.expected ? 1 : 0) << row;
  }
}

TEST_F(PlayControl, TheListAdvancesAtTheEndOfATrackAndRepeatsOnlyWhenAskedTo) {
  StartWithTracks(2);
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "repeat" : "no repeat");
    form->cboxRepeat->setChecked(repeat);
    PlayRow(0);
    const std::vector<int> played = Watch(
        [&](const std::vector<int>& rows) {
          if (repeat) return rows.size() >= 3;
          return rows.size() >= 3 || (rows.size() == 2 && Mp3FileThread->IsStopped());
        },
        15s);
    if (repeat) {
      EXPECT_EQ(played, (std::vector<int>{0, 1, 0}));
    } else {
      EXPECT_EQ(played, (std::vector<int>{0, 1}));
      // The list ends: nothing starts after its last track, however long the timer runs.
      const TMp3FileThread* last = Mp3FileThread.get();
      QTest::qWait(500);
      EXPECT_EQ(Mp3FileThread.get(), last);
      EXPECT_TRUE(Mp3FileThread->IsStopped());
    }
  }
}

TEST_F(PlayControl, PlaybackEndsWithTheTrackWhileAnotherPageIsShown) {
  StartWithTracks(2);
  PlayRow(0);
  form->pcMain->setCurrentWidget(form->tsOptions);
  const TMp3FileThread* engine = Mp3FileThread.get();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Mp3FileThread->IsStopped(); }, 5000));
  QTest::qWait(400);
  EXPECT_EQ(Mp3FileThread.get(), engine);
  EXPECT_EQ(form->StatusPanel(0)->text(), QStringLiteral("Time 0:0:01"));
  // The bar follows the position to within what one of its pixels stands for.
  const int max = form->Progress->maximum();
  EXPECT_GT(max, 900);
  EXPECT_NEAR(form->Progress->value(), max, max / form->Progress->width() + 1);
}

TEST_F(PlayControl, CheckListPlaysTheTickedRowsInTurn) {
  // Sorting reorders the rows while the records keep their ids: the ticked rows still decide.
  for (const bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "after sorting" : "as loaded");
    form.reset();
    paths.clear();
    StartWithTracks({QStringLiteral("f.mp3"), QStringLiteral("e.mp3"), QStringLiteral("d.mp3"),
                     QStringLiteral("c.mp3"), QStringLiteral("b.mp3"), QStringLiteral("a.mp3")});
    if (sorted) form->lvMainColumnClick(TTrackListModel::colTitle);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->cboxShowCheckList->setChecked(true);
    const auto clickRow0 = [&] {
      const QRect rect =
          form->lvMain->visualRect(form->TrackList()->index(0, TTrackListModel::colTitle));
      QTest::mouseClick(form->lvMain->viewport(), Qt::LeftButton, {}, rect.center());
      Turn();
    };
    const auto play = [&] {
      form->Mp3PlayExecute();
      Turn();
      return Mp3FileThread->Mp3;
    };
    const auto row = [&](int r) { return form->TrackList()->Record(r); };

    form->TrackList()->SetChecked(2, true);
    form->TrackList()->SetChecked(5, true);
    clickRow0();
    std::vector<TMp3PlayerPtr> played;
    for (int i = 0; i < 4; ++i) played.push_back(play());
    EXPECT_EQ(played, (std::vector<TMp3PlayerPtr>{row(2), row(5), row(2), row(5)}));

    // Ticks changed without a click leave the order as it was; the next click takes them.
    form->TrackList()->SetChecked(5, false);
    form->TrackList()->SetChecked(4, true);
    EXPECT_EQ(play(), row(2));
    clickRow0();
    EXPECT_EQ(play(), row(4));
  }
}

TEST_F(PlayControl, AMissingFileIsReportedAndTheTrackPlayingGoesOn) {
  StartWithTracks(2);
  PlayRow(0);
  const TMp3FileThread* engine = Mp3FileThread.get();
  ASSERT_TRUE(QFile::remove(paths[1]));
  PlayRow(1);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("File not found!"));
  EXPECT_EQ(Mp3FileThread.get(), engine);
  EXPECT_EQ(PlayingRow(), 0);
  EXPECT_FALSE(Mp3FileThread->IsStopped());
}

TEST_F(PlayControl, AFileThatCannotBeOpenedGivesSilenceAndAnEmptyBar) {
  StartWithTracks(2);
  MainFormFixture::WriteFile(paths[0], "no audio in here\n");
  PlayRow(0);
  EXPECT_EQ(Mp3FileThread->FDeviceID, 0);
  EXPECT_EQ(form->Progress->maximum(), 0);
  EXPECT_TRUE(TimerOn());
  const TMp3FileThread* engine = Mp3FileThread.get();
  QTest::qWait(400);
  EXPECT_EQ(form->StatusPanel(0)->text(), QStringLiteral("Time 0:0:00"));
  EXPECT_EQ(Mp3FileThread.get(), engine) << "nothing advances";
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(PlayControl, AutomaticAdvancePassesOverTracksThatCannotBePlayed) {
  StartWithTracks({QStringLiteral("first.mp3"), QStringLiteral("missing.mp3"),
                   QStringLiteral("empty.mp3"), QStringLiteral("text.mp3"),
                   QStringLiteral("folder.mp3"), QStringLiteral("last.mp3")});
  ASSERT_TRUE(QFile::remove(paths[1]));
  MainFormFixture::WriteFile(paths[2], QByteArray());
  MainFormFixture::WriteFile(paths[3], "no audio in here\n");
  ASSERT_TRUE(QFile::remove(paths[4]) && QDir().mkpath(paths[4]));
  PlayRow(0);
  const std::vector<int> played =
      Watch([](const std::vector<int>& rows) { return rows.size() >= 2; }, 10s);
  EXPECT_EQ(played, (std::vector<int>{0, 5}));
  EXPECT_TRUE(dialogs.messages.empty()) << "no message box stops the music";
  for (int row = 0; row < Rows(); ++row)
    EXPECT_EQ(form->TrackList()->Record(row)->Mp3State(), row == 5 ? 1 : 0) << row;

  // The user's own Play keeps its answers.
  PlayRow(1);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("File not found!"));
}

TEST_F(PlayControl, AdvanceEndsWhenNothingIsLeftToPlay) {
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "a whole pass with repeat" : "the end of the list");
    StartWithTracks(
        {QStringLiteral("only.mp3"), QStringLiteral("gone.mp3"), QStringLiteral("text.mp3")});
    ASSERT_TRUE(QFile::remove(paths[1]));
    MainFormFixture::WriteFile(paths[2], "no audio in here\n");
    form->cboxRepeat->setChecked(repeat);
    PlayRow(0);
    ASSERT_EQ(PlayingRow(), 0);
    // The playing track itself is gone by the time the pass comes round to it.
    ASSERT_TRUE(QFile::remove(paths[0]));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return Mp3FileThread->Mp3 != form->TrackList()->Record(0) || Mp3FileThread->IsStopped();
        },
        5000));
    QTest::qWait(1500);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(PlayingRow(), -1) << "nothing plays";
    if (repeat) {
      EXPECT_FALSE(TimerOn()) << "a whole pass found nothing: playback stops";
    }
    const TMp3FileThread* engine = Mp3FileThread.get();
    QTest::qWait(500);
    EXPECT_EQ(Mp3FileThread.get(), engine) << "no endless retries";
    for (int row = 0; row < Rows(); ++row)
      EXPECT_EQ(form->TrackList()->Record(row)->Mp3State(), 0) << row;
    form.reset();
    paths.clear();
    dialogs.messages.clear();
  }
}

TEST_F(PlayControl, ADoubleClickBelowTheRowsPlaysTheSelectedRow) {
  StartWithTracks(2);
  ShowAndActivate();
  Select(1);
  QWidget* viewport = form->lvMain->viewport();
  const QPoint below(20, viewport->height() - 4);
  ASSERT_FALSE(form->lvMain->indexAt(below).isValid()) << "the list must have room below";
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, below);
  Turn();
  EXPECT_EQ(PlayingRow(), 1);
}

TEST_F(PlayControl, PauseResumeAndASeekWhilePaused) {
  StartWithTracks(2);
  for (const auto& [language, pauseText, resumeText] :
       {std::tuple{0, "Pause", "Resume"}, {1, "Пауза", "Продължи"}}) {
    SCOPED_TRACE(language);
    form->cboxLng->setCurrentIndex(language);
    PlayRow(0);
    ASSERT_GT(form->Progress->maximum(), 900);

    form->Mp3PauseExecute();
    EXPECT_TRUE(form->Mp3Paused());
    EXPECT_FALSE(TimerOn());
    EXPECT_EQ(form->btnPause->text(), QString::fromUtf8(resumeText));
    EXPECT_TRUE(Mp3FileThread->IsStopped()) << "paused";
    const std::uint32_t held = Mp3FileThread->Position();
    QTest::qWait(200);
    EXPECT_NEAR(Mp3FileThread->Position(), held, 20);

    // A click on the bar seeks and plays, while the window still counts itself paused.
    QTest::mouseClick(form->Progress, Qt::LeftButton, {},
                      QPoint(form->Progress->width() / 2, form->Progress->height() / 2));
    EXPECT_FALSE(Mp3FileThread->IsStopped());
    EXPECT_NEAR(Mp3FileThread->Position(), form->Progress->maximum() / 2, 100);
    EXPECT_TRUE(form->Mp3Paused());
    EXPECT_FALSE(TimerOn());
    form->ActionListUpdate();  // the command changes; the button keeps its own caption
    EXPECT_EQ(form->btnPause->text(), QString::fromUtf8(resumeText));

    // The next pause command only resumes.
    form->Mp3PauseExecute();
    EXPECT_FALSE(form->Mp3Paused());
    EXPECT_TRUE(TimerOn());
    EXPECT_EQ(form->btnPause->text(), QString::fromUtf8(pauseText));
    EXPECT_FALSE(Mp3FileThread->IsStopped());
  }
}

TEST_F(PlayControl, StopClosesTheFileAndEmptiesTheBar) {
  StartWithTracks(1);
  PlayRow(0);
  ASSERT_NE(Mp3FileThread->FDeviceID, 0);
  form->Mp3CloseExecute();
  EXPECT_EQ(Mp3FileThread->FDeviceID, 0);
  EXPECT_EQ(form->Progress->maximum(), 0);
  EXPECT_FALSE(TimerOn());
}

TEST_F(PlayControl, VolumeChangesThePlayingFileAndCarriesToTheNext) {
  StartWithTracks(2);
  PlayRow(0);
  EXPECT_EQ(Mp3FileThread->DeviceVolume(), 500);
  form->ScrVolume->setValue(37);
  EXPECT_EQ(form->lblPercents->text(), QStringLiteral("37 % "));
  EXPECT_EQ(Mp3FileThread->DeviceVolume(), 370);
  form->Mp3NextExecute();
  Turn();
  ASSERT_EQ(PlayingRow(), 1);
  EXPECT_EQ(Mp3FileThread->DeviceVolume(), 370);
  form->ScrVolume->setValue(0);
  EXPECT_EQ(Mp3FileThread->DeviceVolume(), 0);
}

// Two groups: "g1" with tracks a and b, "g2" with track c.
// Keys and the tray icon's menu reach what plays, whatever page is shown: the keyboard's media
// keys and the tray menu's transport act on the file the list plays, while the window's own keys
// keep to the page, apart from Stop, which is offered wherever something plays.
// A media key as the keyboard sends it; the test library's key clicks know no media keys.
void PressMediaKey(QWidget* target, Qt::Key key) {
  target->setFocus();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
  QCoreApplication::processEvents();
}

TEST_F(PlayControl, MediaKeysAndTheTrayMenuActOnWhatPlaysFromAnyPage) {
  const QString tone = mp3test::LongTone();
  ASSERT_FALSE(tone.isEmpty());
  ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("music"))));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(QFile::copy(tone, home.filePath(QStringLiteral("music/long %1.mp3").arg(i))));
  StartWithTracks(
      {QStringLiteral("long 0.mp3"), QStringLiteral("long 1.mp3"), QStringLiteral("long 2.mp3")});
  const auto playing = [] { return Mp3FileThread->Mode() == TMp3Mode::Playing; };
  PlayRow(0);
  ASSERT_TRUE(QTest::qWaitFor(playing, 5000));

  form->pcMain->setCurrentWidget(form->tsOptions);
  QWidget* focus = form->cboxRepeat;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Cmd("Mp3Next")->isEnabled(); }, 1000));
  EXPECT_TRUE(Cmd("Mp3Close")->isEnabled()) << "what plays can be stopped from any page";
  Press(focus, Qt::Key_F6);
  QTest::qWait(200);
  EXPECT_EQ(PlayingRow(), 0) << "the window's Next keeps to the page";

  PressMediaKey(focus, Qt::Key_MediaNext);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == 1 && playing(); }, 5000));
  PressMediaKey(focus, Qt::Key_MediaTogglePlayPause);
  EXPECT_TRUE(form->Mp3Paused());
  EXPECT_EQ(Mp3FileThread->Mode(), TMp3Mode::Paused);
  PressMediaKey(focus, Qt::Key_MediaPlay);
  EXPECT_FALSE(form->Mp3Paused());
  EXPECT_TRUE(QTest::qWaitFor(playing, 5000));
  PressMediaKey(focus, Qt::Key_MediaStop);
  EXPECT_FALSE(playing());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Cmd("Mp3Close")->isEnabled(); }, 1000))
      << "nothing plays, and the page offers nothing";
  // With nothing playing, Play starts the list's current track.
  PressMediaKey(focus, Qt::Key_MediaPlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == 1 && playing(); }, 5000));

  // The tray icon's menu: its entries follow the command table's captions.
  const auto trayEntry = [&](const char* command) -> QAction* {
    const QString caption = Cmd(command)->text();
    for (QAction* heading : form->PopupMenu->actions())
      if (QMenu* sub = heading->menu())
        for (QAction* entry : sub->actions())
          if (entry->text().section(QLatin1Char('\t'), 0, 0) == caption) return entry;
    return nullptr;
  };
  form->TrayMessage(QSystemTrayIcon::Context);
  Turn();
  QAction* next = trayEntry("Mp3Next");
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->isEnabled());
  next->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == 2 && playing(); }, 5000));
  form->PopupMenu->hide();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Cmd("Mp3Next")->isEnabled(); }, 1000))
      << "the page rule is back once the menu closed";

  form->TrayMessage(QSystemTrayIcon::Context);
  Turn();
  QAction* stop = trayEntry("Mp3Close");
  ASSERT_NE(stop, nullptr);
  stop->trigger();
  EXPECT_FALSE(playing());
  form->PopupMenu->hide();
}

class TreePlay : public PlayControl {
 protected:
  void BuildTree() {
    StartWithTracks(
        QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    // The tree plays its own records; the main list stays empty.
    form->AClearPlayListExecute();
    const int perGroup[] = {2, 1};
    for (int g = 0, file = 0; g < 2; ++g) {
      const QString folder = home.filePath(QStringLiteral("music/g%1").arg(g + 1));
      ASSERT_TRUE(QDir().mkpath(folder));
      for (int t = 0; t < perGroup[g]; ++t, ++file)
        ASSERT_TRUE(QFile::copy(paths[file], folder + u'/' + QFileInfo(paths[file]).fileName()));
      form->AddMp3Group(folder, false);
    }
    records = form->NodeTree()->AllRecords();
    ASSERT_EQ(records.size(), 3u);
    form->Mp3Node->expandAll();
    form->pcMain->setCurrentWidget(form->tsMp3Node);
    ASSERT_EQ(form->EnumTabs(), et_Node);
  }
  void SelectNode(int group, int track = -1) {
    const QAbstractItemModel* model = form->Mp3Node->model();
    QModelIndex node = model->index(group, 0);
    if (track >= 0) node = model->index(track, 0, node);
    form->Mp3Node->selectionModel()->setCurrentIndex(
        node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  TMp3PlayerPtr Playing() const {
    return Mp3FileThread->FDeviceID ? Mp3FileThread->Mp3 : TMp3PlayerPtr();
  }

  std::vector<TMp3PlayerPtr> records;
};

TEST_F(TreePlay, StepsStayInsideAGroupAndAdvanceAtTheEnd) {
  BuildTree();
  SelectNode(0, 0);
  form->Mp3PlayExecute();
  Turn();
  EXPECT_EQ(Playing(), records[0]);
  EXPECT_EQ(records[0]->Mp3State(), 0) << "tree play marks no record";

  // At the end of a track the next one of the group follows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Playing() == records[1]; }, 5000));
  EXPECT_EQ(NodeMp3, records[1]);

  // From the last track of a group the next node is a group: the timer stops, nothing starts.
  const TMp3FileThread* engine = Mp3FileThread.get();
  form->Mp3NextExecute();
  Turn();
  EXPECT_FALSE(TimerOn());
  EXPECT_EQ(Mp3FileThread.get(), engine);

  // Previous from the first track of a group reaches the group node: the same.
  SelectNode(1, 0);
  form->Mp3PlayExecute();
  Turn();
  ASSERT_EQ(Playing(), records[2]);
  engine = Mp3FileThread.get();
  form->Mp3PrevExecute();
  Turn();
  EXPECT_FALSE(TimerOn());
  EXPECT_EQ(Mp3FileThread.get(), engine);
  EXPECT_EQ(Playing(), records[2]) << "the file plays on";

  // Previous from the second track plays the first.
  SelectNode(0, 1);
  form->Mp3PrevExecute();
  Turn();
  EXPECT_EQ(Playing(), records[0]);
  EXPECT_TRUE(TimerOn());
}

TEST_F(TreePlay, DoubleClickOnAGroupStopsTheFileAndPlaysNothing) {
  BuildTree();
  SelectNode(0, 0);
  form->Mp3NodeDblClick();
  Turn();
  ASSERT_EQ(Playing(), records[0]);
  SelectNode(1);
  EXPECT_EQ(NodeMp3, nullptr);
  form->Mp3NodeDblClick();
  Turn();
  EXPECT_EQ(Playing(), nullptr);
}

// Gapless play seen through the window: two-second tracks, each joined to the one before it in the
// stream the first one opened, while the window shows what is heard and keeps to the advance
// rules when the list or the commands change in the last second before a join.
class GaplessPlay : public PlayControl {
 protected:
  // Tones of a length of their own stored as the main list with these file names ("a.mp3" to
  // "d.mp3"), and the window shown and active, so that keys reach it. By its length the track
  // the device plays tells which file it is.
  void StartWithTones(const QStringList& names) {
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("music"))));
    for (const QString& name : names) {
      const QString path = home.filePath(QStringLiteral("music/") + name);
      if (QFile::exists(path)) continue;
      const QString tone = trackjoin::Tone(kSeconds.at(name));
      ASSERT_FALSE(tone.isEmpty());
      ASSERT_TRUE(QFile::copy(tone, path));
    }
    StartWithTracks(names);
    ShowAndActivate();
  }
  static std::uint32_t LengthOf(const TMp3PlayerPtr& record) {
    return static_cast<std::uint32_t>(
        std::lround(kSeconds.at(QFileInfo(record->Mp3Path()).fileName()) * 1000));
  }
  static inline const std::map<QString, double> kSeconds = {{QStringLiteral("a.mp3"), 2.0},
                                                            {QStringLiteral("b.mp3"), 2.4},
                                                            {QStringLiteral("c.mp3"), 2.2},
                                                            {QStringLiteral("d.mp3"), 2.6}};
  TMp3PlayerPtr Row(int row) const { return form->TrackList()->Record(row); }
  static QString NameOf(const TMp3PlayerPtr& record) {
    return record ? QFileInfo(record->Mp3Path()).fileName() : QStringLiteral("nothing");
  }
  int MarkedRow() const {
    for (int row = 0; row < Rows(); ++row)
      if (Row(row)->Mp3State() == 1) return row;
    return -1;
  }
  // The time left of the playing track once the player has `next` prepared (null: nothing) and,
  // when there is one, its start queued behind the end, in the track's last second; nullopt
  // when that did not come.
  std::optional<int> AwaitLastSecondBefore(const TMp3PlayerPtr& next) {
    int left = -1;
    const bool reached = QTest::qWaitFor(
        [&] {
          const TPlayer* player = form->Player();
          if (player->State() != TPlayState::Playing || player->Prepared() != next) return false;
          if (next && !Mp3FileThread->NextQueued()) return false;
          left = static_cast<int>(player->Length()) - static_cast<int>(player->Position());
          return left <= 1000 && left >= 300;
        },
        8000);
    if (!reached) return std::nullopt;
    return left;
  }
  void ClickTab(QWidget* page) {
    QTabBar* bar = form->pcMain->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(form->pcMain->indexOf(page)).center());
    Turn();
  }
  void ClickHeader(int column) {
    QHeaderView* header = form->lvMain->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    Turn();
  }
  QModelIndex TreeTrack(int track) const {
    const QAbstractItemModel* model = form->Mp3Node->model();
    return model->index(track, 0, model->index(0, 0));
  }

  // What the player starts after `before`: the record, how far into it and how long the file
  // is that the device plays when first seen playing, and when that was on `clock`. No record
  // when nothing new plays within `limit`.
  struct Started {
    TMp3PlayerPtr record;
    std::uint32_t positionMs = 0;
    std::uint32_t lengthMs = 0;
    std::uint16_t device = 0;
    int afterMs = 0;
  };
  Started WhatPlaysAfter(const TMp3PlayerPtr& before, const QElapsedTimer& clock,
                         std::chrono::milliseconds limit) {
    Started started;
    (void)QTest::qWaitFor(
        [&] {
          const TPlayer* player = form->Player();
          if (player->Record() == before || player->State() != TPlayState::Playing) return false;
          started.record = player->Record();
          started.positionMs = player->Position();
          started.lengthMs = player->Length();
          started.device = Mp3FileThread->FDeviceID;
          started.afterMs = static_cast<int>(clock.elapsed());
          return true;
        },
        static_cast<int>(limit.count()));
    return started;
  }
};

// The listener goes on from row to row in the one stream the first row opened; the playing row,
// the time panel and the bar follow within 50 ms of each join.
TEST_F(GaplessPlay, RowsJoinInOneStreamAndTheWindowFollowsAtEachJoin) {
  StartWithTones({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3"),
                  QStringLiteral("d.mp3")});
  PlayRow(0);
  ASSERT_TRUE(AwaitLastSecondBefore(Row(1)));
  const std::uint16_t device = Mp3FileThread->FDeviceID;
  const std::optional<std::vector<int>> streams = trackjoin::OwnSinkInputs();
  ASSERT_TRUE(streams.has_value()) << "pactl cannot list the sound server's streams";
  ASSERT_FALSE(streams->empty());

  const char* const signs[] = {"the playing row", "the time panel", "the position bar"};
  std::vector<double> lates[std::size(signs)];
  for (int next = 1; next < Rows(); ++next) {
    SCOPED_TRACE(testing::Message() << "into row " << next);
    ASSERT_TRUE(AwaitLastSecondBefore(Row(next)));
    const trackjoin::JoinTimes times = trackjoin::TimeTheJoin(
        *form->Player(),
        {[&] { return Row(next)->Mp3State() == 1; },
         [&] { return form->StatusPanel(0)->text() == QStringLiteral("Time 0:0:00"); },
         [&] { return form->Progress->value() < 500; }},
        5s);
    ASSERT_TRUE(times.boundaryMs.has_value());
    for (std::size_t i = 0; i < std::size(signs); ++i) {
      ASSERT_TRUE(times.Late(i).has_value()) << signs[i] << " never switched";
      lates[i].push_back(*times.Late(i));
    }
    EXPECT_EQ(form->Player()->Record(), Row(next));
    EXPECT_EQ(Mp3FileThread->FDeviceID, device) << "the device was opened again";
    EXPECT_EQ(trackjoin::OwnSinkInputs(), streams) << "the sound stream was replaced";
    EXPECT_EQ(MarkedRow(), next);
    EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{next});
    EXPECT_EQ(form->NewID(), next);
  }
  for (std::size_t i = 0; i < std::size(signs); ++i)
    trackjoin::ExpectPrompt(lates[i], 50, signs[i]);
  EXPECT_TRUE(dialogs.messages.empty());
}

// A change in the last second before a join plays what the advance rules give for the list as
// it is at the end: the guess made earlier is recomputed, and what the rules play at the end is
// still joined to the track before it, or the change itself plays or stops something at once.
TEST_F(GaplessPlay, ChangesInTheLastSecondPlayWhatTheRulesGive) {
  const QStringList abcd{QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3"),
                         QStringLiteral("d.mp3")};
  const QStringList abc = abcd.mid(0, 3);
  const auto row = [this](int r) { return [this, r] { return Row(r); }; };
  const auto press = [this](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    return [this, key, modifiers] { Press(form->lvMain, key, modifiers); };
  };
  const auto deleteRow = [this](int r) {
    Select(r);
    dialogs.answers.push_back(true);  // "Are you shure?"
    Press(form->lvMain, Qt::Key_Delete);
  };
  enum How {
    kJoined,    // at the end, in the same stream
    kReopened,  // at the end, opened anew
    kAtOnce,    // by the change, before the end
    kNothing,   // the track ends or stops, and nothing follows
  };
  const struct {
    const char* name;
    QStringList tracks;
    std::function<void()> before;  // before the play
    int play;
    int prepared;  // -1: none
    std::function<void()> change;
    // What plays after, taken before the change; none for kNothing.
    std::function<TMp3PlayerPtr()> expected;
    How how;
  } cases[] = {
      {"delete the next row", abcd, {}, 0, 1, [&] { deleteRow(1); }, row(2), kJoined},
      {"delete the next row and its file",
       abcd,
       {},
       0,
       1,
       [&] {
         ASSERT_TRUE(QFile::remove(paths[1]));
         deleteRow(1);
       },
       row(2),
       kJoined},
      // Sorted a b c d, with a now in row 0: the row after the one started last, 1, is c.
      {"sort by title",
       {QStringLiteral("c.mp3"), QStringLiteral("a.mp3"), QStringLiteral("d.mp3"),
        QStringLiteral("b.mp3")},
       {},
       1,
       2,
       [&] { ClickHeader(TTrackListModel::colTitle); },
       row(0),
       kJoined},
      {"clear the list", abcd, {}, 0, 1, press(Qt::Key_C, Qt::ControlModifier), {}, kNothing},
      {"check-list mode with the next row unticked", abcd,
       [&] { form->TrackList()->SetChecked(3, true); }, 0, 1,
       [&] { form->cboxShowCheckList->click(); }, row(3), kJoined},
      {"repeat turned on at the last row", abc, [&] { form->cboxRepeat->setChecked(false); }, 2, -1,
       [&] { form->cboxRepeat->click(); }, row(0), kJoined},
      // The timer's end check wrapped the list while repeat was on: the first row still follows.
      {"repeat turned off at the last row", abc, [&] { form->cboxRepeat->setChecked(true); }, 2, 0,
       [&] { form->cboxRepeat->click(); }, row(0), kJoined},
      {"the folder tree shown", abcd,
       [&] {
         form->AddMp3Group(home.filePath(QStringLiteral("music")), false);
         form->Mp3Node->expandAll();
         form->Mp3Node->selectionModel()->setCurrentIndex(
             TreeTrack(0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
       },
       0, 1, [&] { ClickTab(form->tsMp3Node); }, [&] { return NodeRecord(TreeTrack(1)); }, kJoined},
      {"another page shown", abcd, {}, 0, 1, [&] { ClickTab(form->tsOptions); }, {}, kNothing},
      {"Next pressed", abcd, {}, 0, 1, press(Qt::Key_F6), row(1), kAtOnce},
      {"Stop pressed", abcd, {}, 0, 1, press(Qt::Key_F3), {}, kNothing},
      {"another row played",
       abcd,
       {},
       0,
       1,
       [&] {
         Select(3);
         Press(form->lvMain, Qt::Key_Return);
       },
       row(3),
       kAtOnce},
      // The file was opened before it went; the rules pass over its row at the join.
      {"the next file removed from the disk",
       abcd,
       {},
       0,
       1,
       [&] { ASSERT_TRUE(QFile::remove(paths[1])); },
       row(2),
       kReopened},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form.reset();
    paths.clear();
    dialogs.messages.clear();
    StartWithTones(c.tracks);
    if (c.before) c.before();
    PlayRow(c.play);
    ASSERT_EQ(PlayingRow(), c.play);
    const std::optional<int> left =
        AwaitLastSecondBefore(c.prepared >= 0 ? Row(c.prepared) : nullptr);
    ASSERT_TRUE(left.has_value()) << "the next track was never prepared";
    const TMp3PlayerPtr playing = form->Player()->Record();
    const std::uint16_t device = Mp3FileThread->FDeviceID;
    const TMp3PlayerPtr expected = c.expected ? c.expected() : nullptr;
    QElapsedTimer sinceChange;
    sinceChange.start();
    c.change();
    const Started started =
        WhatPlaysAfter(playing, sinceChange, std::chrono::milliseconds(*left + 1500));
    EXPECT_EQ(NameOf(started.record), NameOf(expected));
    EXPECT_EQ(started.record, expected) << "a record of the same name, from elsewhere";
    if (started.record) {
      EXPECT_LT(started.positionMs, 400u) << "not from its start";
      EXPECT_NEAR(started.lengthMs, LengthOf(expected), 50) << "the device plays another file";
    } else {
      EXPECT_NE(form->Player()->State(), TPlayState::Playing);
    }
    switch (c.how) {
      case kJoined:
        EXPECT_EQ(started.device, device) << "opened anew";
        EXPECT_GE(started.afterMs, *left - 60) << "the track playing was cut short";
        break;
      case kReopened:
        EXPECT_NE(started.device, device);
        EXPECT_GE(started.afterMs, *left - 60) << "the track playing was cut short";
        break;
      case kAtOnce:
        EXPECT_LT(started.afterMs, *left);
        break;
      case kNothing:
        break;
    }
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text.toStdString();
  }
}

// A seek close to the end still joins the next row; a pause across the join holds the track
// that is heard, and the join comes once it plays on.
TEST_F(GaplessPlay, ASeekNearTheEndAndAPauseBeforeTheJoin) {
  StartWithTones({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
  PlayRow(0);
  ASSERT_TRUE(AwaitLastSecondBefore(Row(1)));
  const std::uint16_t device = Mp3FileThread->FDeviceID;

  // At 90 % of the bar.
  QTest::mouseClick(form->Progress, Qt::LeftButton, {},
                    QPoint(form->Progress->width() * 9 / 10, form->Progress->height() / 2));
  EXPECT_NEAR(form->Player()->Position(), form->Player()->Length() * 9 / 10, 100);
  QElapsedTimer clock;
  clock.start();
  Started started = WhatPlaysAfter(Row(0), clock, 3s);
  EXPECT_EQ(started.record, Row(1));
  EXPECT_NEAR(started.lengthMs, LengthOf(Row(1)), 50) << "the device plays another file";
  EXPECT_EQ(Mp3FileThread->FDeviceID, device) << "the device was opened again";

  // Paused 300 ms before the end, held for longer than that.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return Mp3FileThread->NextQueued() &&
               std::int64_t{form->Player()->Length()} - form->Player()->Position() <= 300;
      },
      5000));
  form->Mp3PauseExecute();
  const std::uint32_t held = form->Player()->Position();
  QTest::qWait(600);
  EXPECT_EQ(form->Player()->Record(), Row(1));
  EXPECT_EQ(form->Player()->State(), TPlayState::Paused);
  EXPECT_NEAR(form->Player()->Position(), held, 20);
  EXPECT_EQ(MarkedRow(), 1);

  const int left = static_cast<int>(form->Player()->Length()) - static_cast<int>(held);
  form->Mp3PauseExecute();
  clock.restart();
  started = WhatPlaysAfter(Row(1), clock, 3s);
  EXPECT_EQ(started.record, Row(2));
  EXPECT_NEAR(started.lengthMs, LengthOf(Row(2)), 50) << "the device plays another file";
  EXPECT_GE(started.afterMs, left - 60) << "the rest of the paused track was not heard";
  EXPECT_EQ(Mp3FileThread->FDeviceID, device) << "the device was opened again";
  EXPECT_EQ(MarkedRow(), 2);
}

}  // namespace

namespace {

// Names are the system's bytes: one in Latin-1, one holding a line break. Each is found by a
// folder scan, played, saved and played again by the next window, which reads the saved list.
TEST_F(PlayControl, NamesThatAreNotUtf8OrHoldALineBreakPlayBeforeAndAfterARestart) {
  const QByteArray music = QFile::encodeName(home.filePath(QStringLiteral("music")));
  ASSERT_EQ(::mkdir(music.constData(), 0755), 0);
  const QByteArray tone = mp3test::ReadAll(mp3test::File("cbr"));
  ASSERT_FALSE(tone.isEmpty());
  const std::vector<QByteArray> files = {music + "/caf\xE9.mp3", music + "/two\nlines.mp3"};
  for (const QByteArray& file : files) {
    const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, tone.constData(), tone.size()), tone.size());
    ::close(fd);
  }
  const QStringList titles{QStringLiteral("café.mp3"), QStringLiteral("two lines.mp3")};
  const auto checkRowsAndPlay = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(Rows(), 2);
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(platform::encodePath(form->TrackList()->Record(row)->Mp3Path()), files[row]);
      EXPECT_EQ(form->TrackList()->index(row, TTrackListModel::colTitle).data().toString(),
                titles[row]);
      PlayRow(row);
      EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text.toStdString();
      EXPECT_EQ(PlayingRow(), row) << "device error " << Mp3FileThread->MyError;
      EXPECT_EQ(Mp3FileThread->MyError, 0);
    }
    form->Mp3CloseExecute();
  };

  Start();
  dialogs.answers.push_back(QFile::decodeName(music));
  Cmd("ALoadDir")->trigger();
  // The duration scanner opens them by their bytes too.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return Rows() == 2 && !form->TrackList()->Record(0)->Mp3Time().isEmpty() &&
               !form->TrackList()->Record(1)->Mp3Time().isEmpty();
      },
      10000));
  for (int row = 0; row < Rows(); ++row)
    EXPECT_EQ(form->TrackList()->Record(row)->Mp3Time(), QStringLiteral("0:0:01")) << row;
  checkRowsAndPlay("scanned");
  ASSERT_TRUE(RequestClose());
  const QByteArray saved = ReadFile(ListFile());
  EXPECT_TRUE(saved.contains("FileNameBytes=" + music.toPercentEncoding("/-._~") + "/caf%E9.mp3"))
      << saved.toStdString();
  form.reset();

  Start();
  checkRowsAndPlay("after a restart");
}

}  // namespace
