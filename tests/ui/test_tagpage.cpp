// The page "TAG  - Info" in the real window: the tag of the row clicked, the files without one,
// the errors, the track that is playing and selections of many rows. Tracks are one-second MP3
// files with blocks put at their end here.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tests/audio/mp3testfiles.h"
#include "tests/audio/replaygaintags.h"
#include "tests/support/id3v1block.h"
#include "tests/support/qtprint.h"
#include "tests/ui/coverbytes.h"
#include "tests/ui/mainformfixture.h"

namespace {

using namespace std::string_view_literals;

struct Track {
  QString name;
  std::optional<QByteArray> bytes;  // none: the file is missing
};

class TagPage : public MainFormFixture {
 protected:
  void SetUp() override {
    KeepSessionSoundServer();
    MainFormFixture::SetUp();
  }

  static QByteArray Tone() { return mp3test::ReadAll(mp3test::File("cbr")); }
  static QByteArray Tagged(std::string_view title) {
    return Tone() + id3v1test::Block({.title = title,
                                      .artist = "Singer",
                                      .album = "Album",
                                      .year = "2001",
                                      .comment = "Take one\0\x03"sv,
                                      .genre = 17});
  }
  static QStringList Shown(const char* title) {
    return {QLatin1String(title),   QStringLiteral("Singer"), QStringLiteral("Album"),
            QStringLiteral("2001"), QStringLiteral("Rock"),   QStringLiteral("Take one")};
  }

  // The tracks stored as the main list in this order, the window started and the tag page
  // picked by its tab.
  void StartWith(const std::vector<Track>& tracks) {
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("music"))));
    QByteArray text;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const QString path = home.filePath(QStringLiteral("music/") + tracks[i].name);
      EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
      if (tracks[i].bytes) WriteFile(path, *tracks[i].bytes);
      paths << path;
      text += QStringLiteral("[%1PlayList]\nFileName=%2\nFileSize=17\nTime=\nOnlyName=%3\n")
                  .arg(i)
                  .arg(path, tracks[i].name)
                  .toUtf8();
    }
    text += "[PlayList]\nCount=" + QByteArray::number(static_cast<int>(tracks.size())) +
            "\n_TotalTime=0\n";
    StoreList(text);
    Start();
    ShowAndActivate();
    ClickTab(form->tsTAGID);
    ASSERT_EQ(form->TagList()->rowCount(), static_cast<int>(tracks.size()));
  }
  void ClickTab(QWidget* page) {
    QTabBar* bar = form->pcMain->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(form->pcMain->indexOf(page)).center());
    QCoreApplication::processEvents();
  }
  void ClickRow(int row) {
    const QRect rect = form->lvTAGID->visualRect(form->TagList()->index(row, 0));
    ASSERT_TRUE(rect.isValid()) << "row " << row << " is not on screen";
    QTest::mouseClick(form->lvTAGID->viewport(), Qt::LeftButton, {}, rect.center());
    Settle();
  }
  // Until the tag of the row selected last is shown: it is read on a worker.
  void Settle() {
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->TagReadPending(); }, 10000))
        << "the tag was never shown";
  }
  QStringList Edits() const {
    QStringList texts;
    for (const QLineEdit* edit : {form->edTitle, form->edArtist, form->edAlbum, form->edYear,
                                  form->edGenre, form->edComment})
      texts << edit->text();
    return texts;
  }
  static QStringList Empty() { return QStringList(6, QString()); }
  // The row of lvTAGID that shows the track stored `index`th: the list is sorted by title.
  int RowOf(int index) const {
    for (int row = 0; row < form->TagList()->rowCount(); ++row) {
      if (form->TagList()->Record(row)->Mp3Path() == paths[index]) return row;
    }
    return -1;
  }

  QStringList paths;
};

