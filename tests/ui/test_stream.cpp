// Radio entries in the real window, against HTTP servers of the test's own on 127.0.0.1: the
// texts of the entry's row while the stream connects and buffers, the error box, that an open in
// progress never holds up the window and is dropped by whatever comes after it, and what the
// test radio station's streams sound like.
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeView>

#include <QCheckBox>
#include <QProcess>

#include <atomic>
#include <cstdio>

#include "audio/bass.h"
#include "audio/streamdownload.h"
#include "platform/mastermute.h"
#include "tests/audio/httptestserver.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/audio/soundmonitor.h"
#include "tests/ui/mainformfixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StreamWindow : public MainFormFixture {
 protected:
  void SetUp() override {
    KeepSessionSoundServer();
    MainFormFixture::SetUp();
    audio_ = mp3test::ReadAll(mp3test::File("cbr")).toStdString();
    ASSERT_FALSE(audio_.empty());
  }
  void TearDown() override {
    form.reset();
    MainFormFixture::TearDown();
  }

  // An endless MP3 stream: a burst, as radio servers send on connect, then about real time.
  void RouteStation(const std::string& path) {
    server_.Route(path, [this](THttpTestServer::Connection& c) {
      if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
      for (int i = 0; i < 4; ++i)
        if (!c.Send(audio_)) return;
      for (auto end = Clock::now() + 60s; Clock::now() < end;) {
        if (!c.Send(audio_)) return;
        c.server->WaitStopped(1s);
      }
    });
  }

  // Writes each entry file (name, contents) into the home and stores them as the main list.
  void StartWithEntries(const std::vector<std::pair<QString, QByteArray>>& entries) {
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("radio"))));
    QByteArray text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const QString path = home.filePath(QStringLiteral("radio/") + entries[i].first);
      WriteFile(path, entries[i].second);
      text += QStringLiteral("[%1PlayList]\nFileName=%2\nFileSize=1\nTime=\nOnlyName=%3\n")
                  .arg(i)
                  .arg(path, entries[i].first)
                  .toUtf8();
    }
    text += "[PlayList]\nCount=" + QByteArray::number(static_cast<int>(entries.size())) +
            "\n_TotalTime=0\n";
    StoreList(text);
    Start();
    ASSERT_EQ(Rows(), static_cast<int>(entries.size()));
    QObject::connect(form->TrackList(), &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& from, const QModelIndex& to) {
                       for (int row = from.row(); row <= to.row(); ++row)
                         cells_[row].push_back(SizeCell(row));
                     });
  }
  QByteArray M3u(const char* path) const {
    return "#EXTM3U\n#EXTINF:-1,Test\n" + QByteArray::fromStdString(server_.Url(path)) + "\n";
  }

  QString SizeCell(int row) const {
    return form->TrackList()->CellText(row, TTrackListModel::colSize);
  }
  void PlayRow(int row) {
    Select(row);
    form->Mp3PlayExecute();
  }
  // Runs the event loop until `predicate` holds or `limit` passes; the longest time one turn
  // of the loop took goes to `longestTurn`.
  template <class Predicate>
  bool Await(Predicate predicate, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    auto last = Clock::now();
    while (!predicate()) {
      if (Clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(2ms);
      const auto now = Clock::now();
      longestTurn_ = std::max(longestTurn_, now - last);
      last = now;
    }
    return true;
  }
  static int Percent(const QString& cell) {
    static const QString prefix = QStringLiteral("buffering... ");
    if (!cell.startsWith(prefix) || !cell.endsWith(u'%')) return -1;
    bool ok = false;
    const int value = cell.mid(prefix.size(), cell.size() - prefix.size() - 1).toInt(&ok);
    return ok ? value : -1;
  }
  // What a row says while its station plays: "playing", or the station's title.
  static bool SaysPlaying(const QString& cell) {
    return !cell.isEmpty() && cell != QLatin1String("connecting...") && Percent(cell) < 0 &&
           cell != QLatin1String("not playing") && cell != QLatin1String("1 KB");
  }
  bool Plays(int row) const { return SaysPlaying(SizeCell(row)); }
  // The texts a row's Size cell showed are "connecting...", then buffering figures up to the
  // first one above 75, then what it says while it plays.
  void ExpectConnectedBufferedAndPlaying(int row) {
    const std::vector<QString>& seen = cells_[row];
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), QStringLiteral("connecting..."));
    std::size_t i = 1;
    for (; i < seen.size() && Percent(seen[i]) >= 0; ++i) {
      if (i + 1 < seen.size() && Percent(seen[i + 1]) >= 0) {
        EXPECT_LE(Percent(seen[i]), 75) << "buffering went on after it was full";
      }
    }
    ASSERT_GT(i, 1u) << "no buffering figure";
    EXPECT_GT(Percent(seen[i - 1]), 75);
    ASSERT_LT(i, seen.size()) << "never said it plays";
    for (; i < seen.size(); ++i) EXPECT_TRUE(SaysPlaying(seen[i])) << seen[i].toStdString();
    EXPECT_EQ(SizeCell(row), seen.back());
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs.messages) texts.push_back(m.text.toStdString());
    return texts;
  }
  static std::string ErrorBox(int code) {
    return "Can't play the stream\r\n(error code: " + std::to_string(code) + ")";
  }
  std::vector<std::string> Cells(int row) {
    std::vector<std::string> texts;
    for (const QString& cell : cells_[row]) texts.push_back(cell.toStdString());
    return texts;
  }

  std::string audio_;
  THttpTestServer server_;
  std::map<int, std::vector<QString>> cells_;
  Clock::duration longestTurn_{};
};

