// Open Address in the real window, its keys pressed into the focused control and its question
// answered by the test: the address is listed as a station, played from its row (heard from the
// test radio station through the sound server), kept by the list file over a restart; anything
// that is not a station address, an empty answer and Cancel change nothing.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>

#include <cstdio>

#include "playback/player.h"
#include "playback/timethread.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/audio/soundmonitor.h"
#include "tests/ui/mainformfixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString kRefused = QStringLiteral(
    "This is not a station address.\r\nOnly http:// and https:// addresses with a host name can "
    "be opened.");

class OpenAddress : public MainFormFixture {
 protected:
  void SetUp() override {
    KeepSessionSoundServer();
    MainFormFixture::SetUp();
  }
  void TearDown() override {
    form.reset();
    MainFormFixture::TearDown();
  }

  // Ctrl+U into `focus`, the question answered with `answer`.
  void OpenWithKeys(QWidget* focus, ScriptedDialogs::Answer answer) {
    dialogs.answers.push_back(std::move(answer));
    Press(focus, Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.answers.empty()) << "Ctrl+U asked nothing";
  }
  QStringList Paths() const {
    QStringList paths;
    for (int row = 0; row < Rows(); ++row) paths << form->TrackList()->Record(row)->Mp3Path();
    return paths;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs.messages) texts.push_back(m.text.toStdString());
    return texts;
  }
  template <class Predicate>
  static bool Await(Predicate predicate, std::chrono::milliseconds limit) {
    return QTest::qWaitFor(predicate, static_cast<int>(limit.count()));
  }
};

TEST_F(OpenAddress, AnythingButAStationAddressAnEmptyAnswerAndCancelChangeNothing) {
  StoreList(ListText(2));
  Start();
  ShowAndActivate();
  // From a page whose own commands act on nothing, with a check box focused.
  form->pcMain->setCurrentWidget(form->tsOptions);
  Select(1);
  const QStringList before = Paths();
  const struct {
    const char* name;
    ScriptedDialogs::Answer answer;
    bool refused;  // said so; else nothing is said at all
  } cases[] = {
      {"ftp", QStringLiteral("ftp://127.0.0.1/tone.mp3"), true},
      {"local file", QStringLiteral("file:///etc/passwd"), true},
      {"a path", QStringLiteral("/etc/passwd"), true},
      {"words", QStringLiteral("my favourite station"), true},
      {"no host", QStringLiteral("http://"), true},
      {"port out of range", QStringLiteral("http://127.0.0.1:70000/live"), true},
      {"blank inside", QStringLiteral("http://127.0.0.1:8000/my live"), true},
      {"no slashes", QStringLiteral("http:127.0.0.1/live"), true},
      {"empty", QString(), false},
      {"blanks", QStringLiteral(" \t "), false},
      {"cancel", ScriptedDialogs::Cancel{}, false},
  };
  for (const auto& c : cases) {
    dialogs.messages.clear();
    dialogs.inputCaptions.clear();
    OpenWithKeys(form->cboxRepeat, c.answer);
    EXPECT_EQ(dialogs.inputCaptions, std::vector<QString>{QStringLiteral("Open Address")})
        << c.name;
    EXPECT_EQ(Paths(), before) << c.name;
    EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{1}) << c.name;
    EXPECT_EQ(form->Player()->State(), TPlayState::Stopped) << c.name;
    if (c.refused) {
      ASSERT_EQ(dialogs.messages.size(), 1u) << c.name;
      EXPECT_EQ(dialogs.messages[0].text, kRefused) << c.name;
      EXPECT_EQ(dialogs.messages[0].icon, TMessageIcon::Warning) << c.name;
    } else {
      EXPECT_TRUE(dialogs.messages.empty()) << c.name;
    }
  }
}

