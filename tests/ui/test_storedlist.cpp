// The stored main list is never lost: damaged files, filters, stale temporaries, the lock, a data
// folder that cannot be written, and the end of the session by a signal. The real window,
// offscreen, in a private home.
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QStandardItemModel>
#include <QStringEncoder>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <optional>

#include "platform/atomicfile.h"
#include "platform/inifile.h"
#include "tests/ui/programfixture.h"
#include "ui/nodetree.h"

namespace {

// Fixture helpers that name each stored file in the data folder, list what else lies there, and
// find the copy a damaged file was moved aside to.
class StoredList : public ProgramFixture {
 protected:
  // Names in the data folder other than the lock, sorted.
  QStringList DataFiles() const {
    // Hidden brings in dot-named temporaries and System brings in pipes and other special files.
    // Files leaves folders out.
    QStringList names = QDir(DataDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // The lock is dropped from the list so that it never counts as a leftover or as an aside copy.
    names.removeAll(QStringLiteral("DKOneCopyMutex.lock"));
    return names;
  }
  // Where a damaged stored file was moved aside, empty when it was not.
  QString AsideFile(const QString& stored) const {
    // For the groups file the prefix is "MP3_GROUP_LIST.DAT.unreadable-". The first matching name
    // in the listing's order is taken.
    const QString prefix = QFileInfo(stored).fileName() + QStringLiteral(".unreadable-");
    for (const QString& name : DataFiles())
      if (name.startsWith(prefix)) return DataDir() + name;
    // Callers test for this empty string to tell that nothing was moved aside.
    return {};
  }
  // Maps each kind of stored file to its path. Settings breaks out of the switch to the return
  // below it, so every enumerator yields a path without a default.
  QString StoredPath(TMainForm::TStoredFile which) const {
    switch (which) {
      case TMainForm::TStoredFile::MainList:
        return ListFile();
      case TMainForm::TStoredFile::NamedLists:
        return DataDir() + QStringLiteral("NewPlayList.DAT");
      case TMainForm::TStoredFile::Groups:
        return DataDir() + QStringLiteral("MP3_GROUP_LIST.DAT");
      case TMainForm::TStoredFile::Settings:
        break;
    }
    return DataDir() + QStringLiteral("MP3_PLAYER_SETTINGS.DAT");
  }
  // A stored list of `count` tracks with the [PlayList] section as given.
  static QByteArray Tracks(int count, const QByteArray& listSection) {
    // Keeps ListText's track sections up to "[PlayList]" and puts the given section in its place.
    // For example, Tracks(2, "[PlayList]\nCount=-2\n") gives two good tracks with a negative
    // count.
    QByteArray text = ListText(count);
    return text.left(text.indexOf("[PlayList]")) + listSection;
  }
};

// Three tracks, a filter that shows none, and then the close request, Exit, and a delete of the
// filtered rows. The stored count must drop only for rows that were actually deleted.
TEST_F(StoredList, AFilterShowingNoRowsNeitherDeletesNorShrinksTheList) {
  StoreList(ListText(3));
  Start();
  form->edtSearch->setText(QStringLiteral("nothing matches this"));
  // Zero rows proves the filter is hiding the tracks, not that the list is empty.
  ASSERT_EQ(Rows(), 0);
  EXPECT_TRUE(RequestClose());
  EXPECT_TRUE(ReadFile(ListFile()).contains("Count=3")) << "the close request";
  // Destroying the window lets the next Start read the file again from disk.
  form.reset();

  Start();
  form->edtSearch->setText(QStringLiteral("nothing matches this"));
  // Exit runs inside the event loop; 0 is the code the loop ends with.
  EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }), 0);
  EXPECT_TRUE(ReadFile(ListFile()).contains("Count=3")) << "Exit";
  form.reset();

  // Deleting every row the filter shows deletes those tracks only.
  Start();
  // Of "track 0".."track 2", only "track 1" matches, so select-all below picks a single track.
  form->edtSearch->setText(QStringLiteral("track 1"));
  ASSERT_EQ(Rows(), 1);
  form->lvMain->selectAll();
  // The queued true answers the delete confirmation.
  dialogs.answers.push_back(true);
  form->DeleteExecute();
  // The session's cache loses exactly the one filtered track: 3 becomes 2.
  EXPECT_EQ(Mp3Session->CacheCount(), 2);
  const QByteArray saved = ReadFile(ListFile());
  EXPECT_TRUE(saved.contains("Count=2"));
  EXPECT_FALSE(saved.contains("OnlyName=track 1.mp3\n[PlayList]"));
}

