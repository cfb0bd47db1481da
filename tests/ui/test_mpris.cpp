// The window's media-player object on a private session bus, seen from a client connection of
// its own (a blocking call from this thread would wait for the window, which answers on this
// thread, so every call is asynchronous with a bounded wait): what it publishes of real MP3s
// played through the sound server and of a radio entry with titles, and that the bus's methods
// act as the window's commands do.
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "audio/mp3device.h"
#include "platform/pathcodec.h"
#include "tests/audio/httptestserver.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/support/sessionbus.h"
#include "tests/ui/programfixture.h"
#include "tests/ui/trackjoin.h"
#include "ui/mpris.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Nested dictionaries arrive as raw arguments; everything else as plain values.
QVariant Plain(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QDBusVariant>())
    return Plain(value.value<QDBusVariant>().variant());
  QVariantMap map;
  if (value.metaType() == QMetaType::fromType<QDBusArgument>())
    map = qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  else if (value.metaType() == QMetaType::fromType<QVariantMap>())
    map = value.toMap();
  else
    return value;
  for (auto it = map.begin(); it != map.end(); ++it) it.value() = Plain(it.value());
  return map;
}

}  // namespace

// What the client connection heard from the player.
class BusLog : public QObject {
  Q_OBJECT

 public:
  std::vector<QVariantMap> changes;  // PropertiesChanged of the player interface
  std::vector<qlonglong> seeks;

  // The values one property took, in order, over all changes heard.
  std::vector<QVariant> ValuesOf(const QString& name) const {
    std::vector<QVariant> values;
    for (const QVariantMap& change : changes)
      if (change.contains(name)) values.push_back(change.value(name));
    return values;
  }
  bool Heard(const QString& name, const QVariant& value) const {
    const std::vector<QVariant> values = ValuesOf(name);
    return std::find(values.begin(), values.end(), value) != values.end();
  }
  bool HeardTitle(const QString& title) const {
    for (const QVariant& metadata : ValuesOf(QStringLiteral("Metadata")))
      if (metadata.toMap().value(QStringLiteral("xesam:title")) == title) return true;
    return false;
  }

 public Q_SLOTS:
  void PropertiesChanged(const QString& interface, const QVariantMap& changed,
                         const QStringList& /*invalidated*/) {
    if (interface == kPlayer) changes.push_back(Plain(changed).toMap());
  }
  void Seeked(qlonglong position) { seeks.push_back(position); }
};