TEST_F(TagPage, ShowsTheTagOfTheRowClickedAndEmptiesTheFieldsWithoutOne) {
  const QByteArray song = Tagged("Song");
  const std::vector<Track> tracks = {
      {QStringLiteral("song.mp3"), song},
      {QStringLiteral("plain.mp3"), Tone()},
      {QStringLiteral("lower.mp3"), Tone() + id3v1test::Block({.identifier = "tag", .title = "x"})},
      {QStringLiteral("short.mp3"), song.left(100)},
      {QStringLiteral("padded.mp3"),
       Tone() + id3v1test::Block({.title = "Padded  ", .genre = 148})},
      // An ID3v2.3 tag holding only a title, in front of a file with an ID3v1 block.
      {QStringLiteral("both.mp3"), QByteArray("ID3\x03\0\0\0\0\0\x0F"
                                              "TIT2\0\0\0\x05\0\0\0Over",
                                              25) +
                                       Tagged("Under")},
  };
  StartWith(tracks);
  for (const QLineEdit* edit : {form->edTitle, form->edArtist, form->edAlbum, form->edYear,
                                form->edGenre, form->edComment}) {
    EXPECT_TRUE(edit->isReadOnly()) << edit->objectName().toStdString();
    EXPECT_FALSE(edit->hasFrame()) << edit->objectName().toStdString();
  }
  const QStringList padded = {QStringLiteral("Padded  "), {}, {}, {}, QStringLiteral("148"), {}};
  const struct {
    int row;
    QStringList shown;
  } steps[] = {{0, Shown("Song")}, {1, Empty()}, {0, Shown("Song")}, {2, Empty()},
               {4, padded},        {3, Empty()}, {4, padded},        {5, Shown("Over")}};
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "row " << step.row);
    ClickRow(step.row);
    EXPECT_EQ(Edits(), step.shown);
    EXPECT_EQ(CurrMp3, form->TagList()->Record(step.row)) << "the row becomes the current track";
  }
  EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text.toStdString();
  for (std::size_t i = 0; i < tracks.size(); ++i)
    EXPECT_EQ(ReadFile(paths[i]), *tracks[i].bytes) << "nothing is written to " << i;
}

TEST_F(TagPage, AMissingFileShowsItsErrorAndKeepsTheFields) {
  StartWith({{QStringLiteral("song.mp3"), Tagged("Song")}, {QStringLiteral("gone.mp3"), {}}});
  ClickRow(0);
  ASSERT_EQ(Edits(), Shown("Song"));
  ClickRow(1);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text,
            QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(paths[1]));
  EXPECT_EQ(dialogs.messages[0].icon, TMessageIcon::Error);
  EXPECT_EQ(Edits(), Shown("Song"));
  EXPECT_EQ(CurrMp3, form->TagList()->Record(1));
}

// Nothing holds the playing file shut on this system, so its tag is read like any other.
TEST_F(TagPage, ThePlayingTrackShowsItsTag) {
  StartWith({{QStringLiteral("first.mp3"), Tagged("First")},
             {QStringLiteral("playing.mp3"), Tagged("Playing")}});
  ClickTab(form->tsMp3Player);
  Select(1);
  form->Mp3PlayExecute();
  const TMp3PlayerPtr playing = form->TrackList()->Record(1);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Mp3FileThread && Mp3FileThread->FDeviceID != 0 && playing->Mp3State() > 0; },
      5000))
      << "the track did not start";
  ClickTab(form->tsTAGID);
  ClickRow(0);
  ClickRow(1);
  EXPECT_EQ(Edits(), Shown("Playing"));
  EXPECT_EQ(CurrMp3, playing);
  EXPECT_GT(playing->Mp3State(), 0) << "reading the tag does not stop the track";
  EXPECT_TRUE(dialogs.messages.empty());
}