// The main list, the named lists, the groups and the settings: a file that exists but yields
// nothing is moved aside byte for byte and named once; one that cannot be read is named once at
// start-up and left as it is. Exit (after a Save Play List and a Delete, for the named lists)
// never writes over either, nor reports the file as one it could not write.
TEST_F(StoredList, DamagedFilesAreKeptAsideAndAbsurdCountsReadTheSectionsPresent) {
  using Stored = TMainForm::TStoredFile;
  // Every '\n' becomes '\r', so the file has lines ending in a bare CR.
  QByteArray crOnly = ListText(2);
  crOnly.replace('\n', '\r');
  // The encoder writes a byte-order mark and little-endian UTF-16, so the text is readable but not
  // as bytes the reader takes.
  QStringEncoder toUtf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
  const QByteArray utf16 = toUtf16(QString::fromUtf8(ListText(2)));
  // Cuts from "[2PlayList]" up to, but not including, "[3PlayList]". Four tracks remain declared,
  // with section 2 missing.
  QByteArray gap = ListText(4);
  gap.remove(gap.indexOf("[2PlayList]"), gap.indexOf("[3PlayList]") - gap.indexOf("[2PlayList]"));

  // Two named-list sections without a [Count] section. Cases use it bare as damaged, or with a
  // count appended as whole.
  const QByteArray twoLists =
      "[0UserPlayList]\nPlayListName=rock.lst\nPlayListLocation=/m/rock.lst\n"
      "[1UserPlayList]\nPlayListName=jazz.lst\nPlayListLocation=/m/jazz.lst\n";
  // music/a and music/b each hold one .mp3, while music/none holds none, so its group vanishes at
  // start.
  const QString music = home.filePath(QStringLiteral("music"));
  for (const char* folder : {"a", "b", "none"})
    ASSERT_TRUE(QDir().mkpath(music + QLatin1Char('/') + QLatin1String(folder)));
  WriteFile(music + QStringLiteral("/a/one.mp3"), "x");
  WriteFile(music + QStringLiteral("/b/two.mp3"), "x");
  // Group paths are written in the local file-name encoding, as the form would read them back.
  const QByteArray musicBytes = QFile::encodeName(music);
  const QByteArray twoGroups = "[0MP3_GROUP_SECTION]\nMP3_GROUP_NAME=" + musicBytes +
                               "/a\n[1MP3_GROUP_SECTION]\nMP3_GROUP_NAME=" + musicBytes + "/b\n";
  // The length 22 takes the 21 bytes written plus the literal's closing NUL.
  const QByteArray garbage("\x7f\x01 this is no list\n\xff\xfe", 22);

  // How the stored path is made: written bytes, a named pipe, a folder with a child, or a written
  // file made unreadable with mode 0.
  enum class Form { Text, Fifo, Folder, NoPermission };
  // Which single message start-up must give: none, a kept-aside notice, or a could-not-be-read
  // notice.
  enum class Told { Nothing, KeptAside, NotRead };
  // -2 stays apart from -1, which means no file, and from real counts, which are 0 or more.
  constexpr int kLeftAlone = -2;  // whatever is in the file's place stays as it was
  // One row per damaged or odd file. shown and told are checked right after the start; savedCount
  // and maxSavedBytes are checked after Exit.
  const struct {
    const char* name;
    Stored which;
    Form form;
    QByteArray file;
    int shown;          // rows, named lists or groups after the start
    Told told;          // one message, at start-up
    int savedCount;     // the count in the file after Exit; -1: no file. The named lists have
                        // one saved and then the first of them deleted before.
    int maxSavedBytes;  // the saved file is no larger; 0: not looked at
  } cases[] = {
      {"Count missing", Stored::MainList, Form::Text, Tracks(2, "[PlayList]\n_TotalTime=1\n"), 0,
       Told::KeptAside, -1, 0},
      {"Count cut short", Stored::MainList, Form::Text, Tracks(2, "[PlayList]\nCou"), 0,
       Told::KeptAside, -1, 0},
      {"Count not a number", Stored::MainList, Form::Text, Tracks(2, "[PlayList]\nCount=two\n"), 0,
       Told::KeptAside, -1, 0},
      {"Count negative", Stored::MainList, Form::Text, Tracks(2, "[PlayList]\nCount=-2\n"), 0,
       Told::KeptAside, -1, 0},
      {"Count out of range", Stored::MainList, Form::Text,
       Tracks(2, "[PlayList]\nCount=99999999999\n"), 0, Told::KeptAside, -1, 0},
      {"CR line ends", Stored::MainList, Form::Text, crOnly, 0, Told::KeptAside, -1, 0},
      {"UTF-16", Stored::MainList, Form::Text, utf16, 0, Told::KeptAside, -1, 0},
      {"a list that may not be read", Stored::MainList, Form::NoPermission, ListText(2), 0,
       Told::KeptAside, -1, 0},
      {"Count the largest integer", Stored::MainList, Form::Text,
       Tracks(2, "[PlayList]\nCount=2147483647\n"), 2, Told::Nothing, 2, 400},
      {"Count in hexadecimal", Stored::MainList, Form::Text,
       Tracks(2, "[PlayList]\nCount=$7FFFFFFF\n"), 2, Told::Nothing, 2, 400},
      {"Count far past the sections", Stored::MainList, Form::Text,
       Tracks(20, "[PlayList]\nCount=1000000\n"), 20, Told::Nothing, 20, 4000},
      {"a missing section among present ones", Stored::MainList, Form::Text, gap, 4, Told::Nothing,
       4, 800},
      {"a far-off section number", Stored::MainList, Form::Text,
       Tracks(2, "[2147483646PlayList]\nFileName=/far.mp3\n[PlayList]\nCount=2147483647\n"), 2,
       Told::Nothing, 2, 600},
      {"no track at all", Stored::MainList, Form::Text, "[PlayList]\nCount=0\n", 0, Told::Nothing,
       -1, 0},
      // Exit cannot save the list there: it says so and asks, as for any failed save.
      {"a folder in the list's place", Stored::MainList, Form::Folder, QByteArray(), 0,
       Told::NotRead, kLeftAlone, 0},

      {"named lists: PlayListCount missing", Stored::NamedLists, Form::Text, twoLists, 0,
       Told::KeptAside, 0, 0},
      {"named lists: garbage", Stored::NamedLists, Form::Text, garbage, 0, Told::KeptAside, 0, 0},
      {"named lists: two", Stored::NamedLists, Form::Text, twoLists + "[Count]\nPlayListCount=2\n",
       2, Told::Nothing, 2, 0},
      {"named lists: none, as deleting the last one leaves them", Stored::NamedLists, Form::Text,
       "[Count]\nPlayListCount=0\n", 0, Told::Nothing, 0, 0},
      // A rename would replace a pipe: nothing may be written there.
      {"named lists: a pipe in their place", Stored::NamedLists, Form::Fifo, QByteArray(), 0,
       Told::NotRead, kLeftAlone, 0},
      {"named lists: a folder in their place", Stored::NamedLists, Form::Folder, QByteArray(), 0,
       Told::NotRead, kLeftAlone, 0},

      {"groups: MP3_GROUP_COUNT missing", Stored::Groups, Form::Text, twoGroups, 0, Told::KeptAside,
       -1, 0},
      {"groups: garbage", Stored::Groups, Form::Text, garbage, 0, Told::KeptAside, -1, 0},
      {"groups: two", Stored::Groups, Form::Text,
       twoGroups + "[MP3_GROUP_SECTION]\nMP3_GROUP_COUNT=2\n", 2, Told::Nothing, 2, 0},
      // The file is whole; the folder lost its tracks, and so its group.
      {"groups: a folder without tracks now", Stored::Groups, Form::Text,
       "[0MP3_GROUP_SECTION]\nMP3_GROUP_NAME=" + musicBytes +
           "/none\n[MP3_GROUP_SECTION]\nMP3_GROUP_COUNT=1\n",
       0, Told::Nothing, -1, 0},
      {"groups: a pipe in their place", Stored::Groups, Form::Fifo, QByteArray(), 0, Told::NotRead,
       kLeftAlone, 0},
      {"groups: a folder in their place", Stored::Groups, Form::Folder, QByteArray(), 0,
       Told::NotRead, kLeftAlone, 0},
      {"groups: a file that may not be read", Stored::Groups, Form::NoPermission,
       twoGroups + "[MP3_GROUP_SECTION]\nMP3_GROUP_COUNT=2\n", 0, Told::NotRead, kLeftAlone, 0},

      {"settings: a pipe in their place", Stored::Settings, Form::Fifo, QByteArray(), -1,
       Told::NotRead, kLeftAlone, 0},
      {"settings: a folder in their place", Stored::Settings, Form::Folder, QByteArray(), -1,
       Told::NotRead, kLeftAlone, 0},
      {"settings: a file that may not be read", Stored::Settings, Form::NoPermission,
       "[Repeat]\nState=1\n", -1, Told::NotRead, kLeftAlone, 0},
  };
  // What the window shows of each kind. Settings has no count and yields -1, matching the -1 in
  // the settings cases.
  const auto shown = [&](Stored which) -> int {
    switch (which) {
      case Stored::MainList:
        return Rows();
      case Stored::NamedLists:
        return form->PlayLists()->rowCount();
      case Stored::Groups:
        return static_cast<int>(form->NodeTree()->Groups().size());
      case Stored::Settings:
        break;
    }
    return -1;
  };
  // Reads the stored count with fallback -3, which differs from -1 and -2, so a missing key never
  // passes as an expected value.
  const auto savedCount = [](Stored which, const QString& path) {
    const platform::IniFile ini(path);
    switch (which) {
      case Stored::MainList:
        return ini.readInteger("PlayList", "Count", -3);
      case Stored::NamedLists:
        return ini.readInteger("Count", "PlayListCount", -3);
      case Stored::Groups:
        return ini.readInteger("MP3_GROUP_SECTION", "MP3_GROUP_COUNT", -3);
      case Stored::Settings:
        break;
    }
    return -3;
  };
  // Destination of Save Play List in the named-lists cases, removed before each case so the save
  // always adds a row.
  const QString savedList = home.filePath(QStringLiteral("saved.lst"));
  // Each case starts from an empty data folder and a new window, so no aside copy or message
  // carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads past mode 0, so such a case cannot fail a read. Printing and continuing skips
    // that case alone, whereas GTEST_SKIP would end the whole loop.
    if (c.form == Form::NoPermission && ::geteuid() == 0) {
      std::printf("skipped here, where root reads every file: %s\n", c.name);
      continue;
    }
    // Removes the lock, any aside copies and the previous case's file along with the folder.
    QDir(DataDir()).removeRecursively();
    QFile::remove(savedList);
    dialogs.messages.clear();
    ASSERT_TRUE(QDir().mkpath(DataDir()));
    // Built independently of the form; the assert below checks that the form uses the same path.
    const QString path = DataDir() + QFileInfo(StoredPath(c.which)).fileName();
    const QByteArray native = QFile::encodeName(path);
    switch (c.form) {
      case Form::Text:
        WriteFile(path, c.file);
        break;
      case Form::NoPermission:
        WriteFile(path, c.file);
        // Mode 0 leaves the file present but unreadable for its owner.
        ASSERT_EQ(::chmod(native.constData(), 0), 0);
        break;
      case Form::Fifo:
        // A plain blocking open of a pipe for reading would wait for a writer. Start returning
        // shows the pipe is not read that way.
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        break;
      case Form::Folder:
        // The child makes the folder non-empty and gives the check after Exit something to find.
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
        break;
    }
    Start();
    ASSERT_EQ(form->StoredFilePath(c.which), path);
    EXPECT_EQ(shown(c.which), c.shown);
    const QString aside = AsideFile(path);
    if (c.told == Told::KeptAside) {
      ASSERT_FALSE(aside.isEmpty());
      // The moved-aside copy can keep mode 0, so read permission is given back before its bytes
      // are compared.
      if (c.form == Form::NoPermission) ::chmod(QFile::encodeName(aside).constData(), 0600);
      EXPECT_EQ(ReadFile(aside), c.file) << "kept byte for byte";
      ASSERT_EQ(dialogs.messages.size(), 1u);
      EXPECT_TRUE(dialogs.messages[0].text.contains(aside))
          << dialogs.messages[0].text.toStdString();
    } else if (c.told == Told::NotRead) {
      // A file that could not be read at all is named, not moved.
      EXPECT_TRUE(aside.isEmpty());
      ASSERT_EQ(dialogs.messages.size(), 1u);
      EXPECT_TRUE(dialogs.messages[0].text.contains(path + QStringLiteral(" could not be read (")))
          << dialogs.messages[0].text.toStdString();
    } else {
      EXPECT_TRUE(aside.isEmpty());
      EXPECT_TRUE(dialogs.messages.empty());
    }
    // c.name is a const char*. Comparing it to a literal directly would compare addresses, so
    // string_view compares the text.
    if (c.name == std::string_view("a missing section among present ones")) {
      // The missing section 2 leaves row 2 empty while row 3 keeps its own track, so sections keep
      // their numbers.
      EXPECT_EQ(form->TrackList()->Record(2)->Mp3Path(), QString());
      EXPECT_EQ(form->TrackList()->Record(3)->Mp3Name(), QStringLiteral("track 3.mp3"));
    }
    // Something to save, so that Exit writes whenever there are tracks.
    if (Rows() > 0) Mp3Session->CacheMp3()->front()->SetMp3Time(QStringLiteral("0:0:07"));
    // Named lists get one saved and then row 0 deleted, so the count returns to c.shown. For
    // example, two stored lists become three, then two again.
    if (c.which == Stored::NamedLists) {
      // The queued answer is the file name the save dialog returns.
      dialogs.answers.push_back(savedList);
      Cmd("ASaveList")->trigger();
      ASSERT_EQ(form->PlayLists()->rowCount(), c.shown + 1);
      form->lvPlayLists->selectionModel()->select(
          form->PlayLists()->index(0, 0),
          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      form->ActionListUpdate();
      // Confirms the delete.
      dialogs.answers.push_back(true);
      Cmd("ADeletePlayList")->trigger();
      EXPECT_EQ(form->PlayLists()->rowCount(), c.shown);
    }
    // The list of this run cannot be saved: the user decides, as for any failed save.
    const bool exitAsks = c.which == Stored::MainList && c.told == Told::NotRead;
    // Only the main-list folder case pairs MainList with NotRead. Its Exit asks whether to quit
    // unsaved, and Yes is queued.
    if (exitAsks) dialogs.answers.push_back(true);
    EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }), 0);
    form.reset();
    // Start-up message plus the Exit question. A folder in the list's place gives 1 + 1 = 2, and
    // "named lists: two" gives 0.
    EXPECT_EQ(dialogs.messages.size(), (c.told == Told::Nothing ? 0u : 1u) + (exitAsks ? 1u : 0u))
        << "told once";
    switch (c.form) {
      case Form::Fifo: {
        struct stat st {};
        // Still a FIFO: no rename or write replaced the pipe.
        EXPECT_TRUE(::stat(native.constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        break;
      }
      case Form::Folder:
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/inside")));
        break;
      case Form::NoPermission:
      case Form::Text:
        // Left-alone files get read permission back, then must match the original bytes exactly.
        if (c.savedCount == kLeftAlone) {
          ::chmod(native.constData(), 0600);
          EXPECT_EQ(ReadFile(path), c.file);
        } else if (c.savedCount < 0) {
          // -1 means Exit wrote nothing. For example, "Count missing" loads no tracks and the
          // damaged file was moved away.
          EXPECT_FALSE(QFile::exists(path));
        } else {
          EXPECT_EQ(savedCount(c.which, path), c.savedCount);
          if (c.maxSavedBytes > 0) {
            // Bounds the rewrite. With Count=2147483647 and two tracks the file must stay within
            // 400 bytes, so only the present sections are written.
            EXPECT_LE(ReadFile(path).size(), c.maxSavedBytes);
          }
        }
        break;
    }
    if (c.told == Told::KeptAside) {
      // The aside copy is compared again after Exit, which must not touch it.
      EXPECT_EQ(ReadFile(aside), c.file) << "Exit left it alone";
    }
  }
}