namespace {

// The list's Time column is kept as text; the bus wants microseconds, and nothing when unknown.
TEST(MprisTexts, TrackLengthsFromTheTimeColumn) {
  const struct {
    const char* text;
    std::optional<std::int64_t> us;
  } cases[] = {
      {"0:3:05", 185'000'000},   {"1:2:05", 3'725'000'000},
      {"3:05", 185'000'000},     {" 0:0:30 ", 30'000'000},
      {"", std::nullopt},        {"0:0:00", std::nullopt},
      {"0:60:00", std::nullopt}, {"0:1:75", std::nullopt},
      {"-1:00", std::nullopt},   {"+1:00", std::nullopt},
      {"1:2:3:4", std::nullopt}, {"abc", std::nullopt},
      {"30", std::nullopt},      {"99999999999:0:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MprisLengthOf(QString::fromUtf8(c.text)), c.us) << c.text;
}

// A URL names the file's own bytes, also when its name is not UTF-8.
TEST(MprisTexts, FileUrlsNameThePathsBytes) {
  const QString latin1 = platform::decodePath("/music/caf\xe9 #1.mp3");
  EXPECT_EQ(MprisFileUrl(latin1), QStringLiteral("file:///music/caf%E9%20%231.mp3"));
  const QString cyrillic = QStringLiteral("/music/\u041c\u0435\u0447\u0442\u0430 100%.mp3");
  const QUrl url(MprisFileUrl(cyrillic));
  EXPECT_TRUE(url.isValid());
  EXPECT_EQ(url.toLocalFile(), cyrillic);
}

// OpenUri takes station addresses the stream reader accepts and local files of the kinds the
// player lists, named by their own bytes; everything else is refused before anything is looked at.
TEST(MprisTexts, OpenUriTakesStationAddressesAndLocalMp3M3uAndPlsFiles) {
  using K = TMprisOpen::TKind;
  const struct {
    const char* uri;
    K kind;
    QString target;  // for those taken
    QDBusError::ErrorType error;
  } cases[] = {
      {"http://127.0.0.1:8000/live", K::Station, QStringLiteral("http://127.0.0.1:8000/live"),
       QDBusError::NoError},
      {"HTTPS://radio.test/a?b=1", K::Station, QStringLiteral("HTTPS://radio.test/a?b=1"),
       QDBusError::NoError},
      {"file:///music/a%20b%20%231.mp3", K::File, QStringLiteral("/music/a b #1.mp3"),
       QDBusError::NoError},
      {"file://localhost/radio/station.M3U", K::File, QStringLiteral("/radio/station.M3U"),
       QDBusError::NoError},
      {"FILE:///radio/station.pls", K::File, QStringLiteral("/radio/station.pls"),
       QDBusError::NoError},
      {"file:///music/caf%E9.mp3", K::File, platform::decodePath("/music/caf\xe9.mp3"),
       QDBusError::NoError},
      {"file:/music/one%20slash.mp3", K::File, QStringLiteral("/music/one slash.mp3"),
       QDBusError::NoError},
      {"http://", K::Refused, {}, QDBusError::InvalidArgs},
      {"http://127.0.0.1:0/live", K::Refused, {}, QDBusError::InvalidArgs},
      {"http://radio.test/my live", K::Refused, {}, QDBusError::InvalidArgs},
      {"ftp://127.0.0.1/a.mp3", K::Refused, {}, QDBusError::NotSupported},
      {"smb://host/share/a.mp3", K::Refused, {}, QDBusError::NotSupported},
      {"/music/a.mp3", K::Refused, {}, QDBusError::NotSupported},
      {"just words", K::Refused, {}, QDBusError::NotSupported},
      {"", K::Refused, {}, QDBusError::NotSupported},
      {"file://otherhost/music/a.mp3", K::Refused, {}, QDBusError::NotSupported},
      {"file:///music/notes.txt", K::Refused, {}, QDBusError::NotSupported},
      {"file:///music/", K::Refused, {}, QDBusError::NotSupported},
      {"file:///music/a.mp3?x=1", K::Refused, {}, QDBusError::InvalidArgs},
      {"file:///music/a.mp3#x", K::Refused, {}, QDBusError::InvalidArgs},
      {"file:///music/a%00.mp3", K::Refused, {}, QDBusError::InvalidArgs},
      {"file:relative.mp3", K::Refused, {}, QDBusError::InvalidArgs},
  };
  for (const auto& c : cases) {
    const TMprisOpen open = MprisOpenOf(QString::fromUtf8(c.uri));
    EXPECT_EQ(open.kind, c.kind) << c.uri;
    EXPECT_EQ(open.error, c.error) << c.uri;
    if (c.kind != K::Refused) {
      EXPECT_EQ(open.target, c.target) << c.uri;
    } else {
      EXPECT_FALSE(open.target.isEmpty()) << c.uri << ": no reason given";
    }
  }
}

class Mpris : public MainFormFixture {
 protected:
  static void SetUpTestSuite() {
    // Before anything in this process makes its session-bus connection.
    ASSERT_FALSE(PrivateSessionBus::Shared().address().isEmpty());
  }
  void SetUp() override {
    KeepSessionSoundServer();
    MainFormFixture::SetUp();
    client_ = QDBusConnection::connectToBus(
        QString::fromUtf8(PrivateSessionBus::Shared().address()), QStringLiteral("client"));
    ASSERT_TRUE(client_.isConnected()) << client_.lastError().message().toStdString();
  }
  void TearDown() override {
    if (!service_.isEmpty()) StopListening();
    form.reset();
    MainFormFixture::TearDown();
  }

  // Copies of `tone` (thirty seconds unless given, with `time` as the list's Time text) stored
  // as the main list with these display names, and the window on it.
  void StartWithTracks(const QStringList& names, QString tone = {},
                       const QString& time = QStringLiteral("0:0:30")) {
    if (tone.isEmpty()) tone = mp3test::LongTone();
    ASSERT_FALSE(tone.isEmpty());
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("music"))));
    QByteArray text;
    for (int i = 0; i < names.size(); ++i) {
      // A blank and a '#' in the name: the URL must encode both.
      const QString path = home.filePath(QStringLiteral("music/track #%1.mp3").arg(i));
      ASSERT_TRUE(QFile::copy(tone, path));
      paths_ << path;
      text += QStringLiteral("[%1PlayList]\nFileName=%2\nFileSize=240\nTime=%3\nOnlyName=%4\n")
                  .arg(i)
                  .arg(path, time, names[i])
                  .toUtf8();
    }
    text += "[PlayList]\nCount=" + QByteArray::number(names.size()) + "\n_TotalTime=90000\n";
    StoreList(text);
    StartListening();
  }
  void StartListening() {
    Start();
    service_ = form->MprisServiceName();
    ASSERT_FALSE(service_.isEmpty());
    ASSERT_TRUE(client_.connect(service_, kPath, kProperties, QStringLiteral("PropertiesChanged"),
                                &log_, SLOT(PropertiesChanged(QString, QVariantMap, QStringList))));
    ASSERT_TRUE(client_.connect(service_, kPath, kPlayer, QStringLiteral("Seeked"), &log_,
                                SLOT(Seeked(qlonglong))));
  }
  void StopListening() {
    client_.disconnect(service_, kPath, kProperties, QStringLiteral("PropertiesChanged"), &log_,
                       SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
    client_.disconnect(service_, kPath, kPlayer, QStringLiteral("Seeked"), &log_,
                       SLOT(Seeked(qlonglong)));
    service_.clear();
  }

  // A method call from the client, waited for while the window's events are handled.
  QDBusMessage Call(const QString& interface, const QString& method,
                    const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service_, kPath, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall call = client_.asyncCall(message, 5000);
    if (!QTest::qWaitFor([&] { return call.isFinished(); }, 8000)) {
      ADD_FAILURE() << "no answer to " << method.toStdString();
      return {};
    }
    return call.reply();
  }
  QVariant Get(const QString& name, const QString& interface = kPlayer) {
    const QDBusMessage reply = Call(kProperties, QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      ADD_FAILURE() << "Get " << name.toStdString() << ": " << reply.errorMessage().toStdString();
      return {};
    }
    return Plain(reply.arguments().first());
  }
  void Set(const QString& name, const QVariant& value) {
    const QDBusMessage reply = Call(kProperties, QStringLiteral("Set"),
                                    {kPlayer, name, QVariant::fromValue(QDBusVariant(value))});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  void Player(const char* method, const QVariantList& arguments = {}) {
    const QDBusMessage reply = Call(kPlayer, QLatin1String(method), arguments);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << method << ": " << reply.errorMessage().toStdString();
  }
  QString Status() { return Get(QStringLiteral("PlaybackStatus")).toString(); }
  QVariantMap Metadata() { return Get(QStringLiteral("Metadata")).toMap(); }
  qlonglong Position() { return Get(QStringLiteral("Position")).toLongLong(); }
  bool AwaitStatus(const char* status) {
    return QTest::qWaitFor([&] { return Status() == QLatin1String(status); }, 10000);
  }
  bool AwaitHeard(const char* property, const QVariant& value) {
    return QTest::qWaitFor([&] { return log_.Heard(QLatin1String(property), value); }, 10000);
  }

  // The bus's state and the window's own signs of it: the pause flag and the button's caption.
  void ExpectPausedAsTheWindowShows() {
    EXPECT_TRUE(AwaitStatus("Paused"));
    EXPECT_TRUE(form->Mp3Paused());
    EXPECT_EQ(form->btnPause->text(), QStringLiteral("Resume"));
  }
  void ExpectResumedAsTheWindowShows() {
    EXPECT_TRUE(AwaitStatus("Playing"));
    EXPECT_FALSE(form->Mp3Paused());
    EXPECT_EQ(form->btnPause->text(), QStringLiteral("Pause"));
  }

  // The row whose record the window marks as playing, -1 when none.
  int PlayingRow() const {
    for (int row = 0; row < Rows(); ++row)
      if (form->TrackList()->Record(row)->Mp3State() == 1) return row;
    return -1;
  }
  QDBusObjectPath TrackId(int row) const {
    return QDBusObjectPath(
        QStringLiteral("/org/velmo/track/%1").arg(form->TrackList()->Record(row)->Mp3ID()));
  }

  // An endless MP3 station at `path` of `server`: a burst that fills the player's buffer, then
  // about real time, until `done`.
  static void RouteStation(THttpTestServer& server, const std::string& path,
                           const std::atomic<bool>& done) {
    server.Route(path, [&done](THttpTestServer::Connection& c) {
      const std::string audio = mp3test::ReadAll(mp3test::File("cbr")).toStdString();
      if (audio.empty() || !c.Send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
      for (int sent = 0; !done && sent < 60; ++sent) {
        if (!c.Send(audio)) return;
        if (sent >= 4) c.server->WaitStopped(1s);
      }
    });
  }
  QStringList ListedPaths() const {
    QStringList paths;
    for (int row = 0; row < Rows(); ++row) paths << form->TrackList()->Record(row)->Mp3Path();
    return paths;
  }
  // What plays, by its path, once it is heard: a file that plays, or a station past buffering.
  bool AwaitPlaying(const QString& path) {
    return QTest::qWaitFor(
        [&] {
          const TPlayer* player = form->Player();
          return player->Record() && player->Record()->Mp3Path() == path &&
                 player->State() == TPlayState::Playing &&
                 (!player->IsStream() || player->StreamPlaying());
        },
        15000);
  }

  QDBusConnection client_{QString()};
  QString service_;
  BusLog log_;
  QStringList paths_;
};

TEST_F(Mpris, PlayPauseAndATrackChangeArePublished) {
  StartWithTracks({QStringLiteral("First Song"), QStringLiteral("Second Song")});
  EXPECT_EQ(Status(), QStringLiteral("Stopped"));
  EXPECT_EQ(Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(),
            MprisNoTrack());

  Select(0);
  form->Mp3PlayExecute();
  ASSERT_TRUE(AwaitHeard("PlaybackStatus", QStringLiteral("Playing")));
  QVariantMap metadata = Metadata();
  EXPECT_EQ(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(), TrackId(0));
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")), QStringLiteral("First Song"));
  EXPECT_EQ(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 30'000'000);
  const QString url = metadata.value(QStringLiteral("xesam:url")).toString();
  EXPECT_TRUE(url.startsWith(QStringLiteral("file:///"))) << url.toStdString();
  EXPECT_EQ(QUrl(url).toLocalFile(), paths_[0]) << url.toStdString();
  EXPECT_TRUE(Get(QStringLiteral("CanSeek")).toBool());
  EXPECT_TRUE(Get(QStringLiteral("CanPause")).toBool());
  EXPECT_TRUE(log_.HeardTitle(QStringLiteral("First Song")));

  ASSERT_TRUE(QTest::qWaitFor([&] { return Position() > 0; }, 5000));
  form->Mp3PauseExecute();
  ASSERT_TRUE(AwaitHeard("PlaybackStatus", QStringLiteral("Paused")));
  EXPECT_EQ(Status(), QStringLiteral("Paused"));
  EXPECT_GT(Position(), 0);

  form->Mp3NextExecute();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return log_.HeardTitle(QStringLiteral("Second Song")); }, 10000));
  EXPECT_EQ(Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(), TrackId(1));
  // A play keeps the window's pause flag, but the new track is heard.
  EXPECT_EQ(Status(), QStringLiteral("Playing"));

  form->Mp3CloseExecute();
  ASSERT_TRUE(AwaitStatus("Stopped"));
  EXPECT_FALSE(Get(QStringLiteral("CanSeek")).toBool());
  EXPECT_EQ(Position(), 0);
  // Only what changed is sent, never an empty notice.
  for (const QVariantMap& change : log_.changes) EXPECT_FALSE(change.isEmpty());
}

// A picture made here, as a JPEG file holds it.
QByteArray Jpeg(int side, Qt::GlobalColor color) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "JPG"));
  return bytes;
}

