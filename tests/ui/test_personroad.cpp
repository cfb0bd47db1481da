// The real program on a virtual X server of the test's own, reached only as a person and the
// desktop reach it: started with a file as the desktop entry starts it, keys typed through the
// XTEST extension into whatever has the focus, its texts read back through the accessibility
// bus as a screen reader reads them, and its play state asked over the session bus.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/audio/httptestserver.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/audio/replaygaintags.h"
#include "tests/support/id3v1block.h"
#include "tests/support/sessionbus.h"
#include "tests/ui/coverbytes.h"
#include "tests/ui/programfixture.h"
#include "tests/ui/xdesktop.h"

namespace {

constexpr int kWaitMs = 20000;

class PersonRoad : public ProgramFixture {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(PrivateSessionBus::Shared().address().isEmpty());
    desktop_ = new XDesktop(false);
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    KeepSessionSoundServer();
    ProgramFixture::SetUp();
    ASSERT_TRUE(desktop_->Problem().isEmpty()) << desktop_->Problem().toStdString();
  }
  void TearDown() override {
    if (program_ && program_->state() != QProcess::NotRunning) {
      Signal(*program_, SIGTERM);
      if (!program_->waitForFinished(15000)) program_->kill();
    }
    ProgramFixture::TearDown();
  }

  void StoreSettings(const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(DataDir()));
    WriteFile(DataDir() + QStringLiteral("MP3_PLAYER_SETTINGS.DAT"), text);
  }

  // The program on the test's desktop and bus, with its accessibility turned on as a screen
  // reader's presence turns it on; returns once its window is mapped.
  void LaunchOnDesktop(const QStringList& arguments = {}) {
    QProcessEnvironment env = desktop_->Environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QString::fromUtf8(PrivateSessionBus::Shared().address()));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    program_ = Launch(arguments, {}, &env);
    ASSERT_TRUE(XDesktop::WaitFor(
        [&] { return !desktop_->MappedWindowsOf(program_->processId()).empty(); }, kWaitMs))
        << "no window came up";
  }

  // Every accessible object of the program's windows.
  struct Accessible {
    QString role, name, text;  // text: what an edit holds
    bool showing = false;
  };
  std::vector<Accessible> AccessibleTexts() {
    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QString::fromUtf8(PrivateSessionBus::Shared().address()));
    env.insert(QStringLiteral("DISPLAY"), desktop_->Display());
    reader.setProcessEnvironment(env);
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELMO_TESTS_UI_DIR "/accessibletexts.py"),
                  QString::number(program_->processId()), QString::number(kWaitMs / 1000)});
    std::vector<Accessible> texts;
    if (!reader.waitForFinished(kWaitMs + 10000)) {
      reader.kill();
      reader.waitForFinished(3000);
      ADD_FAILURE() << "the accessibility reader did not finish";
      return texts;
    }
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n')) {
      const QStringList fields = line.split(u'\t');
      if (fields.size() == 4)
        texts.push_back({fields[0], fields[1], fields[2], fields[3] == QLatin1String("1")});
    }
    return texts;
  }
  static QStringList Labels(const std::vector<Accessible>& texts) {
    QStringList labels;
    for (const Accessible& object : texts)
      if (object.role == QLatin1String("label")) labels << object.name;
    return labels;
  }

  // A property of the player's media-player interface, asked over the bus.
  QVariant PlayerProperty(const char* name) {
    QDBusConnection client = QDBusConnection::connectToBus(
        QString::fromUtf8(PrivateSessionBus::Shared().address()), QStringLiteral("road"));
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.mpris.MediaPlayer2.velmo"), QStringLiteral("/org/mpris/MediaPlayer2"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.mpris.MediaPlayer2.Player") << QLatin1String(name);
    const QDBusMessage reply = client.call(get, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }

  static XDesktop* desktop_;
  std::unique_ptr<QProcess> program_;
};

XDesktop* PersonRoad::desktop_ = nullptr;

