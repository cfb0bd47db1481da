/*
 * Checks how the main window starts and shuts down: the stored play list read back into shared
 * records and rows behind a progress dialog, a file named on the command line put first, missing
 * or broken lists, saving on a close request and on Exit, and what a failed save offers.
 * MainFormFixture builds the window in the test process; `dialogs` records each message shown and
 * answers each question from the front of its `answers` queue. The last test launches the real
 * program through ProgramFixture, checking that a second copy finds the lock held by the first and
 * that a killed first copy frees it.
 */
#include <QLabel>
#include <QProcess>
#include <QProgressBar>

#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/stat.h>
#include <csignal>

#include "tests/ui/programfixture.h"

namespace {

using StartupShutdown = MainFormFixture;

TEST_F(StartupShutdown, StoredListComesBackAsRecordsAndRowsWithProgress) {
  StoreList(ListText(3, 555000));
  Start();

  EXPECT_TRUE(form->DataDirectory().endsWith(QLatin1String("/velmo/")));
  ASSERT_EQ(Rows(), 3);
  ASSERT_EQ(Mp3Session->CacheCount(), 3);
  for (int i = 0; i < 3; ++i) {
    // Model rows and session cache hold the same record objects, not copies, so a change through
    // either is seen by the other.
    EXPECT_EQ(form->TrackList()->Record(i), (*Mp3Session->CacheMp3())[i])
        << "row data is its record";
    const auto cell = [&](int column) {
      return form->TrackList()->index(i, column).data().toString();
    };
    EXPECT_EQ(cell(0), QString::number(i + 1));
    EXPECT_EQ(cell(1), QStringLiteral("track %1.mp3").arg(i));
    EXPECT_EQ(cell(2), QStringLiteral("%1 KB").arg(1000 + i));
    // Three rows of 0:3:05 (185 s each) make the 555 s that the status panel shows as Total Time
    // 0:9:15.
    EXPECT_EQ(cell(3), QStringLiteral("0:3:05"));
  }
  // The current track after the read is the last record read, row 2.
  EXPECT_EQ(CurrMp3, form->TrackList()->Record(2));
  EXPECT_EQ(form->StatusPanel(1)->text(), QStringLiteral("Total Time 0:9:15"));

  ASSERT_NE(FormProgress, nullptr) << "the read shows the progress dialog";
  EXPECT_EQ(FormProgress->windowTitle(), QStringLiteral("Please wait ..."));
  EXPECT_EQ(FormProgress->ProgressBar1->maximum(), 3);
  // The bar is set to each record's index, so three records leave it at 2 of 3.
  EXPECT_EQ(FormProgress->ProgressBar1->value(), 2) << "one step short of the end";
  EXPECT_TRUE(FormProgress->isHidden()) << "hidden again once the read has finished";
}

TEST_F(StartupShutdown, TheFileNamedOnTheCommandLineComesFirstWithoutItsQuotes) {
  StoreList(ListText(3));
  // The argument carries literal double quotes, which the window strips before use.
  Start({QStringLiteral("\"/music/from command line.mp3\"")});
  EXPECT_EQ(form->CommandLineFile(), QStringLiteral("/music/from command line.mp3"));
  ASSERT_EQ(Rows(), 4);
  EXPECT_EQ(form->TrackList()->CellText(0, TTrackListModel::colTitle),
            QStringLiteral("from command line.mp3"));
  // The command-line file has no stored size, so its row shows -1 KB.
  EXPECT_EQ(form->TrackList()->CellText(0, TTrackListModel::colSize), QStringLiteral("-1 KB"));
  EXPECT_EQ(form->TrackList()->CellText(1, TTrackListModel::colTitle),
            QStringLiteral("track 0.mp3"));
}

TEST_F(StartupShutdown, MissingOrBrokenListStartsEmpty) {
  // A null array stands for no list file at all; the other two are binary junk and a negative
  // count.
  for (const QByteArray& text :
       {QByteArray(), QByteArray("\x00\xff[[[=\n", 7), QByteArray("[PlayList]\nCount=-1\n")}) {
    if (text.isNull())
      QFile::remove(ListFile());
    else
      StoreList(text);
    Start();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Mp3Session->CacheMp3(), nullptr);
    EXPECT_EQ(FormProgress, nullptr) << "no record read, no progress dialog";
    // Dropping the window lets the next pass start a fresh one.
    form.reset();
  }
}