// An ID3v2.3 tag holding `jpeg` as the front cover.
QByteArray TagWithCover(const QByteArray& jpeg) {
  const QByteArray body = QByteArray("\0image/jpeg\0\x03\0", 14) + jpeg;
  const auto be32 = [](std::uint32_t v, int bits) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
      b[3 - i] = static_cast<char>((v >> (bits * i)) & ((1u << bits) - 1));
    return b;
  };
  const QByteArray frame =
      "APIC" + be32(static_cast<std::uint32_t>(body.size()), 8) + QByteArray(2, '\0') + body;
  return QByteArray("ID3\x03\0\0", 6) + be32(static_cast<std::uint32_t>(frame.size()), 7) + frame;
}

QString ArtUrl(const QVariantMap& metadata) {
  return metadata.value(QStringLiteral("mpris:artUrl")).toString();
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The cover is published as a file other programs can read: the embedded picture copied out, or
// the one the folder keeps; a track with neither has none.
TEST_F(Mpris, TheCoverIsPublishedAsAFile) {
  StartWithTracks({QStringLiteral("Embedded"), QStringLiteral("Beside"), QStringLiteral("None")});
  const QByteArray embedded = Jpeg(64, Qt::red);
  {
    const QByteArray audio = FileBytes(paths_[0]);
    QFile file(paths_[0]);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(TagWithCover(embedded) + audio);
  }
  // The folder's picture is for the tracks without one of their own; the last track is moved to a
  // folder without any.
  const QByteArray beside = Jpeg(32, Qt::blue);
  {
    QFile file(QFileInfo(paths_[1]).dir().filePath(QStringLiteral("Folder.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(beside);
  }
  const QString lone = home.filePath(QStringLiteral("lone/track.mp3"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(lone).path()));
  ASSERT_TRUE(QFile::rename(paths_[2], lone));
  form->TrackList()->Record(2)->SetMp3Path(lone);

  struct {
    int row;
    QByteArray picture;  // empty: no art
  } const cases[] = {{0, embedded}, {1, beside}, {2, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Select(c.row);
    form->Mp3PlayExecute();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>() ==
                 TrackId(c.row);
        },
        10000));
    if (c.picture.isEmpty()) {
      QTest::qWait(300);  // a look-up that found something would have been published by now
      EXPECT_TRUE(ArtUrl(Metadata()).isEmpty()) << ArtUrl(Metadata()).toStdString();
      continue;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ArtUrl(Metadata()).isEmpty(); }, 10000));
    const QUrl url(ArtUrl(Metadata()));
    ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    EXPECT_EQ(FileBytes(url.toLocalFile()), c.picture);
  }
  // Copied once, into the window's cache; the music files are unchanged.
  EXPECT_EQ(QDir(home.filePath(QStringLiteral("cache/velmo/covers"))).entryList(QDir::Files).size(),
            1);
  EXPECT_TRUE(FileBytes(paths_[0]).startsWith(TagWithCover(embedded)));
}