// Leftovers named ".<stored name>.<six characters>" are removed at start. Other hidden names and
// longer tails stay.
TEST_F(StoredList, TemporariesOfAKilledSaveAreRemovedAtTheNextStart) {
  StoreList(ListText(1));
  const QStringList left = {QStringLiteral(".MP3_PLAYER_PLAY_LIST.DAT.a1B2c3"),
                            QStringLiteral(".MP3_PLAYER_SETTINGS.DAT.zzzzzz")};
  const QStringList kept = {QStringLiteral("notes.txt"), QStringLiteral(".config"),
                            QStringLiteral(".MP3_PLAYER_PLAY_LIST.DAT.toolongname")};
  // Every name, removable or kept, is created before the start.
  for (const QString& name : left + kept) WriteFile(DataDir() + name, "x");
  Start();
  // The cleanup must not disturb loading the real list.
  EXPECT_EQ(Rows(), 1);
  for (const QString& name : left)
    EXPECT_FALSE(QFile::exists(DataDir() + name)) << name.toStdString();
  for (const QString& name : kept)
    EXPECT_TRUE(QFile::exists(DataDir() + name)) << name.toStdString();
}

// Two ways the lock cannot be taken, each ending the start with one message and nothing loaded.
TEST_F(StoredList, ALockThatCannotBeTakenStopsTheStartWithAMessageThatSaysWhy) {
  // The data folder's parent is a file: the folder, and so its lock, cannot exist.
  WriteFile(home.filePath(QStringLiteral("blocked")), "x");
  // XDG_DATA_HOME lies below a regular file, so no folder, and no lock, can be made there.
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("blocked/data"))));
  // Built directly instead of through Start, because the start is meant to fail.
  form = std::make_unique<TMainForm>();
  EXPECT_TRUE(form->StartFailed());
  // The failure must not pass as another running copy.
  EXPECT_FALSE(form->IsSecondCopy());
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.messages[0].text.startsWith(QLatin1String("Velmo cannot start")))
      << dialogs.messages[0].text.toStdString();
  EXPECT_TRUE(dialogs.messages[0].text.contains(QLatin1String("cannot be locked")));
  EXPECT_EQ(Rows(), 0) << "nothing was loaded";
  form.reset();

  // A data folder that may not be written, before any run made the lock file in it: the lock
  // file is missing only because the folder refused it.
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
  // The folder exists under the new XDG_DATA_HOME but has never held a lock file.
  ASSERT_TRUE(QDir().mkpath(DataDir()));
  StoreList(ListText(2));
  ReadOnlyFolder readOnly(DataDir());
  // GTEST_SKIP ends the rest of this test.
  if (!readOnly.Works()) GTEST_SKIP() << "no way here to make a folder read-only";
  // Drops the message from the first part so the count below is this part's alone.
  dialogs.messages.clear();
  form = std::make_unique<TMainForm>();
  EXPECT_TRUE(form->StartFailed());
  ASSERT_EQ(dialogs.messages.size(), 1u);
  const QString text = dialogs.messages[0].text;
  EXPECT_TRUE(text.startsWith(QStringLiteral("Velmo cannot start: the data folder ") + DataDir() +
                              QStringLiteral(" is read-only (")))
      << text.toStdString();
  // The missing lock file is a consequence, not the cause. The message gives the read-only folder,
  // not a missing-file error.
  EXPECT_FALSE(text.contains(QLatin1String("No such file"))) << text.toStdString();
  EXPECT_EQ(Rows(), 0) << "nothing was loaded";
}