TEST_F(StartupShutdown, CloseRequestSavesOnceAndExitSavesWithProgress) {
  StoreList(ListText(2));
  Start();
  ASSERT_NE(FormProgress, nullptr);
  (*Mp3Session->CacheMp3())[1]->SetMp3Time(QStringLiteral("0:4:00"));
  // A third track whose ID would show on the bar, were the save to drive it.
  auto extra =
      std::make_shared<TMp3Player>(7, QStringLiteral("/music/x.mp3"), QStringLiteral("x.mp3"),
                                   QStringLiteral("1"), QString(), 0, 0);
  // Added to both cache and model, so the save writes three entries while the bar still holds the
  // value the read of two records left.
  Mp3Session->AddToCache(extra);
  form->TrackList()->AppendRecords({extra});
  EXPECT_TRUE(RequestClose());
  EXPECT_TRUE(ReadFile(ListFile()).contains("Time=0:4:00"));
  EXPECT_TRUE(ReadFile(ListFile()).contains("Count=3"));
  // Value 1 is what reading two records left; the close request's save did not move it.
  EXPECT_EQ(FormProgress->ProgressBar1->value(), 1) << "the close request shows no progress";
  EXPECT_TRUE(FormProgress->isHidden());

  // A second close request after a completed save closes without saving again.
  ASSERT_TRUE(QFile::remove(ListFile()));
  // The file was removed, so its absence shows that this close wrote nothing.
  EXPECT_TRUE(RequestClose());
  EXPECT_FALSE(QFile::exists(ListFile()));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(StartupShutdown, ExitSavesShowsProgressAndEndsTheEventLoop) {
  StoreList(ListText(4));
  Start();
  (*Mp3Session->CacheMp3())[0]->SetMp3Time(QStringLiteral("0:0:01"));
  // Removing the file proves that what is read below was written by Exit.
  ASSERT_TRUE(QFile::remove(ListFile()));

  // RunEventLoop returns 0 when Exit ends the loop.
  EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }), 0);
  EXPECT_TRUE(ReadFile(ListFile()).contains("Time=0:0:01"));
  EXPECT_TRUE(ReadFile(ListFile()).contains("Count=4"));
  ASSERT_NE(FormProgress, nullptr);
  EXPECT_EQ(FormProgress->ProgressBar1->maximum(), 4);
  // As with the read, four records leave the bar one step short at 3.
  EXPECT_EQ(FormProgress->ProgressBar1->value(), 3);
  EXPECT_TRUE(FormProgress->isHidden());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(StartupShutdown, EmptyListDeletesTheFileAndTheNextStartIsEmpty) {
  StoreList("[PlayList]\nCount=0\n");
  Start();
  // Saving a list with no entries removes the file instead of writing one.
  EXPECT_TRUE(RequestClose());
  EXPECT_FALSE(QFile::exists(ListFile()));
  form.reset();

  Start();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }), 0) << "Exit with nothing to save";
  EXPECT_FALSE(QFile::exists(ListFile()));
}

TEST_F(StartupShutdown, FailedSaveIsShownAndTheProgramStaysOpen) {
  StoreList(ListText(2));
  Start();
  // The list file's place is taken by a folder that cannot be replaced, even by root.
  ASSERT_TRUE(QFile::remove(ListFile()));
  // A folder with something inside cannot be overwritten by a file, so every save here fails.
  ASSERT_TRUE(QDir().mkpath(ListFile() + QStringLiteral("/occupied")));
  const QString expected = QStringLiteral("Unable to write to ") + ListFile();

  // Each failure asks whether to quit without saving; No keeps the window.
  dialogs.answers.push_back(false);
  // The queued No keeps the window open, so the close request is refused.
  EXPECT_FALSE(RequestClose());
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, expected);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  dialogs.answers.push_back(false);
  // Given a 1000 ms limit, RunEventLoop returns -1 when the loop is still running at the end.
  EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }, 1000), -1)
      << "Exit must not end the program";
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1].text, expected);
  // Either no progress dialog was made, or it was hidden after the failure.
  EXPECT_TRUE(FormProgress == nullptr || FormProgress->isHidden());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Once the place is free again, the next close request saves, and hides the progress that
  // Exit bound to every save.
  ASSERT_TRUE(QDir(ListFile()).removeRecursively());
  EXPECT_TRUE(RequestClose());
  EXPECT_TRUE(ReadFile(ListFile()).contains("Count=2"));
  ASSERT_NE(FormProgress, nullptr);
  EXPECT_TRUE(FormProgress->isHidden());
  // Both queued answers were used, one by each failure.
  EXPECT_TRUE(dialogs.answers.empty());
}