// Two-second tracks joined in one stream: the bus is told of each next one at its join, not when
// a stream of its own would have started, and its position then counts in the new track.
TEST_F(Mpris, JoinedTracksArePublishedAtTheirJoins) {
  const QStringList titles{QStringLiteral("First Song"), QStringLiteral("Second Song"),
                           QStringLiteral("Third Song"), QStringLiteral("Fourth Song")};
  StartWithTracks(titles, trackjoin::Tone(2), QStringLiteral("0:0:02"));
  Select(0);
  form->Mp3PlayExecute();
  const TPlayer* player = form->Player();
  std::vector<double> lates;
  for (int next = 1; next < titles.size(); ++next) {
    SCOPED_TRACE(titles[next].toStdString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return player->State() == TPlayState::Playing &&
                 player->Prepared() == form->TrackList()->Record(next) &&
                 Mp3FileThread->NextQueued() &&
                 std::int64_t{player->Length()} - player->Position() <= 1000;
        },
        10000));
    ASSERT_FALSE(log_.HeardTitle(titles[next]));
    const trackjoin::JoinTimes times =
        trackjoin::TimeTheJoin(*player, {[&] { return log_.HeardTitle(titles[next]); }}, 5s);
    ASSERT_TRUE(times.boundaryMs.has_value());
    ASSERT_TRUE(times.Late(0).has_value()) << "never published";
    lates.push_back(*times.Late(0));
    EXPECT_EQ(Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(),
              TrackId(next));
    EXPECT_EQ(Status(), QStringLiteral("Playing"));
    EXPECT_LT(Position(), 1'000'000);
    EXPECT_EQ(PlayingRow(), next);
  }
  trackjoin::ExpectPrompt(lates, 50, "the title");
}

TEST_F(Mpris, BusMethodsActOnWhatPlaysWhateverPageIsShown) {
  StartWithTracks({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  Select(0);
  QCoreApplication::processEvents();

  Player("PlayPause");
  ASSERT_TRUE(AwaitStatus("Playing"));
  EXPECT_EQ(PlayingRow(), 0);
  Player("PlayPause");
  ExpectPausedAsTheWindowShows();
  Player("Play");
  ExpectResumedAsTheWindowShows();

  Player("Next");
  ASSERT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == 1; }, 10000));
  EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{1});
  EXPECT_EQ(form->NewID(), 1);
  Player("Previous");
  ASSERT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == 0; }, 10000));
  Player("Stop");
  ASSERT_TRUE(AwaitStatus("Stopped"));

  // A desktop's media keys reach the player wherever the listener left the window: from every
  // page, Next, PlayPause and Stop act on the file the list plays.
  Player("Play");
  ASSERT_TRUE(AwaitStatus("Playing"));
  for (QWidget* page : {form->tsOptions, form->tsPlayList, form->tsTAGID, form->tsAbout,
                        form->tsMp3Node, form->tsMp3Player}) {
    const std::string name = page->objectName().toStdString();
    form->pcMain->setCurrentWidget(page);
    ASSERT_TRUE(AwaitStatus("Playing")) << name;
    EXPECT_TRUE(Get(QStringLiteral("CanGoNext")).toBool()) << name;
    EXPECT_TRUE(Get(QStringLiteral("CanPause")).toBool()) << name;
    const int next = (PlayingRow() + 1) % Rows();
    Player("Next");
    EXPECT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == next; }, 10000)) << name;
    EXPECT_TRUE(AwaitStatus("Playing")) << name;
    Player("PlayPause");
    EXPECT_TRUE(AwaitStatus("Paused")) << name;
    Player("PlayPause");
    EXPECT_TRUE(AwaitStatus("Playing")) << name;
    Player("Stop");
    EXPECT_TRUE(AwaitStatus("Stopped")) << name;
    // With nothing playing, Play starts the main list's current track.
    Player("Play");
    EXPECT_TRUE(AwaitStatus("Playing")) << name;
    EXPECT_EQ(PlayingRow(), next) << name;
  }
  Player("Stop");
  ASSERT_TRUE(AwaitStatus("Stopped"));
}