// The list file keeps an address byte for byte, whatever it holds: the record read back opens
// the same station.
TEST_F(OpenAddress, TheListFileKeepsEveryAddressOverARestart) {
  // Nothing listens there, so each open ends at once with the connection error.
  const QStringList addresses = {
      QStringLiteral("http://127.0.0.1:1/live?x=1&y=a%20b;c=d"),
      QStringLiteral("HTTPS://127.0.0.1:1/a=b#part"),
      QStringLiteral("http://127.0.0.1:1/\u0440\u0430\u0434\u0438\u043e.mp3"),
      QStringLiteral("http://[::1]:1/"),
  };
  Start();
  ShowAndActivate();
  for (const QString& address : addresses) {
    dialogs.messages.clear();
    OpenWithKeys(form->lvMain, address);
    ASSERT_TRUE(Await([&] { return !dialogs.messages.empty(); }, 15s)) << address.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QLatin1String("Can't play the stream")))
        << dialogs.messages[0].text.toStdString();
  }
  ASSERT_EQ(Paths(), addresses);
  EXPECT_TRUE(RequestClose());
  form.reset();

  Start();
  ASSERT_EQ(Paths(), addresses);
  for (int row = 0; row < Rows(); ++row) {
    const TMp3PlayerPtr record = form->TrackList()->Record(row);
    EXPECT_EQ(record->Mp3Name(), addresses[row]);
    EXPECT_EQ(record->Mp3Size(), QString());
    EXPECT_EQ(record->Mp3Time(), QString());
  }

  // On the tag page a station is a row without a tag: no file to complain about.
  ShowAndActivate();
  dialogs.messages.clear();
  QTabBar* tabs = form->pcMain->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {},
                    tabs->tabRect(form->pcMain->indexOf(form->tsTAGID)).center());
  QCoreApplication::processEvents();
  ASSERT_EQ(form->TagList()->rowCount(), Rows());
  for (int row = 0; row < form->TagList()->rowCount(); ++row) {
    const QRect rect = form->lvTAGID->visualRect(form->TagList()->index(row, 0));
    ASSERT_TRUE(rect.isValid()) << "row " << row << " is not on screen";
    QTest::mouseClick(form->lvTAGID->viewport(), Qt::LeftButton, {}, rect.center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(Await([&] { return !form->TagReadPending(); }, 10s));
    EXPECT_TRUE(dialogs.messages.empty()) << row << ": " << Messages().front();
    EXPECT_TRUE(form->edTitle->text().isEmpty()) << row;
    EXPECT_TRUE(form->imgCover->isHidden()) << row;
    dialogs.messages.clear();
  }
}

// A station's address may end in ".mp3" as a file's name does; there is no length to measure.
TEST_F(OpenAddress, TheDurationScanPassesOverStationAddresses) {
  const QString file = mp3test::File("cbr");
  ASSERT_FALSE(file.isEmpty());
  const TMp3Cache cache = {
      std::make_shared<TMp3Player>(0, QStringLiteral("http://127.0.0.1:1/live.mp3"),
                                   QStringLiteral("http://127.0.0.1:1/live.mp3"), QString(),
                                   QString(), 0, 0),
      std::make_shared<TMp3Player>(1, file, QStringLiteral("cbr.mp3"), QString(), QString(), 0, 0),
      // Kept as folder and name, as a list file's reader keeps a record.
      std::make_shared<TMp3Player>(2, QStringLiteral("HTTPS://127.0.0.1:1/a/"), u"b.MP3",
                                   QStringLiteral("b.MP3"), QString(), QString(), 0, 0),
  };
  const TTimeThread scan(&cache);
  ASSERT_EQ(scan.Tracks().size(), 1u);
  EXPECT_EQ(scan.Tracks()[0].index, 1);
}

// Against the test radio station, heard through the sound server.
class OpenAddressSound : public OpenAddress {
 protected:
  void SetUp() override {
    OpenAddress::SetUp();
    base_ = qgetenv("VELMO_TEST_RADIO");
    if (base_.isEmpty())
      GTEST_SKIP() << "VELMO_TEST_RADIO is not set: scripts/run-tests.sh sets it";
    ASSERT_TRUE(soundtest::SoundProblem().isEmpty()) << soundtest::SoundProblem().toStdString();
    const QString problem = recorder_.Start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  }
  void TearDown() override {
    recorder_.Stop();
    OpenAddress::TearDown();
  }

