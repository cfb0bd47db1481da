// The player against the test radio station and the real sound server: what it says of a station
// and a file played over it, and what Stop ends.
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "audio/mp3device.h"
#include "playback/player.h"
#include "tests/audio/mp3testfiles.h"

namespace {

TMp3PlayerPtr Track(int id, const QString& path) {
  return std::make_shared<TMp3Player>(id, path, QStringLiteral("track"), QStringLiteral("1 KB"),
                                      QString(), 0, 0);
}

// A file started from the tree while a station plays leaves the station on, as the design's
// tree play does; Stop then ends the station, as it always has, and a second Stop the file, so
// that whatever plays can be stopped.
TEST(Player, StopEndsTheStationAndThenAFileStartedOverIt) {
  const QByteArray base = qgetenv("VELMO_TEST_RADIO");
  if (base.isEmpty()) GTEST_SKIP() << "VELMO_TEST_RADIO is not set: scripts/run-tests.sh sets it";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString entry = dir.filePath(QStringLiteral("station.m3u"));
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("#EXTM3U\n" + base + "/tone.mp3\n");
  file.close();
  const QString tone = mp3test::LongTone();
  ASSERT_FALSE(tone.isEmpty());

  TPlayer player;
  ASSERT_EQ(player.StartLibrary(), TLibraryStart::Ok);
  std::vector<int> reports;
  QString title;
  int stateChanges = 0;
  QObject::connect(&player, &TPlayer::StreamStatus,
                   [&](const TStreamReport& report, bool) { reports.push_back(report.code); });
  QObject::connect(&player, &TPlayer::TitleChanged, [&](const QString& t) { title = t; });
  QObject::connect(&player, &TPlayer::StateChanged, [&] { ++stateChanges; });

  const TMp3PlayerPtr station = Track(1, entry);
  player.SetBackEnd(ft_M3u);
  player.StartStream(station, station, false);
  EXPECT_EQ(player.State(), TPlayState::Playing) << "connecting counts as playing for a desktop";
  EXPECT_TRUE(player.Active());
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.StreamPlaying(); }, 20000));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), kStreamConnecting);
  EXPECT_EQ(player.StreamAddress(), QString::fromUtf8(base + "/tone.mp3"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return title.startsWith(QLatin1String("Velmo Test")); }, 10000))
      << title.toStdString();
  EXPECT_EQ(player.StreamTitle(), title);

  player.StartFile(Track(2, tone), TPlaySource::FolderTree, false);
  EXPECT_EQ(player.Source(), TPlaySource::FolderTree);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Mp3FileThread->Mode() == TMp3Mode::Playing; }, 5000));
  EXPECT_FALSE(player.IsStream());
  EXPECT_TRUE(player.StreamActive()) << "the station plays on under the tree's file";

  const int before = stateChanges;
  player.Stop();
  EXPECT_FALSE(player.StreamActive());
  EXPECT_EQ(Mp3FileThread->Mode(), TMp3Mode::Playing) << "the first Stop ends the station";
  EXPECT_TRUE(player.Active());
  player.Stop();
  EXPECT_FALSE(player.Active());
  EXPECT_EQ(player.State(), TPlayState::Stopped);
  EXPECT_GT(stateChanges, before) << "desktops hear of the stop";
  player.Shutdown();
}

}  // namespace