TEST_F(Mpris, PauseFromTheBusPausesAfterAPlayThatKeptThePauseFlag) {
  StartWithTracks({QStringLiteral("a"), QStringLiteral("b")});
  Select(0);
  form->Mp3PlayExecute();
  ASSERT_TRUE(AwaitStatus("Playing"));
  form->Mp3PauseExecute();
  ASSERT_TRUE(AwaitStatus("Paused"));
  // The window's Play while paused plays the track and leaves the flag (and "Resume") set.
  form->Mp3PlayExecute();
  ASSERT_TRUE(AwaitStatus("Playing"));
  ASSERT_TRUE(form->Mp3Paused());

  Player("Pause");
  ExpectPausedAsTheWindowShows();
  Player("PlayPause");
  ExpectResumedAsTheWindowShows();
}

TEST_F(Mpris, VolumeFromTheBusMovesTheBarAndTheBarIsPublishedOncePerTurn) {
  StartWithTracks({QStringLiteral("a")});
  Select(0);
  form->Mp3PlayExecute();
  ASSERT_TRUE(AwaitStatus("Playing"));
  struct Case {
    double sent;
    int bar;
  };
  for (const Case& c :
       {Case{0.3, 30}, Case{0.555, 56}, Case{1.5, 100}, Case{-0.2, 0}, Case{1.0, 100}}) {
    Set(QStringLiteral("Volume"), c.sent);
    EXPECT_EQ(form->ScrVolume->value(), c.bar) << c.sent;
    EXPECT_EQ(form->lblPercents->text(), QString::number(c.bar) + QStringLiteral(" % "));
    // The bar's change is what reaches the sound.
    EXPECT_EQ(Mp3FileThread->DeviceVolume(), c.bar * 10) << c.sent;
    EXPECT_DOUBLE_EQ(Get(QStringLiteral("Volume")).toDouble(), c.bar / 100.0);
  }
  Set(QStringLiteral("Volume"), std::nan(""));
  EXPECT_EQ(form->ScrVolume->value(), 100) << "NaN is no volume";

  // A drag passes many values in one turn: clients hear the last one, once.
  for (int value = 15; value <= 65; value += 10) form->ScrVolume->setValue(value);
  ASSERT_TRUE(AwaitHeard("Volume", 0.65));
  QTest::qWait(200);
  const std::vector<QVariant> heard = log_.ValuesOf(QStringLiteral("Volume"));
  for (const double passed : {0.15, 0.25, 0.35, 0.45, 0.55})
    EXPECT_EQ(std::count(heard.begin(), heard.end(), QVariant(passed)), 0) << passed;
  EXPECT_EQ(std::count(heard.begin(), heard.end(), QVariant(0.65)), 1);
}

TEST_F(Mpris, SeekAndSetPositionMoveInTheFileAndPastItsEndGoToTheNext) {
  StartWithTracks({QStringLiteral("a"), QStringLiteral("b")});
  ASSERT_NE(TrackId(0), TrackId(1));
  Player("Seek", {qlonglong{5'000'000}});
  EXPECT_TRUE(log_.seeks.empty()) << "nothing to seek in while stopped";

  Select(0);
  form->Mp3PlayExecute();
  ASSERT_TRUE(AwaitStatus("Playing"));
  Player("Seek", {qlonglong{10'000'000}});
  EXPECT_GE(Position(), 10'000'000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !log_.seeks.empty(); }, 5000));
  EXPECT_GE(log_.seeks.back(), 10'000'000);
  EXPECT_LT(log_.seeks.back(), 12'000'000);

  // For another track, or outside this one: nothing moves.
  Player("SetPosition", {QVariant::fromValue(TrackId(1)), qlonglong{2'000'000}});
  Player("SetPosition", {QVariant::fromValue(TrackId(0)), qlonglong{-1}});
  Player("SetPosition", {QVariant::fromValue(TrackId(0)), qlonglong{31'000'000}});
  EXPECT_GE(Position(), 10'000'000);
  Player("SetPosition", {QVariant::fromValue(TrackId(0)), qlonglong{2'000'000}});
  EXPECT_LT(Position(), 5'000'000);
  // Back from near the start clamps at the start; an offset near the limit does not wrap.
  Player("Seek", {qlonglong{-60'000'000}});
  EXPECT_LT(Position(), 2'000'000);
  Player("Seek", {std::numeric_limits<qlonglong>::max()});
  ASSERT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == 1; }, 10000));
}

TEST_F(Mpris, AStationsTitlesReachTheMetadata) {
  const std::string audio = mp3test::ReadAll(mp3test::File("cbr")).toStdString();
  ASSERT_FALSE(audio.empty());
  std::atomic<bool> second{false};
  std::atomic<bool> done{false};
  THttpTestServer server;
  // Ends the station before the server waits for it, however the test ends.
  struct Done {
    std::atomic<bool>& done;
    ~Done() { done = true; }
  } endStation{done};
  // An endless station, a title block after every 1000 bytes of audio: a burst that fills the
  // player's buffer, then about real time.
  server.Route("/radio", [&](THttpTestServer::Connection& c) {
    if (!c.Send("ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: 1000\r\n\r\n")) return;
    std::size_t at = 0;
    int sent = 0;
    for (auto end = Clock::now() + 60s; Clock::now() < end && !done; ++sent) {
      // The second title carries what could steer a terminal or turn the text around it.
      std::string block =
          second ? "StreamTitle='Second\x1b[2J\r\nSong\xe2\x80\xae';" : "StreamTitle='First Song';";
      block.resize((block.size() + 15) / 16 * 16, '\0');
      std::string chunk;
      for (int i = 0; i < 16; ++i) {
        std::string part = audio.substr(at, 1000);
        at = (at + 1000) % audio.size();
        if (part.size() < 1000) part += audio.substr(0, 1000 - part.size());
        chunk += part + static_cast<char>(block.size() / 16) + block;
      }
      if (!c.Send(chunk)) return;
      if (sent >= 4) c.server->WaitStopped(1s);
    }
  });
  ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("radio"))));
  const QString entry = home.filePath(QStringLiteral("radio/station.m3u"));
  WriteFile(entry, "#EXTM3U\n" + QByteArray::fromStdString(server.Url("/radio")) + "\n");
  StoreList(QStringLiteral("[0PlayList]\nFileName=%1\nFileSize=1\nTime=\nOnlyName=station.m3u\n"
                           "[PlayList]\nCount=1\n_TotalTime=0\n")
                .arg(entry)
                .toUtf8());
  StartListening();
  Select(0);
  form->Mp3PlayExecute();
  ASSERT_TRUE(AwaitStatus("Playing"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return log_.HeardTitle(QStringLiteral("First Song")); }, 15000));
  QVariantMap metadata = Metadata();
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:url")).toString().toStdString(),
            server.Url("/radio"));
  EXPECT_FALSE(metadata.contains(QStringLiteral("mpris:length")));
  EXPECT_FALSE(Get(QStringLiteral("CanSeek")).toBool());
  EXPECT_FALSE(Get(QStringLiteral("CanPause")).toBool()) << "pause does not stop a station";
  EXPECT_EQ(Position(), 0);

  second = true;
  const QString shown = QStringLiteral("Second [2J Song");
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.HeardTitle(shown); }, 15000));
  EXPECT_EQ(Metadata().value(QStringLiteral("xesam:title")), shown);
  // The row keeps its name, and says what plays where it said it was buffering.
  EXPECT_EQ(form->TrackList()->CellText(0, TTrackListModel::colTitle),
            QStringLiteral("station.m3u"));
  EXPECT_EQ(form->TrackList()->CellText(0, TTrackListModel::colSize), shown);

  Player("Stop");
  ASSERT_TRUE(AwaitStatus("Stopped"));
  form.reset();
}