// A read-only data folder still loads the list, reports itself once, and lets the user leave
// without saving.
TEST_F(StoredList, AReadOnlyDataFolderIsReportedAndNeverTrapsTheUser) {
  StoreList(ListText(2));
  Start();  // makes the lock file, as any earlier run has
  form.reset();
  // Kept for the check that nothing was written.
  const QByteArray stored = ReadFile(ListFile());
  ReadOnlyFolder readOnly(DataDir());
  if (!readOnly.Works()) GTEST_SKIP() << "no way here to make a folder read-only";

  Start();
  // Reading still works in a read-only folder.
  EXPECT_EQ(Rows(), 2);
  ASSERT_EQ(dialogs.messages.size(), 1u) << "reported once at start-up";
  EXPECT_TRUE(dialogs.messages[0].text.startsWith(QLatin1String("The data folder ")))
      << dialogs.messages[0].text.toStdString();
  // Changes a track so that closing has something to save.
  Mp3Session->CacheMp3()->front()->SetMp3Time(QStringLiteral("0:0:07"));

  const QString unable = QStringLiteral("Unable to write to ") + ListFile();
  // No to "quit without saving" keeps the window open.
  dialogs.answers.push_back(false);
  EXPECT_FALSE(RequestClose()) << "No keeps the window";
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1].text, unable);
  dialogs.answers.push_back(false);
  // The 1000 ms limit makes the loop's return value -1 here, per the "No keeps the window" check,
  // while the window stays.
  EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }, 1000), -1) << "No keeps the window";
  dialogs.answers.push_back(true);
  EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }), 0) << "Yes quits without saving";
  // No progress window is left showing after quitting.
  EXPECT_TRUE(FormProgress == nullptr || FormProgress->isHidden());
  EXPECT_EQ(ReadFile(ListFile()), stored);
  // Start-up, the close question, and two Exit questions: four in all.
  EXPECT_EQ(dialogs.messages.size(), 4u);
}