// As "Open with" starts it: the stored language is the window's, every label shows a text of
// that language (never a component's own name), and the file is listed once.
TEST_F(PersonRoad, StartedWithAFileTheWindowShowsTheStoredLanguage) {
  const struct {
    int language;
    QStringList shown;
    QStringList never;
  } cases[] = {
      {1,
       {QStringLiteral("Ниво"), QStringLiteral("Търси ..."), QStringLiteral("Сила на звука")},
       {QStringLiteral("lblPos"), QStringLiteral("Level"), QStringLiteral("Volume")}},
      {0,
       {QStringLiteral("Level"), QStringLiteral("Search ..."), QStringLiteral("Volume")},
       {QStringLiteral("lblPos"), QStringLiteral("Търси ..."), QStringLiteral("Ниво")}},
  };
  const QString track = home.filePath(QStringLiteral("Opened with.mp3"));
  ASSERT_TRUE(QFile::copy(mp3test::File("cbr"), track));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    QFile::remove(ListFile());
    StoreSettings("[SET_LANGUAGE]\nDEFAULT_LANGUAGE=" + QByteArray::number(c.language) + "\n");
    LaunchOnDesktop({track});
    const QStringList labels = Labels(AccessibleTexts());
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& text : c.shown) EXPECT_TRUE(labels.contains(text)) << text.toStdString();
    for (const QString& text : c.never) EXPECT_FALSE(labels.contains(text)) << text.toStdString();
    for (const QString& label : labels)
      EXPECT_FALSE(label.startsWith(QLatin1String("lbl"))) << label.toStdString();

    // The list the start made: the file once.
    Signal(*program_, SIGTERM);
    ASSERT_TRUE(program_->waitForFinished(15000));
    const QByteArray saved = ReadFile(ListFile());
    EXPECT_TRUE(saved.contains("\nCount=1\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("FileName=" + QFile::encodeName(track))) << saved.toStdString();
  }
}

// Find with keys alone: Ctrl+S, a piece of the title, then Enter in the key box or Tab, Down and
// Enter in the results; the track found plays.
TEST_F(PersonRoad, KeysAloneFindAndPlayATrack) {
  const QStringList titles = {QStringLiteral("Love Me Do.mp3"), QStringLiteral("yesterday.mp3"),
                              QStringLiteral("Help!.mp3")};
  const QString music = home.filePath(QStringLiteral("music/"));
  ASSERT_TRUE(QDir().mkpath(music));
  QByteArray list;
  for (int i = 0; i < titles.size(); ++i) {
    ASSERT_TRUE(QFile::copy(mp3test::File("cbr"), music + titles[i]));
    list += QStringLiteral("[%1PlayList]\nFileName=%2\nFileSize=17\nTime=0:0:01\nOnlyName=%3\n")
                .arg(i)
                .arg(music + titles[i], titles[i])
                .toUtf8();
  }
  StoreList(list + "[PlayList]\nCount=" + QByteArray::number(titles.size()) + "\n");
  const struct {
    const char* name;
    const char* key;
    std::vector<const char*> then;
    const char* played;
  } cases[] = {
      {"Tab, Down, Enter", "help", {"Tab", "Down", "Return"}, "Help!.mp3"},
      {"Enter in the key", "yester", {"Return"}, "yesterday.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchOnDesktop();
    const std::vector<xcb_window_t> windows = desktop_->MappedWindowsOf(program_->processId());
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(desktop_->Focus(windows.front()));
    ASSERT_EQ(PlayerProperty("PlaybackStatus").toString(), QStringLiteral("Stopped"));
    ASSERT_TRUE(desktop_->Keys({QStringLiteral("ctrl+s")}));
    // The dialog is up when it has a window of its own.
    ASSERT_TRUE(XDesktop::WaitFor(
        [&] { return desktop_->MappedWindowsOf(program_->processId()).size() == 2; }, kWaitMs))
        << "no search dialog";
    ASSERT_TRUE(desktop_->Type(QString::fromUtf8(c.key)));
    QStringList then;
    for (const char* key : c.then) then << QLatin1String(key);
    ASSERT_TRUE(desktop_->Keys(then));
    EXPECT_TRUE(XDesktop::WaitFor(
        [&] { return PlayerProperty("PlaybackStatus").toString() == QLatin1String("Playing"); },
        kWaitMs));
    const QVariantMap metadata = qdbus_cast<QVariantMap>(PlayerProperty("Metadata"));
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(),
              QString::fromUtf8(c.played));
    Signal(*program_, SIGTERM);
    ASSERT_TRUE(program_->waitForFinished(15000));
  }
}