TEST_F(Mpris, AStationThatEndsByItselfIsStopped) {
  const std::string audio = mp3test::ReadAll(mp3test::File("cbr")).toStdString();
  ASSERT_FALSE(audio.empty());
  THttpTestServer server;
  // Six seconds of audio as a body of known length, which ends.
  server.Route("/ends", [&](THttpTestServer::Connection& c) {
    std::string body;
    for (int i = 0; i < 6; ++i) body += audio;
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("radio"))));
  const QString entry = home.filePath(QStringLiteral("radio/ends.m3u"));
  WriteFile(entry, "#EXTM3U\n" + QByteArray::fromStdString(server.Url("/ends")) + "\n");
  StoreList(QStringLiteral("[0PlayList]\nFileName=%1\nFileSize=1\nTime=\nOnlyName=ends.m3u\n"
                           "[PlayList]\nCount=1\n_TotalTime=0\n")
                .arg(entry)
                .toUtf8());
  StartListening();
  Select(0);
  form->Mp3PlayExecute();
  ASSERT_TRUE(AwaitStatus("Playing"));
  ASSERT_TRUE(AwaitHeard("PlaybackStatus", QStringLiteral("Stopped")));
  EXPECT_EQ(Status(), QStringLiteral("Stopped"));
  form.reset();
}

TEST_F(Mpris, ATakenNameGivesAnInstanceNameAndRaiseShowsTheWindow) {
  ASSERT_TRUE(client_.registerService(QLatin1String(TMprisService::kServiceName)));
  StoreList(ListText(2));
  StartListening();
  EXPECT_EQ(service_, QLatin1String(TMprisService::kServiceName) + QStringLiteral(".instance") +
                          QString::number(QCoreApplication::applicationPid()));
  EXPECT_EQ(Get(QStringLiteral("Identity"), kRoot), QStringLiteral("Velmo"));
  EXPECT_EQ(Get(QStringLiteral("DesktopEntry"), kRoot), QStringLiteral("velmo"));
  const QDBusMessage open =
      Call(kPlayer, QStringLiteral("OpenUri"), {QStringLiteral("file:///x.mp3")});
  EXPECT_EQ(open.type(), QDBusMessage::ErrorMessage);

  form->hide();
  const QDBusMessage raise = Call(kRoot, QStringLiteral("Raise"));
  EXPECT_EQ(raise.type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(form->isVisible());
  const QString name = service_;
  StopListening();
  form.reset();
  // The window's names go with it.
  const QStringList names = client_.interface()->registeredServiceNames().value();
  EXPECT_FALSE(names.contains(name));
  EXPECT_TRUE(client_.unregisterService(QLatin1String(TMprisService::kServiceName)));
}

// A waited OpenUri of what cannot be opened gets an error answer, and nothing changes.
TEST_F(Mpris, OpenUriAnswersWhatItCannotOpenWithAnErrorAndChangesNothing) {
  StartWithTracks({QStringLiteral("a")});
  EXPECT_EQ(Get(QStringLiteral("SupportedUriSchemes"), kRoot).toStringList(),
            (QStringList{QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")}));
  const QStringList types = Get(QStringLiteral("SupportedMimeTypes"), kRoot).toStringList();
  for (const char* type : {"audio/mpeg", "audio/x-mpegurl", "audio/mpegurl",
                           "application/vnd.apple.mpegurl", "audio/x-scpls"})
    EXPECT_TRUE(types.contains(QLatin1String(type))) << type;

  const QString notes = home.filePath(QStringLiteral("music/notes.txt"));
  WriteFile(notes, "not music\n");
  const QString folder = home.filePath(QStringLiteral("music/folder.mp3"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const struct {
    QString uri;
    QDBusError::ErrorType error;
  } cases[] = {
      {QStringLiteral("ftp://127.0.0.1/a.mp3"), QDBusError::NotSupported},
      {QStringLiteral("garbage"), QDBusError::NotSupported},
      {QStringLiteral("http://"), QDBusError::InvalidArgs},
      {MprisFileUrl(notes), QDBusError::NotSupported},
      {MprisFileUrl(home.filePath(QStringLiteral("music/missing.mp3"))), QDBusError::InvalidArgs},
      {MprisFileUrl(folder), QDBusError::InvalidArgs},
  };
  for (const auto& c : cases) {
    const QDBusMessage reply = Call(kPlayer, QStringLiteral("OpenUri"), {c.uri});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.uri.toStdString();
    EXPECT_EQ(reply.errorName(), QDBusError::errorString(c.error)) << c.uri.toStdString();
  }
  QTest::qWait(300);  // anything queued would have run
  EXPECT_EQ(ListedPaths(), paths_);
  EXPECT_EQ(Status(), QStringLiteral("Stopped"));
  EXPECT_TRUE(dialogs.messages.empty());
}

// A list that is being asked about is not changed under its feet: an open waits for the question
// to be answered, then plays.
TEST_F(Mpris, OpenUriWaitsWhileAQuestionIsOpen) {
  StartWithTracks({QStringLiteral("a")});
  const QString mp3 = home.filePath(QStringLiteral("music/later.mp3"));
  ASSERT_TRUE(QFile::copy(mp3test::LongTone(), mp3));
  QMessageBox question(QMessageBox::Question, QStringLiteral("Velmo"), QStringLiteral("Sure?"),
                       QMessageBox::Yes | QMessageBox::No, form.get());
  question.setWindowModality(Qt::ApplicationModal);
  question.show();
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
  const QDBusMessage reply = Call(kPlayer, QStringLiteral("OpenUri"), {MprisFileUrl(mp3)});
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  QTest::qWait(500);
  EXPECT_EQ(ListedPaths(), paths_);
  EXPECT_EQ(Status(), QStringLiteral("Stopped"));
  question.done(QMessageBox::No);
  question.hide();
  ASSERT_TRUE(AwaitPlaying(mp3));
  EXPECT_EQ(ListedPaths(), (QStringList{paths_[0], mp3}));
}

// The real program: on the bus, Quit is the Exit command; without a bus it runs as before.
class MprisProgram : public ProgramFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_FALSE(PrivateSessionBus::Shared().address().isEmpty()); }
};

TEST_F(MprisProgram, QuitFromTheBusExitsAndSaves) {
  StoreList(ListText(3));
  QDBusConnection client = QDBusConnection::connectToBus(
      QString::fromUtf8(PrivateSessionBus::Shared().address()), QStringLiteral("client"));
  ASSERT_TRUE(client.isConnected());
  const std::unique_ptr<QProcess> program = Launch();
  const QString name = QLatin1String(TMprisService::kServiceName);
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.interface()->isServiceRegistered(name).value(); },
                              15000));
  QFile::remove(ListFile());
  QDBusMessage quit = QDBusMessage::createMethodCall(name, kPath, kRoot, QStringLiteral("Quit"));
  const QDBusMessage reply = client.call(quit, QDBus::Block, 5000);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  ASSERT_TRUE(program->waitForFinished(15000));
  EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program->exitCode(), 0);
  // Exit saves the main list.
  EXPECT_TRUE(QFile::exists(ListFile()));
}