// A damaged file that cannot be moved aside stays where it is, and nothing of the run writes over
// it, even once its folder could be written again.
TEST_F(StoredList, ADamagedFileThatCannotBeKeptAsideIsNeverWritten) {
  Start();  // makes the lock file, as any earlier run has
  form.reset();
  // Both files lack their count sections, so each reads as damaged, and the read-only folder stops
  // both from moving aside.
  const QString registry = DataDir() + QStringLiteral("NewPlayList.DAT");
  const QString groups = DataDir() + QStringLiteral("MP3_GROUP_LIST.DAT");
  const QByteArray lists = "[0UserPlayList]\nPlayListName=a.lst\nPlayListLocation=/m/a.lst\n";
  const QByteArray folders = "[0MP3_GROUP_SECTION]\nMP3_GROUP_NAME=/m\n";
  WriteFile(registry, lists);
  WriteFile(groups, folders);
  // Held in an optional so reset can make the folder writable again partway through the run.
  std::optional<ReadOnlyFolder> readOnly(std::in_place, DataDir());
  if (!readOnly->Works()) GTEST_SKIP() << "no way here to make a folder read-only";

  Start();
  // Named lists first, then groups, then the folder.
  ASSERT_EQ(dialogs.messages.size(), 3u) << "the two files and the folder, once each";
  EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("The stored named play lists ") +
                                                  registry +
                                                  QStringLiteral(" could not be read, and could "
                                                                 "not be kept aside (")))
      << dialogs.messages[0].text.toStdString();
  EXPECT_TRUE(dialogs.messages[1].text.startsWith(QStringLiteral("The stored folder groups ") +
                                                  groups +
                                                  QStringLiteral(" could not be read, and could "
                                                                 "not be kept aside (")))
      << dialogs.messages[1].text.toStdString();
  // From here on a write would succeed, so unchanged files prove the run chose not to write.
  readOnly.reset();

  const QString music = home.filePath(QStringLiteral("music"));
  ASSERT_TRUE(QDir().mkpath(music));
  WriteFile(music + QStringLiteral("/one.mp3"), "x");
  dialogs.answers.push_back(music);
  Cmd("ALoadDir")->trigger();
  // The loaded folder becomes a group, giving Exit new groups it could have stored.
  ASSERT_EQ(form->NodeTree()->Groups().size(), 1u);
  dialogs.answers.push_back(home.filePath(QStringLiteral("saved.lst")));
  Cmd("ASaveList")->trigger();
  EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }), 0);
  // No new message at Exit.
  EXPECT_EQ(dialogs.messages.size(), 3u);
  EXPECT_EQ(ReadFile(registry), lists);
  EXPECT_EQ(ReadFile(groups), folders);
  // The main list is not held back by the two damaged files.
  EXPECT_TRUE(ReadFile(ListFile()).contains("one.mp3")) << "the rest is saved as ever";
}