TEST_F(StartupShutdown, AFailedSaveLetsTheUserQuitWithoutSaving) {
  StoreList(ListText(2));
  Start();
  ASSERT_TRUE(QFile::remove(ListFile()));
  ASSERT_TRUE(QDir().mkpath(ListFile() + QStringLiteral("/occupied")));
  dialogs.answers.push_back(true);
  // The queued Yes lets the window close although nothing was saved.
  EXPECT_TRUE(RequestClose()) << "Yes: the window closes without saving";
  form.reset();

  Start();
  // `dialogs` outlives the window: message 0 is the failed save, message 1 comes from this start
  // finding a folder where the list should be.
  ASSERT_EQ(dialogs.messages.size(), 2u) << "the next start names what is in the list's place";
  EXPECT_TRUE(dialogs.messages[1].text.startsWith(QStringLiteral("The stored play list ") +
                                                  ListFile() +
                                                  QStringLiteral(" could not be read (")))
      << dialogs.messages[1].text.toStdString();
  dialogs.answers.push_back(true);
  EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }), 0) << "Exit ends all the same";
  // Exit's failed save adds the third message, and the queued Yes still lets the loop end with 0.
  ASSERT_EQ(dialogs.messages.size(), 3u);
  EXPECT_TRUE(QFileInfo(ListFile()).isDir()) << "nothing was forced into the list's place";
}

// The real program, started twice in one private home.
using SingleInstance = ProgramFixture;

TEST_F(SingleInstance, SecondCopyEndsAndACrashedCopyNeverBlocks) {
  ASSERT_TRUE(QFile::exists(Program())) << Program().toStdString();
  StoreList(ListText(2));
  const QByteArray stored = ReadFile(ListFile());

  auto first = Launch();
  ASSERT_TRUE(LockHeldWithin(10000));

  // Whatever its runtime folder, a second copy finds the lock in the data folder. These tests
  // have no session bus: only a second copy with the first one's runtime folder reaches it, over
  // the socket there; the others say that they could not, and fail.
  const QString otherRuntime = home.filePath(QStringLiteral("other-run"));
  ASSERT_TRUE(QDir().mkpath(otherRuntime));
  const QString log = LogMilestones();
  // Only the empty runtime, the one the first copy uses, reaches it; the other two must report
  // that they could not.
  for (const QString& runtime : {QString(), otherRuntime, QStringLiteral("-")}) {
    SCOPED_TRACE(runtime.toStdString());
    auto second = Launch({QStringLiteral("/music/other.mp3")}, runtime);
    const bool reaches = runtime.isEmpty();
    if (!reaches) {
      EXPECT_TRUE(MarkedWithin(log, "message",
                               QStringLiteral("Velmo is already running, but it could not be "
                                              "reached, so /music/other.mp3 was not added to its "
                                              "list."),
                               10000));
      // Nobody answers the box here: the end of the session ends it.
      Signal(*second, SIGTERM);
    }
    ASSERT_TRUE(second->waitForFinished(10000)) << "the second copy must end";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    // A copy that handed its file over exits with 0; one that could not exits with 1.
    EXPECT_EQ(second->exitCode(), reaches ? 0 : 1);
    if (!reaches) {
      const QByteArray said = second->readAllStandardError();
      EXPECT_TRUE(said.contains("could not be reached (no session bus; ")) << said.toStdString();
      EXPECT_TRUE(said.contains("; /music/other.mp3 was not added\n")) << said.toStdString();
    }
    // Removing the log keeps one pass's milestones from matching in the next.
    QFile::remove(log);
  }
  EXPECT_EQ(first->state(), QProcess::Running) << "the first copy goes on";
  // The list file is byte for byte as stored before any second copy ran.
  EXPECT_EQ(ReadFile(ListFile()), stored) << "the second copy neither saved nor deleted";

  // A crash of the first copy frees the lock for the next start.
  Signal(*first, SIGKILL);
  ASSERT_TRUE(first->waitForFinished(5000));
  auto third = Launch();
  EXPECT_TRUE(LockHeldWithin(10000));
  // Still running after 300 ms, so this copy did not end as a second one.
  EXPECT_FALSE(third->waitForFinished(300)) << "the next start runs";
  third->kill();
  third->waitForFinished(5000);
}

}  // namespace