TEST_F(MprisProgram, WithoutABusTheProgramStartsAndEndsAsBefore) {
  // A Count one past the sections: the end of the session must write the list anew.
  QByteArray stored = ListText(3);
  stored.replace("\nCount=3\n", "\nCount=4\n");
  StoreList(stored);
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-test-bus");
  // The window's first paint says the start is over, signal handlers and lock included.
  const QString marks = home.filePath(QStringLiteral("milestones"));
  qputenv("VELMO_MILESTONES", QFile::encodeName(marks));
  const std::unique_ptr<QProcess> program = Launch();
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
  qunsetenv("VELMO_MILESTONES");
  ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(marks).contains(" shown"); }, 15000));
  Signal(*program, SIGTERM);
  ASSERT_TRUE(program->waitForFinished(15000));
  EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program->exitCode(), 0);
  const QByteArray saved = ReadFile(ListFile());
  EXPECT_TRUE(saved.contains("\nCount=3\n")) << saved.toStdString();
}

}  // namespace

#include "test_mpris.moc"

// Key bindings and scripts reach the player with the desktop's own tools, and many never wait
// for an answer: `dbus-send` without --print-reply sends a signal to the player's name, with
// --type=method_call a call flagged as wanting no reply. Each way must act as a waited call does.
enum class TClient { Signal, NoReplyCall, Playerctl };

class MprisClients : public Mpris, public ::testing::WithParamInterface<TClient> {
 protected:
  // Runs the client for `method` of the player (or of `interface`) and waits for it to end
  // while the window goes on handling its events: playerctl waits for the answer.
  void Send(const QString& method, const QStringList& arguments = {},
            const QString& interface = kPlayer, bool mayFail = false) {
    QStringList argv;
    QString program = QStringLiteral("dbus-send");
    if (GetParam() == TClient::Playerctl) {
      program = QStringLiteral("playerctl");
      argv << QStringLiteral("--player=") + service_.mid(service_.indexOf(QLatin1String("velmo")))
           << arguments;
    } else {
      argv << QStringLiteral("--session") << QStringLiteral("--dest=") + service_;
      if (GetParam() == TClient::NoReplyCall) argv << QStringLiteral("--type=method_call");
      argv << kPath << interface + QLatin1Char('.') + method << arguments;
    }
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(program, argv);
    ASSERT_TRUE(client.waitForStarted(5000)) << program.toStdString() << " did not start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 8000))
        << argv.join(QLatin1Char(' ')).toStdString();
    if (!mayFail) {
      EXPECT_EQ(client.exitCode(), 0) << argv.join(QLatin1Char(' ')).toStdString();
    }
  }
  // OpenUri in the client's own words; a refused one may end the client with an error.
  void Open(const QString& uri, bool mayFail = false) {
    if (Playerctl())
      Send(QString(), {QStringLiteral("open"), uri}, kPlayer, mayFail);
    else
      Send(QStringLiteral("OpenUri"), {QStringLiteral("string:") + uri}, kPlayer, mayFail);
  }
  bool Playerctl() const { return GetParam() == TClient::Playerctl; }
  // The client's words for a method: playerctl has commands of its own.
  void Command(const char* method, const char* playerctl, const QStringList& arguments = {}) {
    if (Playerctl())
      Send(QString(), QStringList{QLatin1String(playerctl)} + arguments);
    else
      Send(QLatin1String(method), arguments);
  }
};