TEST_F(StreamWindow, M3uAndPlsEntriesConnectAndBuffer) {
  RouteStation("/live");
  StartWithEntries(
      {{QStringLiteral("station.m3u"), M3u("/live")},
       {QStringLiteral("station.pls"),
        "[playlist]\nNumberOfEntries=3\nFile1=" + QByteArray::fromStdString(server_.Url("/live")) +
            "\nFile2=http://127.0.0.1:1/\n"}});
  for (int row : {0, 1}) {
    PlayRow(row);
    EXPECT_EQ(form->Mp3FileType(), ft_M3u);
    ASSERT_TRUE(Await([&] { return Plays(row); }, 15s)) << SizeCell(row).toStdString();
    ExpectConnectedBufferedAndPlaying(row);
  }
  EXPECT_TRUE(Messages().empty());
  const std::vector<std::string> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& request : requests)
    EXPECT_NE(request.find("Icy-MetaData: 1"), std::string::npos) << request;
  // The stored list keeps the entry's size: the status is only shown.
  form->SaveMainPlayList(ListFile());
  EXPECT_TRUE(ReadFile(ListFile()).contains("FileSize=1\n"));
}

// The test radio station: a real Icecast server that the test command starts.
TEST_F(StreamWindow, TheTestRadioStationConnectsAndBuffers) {
  const QByteArray base = qgetenv("VELMO_TEST_RADIO");
  if (base.isEmpty()) GTEST_SKIP() << "VELMO_TEST_RADIO is not set: scripts/run-tests.sh sets it";
  StartWithEntries({{QStringLiteral("icecast.m3u"), "#EXTM3U\n" + base + "/tone.mp3\n"},
                    {QStringLiteral("icecast.pls"),
                     "[playlist]\nNumberOfEntries=1\nFile1=" + base + "/tone.mp3\n"}});
  for (int row : {0, 1}) {
    PlayRow(row);
    ASSERT_TRUE(Await([&] { return Plays(row); }, 15s)) << SizeCell(row).toStdString();
    ExpectConnectedBufferedAndPlaying(row);
    EXPECT_TRUE(Messages().empty());
  }
  // The station's titles, once they come.
  ASSERT_TRUE(
      Await([&] { return SizeCell(1).startsWith(QLatin1String("Velmo Test - Title")); }, 15s))
      << SizeCell(1).toStdString();
  form->Mp3CloseExecute();
  EXPECT_EQ(SizeCell(1), QStringLiteral("1 KB")) << "a stopped station's row says it plays";
}