// Ctrl+U, the address typed and Return: the station is listed and plays, and the list the
// program leaves holds it.
TEST_F(PersonRoad, KeysAloneOpenAStationByItsAddress) {
  const std::string audio = mp3test::ReadAll(mp3test::File("cbr")).toStdString();
  ASSERT_FALSE(audio.empty());
  std::atomic<bool> done{false};
  THttpTestServer server;
  struct Done {
    std::atomic<bool>& done;
    ~Done() { done = true; }
  } endStation{done};
  // An endless station: a burst that fills the player's buffer, then about real time.
  server.Route("/live", [&](THttpTestServer::Connection& c) {
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
    for (int sent = 0; !done && sent < 60; ++sent) {
      if (!c.Send(audio)) return;
      if (sent >= 4) c.server->WaitStopped(std::chrono::seconds(1));
    }
  });
  const QString address = QString::fromStdString(server.Url("/live"));
  LaunchOnDesktop();
  const std::vector<xcb_window_t> windows = desktop_->MappedWindowsOf(program_->processId());
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(desktop_->Focus(windows.front()));
  ASSERT_EQ(PlayerProperty("PlaybackStatus").toString(), QStringLiteral("Stopped"));
  ASSERT_TRUE(desktop_->Keys({QStringLiteral("ctrl+u")}));
  ASSERT_TRUE(XDesktop::WaitFor(
      [&] { return desktop_->MappedWindowsOf(program_->processId()).size() == 2; }, kWaitMs))
      << "no question for the address";
  ASSERT_TRUE(desktop_->Type(address));
  ASSERT_TRUE(desktop_->Keys({QStringLiteral("Return")}));
  EXPECT_TRUE(XDesktop::WaitFor(
      [&] { return PlayerProperty("PlaybackStatus").toString() == QLatin1String("Playing"); },
      kWaitMs));
  // The address is known once the station answered.
  EXPECT_TRUE(XDesktop::WaitFor(
      [&] {
        const QVariantMap metadata = qdbus_cast<QVariantMap>(PlayerProperty("Metadata"));
        return metadata.value(QStringLiteral("xesam:url")).toString() == address;
      },
      kWaitMs));
  Signal(*program_, SIGTERM);
  ASSERT_TRUE(program_->waitForFinished(15000));
  const QByteArray saved = ReadFile(ListFile());
  EXPECT_TRUE(saved.contains("\nFileName=" + address.toUtf8() + "\n")) << saved.toStdString();
}