TEST_P(MprisClients, EveryMethodActsWhetherOrNotTheCallerWaitsForTheAnswer) {
  StartWithTracks({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  Select(0);
  QCoreApplication::processEvents();  // the play commands are enabled once the list is idle

  Command("PlayPause", "play-pause");
  ASSERT_TRUE(AwaitStatus("Playing"));
  EXPECT_EQ(PlayingRow(), 0);
  Command("Pause", "pause");
  ExpectPausedAsTheWindowShows();
  Command("Play", "play");
  ExpectResumedAsTheWindowShows();
  Command("Next", "next");
  ASSERT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == 1; }, 10000));
  Command("Previous", "previous");
  ASSERT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == 0; }, 10000));

  if (Playerctl())
    Send(QString(), {QStringLiteral("position"), QStringLiteral("12")});
  else
    Send(QStringLiteral("Seek"), {QStringLiteral("int64:12000000")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return Position() >= 12'000'000; }, 5000));
  if (!Playerctl()) {
    Send(QStringLiteral("SetPosition"),
         {QStringLiteral("objpath:") + TrackId(0).path(), QStringLiteral("int64:2000000")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return Position() < 5'000'000; }, 5000));
  }

  if (Playerctl())
    Send(QString(), {QStringLiteral("volume"), QStringLiteral("0.25")});
  else
    Send(QStringLiteral("Set"),
         {QStringLiteral("string:") + kPlayer, QStringLiteral("string:Volume"),
          QStringLiteral("variant:double:0.25")},
         kProperties);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->ScrVolume->value() == 25; }, 5000));

  Command("Stop", "stop");
  ASSERT_TRUE(AwaitStatus("Stopped"));

  // With a page shown whose own commands act on nothing, the desktop's keys reach what plays.
  form->pcMain->setCurrentWidget(form->tsAbout);
  Command("Play", "play");
  ASSERT_TRUE(AwaitStatus("Playing"));
  Command("Next", "next");
  EXPECT_TRUE(QTest::qWaitFor([&] { return PlayingRow() == 1; }, 10000));
  Command("PlayPause", "play-pause");
  EXPECT_TRUE(AwaitStatus("Paused"));
  Command("Stop", "stop");
  EXPECT_TRUE(AwaitStatus("Stopped"));
  form->pcMain->setCurrentWidget(form->tsMp3Player);

  if (!Playerctl()) {
    form->showMinimized();
    Send(QStringLiteral("Raise"), {}, kRoot);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isMinimized(); }, 5000));
  }
}

// OpenUri lists and plays a station by its address and a local MP3, .m3u or .pls file; what is
// listed already plays from its row. What cannot be opened changes nothing, and what plays goes on.
TEST_P(MprisClients, OpenUriListsAndPlaysStationsAndFiles) {
  std::atomic<bool> done{false};
  THttpTestServer server;
  struct Done {
    std::atomic<bool>& done;
    ~Done() { done = true; }
  } endStation{done};
  RouteStation(server, "/radio", done);
  StartWithTracks({QStringLiteral("listed")});
  const QString address = QString::fromStdString(server.Url("/radio"));
  // A blank, a '#' and a letter beyond ASCII in the name: the URI escapes them.
  const QString mp3 = home.filePath(QStringLiteral("music/new #1 \u00e4.mp3"));
  ASSERT_TRUE(QFile::copy(mp3test::LongTone(), mp3));
  const QString m3u = home.filePath(QStringLiteral("music/station.m3u"));
  WriteFile(m3u, "#EXTM3U\n" + address.toUtf8() + "\n");
  const QString pls = home.filePath(QStringLiteral("music/station.pls"));
  WriteFile(pls, "[playlist]\nNumberOfEntries=1\nFile1=" + address.toUtf8() + "\n");
  const struct {
    const char* name;
    QString uri;
    QString path;
  } cases[] = {
      {"station", address, address},         {"MP3 file", MprisFileUrl(mp3), mp3},
      {"m3u entry", MprisFileUrl(m3u), m3u}, {"listed MP3", MprisFileUrl(paths_[0]), paths_[0]},
      {"pls entry", MprisFileUrl(pls), pls}, {"station again", address, address},
  };
  for (const auto& c : cases) {
    Open(c.uri);
    ASSERT_TRUE(AwaitPlaying(c.path)) << c.name;
    EXPECT_EQ(Status(), QStringLiteral("Playing")) << c.name;
    const int row = static_cast<int>(ListedPaths().indexOf(c.path));
    EXPECT_EQ(SelectedRows(form->lvMain), std::vector<int>{row}) << c.name;
  }
  EXPECT_EQ(ListedPaths(), (QStringList{paths_[0], address, mp3, m3u, pls}));
  EXPECT_EQ(Metadata().value(QStringLiteral("xesam:url")).toString(), address);

  const QStringList before = ListedPaths();
  for (const QString& uri : {QStringLiteral("ftp://127.0.0.1/a.mp3"),
                             MprisFileUrl(home.filePath(QStringLiteral("music/missing.mp3")))})
    Open(uri, true);
  QTest::qWait(300);  // anything queued would have run
  EXPECT_EQ(ListedPaths(), before);
  EXPECT_TRUE(AwaitPlaying(address)) << "what played stopped";
  EXPECT_EQ(Status(), QStringLiteral("Playing"));
  EXPECT_TRUE(dialogs.messages.empty());
  Command("Stop", "stop");
  EXPECT_TRUE(AwaitStatus("Stopped"));
  form.reset();
}

INSTANTIATE_TEST_SUITE_P(Clients, MprisClients,
                         ::testing::Values(TClient::Signal, TClient::NoReplyCall,
                                           TClient::Playerctl),
                         [](const ::testing::TestParamInfo<TClient>& info) {
                           switch (info.param) {
                             case TClient::Signal:
                               return "DbusSendWithoutReply";
                             case TClient::NoReplyCall:
                               return "NoReplyMethodCall";
                             case TClient::Playerctl:
                               return "Playerctl";
                           }
                           return "";
                         });