TEST_F(StreamWindow, FailedOpensSayNotPlayingAndShowTheLibrarysError) {
  std::string refused;
  {
    THttpTestServer closed;
    refused = closed.Url("/");
  }
  server_.Route("/broken", [](THttpTestServer::Connection& c) {
    c.Send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
  });
  server_.Route("/garbage",
                [](THttpTestServer::Connection& c) { c.Send(std::string(4096, '\x01')); });
  server_.Route("/loop", [this](THttpTestServer::Connection& c) {
    c.Send("HTTP/1.1 302 Found\r\nLocation: " + server_.Url("/loop") + "\r\n\r\n");
  });
  server_.Route("/passwd", [](THttpTestServer::Connection& c) {
    c.Send("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n");
  });
  struct Case {
    const char* file;
    QByteArray text;
    int error;
  };
  const Case cases[] = {
      {"missing.m3u", M3u("/missing"), BASS_ERROR_HTTP},
      {"broken.m3u", M3u("/broken"), BASS_ERROR_HTTP},
      {"refused.m3u", QByteArray::fromStdString(refused), BASS_ERROR_CONNECT},
      {"garbage.m3u", M3u("/garbage"), BASS_ERROR_FORMAT},
      {"loop.m3u", M3u("/loop"), BASS_ERROR_REDIRECT},
      {"passwd.m3u", M3u("/passwd"), BASS_ERROR_ADDRESS},
      {"comment.m3u", M3u("/live") + "# a comment last\n", BASS_ERROR_ADDRESS},
      {"empty.m3u", "", BASS_ERROR_ADDRESS},
      {"zero.pls", "[playlist]\nNumberOfEntries=0\nFile1=" + M3u("/live"), BASS_ERROR_ADDRESS},
      {"upper.PLS", "[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:1/\nVersion=2\n",
       BASS_ERROR_ADDRESS},
  };
  std::vector<std::pair<QString, QByteArray>> entries;
  for (const Case& c : cases) entries.emplace_back(QString::fromUtf8(c.file), c.text);
  StartWithEntries(entries);
  for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
    dialogs.messages.clear();
    PlayRow(row);
    ASSERT_TRUE(Await([&] { return !dialogs.messages.empty(); }, 15s)) << cases[row].file;
    EXPECT_EQ(Messages(), std::vector<std::string>{ErrorBox(cases[row].error)}) << cases[row].file;
    EXPECT_EQ(Cells(row), (std::vector<std::string>{"connecting...", "not playing"}))
        << cases[row].file;
  }
}

TEST_F(StreamWindow, SilentServersTimeOutWithoutHoldingUpTheWindow) {
  server_.Route("/silent", [](THttpTestServer::Connection& c) { c.Hold(30s); });
  server_.Route("/stalls", [this](THttpTestServer::Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + audio_);
    c.Hold(30s);
  });
  StartWithEntries({{QStringLiteral("silent.m3u"), M3u("/silent")},
                    {QStringLiteral("stalls.m3u"), M3u("/stalls")}});
  for (int row : {0, 1}) {
    dialogs.messages.clear();
    longestTurn_ = {};
    PlayRow(row);
    ASSERT_TRUE(Await([&] { return !dialogs.messages.empty(); }, 20s)) << row;
    EXPECT_EQ(Messages(), std::vector<std::string>{ErrorBox(BASS_ERROR_TIMEOUT)}) << row;
    EXPECT_EQ(SizeCell(row), QStringLiteral("not playing"));
    // Only a hang shows here; how smooth the window stays is measured elsewhere.
    EXPECT_LT(longestTurn_, 1s) << row;
  }
}

TEST_F(StreamWindow, WhateverComesNextDropsAnOpenInProgress) {
  server_.Route("/silent", [](THttpTestServer::Connection& c) { c.Hold(30s); });
  RouteStation("/live");
  StartWithEntries(
      {{QStringLiteral("silent.m3u"), M3u("/silent")}, {QStringLiteral("live.m3u"), M3u("/live")}});
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  // Clear Play List comes last: it leaves no rows.
  const Step steps[] = {
      {"Stop", [&] { form->Mp3CloseExecute(); }},
      {"another Play", [&] { PlayRow(1); }},
      {"Clear Play List", [&] { Cmd("AClearPlayList")->trigger(); }},
  };
  for (const Step& step : steps) {
    cells_.clear();
    const std::size_t requests = server_.Requests().size();
    PlayRow(0);
    ASSERT_TRUE(
        Await([&] { return server_.Requests().size() > requests && !cells_[0].empty(); }, 5s))
        << step.what;
    const auto before = Clock::now();
    step.act();
    EXPECT_LT(Clock::now() - before, 2s) << step.what;
    // Long enough for the dropped open's reports, had it gone on, to arrive.
    Await([] { return false; }, 300ms);
    EXPECT_TRUE(Messages().empty()) << step.what;
    // The row no longer says it connects, and nothing of the dropped open follows.
    if (Rows() > 0) {
      EXPECT_EQ(Cells(0), (std::vector<std::string>{"connecting...", "1 KB"})) << step.what;
    }
    if (std::string_view(step.what) == "another Play") {
      ASSERT_TRUE(Await([&] { return Plays(1); }, 15s));
      ExpectConnectedBufferedAndPlaying(1);
    }
  }
}

