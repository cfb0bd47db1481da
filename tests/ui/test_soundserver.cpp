// The window while the sound server goes away for good, with a file and with a station: playback
// stops once the server has been away for about 30 seconds, the listener is told once, and
// nothing goes on to the next track against a server that is not there. The server is a
// PulseAudio daemon of the test's own, killed with SIGKILL; a test program of its own, since
// PULSE_SERVER must name that daemon before the first connection.
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <chrono>

#include "audio/mp3device.h"
#include "playback/mp3filethread.h"
#include "tests/audio/httptestserver.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/audio/privatesoundserver.h"
#include "tests/ui/mainformfixture.h"
#include "ui/tracklistmodel.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kWentAway = "The sound server went away; playback stopped.";

class SoundServerGone : public MainFormFixture {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    qputenv("PULSE_SERVER",
            "unix:" + soundserver::PrivateServer(folder_->path()).DeviceSocket().toLocal8Bit());
    qunsetenv("PULSE_SINK");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
      GTEST_SKIP() << "pulseaudio is not installed: these tests start a private daemon";
    MainFormFixture::SetUp();
    ASSERT_TRUE(folder_->isValid());
    server_ = std::make_unique<soundserver::PrivateServer>(folder_->path());
    const QString problem = server_->Start(true);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // Keeps the null sink from rendering seconds ahead, so that what plays is heard at once.
    ASSERT_TRUE(server_->StartRecording().isEmpty());
  }
  void TearDown() override {
    form.reset();
    server_.reset();
    MainFormFixture::TearDown();
  }

  // Runs the window's event loop until `predicate` holds or `limit` passes.
  template <class Predicate>
  static bool Await(Predicate predicate, Clock::duration limit) {
    return QTest::qWaitFor(
        predicate,
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs.messages) texts.push_back(m.text.toStdString());
    return texts;
  }
  // The server goes away and stays away: the window says so once, within the wait it gives a
  // server (about 30 s), and not before.
  void KillAndExpectToldOnce() {
    server_->Kill();
    const auto killed = Clock::now();
    ASSERT_TRUE(Await([&] { return !dialogs.messages.empty(); }, 45s)) << "nothing was said";
    const auto waited = Clock::now() - killed;
    EXPECT_GE(waited, 28s);
    EXPECT_LE(waited, 36s);
    // Still said once, however long the window goes on.
    Await([] { return false; }, 1500ms);
    EXPECT_EQ(Messages(), std::vector<std::string>{kWentAway});
  }
  void StoreEntries(const std::vector<std::pair<QString, QByteArray>>& files) {
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("music"))));
    QByteArray text;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const QString path = home.filePath(QStringLiteral("music/") + files[i].first);
      WriteFile(path, files[i].second);
      text += QStringLiteral("[%1PlayList]\nFileName=%2\nFileSize=1\nTime=\nOnlyName=%3\n")
                  .arg(i)
                  .arg(path, files[i].first)
                  .toUtf8();
    }
    StoreList(text + "[PlayList]\nCount=" + QByteArray::number(static_cast<int>(files.size())) +
              "\n");
  }

  static inline QTemporaryDir* folder_ = nullptr;
  std::unique_ptr<soundserver::PrivateServer> server_;
};

TEST_F(SoundServerGone, AFileStopsOnceTheServerStaysAwayAndItIsSaidOnce) {
  const QByteArray tone = mp3test::ReadAll(mp3test::File("cbr"));
  QByteArray minute;  // a minute of tone: the track cannot end by itself meanwhile
  for (int i = 0; i < 60; ++i) minute += tone;
  StoreEntries({{QStringLiteral("long.mp3"), minute}, {QStringLiteral("next.mp3"), tone}});
  Start();
  Select(0);
  form->Mp3PlayExecute();
  ASSERT_TRUE(Await([&] { return Mp3FileThread->Position() > 500; }, 10s));
  ASSERT_NO_FATAL_FAILURE(KillAndExpectToldOnce());

  EXPECT_EQ(Mp3FileThread->Mode(), TMp3Mode::Stopped);
  EXPECT_FALSE(form->Timer->isActive());
  EXPECT_EQ(form->TrackList()->Record(0)->Mp3State(), 0) << "still marked as playing";
  EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{0}) << "went on to the next track";

  // The server comes back: nothing starts by itself, and a play works again.
  ASSERT_TRUE(server_->Start(true).isEmpty());
  Await([] { return false; }, 1500ms);
  EXPECT_EQ(Mp3FileThread->Mode(), TMp3Mode::Stopped);
  form->Mp3PlayExecute();
  EXPECT_TRUE(Await([&] { return Mp3FileThread->Mode() == TMp3Mode::Playing; }, 10s));
  EXPECT_EQ(Messages(), std::vector<std::string>{kWentAway});
}

TEST_F(SoundServerGone, AStationStopsOnceTheServerStaysAwayAndItIsSaidOnce) {
  const std::string audio = mp3test::ReadAll(mp3test::File("cbr")).toStdString();
  ASSERT_FALSE(audio.empty());
  THttpTestServer station;
  std::atomic<bool> done{false};
  struct Done {
    std::atomic<bool>& done;
    ~Done() { done = true; }
  } endStation{done};
  // An endless station: a burst, then about real time.
  station.Route("/live", [&](THttpTestServer::Connection& c) {
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
    for (int i = 0; i < 4; ++i)
      if (!c.Send(audio)) return;
    for (auto end = Clock::now() + 90s; Clock::now() < end && !done;) {
      if (!c.Send(audio)) return;
      c.server->WaitStopped(1s);
    }
  });
  const QByteArray address = QByteArray::fromStdString(station.Url("/live")) + "\n";
  StoreEntries({{QStringLiteral("live.m3u"), address}, {QStringLiteral("next.m3u"), address}});
  Start();
  Select(0);
  form->Mp3PlayExecute();
  const auto sizeCell = [&](int row) {
    return form->TrackList()->CellText(row, TTrackListModel::colSize);
  };
  ASSERT_TRUE(Await([&] { return sizeCell(0) == QLatin1String("playing"); }, 15s))
      << sizeCell(0).toStdString();
  const std::size_t requests = station.Requests().size();
  ASSERT_NO_FATAL_FAILURE(KillAndExpectToldOnce());

  EXPECT_EQ(sizeCell(0), QStringLiteral("not playing"));
  EXPECT_EQ(sizeCell(1), QStringLiteral("1 KB")) << "went on to the next station";
  EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{0});
  EXPECT_EQ(station.Requests().size(), requests) << "the next station was asked for";
}

}  // namespace