// Each of SIGTERM, SIGINT and SIGHUP must end the loop with code 0 and save the list as Exit does.
TEST_F(StoredList, ATerminationSignalSavesWhatExitSaves) {
  const QString music = home.filePath(QStringLiteral("music"));
  // Two tracks in a nested folder and one at the top, so the saved list covers both depths.
  ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/Artist/Album")));
  for (const QString& name : {QStringLiteral("one.mp3"), QStringLiteral("two.mp3")})
    WriteFile(music + QStringLiteral("/Artist/Album/") + name, "not really audio");
  WriteFile(music + QStringLiteral("/top.mp3"), "not really audio");
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Removed first, so the file read afterward can only come from this signal's save.
    QFile::remove(ListFile());
    Start();
    dialogs.answers.push_back(music);
    Cmd("ALoadDir")->trigger();
    ASSERT_GE(Rows(), 1);
    const int rows = Rows();
    // The signal is raised inside the running loop, as one from outside would arrive.
    EXPECT_EQ(RunEventLoop([&] { ::raise(signal); }), 0) << "the signal ends the event loop";
    const QByteArray saved = ReadFile(ListFile());
    // Newlines on both sides stop, for example, Count=3 from matching Count=30.
    EXPECT_TRUE(saved.contains("\nCount=" + QByteArray::number(rows) + "\n"))
        << saved.toStdString();
    EXPECT_TRUE(saved.contains("top.mp3"));
    form.reset();
  }
}