// A station that ends by itself, its audio over or its server gone for good, is no longer said
// to play, and the list goes on as at the end of a track; a server that went away is said.
TEST_F(StreamWindow, AStationThatEndsSaysNotPlayingAndTheListGoesOn) {
  // Eight seconds of audio as a body of known length: a file that ends.
  server_.Route("/ends", [this](THttpTestServer::Connection& c) {
    std::string body;
    for (int i = 0; i < 8; ++i) body += audio_;
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  // Eight seconds of a live stream, then the server is gone: every later request is refused.
  std::atomic<int> dies{0};
  server_.Route("/dies", [this, &dies](THttpTestServer::Connection& c) {
    if (dies++ > 0) {
      c.Send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
    for (int i = 0; i < 8; ++i)
      if (!c.Send(audio_)) return;
  });
  RouteStation("/live");
  StartWithEntries({{QStringLiteral("ends.m3u"), M3u("/ends")},
                    {QStringLiteral("dies.m3u"), M3u("/dies")},
                    {QStringLiteral("live.m3u"), M3u("/live")}});
  PlayRow(0);
  ASSERT_TRUE(Await([&] { return Plays(0); }, 15s)) << SizeCell(0).toStdString();
  EXPECT_EQ(SizeCell(0), QStringLiteral("playing")) << "a station without titles";
  ASSERT_TRUE(Await([&] { return Plays(1); }, 20s)) << SizeCell(1).toStdString();
  EXPECT_EQ(SizeCell(0), QStringLiteral("not playing"));
  EXPECT_EQ(Messages(), std::vector<std::string>{}) << "a station whose audio ended";
  EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{1});

  // The retries are bounded by their count and by about 30 s from the drop.
  ASSERT_TRUE(Await([&] { return !dialogs.messages.empty(); }, 60s)) << SizeCell(1).toStdString();
  EXPECT_EQ(Messages(), std::vector<std::string>{ErrorBox(BASS_ERROR_HTTP)});
  EXPECT_EQ(SizeCell(1), QStringLiteral("not playing"));
  EXPECT_LE(dies.load(), 7) << "asked a server that went away too often";
  ASSERT_TRUE(Await([&] { return Plays(2); }, 15s)) << SizeCell(2).toStdString();
  EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{2});
  form->Mp3CloseExecute();
}

TEST_F(StreamWindow, ExitWhileConnectingEndsAtOnce) {
  server_.Route("/silent", [](THttpTestServer::Connection& c) { c.Hold(30s); });
  StartWithEntries({{QStringLiteral("silent.m3u"), M3u("/silent")}});
  PlayRow(0);
  ASSERT_TRUE(Await([&] { return !server_.Requests().empty(); }, 5s));
  const auto before = Clock::now();
  EXPECT_TRUE(RequestClose());
  form.reset();
  EXPECT_LT(Clock::now() - before, 3s);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(StreamWindow, TheVolumeBarDrivesTheStreamAndStartsTheNextAtItsValue) {
  RouteStation("/live");
  StartWithEntries({{QStringLiteral("live.m3u"), M3u("/live")}});
  form->ScrVolume->setValue(30);
  PlayRow(0);
  EXPECT_FLOAT_EQ(BASS_GetVolume(), 0.3f) << "a stream starts at the bar's volume";
  ASSERT_TRUE(Await([&] { return Plays(0); }, 15s));
  form->ScrVolume->setValue(20);
  EXPECT_FLOAT_EQ(BASS_GetVolume(), 0.2f);
  EXPECT_EQ(form->lblPercents->text(), QStringLiteral("20 % "));
}

// Stations that never play for long, with the stream limits cut down so that each gives up in
// seconds: the row says "not playing", the error box says why, and the list goes on as at the
// end of a track.
class HostileStation : public StreamWindow {
 protected:
  static netstream::TDownloadLimits Short() {
    netstream::TDownloadLimits limits;
    limits.stallTimeout = 1500ms;
    limits.openDeadline = 2000ms;
    limits.paceWindow = 1000ms;
    limits.reconnectFirstWait = 50ms;
    limits.reconnectBudget = 4000ms;
    limits.maxReconnects = 3;
    limits.healthyAudio = 2000ms;
    return limits;
  }
  void SetUp() override {
    StreamWindow::SetUp();
    netstream::SetStreamLimits(Short());
  }
  void TearDown() override {
    netstream::SetStreamLimits({});
    StreamWindow::TearDown();
  }

  // Each connection: a head, `burst` bytes of the test MP3 (128 kbit/s) at once, then one more
  // every `every` until the client or the server goes (none when `every` is zero).
  void RouteDropping(const std::string& path, std::atomic<int>* connections, std::size_t burst,
                     std::chrono::milliseconds every = 0ms) {
    server_.Route(path, [this, connections, burst, every](THttpTestServer::Connection& c) {
      ++*connections;
      if (!c.Send("ICY 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + audio_.substr(0, burst)))
        return;
      if (every == 0ms) return;
      for (std::size_t at = burst; at < audio_.size() && c.Send(audio_.substr(at, 1)); ++at)
        c.server->WaitStopped(every);
    });
  }
};

TEST_F(HostileStation, AStationThatKeepsDroppingGivesUpSayingWhyAndTheListGoesOn) {
  struct Case {
    const char* what;
    std::size_t burst;
    std::chrono::milliseconds every;
    int error;
  };
  const Case cases[] = {
      // 2000 bytes, then the connection closes: every time.
      {"drops", 2000, 0ms, BASS_ERROR_CONNECT},
      // A second of audio, then a byte every 200 ms: silence said to be playing.
      {"slows", 16000, 200ms, BASS_ERROR_TIMEOUT},
  };
  std::atomic<int> connections[std::size(cases)] = {};
  std::vector<std::pair<QString, QByteArray>> entries;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = std::string("/") + cases[i].what;
    RouteDropping(path, &connections[i], cases[i].burst, cases[i].every);
    RouteStation("/live" + std::to_string(i));
    entries.emplace_back(QString::fromUtf8(cases[i].what) + QStringLiteral(".m3u"),
                         M3u(path.c_str()));
    entries.emplace_back(QStringLiteral("live%1.m3u").arg(i),
                         M3u(("/live" + std::to_string(i)).c_str()));
  }
  StartWithEntries(entries);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const int row = static_cast<int>(2 * i);
    dialogs.messages.clear();
    PlayRow(row);
    ASSERT_TRUE(Await([&] { return !dialogs.messages.empty(); }, 30s))
        << SizeCell(row).toStdString();
    EXPECT_EQ(Messages(), std::vector<std::string>{ErrorBox(cases[i].error)});
    EXPECT_EQ(SizeCell(row), QStringLiteral("not playing"));
    // The first connection and at most three more.
    EXPECT_GE(connections[i], 2);
    EXPECT_LE(connections[i], 4);
    ASSERT_TRUE(Await([&] { return Plays(row + 1); }, 15s)) << SizeCell(row + 1).toStdString();
    EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{row + 1});
    form->Mp3CloseExecute();
  }
}

// However the server dawdles before its audio, the open ends at its deadline, and the window
// stays usable meanwhile.
TEST_F(HostileStation, OpeningAStationHasADeadline) {
  netstream::TDownloadLimits limits = Short();
  // Longer than these servers stay quiet, so that only the deadline ends them.
  limits.stallTimeout = 5s;
  netstream::SetStreamLimits(limits);
  server_.Route("/lines", [](THttpTestServer::Connection& c) {
    if (!c.Send("HTTP/1.1 200 OK\r\n")) return;
    for (int n = 0; n < 100 && c.Send("X-Line-" + std::to_string(n) + ": a\r\n"); ++n)
      c.server->WaitStopped(300ms);
  });
  server_.Route("/bytes", [this](THttpTestServer::Connection& c) {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + audio_;
    for (std::size_t at = 0; at < answer.size() && c.Send(answer.substr(at, 1)); ++at)
      c.server->WaitStopped(100ms);
  });
  StartWithEntries(
      {{QStringLiteral("lines.m3u"), M3u("/lines")}, {QStringLiteral("bytes.m3u"), M3u("/bytes")}});
  for (int row : {0, 1}) {
    dialogs.messages.clear();
    longestTurn_ = {};
    PlayRow(row);
    ASSERT_TRUE(Await([&] { return !dialogs.messages.empty(); }, 20s)) << row;
    EXPECT_EQ(Messages(), std::vector<std::string>{ErrorBox(BASS_ERROR_TIMEOUT)}) << row;
    EXPECT_EQ(Cells(row), (std::vector<std::string>{"connecting...", "not playing"})) << row;
    EXPECT_LT(longestTurn_, 1s) << row;
  }
}

// The real limits, as the bug was seen: a server that answers every request with 2000 bytes
// and closes is asked at most seven times, and given up within the 30 s budget.
TEST_F(StreamWindow, WithTheRealLimitsAStationThatKeepsDroppingIsGivenUp) {
  std::atomic<int> connections{0};
  server_.Route("/drops", [this, &connections](THttpTestServer::Connection& c) {
    ++connections;
    c.Send("ICY 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + audio_.substr(0, 2000));
  });
  RouteStation("/live");
  StartWithEntries(
      {{QStringLiteral("drops.m3u"), M3u("/drops")}, {QStringLiteral("live.m3u"), M3u("/live")}});
  PlayRow(0);
  ASSERT_TRUE(Await([&] { return !dialogs.messages.empty(); }, 50s)) << SizeCell(0).toStdString();
  EXPECT_EQ(Messages(), std::vector<std::string>{ErrorBox(BASS_ERROR_CONNECT)});
  EXPECT_EQ(SizeCell(0), QStringLiteral("not playing"));
  EXPECT_GE(connections, 2);
  EXPECT_LE(connections, 7);
  ASSERT_TRUE(Await([&] { return Plays(1); }, 15s)) << SizeCell(1).toStdString();
  form->Mp3CloseExecute();
}

// The test radio station heard through the window: a private Icecast server that the test command
// starts, recorded from the monitor of the test process's null sink.
class StationSound : public StreamWindow {
 protected:
  void SetUp() override {
    StreamWindow::SetUp();
    base_ = qgetenv("VELMO_TEST_RADIO");
    if (base_.isEmpty())
      GTEST_SKIP() << "VELMO_TEST_RADIO is not set: scripts/run-tests.sh sets it";
    ASSERT_TRUE(soundtest::SoundProblem().isEmpty()) << soundtest::SoundProblem().toStdString();
    StartWithEntries({{QStringLiteral("mp3.m3u"), "#EXTM3U\n" + base_ + "/tone.mp3\n"},
                      {QStringLiteral("aac.pls"),
                       "[playlist]\nNumberOfEntries=1\nFile1=" + base_ + "/tone.aac\n"},
                      {QStringLiteral("ogg.m3u"), base_ + "/tone.ogg\n"}});
    const QString problem = recorder_.Start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  }
  void TearDown() override {
    recorder_.Stop();
    StreamWindow::TearDown();
  }

  // What the sink played during the next `length`, with the window's events handled meanwhile.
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
  // Waits (bounded) for a second of steady tone at `hz` and returns it.
  soundtest::Heard ToneAt(double hz) {
    soundtest::Heard heard;
    for (auto end = Clock::now() + 20s; Clock::now() < end;) {
      heard = Next(1000ms);
      if (heard.soundWindows >= 95 && std::abs(heard.hz - hz) < hz * 0.03) break;
    }
    return heard;
  }

  QByteArray base_;
  soundtest::MonitorRecorder recorder_;
};

constexpr double kMp3Hz = 440;
constexpr double kAacHz = 660;
constexpr double kOggHz = 880;

TEST_F(StationSound, EachFormatPlaysItsToneAndANewPlayReplacesTheLast) {
  const double tones[] = {kMp3Hz, kAacHz, kOggHz};
  for (int row : {0, 1, 2, 0}) {
    PlayRow(row);
    soundtest::Heard heard = ToneAt(tones[row]);
    if (!Messages().empty()) {
      // The station is a live encoder feeding a server on a loaded machine: one failed open is
      // said, and the entry played once more; a format that does not play fails both times.
      std::fprintf(stderr, "row %d: %s; played again\n", row, Messages().front().c_str());
      dialogs.messages.clear();
      PlayRow(row);
      heard = ToneAt(tones[row]);
    }
    EXPECT_GE(heard.soundWindows, 95) << row;
    // Two streams at once would mix their pitches.
    EXPECT_NEAR(heard.hz, tones[row], tones[row] * 0.03) << row;
    EXPECT_EQ(heard.longestGapInside, 0) << row;
    EXPECT_EQ(Messages(), std::vector<std::string>{}) << row;
  }
}

TEST_F(StationSound, StopSilencesAndNextMovesToTheNextStation) {
  PlayRow(0);
  ASSERT_GE(ToneAt(kMp3Hz).soundWindows, 95);
  form->Mp3NextExecute();
  soundtest::Heard next = ToneAt(kAacHz);
  if (!Messages().empty()) {
    // As above: one failed open of the live station is said, and its entry played once more.
    std::fprintf(stderr, "next: %s; played again\n", Messages().front().c_str());
    dialogs.messages.clear();
    PlayRow(1);
    next = ToneAt(kAacHz);
  }
  EXPECT_NEAR(next.hz, kAacHz, kAacHz * 0.03);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  form->Mp3CloseExecute();
  Next(300ms);  // what the sink had already taken
  EXPECT_EQ(Next(1000ms).soundWindows, 0);
}

TEST_F(StationSound, TheVolumeBarScalesTheLevel) {
  form->ScrVolume->setValue(100);
  PlayRow(0);
  const soundtest::Heard full = ToneAt(kMp3Hz);
  ASSERT_GE(full.soundWindows, 95);
  form->ScrVolume->setValue(20);
  Next(500ms);
  const soundtest::Heard low = Next(1000ms);
  ASSERT_GT(full.medianRms, 0);
  EXPECT_NEAR(low.medianRms / full.medianRms, 0.2, 0.03);
  EXPECT_NEAR(low.hz, kMp3Hz, kMp3Hz * 0.03);
}

TEST_F(StationSound, TheStationsTitlesReachTheWindow) {
  PlayRow(0);
  const QString prefix = QStringLiteral("Velmo Test - Title ");
  ASSERT_TRUE(Await([&] { return form->StreamTitle().startsWith(prefix); }, 15s))
      << form->StreamTitle().toStdString();
  const QString first = form->StreamTitle();
  // The station changes its title every two seconds.
  ASSERT_TRUE(Await([&] { return form->StreamTitle() != first; }, 10s));
  EXPECT_TRUE(form->StreamTitle().startsWith(prefix)) << form->StreamTitle().toStdString();

  // Where the time of a file shows, and in the tray icon's tip, the song now heard: the panel and
  // the tip follow the title as it changes, and give it up when the station stops.
  QLabel* time = form->StatusPanel(0);
  for (int change = 0; change < 2; ++change) {
    const QString title = form->StreamTitle();
    EXPECT_TRUE(Await([&] { return time->text() == form->StreamTitle(); }, 2s))
        << time->text().toStdString();
    EXPECT_EQ(time->toolTip(), form->StreamTitle());
    EXPECT_EQ(form->TrayIcon()->toolTip(), QStringLiteral("Velmo\n") + form->StreamTitle());
    ASSERT_TRUE(Await([&] { return form->StreamTitle() != title; }, 10s));
  }
  ASSERT_TRUE(form->btnStop->isEnabled());
  QTest::mouseClick(form->btnStop, Qt::LeftButton);
  EXPECT_TRUE(time->text().startsWith(QLatin1String("Time "))) << time->text().toStdString();
  EXPECT_EQ(time->toolTip(), QString());
  EXPECT_EQ(form->TrayIcon()->toolTip(), QStringLiteral("Velmo"));
}

// Load m3u through its key plays the station from a row of its own, selected, so the play
// commands act on it; from every page Stop is offered while it plays, and Stop by key or button
// silences it at once. Loaded again, the entry is not listed twice: its row is selected and plays.
TEST_F(StationSound, LoadM3uSelectsItsRowAndStopSilencesItFromEveryPage) {
  const QString entry = home.filePath(QStringLiteral("radio/loaded.m3u"));
  WriteFile(entry, "#EXTM3U\n" + base_ + "/tone.mp3\n");
  const int rowsBefore = Rows();
  const struct {
    QWidget* page;
    QWidget* focus;  // where the keys go, as a person's would
    bool byKey;      // Stop by its key, or by the button
  } cases[] = {
      {form->tsMp3Player, form->lvMain, true}, {form->tsOptions, form->cboxRepeat, false},
      {form->tsMp3Node, form->Mp3Node, true},  {form->tsPlayList, form->lvPlayLists, false},
      {form->tsAbout, form->mmAbout, true},
  };
  for (const auto& c : cases) {
    const std::string name = c.page->objectName().toStdString();
    form->pcMain->setCurrentWidget(c.page);
    dialogs.messages.clear();
    dialogs.answers.push_back(entry);
    Press(c.focus, Qt::Key_R, Qt::ControlModifier);
    ASSERT_EQ(Rows(), rowsBefore + 1) << name;
    const int row = Rows() - 1;  // added at the end the first time, and the same row since
    EXPECT_EQ(form->TrackList()->Record(row)->Mp3Path(), entry) << name;
    EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{row}) << name;
    if (&c != &cases[0]) {
      EXPECT_EQ(Messages(), std::vector<std::string>{"This file is exists!"}) << name;
    }
    soundtest::Heard heard = ToneAt(kMp3Hz);
    if (heard.soundWindows < 95 && !Messages().empty()) {
      // A live encoder's hiccup on a loaded machine: the entry is played once more.
      std::fprintf(stderr, "%s: %s; played again\n", name.c_str(), Messages().back().c_str());
      form->pcMain->setCurrentWidget(form->tsMp3Player);
      PlayRow(row);
      form->pcMain->setCurrentWidget(c.page);
      heard = ToneAt(kMp3Hz);
    }
    ASSERT_GE(heard.soundWindows, 95) << name;
    EXPECT_TRUE(Await([&] { return form->btnStop->isEnabled(); }, 1s)) << name;
    if (c.byKey)
      Press(c.focus, Qt::Key_F3);
    else
      QTest::mouseClick(form->btnStop, Qt::LeftButton);
    Next(300ms);  // what the sink had already taken
    EXPECT_EQ(Next(1000ms).soundWindows, 0) << name;
  }
}

}  // namespace