  soundtest::Heard Next(std::chrono::milliseconds length) {
    const std::size_t from = recorder_.SampleCount();
    const std::size_t count =
        static_cast<std::size_t>(length.count()) * soundtest::kRecordRate / 1000;
    Await([&] { return recorder_.SampleCount() >= from + count; }, length + 5s);
    const std::vector<float> samples = recorder_.Samples();
    const std::size_t end = std::min(samples.size(), from + count);
    if (from >= end) return {};
    return soundtest::Analyse({samples.begin() + static_cast<std::ptrdiff_t>(from),
                               samples.begin() + static_cast<std::ptrdiff_t>(end)});
  }
  // Waits (bounded) for a second of steady 440 Hz, the station's MP3 mount.
  bool HearsTheStation() {
    for (auto end = Clock::now() + 20s; Clock::now() < end;) {
      const soundtest::Heard heard = Next(1000ms);
      if (heard.soundWindows >= 95 && std::abs(heard.hz - 440) < 440 * 0.03) return true;
    }
    return false;
  }
  // The row plays and is heard; a live encoder's hiccup on a loaded machine costs one more try.
  void ExpectHeardFrom(int row) {
    bool heard = HearsTheStation();
    if (!heard && !dialogs.messages.empty()) {
      std::fprintf(stderr, "%s; played again\n", Messages().back().c_str());
      dialogs.messages.clear();
      form->pcMain->setCurrentWidget(form->tsMp3Player);
      Select(row);
      form->Mp3PlayExecute();
      heard = HearsTheStation();
    }
    EXPECT_TRUE(heard) << "row " << row;
    EXPECT_EQ(form->Player()->State(), TPlayState::Playing);
    EXPECT_EQ(form->Mp3FileType(), ft_M3u);
  }

  QByteArray base_;
  soundtest::MonitorRecorder recorder_;
};

TEST_F(OpenAddressSound, AnAddressIsListedPlayedAndKeptOverARestart) {
  StoreList(ListText(1));
  Start();
  ShowAndActivate();
  const QString address = QString::fromLatin1(base_) + QStringLiteral("/tone.mp3");
  // Pasted with a blank before and a line end after.
  OpenWithKeys(form->lvMain, QStringLiteral(" ") + address + QStringLiteral("\n"));
  ASSERT_EQ(Rows(), 2);
  const TMp3PlayerPtr record = form->TrackList()->Record(1);
  EXPECT_EQ(record->Mp3Path(), address);
  EXPECT_EQ(record->Mp3Name(), address);
  EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{1});
  ExpectHeardFrom(1);

  // Opened again, from another page: its row plays, no second one is made.
  form->pcMain->setCurrentWidget(form->tsAbout);
  Press(form->mmAbout, Qt::Key_F3);
  ASSERT_TRUE(Await([&] { return form->Player()->State() == TPlayState::Stopped; }, 5s));
  Select(0);
  OpenWithKeys(form->mmAbout, address);
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{1});
  ExpectHeardFrom(1);
  form->pcMain->setCurrentWidget(form->tsMp3Player);
  Press(form->lvMain, Qt::Key_F3);

  // The list file's round trip and a new window: the row holds the address and plays it.
  EXPECT_TRUE(RequestClose());
  const QByteArray saved = ReadFile(ListFile());
  EXPECT_TRUE(saved.contains("\nFileName=" + address.toUtf8() + "\n")) << saved.toStdString();
  form.reset();
  Start();
  ShowAndActivate();
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(form->TrackList()->Record(1)->Mp3Path(), address);
  dialogs.messages.clear();
  Select(1);
  Press(form->lvMain, Qt::Key_F1);
  ExpectHeardFrom(1);
  EXPECT_TRUE(dialogs.messages.empty()) << Messages().front();
}

}  // namespace