// The tag page as a screen reader's user meets it: reached with keys, a row chosen with the arrow
// keys, its fields and cover read from the accessibility bus; the cover handed to the desktop
// as a file, asked with playerctl.
TEST_F(PersonRoad, KeysReachTheTagPageWhoseFieldsAndCoverAScreenReaderReads) {
  const QString music = home.filePath(QStringLiteral("music/"));
  ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("a")));
  const QByteArray tone = mp3test::ReadAll(mp3test::File("cbr"));
  const QByteArray cover = covertest::Encoded(1000, 1000, "JPG", Qt::red);
  // ID3v2.3 in UTF-16 with a front cover; an ID3v1 block written in cp1251 by an old tagger.
  rgtags::Bytes frames;
  for (const auto& [id, text] : {std::pair{"TIT2", u"Заглавие с корица"}, {"TPE1", u"Певец"}}) {
    const QByteArray utf16(reinterpret_cast<const char*>(text),
                           static_cast<qsizetype>(std::char_traits<char16_t>::length(text) * 2));
    frames += rgtags::Frame(3, id, "\x01\xFF\xFE" + utf16.toStdString() + std::string(2, '\0'));
  }
  frames += rgtags::Frame(3, "APIC", std::string("\0image/jpeg\0\x03\0", 14) + cover.toStdString());
  const rgtags::Bytes tag = rgtags::Id3(3, frames);
  const struct {
    QString name;
    QByteArray bytes;
  } tracks[] = {
      {QStringLiteral("a/Covered.mp3"),
       QByteArray(tag.data(), static_cast<qsizetype>(tag.size())) + tone},
      {QStringLiteral("Plain.mp3"),
       tone +
           id3v1test::Block(
               {.title = "\xCF\xE5\xF1\xE5\xED", .artist = "Singer", .year = "1999", .genre = 17})},
  };
  QByteArray list;
  for (int i = 0; i < 2; ++i) {
    WriteFile(music + tracks[i].name, tracks[i].bytes);
    list += QStringLiteral("[%1PlayList]\nFileName=%2\nFileSize=17\nTime=0:0:01\nOnlyName=%3\n")
                .arg(i)
                .arg(music + tracks[i].name, QFileInfo(tracks[i].name).fileName())
                .toUtf8();
  }
  StoreList(list + "[PlayList]\nCount=2\n");
  StoreSettings("[SET_LANGUAGE]\nDEFAULT_LANGUAGE=1\n");
  LaunchOnDesktop();
  const std::vector<xcb_window_t> windows = desktop_->MappedWindowsOf(program_->processId());
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(desktop_->Focus(windows.front()));
  // Ctrl+Tab from the first page to the fourth, then Tab past the six fields into the list.
  ASSERT_TRUE(desktop_->Keys(QStringList(3, QStringLiteral("ctrl+Tab"))));
  ASSERT_TRUE(desktop_->Keys(QStringList(7, QStringLiteral("Tab"))));

  // What the page shows: the fields' texts in order, and whether a named cover is showing.
  const auto page = [&] {
    QStringList fields;
    bool coverShown = false;
    for (const Accessible& object : AccessibleTexts()) {
      if (object.role == QLatin1String("text") && object.showing) fields << object.text;
      if (object.role == QLatin1String("image") && object.name == QStringLiteral("Корица"))
        coverShown = object.showing;
    }
    return std::pair{fields.mid(0, 6), coverShown};
  };
  const struct {
    const char* key;
    QStringList fields;
    bool cover;
  } steps[] = {
      {"Down",
       {QStringLiteral("Песен"),
        QStringLiteral("Singer"),
        {},
        QStringLiteral("1999"),
        QStringLiteral("Rock"),
        {}},
       false},
      {"Up", {QStringLiteral("Заглавие с корица"), QStringLiteral("Певец"), {}, {}, {}, {}}, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    ASSERT_TRUE(desktop_->Keys({QLatin1String(step.key)}));
    std::pair<QStringList, bool> shown;
    EXPECT_TRUE(XDesktop::WaitFor(
        [&] {
          shown = page();
          return shown.first == step.fields && shown.second == step.cover;
        },
        kWaitMs))
        << shown.first.join(u'|').toStdString() << " cover " << shown.second;
  }

  // The row chosen is the track Play plays; its cover reaches the desktop as a file.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QString::fromUtf8(PrivateSessionBus::Shared().address()));
  const auto playerctl = [&](const QStringList& arguments) {
    QProcess client;
    client.setProcessEnvironment(env);
    client.start(QStringLiteral("playerctl"),
                 QStringList{QStringLiteral("--player=velmo")} + arguments);
    EXPECT_TRUE(client.waitForFinished(10000)) << arguments.join(u' ').toStdString();
    return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
  };
  playerctl({QStringLiteral("play")});
  QString art;
  EXPECT_TRUE(XDesktop::WaitFor(
      [&] {
        art = playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:artUrl")});
        return !art.isEmpty();
      },
      kWaitMs));
  EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:title")}),
            QStringLiteral("Covered.mp3"));
  const QUrl url(art);
  ASSERT_TRUE(url.isLocalFile()) << art.toStdString();
  EXPECT_EQ(ReadFile(url.toLocalFile()), cover);
}

}  // namespace