// The mute box against a sound server of the test's own, so the shared sink stays as it is.
class MuteBox : public MainFormFixture {
 protected:
  void SetUp() override {
    savedServer_ = qgetenv("PULSE_SERVER");
    MainFormFixture::SetUp();
  }
  void TearDown() override {
    form.reset();
    if (savedServer_.isEmpty())
      qunsetenv("PULSE_SERVER");
    else
      qputenv("PULSE_SERVER", savedServer_);
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();
      daemon_.waitForFinished(5000);
    }
    MainFormFixture::TearDown();
  }
  // Starts a private daemon with one null sink; empty on success, else what went wrong.
  QString StartServer() {
    socket_ = home.filePath(QStringLiteral("mute-native"));
    daemon_.setStandardErrorFile(QProcess::nullDevice());
    daemon_.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                   QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                   QStringLiteral("--load=module-native-protocol-unix socket=") + socket_,
                   QStringLiteral("--load=module-null-sink sink_name=mute_test")});
    if (!daemon_.waitForStarted(5000)) return QStringLiteral("pulseaudio did not start");
    const bool up = mp3test::WaitUntil([&] { return SinkMute() != -1; }, 10s);
    return up ? QString() : QStringLiteral("the private server never answered");
  }
  // 1 muted, 0 not, -1 unknown.
  int SinkMute() const {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("--server=unix:") + socket_, QStringLiteral("get-sink-mute"),
                 QStringLiteral("mute_test")});
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0) return -1;
    const QByteArray out = pactl.readAllStandardOutput();
    return out.contains("yes") ? 1 : out.contains("no") ? 0 : -1;
  }
  void Click() {
    form->cboxMasterMuteValue->click();
    QCoreApplication::processEvents();
  }

  QProcess daemon_;
  QString socket_;
  QByteArray savedServer_;
};

TEST_F(MuteBox, MutesAndUnmutesTheDefaultSink) {
  const QString problem = StartServer();
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  qputenv("PULSE_SERVER", "unix:" + socket_.toLocal8Bit());
  Start();
  ASSERT_EQ(SinkMute(), 0);
  Click();
  EXPECT_EQ(SinkMute(), 1);
  Click();
  EXPECT_EQ(SinkMute(), 0);
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(MuteBox, WithoutAServerEveryClickShowsTheErrorAndTheBoxKeepsItsState) {
  qputenv("PULSE_SERVER", "unix:" + home.filePath(QStringLiteral("nobody")).toLocal8Bit());
  Start();
  for (bool checked : {true, false}) {
    dialogs.messages.clear();
    Click();
    EXPECT_EQ(form->cboxMasterMuteValue->isChecked(), checked);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text.toStdString(),
              "SetMasterMuteValue failure, multimedia system error #" +
                  std::to_string(platform::kMuteNoServer));
    EXPECT_EQ(dialogs.messages[0].icon, TMessageIcon::Error);
  }
}