// The real program: a signal that comes while a start-up message waits for a person ends the
// message, lets the start-up finish and saves, instead of waiting for the box.
TEST_F(StoredList, ATerminationSignalEndsAStartUpMessageAndSaves) {
  // Runs the built program as its own process.
  ASSERT_TRUE(QFile::exists(Program())) << Program().toStdString();
  // A Count past its sections: the save at the end writes the list anew, with Count=2.
  QByteArray list = ListText(2);
  // Count=5 over two sections loads two tracks; the final save must write Count=2.
  list.replace("\nCount=2\n", "\nCount=5\n");
  StoreList(list);
  // A groups file without its count, so start-up moves it aside and shows a message box.
  const QByteArray groups = "[0MP3_GROUP_SECTION]\nMP3_GROUP_NAME=/music\n";
  WriteFile(DataDir() + QStringLiteral("MP3_GROUP_LIST.DAT"), groups);
  const QString log = LogMilestones();
  auto velmo = Launch();
  QString aside;
  // The assignment inside the lambda keeps the aside path once it appears, waiting up to 20 s.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !(aside = AsideFile(StoredPath(TMainForm::TStoredFile::Groups))).isEmpty(); },
      20000));
  ASSERT_FALSE(aside.isEmpty());
  // Waits until the program logs that the message is being shown, so the signal below lands while
  // the box waits.
  ASSERT_TRUE(MarkedWithin(
      log, "message",
      QStringLiteral("The stored folder groups could not be read. They were kept as %1.")
          .arg(aside),
      10000));
  Signal(*velmo, SIGTERM);
  // Ten seconds is the limit; a box that holds the end would run past it.
  ASSERT_TRUE(velmo->waitForFinished(10000)) << "the box kept the end waiting";
  EXPECT_EQ(velmo->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(velmo->exitCode(), 0);
  EXPECT_TRUE(ReadFile(ListFile()).contains("\nCount=2\n")) << "saved as Exit saves";
  // The saved list is rewritten, but the aside groups copy stays byte for byte.
  EXPECT_EQ(ReadFile(aside), groups);
}

}  // namespace