// Row by row the last row of a selection would decide what is shown; a missing file inside the
// range must not raise one message per row on the way.
TEST_F(TagPage, ARangeOfRowsShowsItsLastRowOnlyAndDeselectingChangesNothing) {
  StartWith({{QStringLiteral("first.mp3"), Tagged("First")},
             {QStringLiteral("gone.mp3"), {}},
             {QStringLiteral("last.mp3"), Tagged("Last")}});
  ClickRow(0);
  QItemSelectionModel* selection = form->lvTAGID->selectionModel();
  selection->select(QItemSelection(form->TagList()->index(0, 0), form->TagList()->index(2, 0)),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Settle();
  EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text.toStdString();
  EXPECT_EQ(Edits(), Shown("Last"));
  EXPECT_EQ(CurrMp3, form->TagList()->Record(2));

  selection->clearSelection();
  Settle();
  EXPECT_EQ(Edits(), Shown("Last"));
  EXPECT_EQ(CurrMp3, form->TagList()->Record(2));
}

// An ID3v2.3 tag with a title and, when given, a front cover, in front of the tone.
QByteArray WithCover(const char* title, const QByteArray& picture, const char* mime) {
  using namespace rgtags;
  Bytes frames = Frame(3, "TIT2", Bytes(1, '\0') + title);
  if (!picture.isEmpty()) {
    frames += Frame(
        3, "APIC",
        Bytes(1, '\0') + mime + Bytes(1, '\0') + '\x03' + Bytes(1, '\0') + picture.toStdString());
  }
  const Bytes tag = Id3(3, frames);
  return QByteArray(tag.data(), static_cast<qsizetype>(tag.size())) +
         mp3test::ReadAll(mp3test::File("cbr"));
}

// The picture shown, as its size and the colour at its middle; an empty size when none is.
struct Picture {
  QSize size;
  QColor color;
};

TEST_F(TagPage, ShowsTheCoverBesideTheFieldsAndNoBoxForABadOne) {
  const QByteArray jpeg = covertest::Encoded(1000, 1000, "JPG", Qt::red);
  QByteArray damaged = jpeg;
  damaged.truncate(300);  // the header survives, the picture does not
  const QString folder = home.filePath(QStringLiteral("music/c"));
  ASSERT_TRUE(QDir().mkpath(folder));
  WriteFile(folder + QStringLiteral("/Folder.JPG"), covertest::Encoded(400, 200, "JPG", Qt::green));
  StartWith({
      {QStringLiteral("a/jpeg.mp3"), WithCover("Jpeg", jpeg, "image/jpeg")},
      {QStringLiteral("b/png.mp3"),
       WithCover("Png", covertest::Encoded(600, 300, "PNG", Qt::blue), "image/png")},
      {QStringLiteral("c/beside.mp3"), Tagged("Beside")},
      {QStringLiteral("d/damaged.mp3"), WithCover("Damaged", damaged, "image/jpeg")},
      {QStringLiteral("e/huge.mp3"),
       WithCover("Huge", covertest::PngClaiming(20000, 20000), "image/png")},
      {QStringLiteral("c/damagedbeside.mp3"), WithCover("Damaged beside", damaged, "image/jpeg")},
      {QStringLiteral("f/plain.mp3"), Tone()},
  });
  const auto shown = [&]() -> Picture {
    if (!form->imgCover->isVisible()) return {};
    const QImage image = form->imgCover->pixmap().toImage();
    EXPECT_FALSE(image.isNull()) << "a cover box with no picture in it";
    return {image.size(), image.pixelColor(image.width() / 2, image.height() / 2)};
  };
  const struct {
    const char* track;
    QString title;
    QSize size;  // empty: no picture and no box
    QColor color;
  } steps[] = {
      {"a/jpeg.mp3", QStringLiteral("Jpeg"), QSize(150, 150), Qt::red},
      {"b/png.mp3", QStringLiteral("Png"), QSize(150, 75), Qt::blue},
      {"d/damaged.mp3", QStringLiteral("Damaged"), QSize(), {}},
      {"c/beside.mp3", QStringLiteral("Beside"), QSize(150, 75), Qt::green},
      {"e/huge.mp3", QStringLiteral("Huge"), QSize(), {}},
      {"a/jpeg.mp3", QStringLiteral("Jpeg"), QSize(150, 150), Qt::red},
      {"c/damagedbeside.mp3", QStringLiteral("Damaged beside"), QSize(150, 75), Qt::green},
      {"f/plain.mp3", QString(), QSize(), {}},
  };
  // The window answers throughout: its event loop never stops for long.
  QElapsedTimer sinceTick;
  qint64 longestGap = 0;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout,
                   [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
  sinceTick.start();
  ticks.start(10);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.track);
    const int row = static_cast<int>(
        paths.indexOf(home.filePath(QStringLiteral("music/") + QLatin1String(step.track))));
    const int listRow = RowOf(row);
    ASSERT_GE(listRow, 0);
    ClickRow(listRow);
    EXPECT_EQ(form->edTitle->text(), step.title);
    const Picture picture = shown();
    EXPECT_EQ(picture.size, step.size);
    if (!step.size.isEmpty()) {
      // JPEG's loss moves a channel by a few steps at most.
      EXPECT_LT(std::abs(picture.color.red() - step.color.red()) +
                    std::abs(picture.color.green() - step.color.green()) +
                    std::abs(picture.color.blue() - step.color.blue()),
                24)
          << picture.color.name().toStdString();
    }
  }
  EXPECT_LT(longestGap, 500) << "the window stopped answering for " << longestGap << " ms";
  EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text.toStdString();

  // A file that cannot be read raises its error and keeps the page, its picture included.
  ClickRow(RowOf(0));
  ASSERT_TRUE(QFile::remove(paths[1]));
  ClickRow(RowOf(1));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(form->edTitle->text(), QStringLiteral("Jpeg"));
  EXPECT_EQ(shown().size, QSize(150, 150));
}

}  // namespace
