// The interface languages on the real window: the language box, the shipped language files, the
// file named on the command line, and how a language file's lines reach the components.
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <map>

#include "model/mp3languages.h"
#include "platform/textcodec.h"
#include "tests/audio/mp3testfiles.h"
#include "tests/support/qtprint.h"
#include "tests/ui/mainformfixture.h"
#include "ui/languageapply.h"

namespace {

using Captions = std::map<QString, QString>;

// What the component of this name shows; nullopt when the window has no such component or it
// shows no caption.
std::optional<QString> CaptionOf(QWidget* window, const QString& name) {
  // The name match ignores case, as a language file's names do ("BTNFONT=A" reaches btnFont); the
  // loop never stops early, so when several objects share a name the last one findChildren returns
  // is the one read.
  QObject* object = nullptr;
  for (QObject* child : window->findChildren<QObject*>())
    if (child->objectName().compare(name, Qt::CaseInsensitive) == 0) object = child;
  // Actions are tried first and any QAbstractButton next, so push buttons and tool buttons both
  // report their text; a tool button bound to an action shows that action's text.
  if (auto* action = qobject_cast<QAction*>(object)) return action->text();
  if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text();
  // A label flagged with kPictureProperty reports its accessible name instead of its text.
  if (auto* label = qobject_cast<QLabel*>(object))
    return label->property(kPictureProperty).toBool() ? label->accessibleName() : label->text();
  if (auto* group = qobject_cast<QGroupBox*>(object)) return group->title();
  if (auto* edit = qobject_cast<QLineEdit*>(object)) return edit->text();
  // A drop-down list's caption is its item texts joined with '|', the same form a language line
  // uses, e.g. items Off, Track and Album give "Off|Track|Album".
  if (auto* list = qobject_cast<QComboBox*>(object)) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items.join(u'|');
  }
  // Any other widget counts only as a page of some tab widget in the window, and its caption is
  // the tab's text; a null object fails this cast too.
  if (auto* page = qobject_cast<QWidget*>(object))
    for (auto* tabs : window->findChildren<QTabWidget*>())
      if (tabs->indexOf(page) >= 0) return tabs->tabText(tabs->indexOf(page));
  // Reached when no object has the name or it is of a kind not handled above, e.g. the tab widget
  // pcMain itself or a plain QObject.
  return std::nullopt;
}

// A shipped language file, read on its own terms: the text after a byte order mark, split at the
// first "=" of each line.
Captions ShippedFile(const char* name) {
  // The shipped files are read from the folder that holds the test program.
  const QString path = QCoreApplication::applicationDirPath() + u'/' + QLatin1String(name);
  QFile file(path);
  // A failed open is reported but the run goes on: readAll then returns nothing, and the byte
  // order mark and non-empty checks below fail as well.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QByteArray bytes = file.readAll();
  // The first three bytes are dropped below without regard to this check's result.
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << name << " is UTF-8 with a byte order mark";
  Captions captions;
  // Blank lines are skipped, and lines split only at LF, so a shipped file is expected to end its
  // lines with LF alone; a CR would stay at the end of the text.
  for (const QString& line : QString::fromUtf8(bytes.mid(3)).split(u'\n', Qt::SkipEmptyParts)) {
    // indexOf gives -1 when there is no '=' and 0 when the line starts with one, and both fail the
    // check; "btnFont=a=b" splits at 7 into btnFont and "a=b".
    const qsizetype split = line.indexOf(u'=');
    EXPECT_GT(split, 0) << line.toStdString();
    // emplace keeps the first text of a name and returns false for a second line naming it, which
    // is reported as a failure.
    EXPECT_TRUE(captions.emplace(line.left(split), line.mid(split + 1)).second)
        << name << " names " << line.left(split).toStdString() << " twice";
  }
  // An empty map means the file was missing, empty, or held only blank lines.
  EXPECT_FALSE(captions.empty());
  return captions;
}

// The components of the search dialog, which is made only while Find runs.
const char* const kSearchDialogNames[] = {"lblSearchKey", "lblSearchResults", "btnSearchOK",
                                          "btnSearchCancel"};
// This comparison is exact and case-sensitive, unlike CaptionOf's lookup.
bool IsSearchDialogName(const QString& name) {
  for (const char* dialogName : kSearchDialogNames)
    if (name == QLatin1String(dialogName)) return true;
  return false;
}

// The main menu's and the pop-up menus' entries that show `caption` (key label aside).
int MenuEntriesShowing(TMainForm* form, const QString& caption) {
  // Every QMenu child of the window is searched, so an action shown in two menus is counted twice.
  int count = 0;
  for (QMenu* menu : form->findChildren<QMenu*>())
    for (QAction* entry : menu->actions())
      if (!entry->menu() && entry->text().section(u'\t', 0, 0) == caption) ++count;
  return count;
}

class LanguageWindow : public MainFormFixture {
 protected:
  // The Options page is shown before the key reaches the language box; Down moves from the first
  // entry (index 0) to the second, and Up moves back.
  void Choose(Qt::Key key) {
    form->SetActivePage(form->tsOptions);
    Press(form->cboxLng, key);
  }
  // Only the names of the given map are read, and a name with no caption is left out, so comparing
  // the result with what a file names also fails when the file names a component the window does
  // not have.
  Captions Now(const Captions& names) {
    Captions now;
    for (const auto& [name, text] : names)
      if (std::optional<QString> caption = CaptionOf(form.get(), name)) now[name] = *caption;
    return now;
  }
};

TEST_F(LanguageWindow, ChoosingBulgarianAndThenEnglishChangesAndRestoresEveryCaptionOfTheFiles) {
  Start();
  // Both maps come from the files beside the program, so the checks follow the shipped texts, not
  // texts copied into this test.
  const Captions english = ShippedFile("english.lng"), bulgarian = ShippedFile("bulgarian.lng");
  Captions englishShown;
  // The search dialog's lines are dropped from the expected captions: CaptionOf cannot find them
  // while Find is not running.
  for (const auto& [name, text] : english)
    if (!IsSearchDialogName(name)) englishShown[name] = text;
  // The settings apply the stored language at start-up: English at the first start.
  EXPECT_EQ(Now(english), englishShown);

  Choose(Qt::Key_Down);
  ASSERT_EQ(form->cboxLng->currentIndex(), 1);
  // A load that failed would have shown a message.
  EXPECT_TRUE(dialogs.messages.empty());
  Captions expected;
  for (const auto& [name, text] : bulgarian)
    if (!IsSearchDialogName(name)) expected[name] = text;
  // Every component the Bulgarian file names, apart from the search dialog, now shows exactly its
  // Bulgarian text.
  EXPECT_EQ(Now(bulgarian), expected);
  // A renamed command renames its transport button and every menu entry bound to it.
  const QString play = bulgarian.at(QStringLiteral("Mp3Play"));
  EXPECT_EQ(form->btnPlay->text(), play);
  // The Bulgarian caption of Mp3Play is expected on exactly two entries, and the English "Play" on
  // none.
  EXPECT_EQ(MenuEntriesShowing(form.get(), play), 2) << "the Edit menu's and the pop-up menu's";
  EXPECT_EQ(MenuEntriesShowing(form.get(), QStringLiteral("Play")), 0);
  // The main menu's second entry is the Edit menu, whose title comes from the AEdit line.
  EXPECT_EQ(form->MainMenu->actions().at(1)->text(), bulgarian.at(QStringLiteral("AEdit")));

  Choose(Qt::Key_Up);
  ASSERT_EQ(form->cboxLng->currentIndex(), 0);
  // English restores every caption only because it names every component Bulgarian changes, which
  // the next test checks.
  EXPECT_EQ(Now(english), englishShown);
  EXPECT_EQ(form->btnPlay->text(), QStringLiteral("Play"));
  EXPECT_EQ(MenuEntriesShowing(form.get(), QStringLiteral("Play")), 2);
  EXPECT_EQ(MenuEntriesShowing(form.get(), play), 0);
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(LanguageWindow, TheShippedFilesCoverEveryCaptionTheWindowShowsAndNameOnlyComponents) {
  Start();
  const Captions english = ShippedFile("english.lng"), bulgarian = ShippedFile("bulgarian.lng");
  for (const auto& [name, text] : bulgarian) {
    // A name only the Bulgarian file holds would keep its Bulgarian text after going back to
    // English.
    EXPECT_TRUE(english.count(name)) << "English must restore " << name.toStdString();
    // Names other than the search dialog's must be found on the window by CaptionOf.
    EXPECT_TRUE(IsSearchDialogName(name) || CaptionOf(form.get(), name))
        << name.toStdString() << " is no component";
  }
  for (const auto& [name, text] : english)
    EXPECT_TRUE(bulgarian.count(name)) << name.toStdString() << " has no Bulgarian text";
  // The search dialog's names are not on the window, yet Bulgarian must still translate them.
  for (const char* name : kSearchDialogNames)
    EXPECT_TRUE(bulgarian.count(QLatin1String(name))) << name;

  // Captions the window shows that no language file may change, and why.
  const std::map<QString, const char*> kept = {
      {QStringLiteral("lblProgress"), "fixed by the window's layout"},
      {QStringLiteral("spDefPath"), "shows the default folder, which the settings write"},
      {QStringLiteral("lblPercents"), "the volume"},
      {QStringLiteral("cboxLng"), "each language by its own name"},
      {QStringLiteral("ADel"), "bound to nothing"},
  };
  // Collects each named component showing a non-empty caption that a language file is expected to
  // change.
  QStringList shown;
  for (QObject* object : form->findChildren<QObject*>()) {
    const QString name = object->objectName();
    // Status bar panels are left out; a file line naming one changes nothing, as the StatusPanel0
    // case below shows.
    if (name.isEmpty() || kept.count(name) || qobject_cast<QStatusBar*>(object->parent())) continue;
    // A button bound to a command shows the command's caption.
    if (auto* button = qobject_cast<QToolButton*>(object); button && button->defaultAction())
      continue;
    const std::optional<QString> caption = CaptionOf(form.get(), name);
    // Line edits are left out here, though a file line may still set one (the edTitle case below).
    if (caption && !caption->isEmpty() && !qobject_cast<QLineEdit*>(object)) shown << name;
  }
  // These names must be among those collected, one or more of each kind, so the scan cannot pass
  // by collecting nothing.
  for (const char* name : {"Mp3Play", "AEdit", "lblPos", "btnFont", "cboxRepeat", "GrBoxLng",
                           "tsTAGID", "cboxReplayGainMode", "lblPreAmp", "imgCover"})
    EXPECT_TRUE(shown.contains(QLatin1String(name))) << name;
  for (const QString& name : shown)
    EXPECT_TRUE(bulgarian.count(name)) << name.toStdString() << " is not translated";
}

// The mode list's items change language; the mode chosen, and what the player does, stay.
TEST_F(LanguageWindow, TheReplayGainModesChangeLanguageAndTheChosenModeStays) {
  // The settings are written before Start so that the stored mode, 1 (Track), is loaded at
  // start-up.
  ASSERT_TRUE(QDir().mkpath(DataDir()));
  WriteFile(DataDir() + QStringLiteral("MP3_PLAYER_SETTINGS.DAT"), "[ReplayGain]\nMode=1\n");
  Start();
  QComboBox* modes = form->cboxReplayGainMode;
  const auto items = [modes] {
    QStringList texts;
    for (int i = 0; i < modes->count(); ++i) texts << modes->itemText(i);
    return texts;
  };
  // The stored mode is loaded before any language is chosen.
  ASSERT_EQ(modes->currentIndex(), 1);
  const struct {
    Qt::Key key;
    QStringList items;
    const char* group;
  } steps[] = {
      {Qt::Key_Down,
       {QStringLiteral("Изключено"), QStringLiteral("По песен"), QStringLiteral("По албум")},
       "Изравняване на силата (ReplayGain)"},
      {Qt::Key_Up,
       {QStringLiteral("Off"), QStringLiteral("Track"), QStringLiteral("Album")},
       "ReplayGain"},
  };
  // Renaming the items must keep index 1 chosen and leave the player's mode at Track at each step.
  for (const auto& step : steps) {
    Choose(step.key);
    EXPECT_EQ(items(), step.items);
    EXPECT_EQ(form->GrBoxReplayGain->title(), QString::fromUtf8(step.group));
    EXPECT_EQ(modes->currentIndex(), 1);
    EXPECT_EQ(modes->currentText(), step.items[1]);
    EXPECT_EQ(form->Player()->ReplayGain().mode, TReplayGainMode::Track);
  }
  EXPECT_TRUE(dialogs.messages.empty());
}

// `velmo FILE` is how the desktop entry and "Open with" start the program: the stored language
// applies as at any start, and the file is appended once, not again at each later choice.
TEST_F(LanguageWindow, AStartWithAFileAppliesTheStoredLanguageAndAppendsTheFileOnce) {
  // A real MP3 gives a real size and duration; `missing` is never created.
  const QString track = mp3test::File("cbr");
  ASSERT_FALSE(track.isEmpty());
  const QString missing = home.filePath(QStringLiteral("gone.mp3"));
  const struct {
    QString path;
    QString size;
    QString time;  // what the duration scanner finds
    int language;  // stored; 7 is no language at all
    const char* font;
    const char* level;
  } cases[] = {
      {track, QString::number(QFileInfo(track).size() / 1000) + QStringLiteral(" KB"),
       QStringLiteral("0:0:01"), 1, "Избор на шрифт", "Ниво"},
      {missing, QStringLiteral("-1 KB"), QString(), 0, "Set Font", "Level"},
      {track, QString::number(QFileInfo(track).size() / 1000) + QStringLiteral(" KB"),
       QStringLiteral("0:0:01"), 7, "Set Font", "Level"},
  };
  // The cases store Bulgarian (1), English (0) and a number that names no language (7), which
  // leaves the English captions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_TRUE(QDir().mkpath(DataDir()));
    WriteFile(DataDir() + QStringLiteral("MP3_PLAYER_SETTINGS.DAT"),
              "[SET_LANGUAGE]\nDEFAULT_LANGUAGE=" + QByteArray::number(c.language) + "\n");
    // The path is passed as the command-line file.
    Start({c.path});
    EXPECT_EQ(form->btnFont->text(), QString::fromUtf8(c.font));
    EXPECT_EQ(form->lblPos->text(), QString::fromUtf8(c.level));
    // The single row is the command-line file; expected sizes are whole kilobytes by integer
    // division, so 4500 bytes shows "4 KB", and the missing file shows "-1 KB".
    ASSERT_EQ(Rows(), 1);
    const TTrackListModel* list = form->TrackList();
    EXPECT_EQ(list->CellText(0, TTrackListModel::colTitle), QFileInfo(c.path).fileName());
    EXPECT_EQ(list->CellText(0, TTrackListModel::colSize), c.size);
    EXPECT_EQ(list->Record(0)->Mp3Path(), c.path);
    // The file is appended to the list but not played.
    EXPECT_EQ(CurrMp3, nullptr);

    // Later choices change the language and nothing else.
    Choose(Qt::Key_Down);
    Choose(Qt::Key_Down);
    EXPECT_EQ(form->lblPos->text(), QStringLiteral("Ниво"));
    Choose(Qt::Key_Up);
    EXPECT_EQ(form->lblPos->text(), QStringLiteral("Level"));
    // Changing the language again must neither append the file once more nor load a second copy of
    // it.
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Mp3Session->CacheCount(), 1);
    // Only the real file gets a duration, which the scanner may take up to 20 seconds to fill in.
    if (!c.time.isEmpty()) {
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return form->TrackList()->CellText(0, TTrackListModel::colTime) == c.time; },
          20000));
    }
    EXPECT_TRUE(dialogs.messages.empty());
    // Closing the window and removing the saved list makes the next case start from an empty list,
    // so its Rows() counts only its own file.
    form.reset();
    QFile::remove(ListFile());
  }
}

// Whatever language is on, and with none applied, no component shows its own name.
TEST_F(LanguageWindow, NoComponentShowsItsOwnName) {
  // No language applied (7), English (0) and Bulgarian (1) are each checked with a fresh window.
  for (const int language : {7, 0, 1}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(QDir().mkpath(DataDir()));
    WriteFile(DataDir() + QStringLiteral("MP3_PLAYER_SETTINGS.DAT"),
              "[SET_LANGUAGE]\nDEFAULT_LANGUAGE=" + QByteArray::number(language) + "\n");
    Start();
    int checked = 0;
    for (QObject* object : form->findChildren<QObject*>()) {
      const QString name = object->objectName();
      if (name.isEmpty()) continue;
      // A command that no menu or button shows (Ctrl+Del's) shows no caption at all.
      if (auto* action = qobject_cast<QAction*>(object)) {
        const QList<QObject*> users = action->associatedObjects();
        if (std::none_of(users.begin(), users.end(), [](QObject* user) {
              return qobject_cast<QMenu*>(user) || qobject_cast<QAbstractButton*>(user);
            }))
          continue;
      }
      const std::optional<QString> caption = CaptionOf(form.get(), name);
      if (!caption) continue;
      ++checked;
      // '&' marks a mnemonic and is removed first, so "&Play" is compared as "Play".
      EXPECT_NE(QString(*caption).remove(u'&'), name) << name.toStdString();
    }
    // More than 40 captions must be compared, or the scan found too few components for its check
    // to mean anything.
    EXPECT_GT(checked, 40) << "the window's captions were not found";
    form.reset();
  }
}

// Each text in the language of its file: the English file holds no Cyrillic, and a Bulgarian
// text without Cyrillic is one the two languages share (such as "OK").
TEST(ShippedLanguageFiles, EachTextIsInTheLanguageOfItsFile) {
  // True as soon as one character of the text is in the Cyrillic script.
  const auto cyrillic = [](const QString& text) {
    for (const QChar ch : text)
      if (ch.script() == QChar::Script_Cyrillic) return true;
    return false;
  };
  const Captions english = ShippedFile("english.lng"), bulgarian = ShippedFile("bulgarian.lng");
  for (const auto& [name, text] : english)
    EXPECT_FALSE(cyrillic(text)) << name.toStdString() << "=" << text.toStdString();
  for (const auto& [name, text] : bulgarian)
    if (!cyrillic(text)) {
      // A Bulgarian text without Cyrillic must equal the English text of the same name; with no
      // English text it is compared with an empty string, so only an empty text passes.
      EXPECT_EQ(text, english.count(name) ? english.at(name) : QString()) << name.toStdString();
    }
}

TEST_F(LanguageWindow, ALanguageFileThatCannotBeOpenedIsReportedAndChangesNothing) {
  Start();
  // The only folder searched is an empty one, so no Bulgarian file can be found.
  QTemporaryDir empty;
  Mp3Session->Mp3Languages().SetSearchFolders(QStringList{empty.path()});
  Choose(Qt::Key_Down);
  const QString expected =
      QStringLiteral("Cannot open file \"%1/bulgarian.lng\". No such file or directory")
          .arg(empty.path());
  // Exactly one message, of the error kind, quoting the path that was tried and the system's
  // reason.
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, expected);
  EXPECT_EQ(dialogs.messages[0].icon, TMessageIcon::Error);
  // The English captions stay on both a button and a command.
  EXPECT_EQ(form->btnFont->text(), QStringLiteral("Set Font"));
  EXPECT_EQ(Cmd("Mp3Play")->text(), QStringLiteral("Play"));
  // The settings load at start-up runs the handler directly and must go on.
  EXPECT_NO_THROW(form->cboxLngChange());
  EXPECT_EQ(dialogs.messages.size(), 2u);
}

TEST_F(LanguageWindow, AtStartUpALanguageFileThatCannotBeReadIsReportedAndTheListsStillLoad) {
  // Three rows stored, to show that the list loads after the language failure.
  StoreList(ListText(3));
  QTemporaryDir current;
  // Found first, in the current folder, and no file to read.
  ASSERT_TRUE(QDir(current.path()).mkdir(QStringLiteral("english.lng")));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(current.path()));
  Start();
  // The old current folder is restored right after start-up, so later tests do not see the
  // temporary one.
  QDir::setCurrent(before);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  // Only the start is compared: the reason that follows is the system's own text.
  EXPECT_TRUE(dialogs.messages[0].text.startsWith(
      QStringLiteral("Cannot open file \"%1/english.lng\". ").arg(current.path())))
      << dialogs.messages[0].text.toStdString();
  // The failed language file stops neither the list from loading nor the first entry from staying
  // chosen.
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(form->cboxLng->currentIndex(), 0);
}

TEST_F(LanguageWindow, AnEightBitFileInTheCurrentFolderIsReadInTheCodePageOfTheChosenLanguage) {
  Start();
  // Windows-1252 is set first so the switch to Bulgarian's code page shows below.
  platform::setAnsiCodePage(platform::AnsiCodePage::Windows1252);
  QTemporaryDir current;
  // "Шрифт" in Windows-1251; the shipped file beside the program is passed over.
  WriteFile(current.filePath(QStringLiteral("bulgarian.lng")), "btnFont=\xD8\xF0\xE8\xF4\xF2\r\n");
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(current.path()));
  // The language is chosen while the temporary folder is current, so its file is found first.
  Choose(Qt::Key_Down);
  QDir::setCurrent(before);
  EXPECT_EQ(form->btnFont->text(), QStringLiteral("Шрифт"));
  // Mp3Play keeps its English caption: the shipped Bulgarian file is not also read.
  EXPECT_EQ(Cmd("Mp3Play")->text(), QStringLiteral("Play")) << "only the current folder's file";
  // The eight-bit file was decoded in Windows-1251, the code page that choosing Bulgarian sets.
  EXPECT_EQ(platform::ansiCodePage(), platform::AnsiCodePage::Windows1251);
  Choose(Qt::Key_Up);
  // Choosing English sets Windows-1252 again and restores the English caption.
  EXPECT_EQ(platform::ansiCodePage(), platform::AnsiCodePage::Windows1252);
  EXPECT_EQ(form->btnFont->text(), QStringLiteral("Set Font"));
}

// A window of a few components of each kind, for the lines of a language file.
class LanguageTarget : public QWidget {
 public:
  // The action hangs from a plain QObject, so only the tool button bound to it shows it, and a
  // line renaming Mp3Play renames btnPlay too.
  LanguageTarget() {
    auto* commands = new QObject(this);
    play = new QAction(QStringLiteral("Play"), commands);
    play->setObjectName(QStringLiteral("Mp3Play"));
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("btnPlay"));
    button->setDefaultAction(play);
    Make<QPushButton>("btnFont", "Set Font");
    Make<QLabel>("lblTitle", "Title");
    Make<QLineEdit>("edTitle", "");
    auto* group = new QGroupBox(QStringLiteral("Other"), this);
    group->setObjectName(QStringLiteral("GrBoxOther"));
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("pcMain"));
    // The page has no parent until addTab takes it into the tab widget.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsOptions"));
    tabs->addTab(page, QStringLiteral("Options"));
    modes = new QComboBox(this);
    modes->setObjectName(QStringLiteral("cboxMode"));
    modes->addItems({QStringLiteral("Off"), QStringLiteral("Track"), QStringLiteral("Album")});
    // The last item is chosen so that a changed choice after a file's lines are applied would
    // show.
    modes->setCurrentIndex(2);
    // A status bar panel that a file line names must keep its text.
    auto* status = new QStatusBar(this);
    auto* panel = new QLabel(QStringLiteral("Time"), status);
    panel->setObjectName(QStringLiteral("StatusPanel0"));
    status->addWidget(panel);
  }
  QAction* play;
  QComboBox* modes;

 private:
  // Makes a widget of type W with the given caption, owned by this window.
  template <class W>
  void Make(const char* name, const char* text) {
    auto* widget = new W(QString::fromUtf8(text), this);
    widget->setObjectName(QLatin1String(name));
  }
};

TEST(LanguageLines, EachLineNamesOneComponentAndItsText) {
  // The captions before any file is applied, exactly as CaptionOf reads them; the line edit shows
  // an empty text.
  const Captions builtIn = {{QStringLiteral("Mp3Play"), QStringLiteral("Play")},
                            {QStringLiteral("btnPlay"), QStringLiteral("Play")},
                            {QStringLiteral("btnFont"), QStringLiteral("Set Font")},
                            {QStringLiteral("lblTitle"), QStringLiteral("Title")},
                            {QStringLiteral("edTitle"), QString()},
                            {QStringLiteral("GrBoxOther"), QStringLiteral("Other")},
                            {QStringLiteral("tsOptions"), QStringLiteral("Options")},
                            {QStringLiteral("cboxMode"), QStringLiteral("Off|Track|Album")},
                            {QStringLiteral("StatusPanel0"), QStringLiteral("Time")}};
  const struct {
    const char* what;
    const char* file;
    Captions changed;
  } cases[] = {
      {"a label", "lblTitle=Заглавие", {{QStringLiteral("lblTitle"), QStringLiteral("Заглавие")}}},
      {"markup", "lblTitle=<b>A</b>", {{QStringLiteral("lblTitle"), QStringLiteral("<b>A</b>")}}},
      {"the first = splits", "btnFont=a=b=", {{QStringLiteral("btnFont"), QStringLiteral("a=b=")}}},
      {"nothing is trimmed",
       "btnFont= A \t",
       {{QStringLiteral("btnFont"), QStringLiteral(" A \t")}}},
      {"an empty text", "btnFont=", {{QStringLiteral("btnFont"), QString()}}},
      {"a blank before =", "btnFont =A", {}},
      {"no =", "btnFont", {}},
      {"a leading =", "=btnFont=A", {}},
      {"blank lines", "\n\nlblTitle=A\n\n\n", {{QStringLiteral("lblTitle"), QStringLiteral("A")}}},
      {"unknown names",
       "btnNothing=A\nqt_tabwidget_tabbar=B\nlblTitle=C",
       {{QStringLiteral("lblTitle"), QStringLiteral("C")}}},
      {"names in any case",
       "BTNFONT=A\nlbltitle=B\nmp3PLAY=C",
       {{QStringLiteral("btnFont"), QStringLiteral("A")},
        {QStringLiteral("lblTitle"), QStringLiteral("B")},
        {QStringLiteral("Mp3Play"), QStringLiteral("C")},
        {QStringLiteral("btnPlay"), QStringLiteral("C")}}},
      {"the later line wins",
       "btnFont=A\nbtnFont=B",
       {{QStringLiteral("btnFont"), QStringLiteral("B")}}},
      {"CR LF",
       "btnFont=A\r\nlblTitle=B\r\n",
       {{QStringLiteral("btnFont"), QStringLiteral("A")},
        {QStringLiteral("lblTitle"), QStringLiteral("B")}}},
      {"CR",
       "btnFont=A\rlblTitle=B\r",
       {{QStringLiteral("btnFont"), QStringLiteral("A")},
        {QStringLiteral("lblTitle"), QStringLiteral("B")}}},
      {"an edit box, a group box, a page tab",
       "edTitle=E\nGrBoxOther=G\ntsOptions=T",
       {{QStringLiteral("edTitle"), QStringLiteral("E")},
        {QStringLiteral("GrBoxOther"), QStringLiteral("G")},
        {QStringLiteral("tsOptions"), QStringLiteral("T")}}},
      {"the page control and a status bar panel", "pcMain=A\nStatusPanel0=B", {}},
      {"a drop-down list's items",
       "cboxMode=Aus|Titel|Album",
       {{QStringLiteral("cboxMode"), QStringLiteral("Aus|Titel|Album")}}},
      {"fewer texts than items",
       "cboxMode=Aus",
       {{QStringLiteral("cboxMode"), QStringLiteral("Aus|Track|Album")}}},
      {"more texts than items",
       "cboxMode=A|B|C|D",
       {{QStringLiteral("cboxMode"), QStringLiteral("A|B|C")}}},
      {"an empty item text",
       "cboxMode=A||C",
       {{QStringLiteral("cboxMode"), QStringLiteral("A||C")}}},
  };
  // A fresh window and reader for each case, so no case sees another's changes.
  for (const auto& c : cases) {
    LanguageTarget target;
    TMp3Languages reader;
    // Parsing must succeed for every case, also for those whose lines are all passed over.
    const std::optional<TMp3LanguageEntries> entries = reader.GetComponentsNamesFromBytes(c.file);
    ASSERT_TRUE(entries) << c.what;
    ApplyLanguageEntries(&target, *entries);
    // The expected captions are the built-in ones with this case's changes laid over them.
    Captions expected = builtIn;
    for (const auto& [name, text] : c.changed) expected[name] = text;
    Captions now;
    for (const auto& [name, text] : builtIn)
      now[name] = CaptionOf(&target, name).value_or(QStringLiteral("?"));
    EXPECT_EQ(now, expected) << c.what;
    // Item texts are applied by position: missing texts keep the old items, extra texts add none,
    // so "A|B|C|D" leaves three items.
    EXPECT_EQ(target.modes->count(), 3) << c.what;
    EXPECT_EQ(target.modes->currentIndex(), 2) << c.what << ": the chosen item stays";
    // A label named by the file is switched to plain text, so "<b>A</b>" is shown as written; a
    // label the file does not name keeps its default format.
    EXPECT_EQ(target.findChild<QLabel*>(QStringLiteral("lblTitle"))->textFormat() == Qt::PlainText,
              c.changed.count(QStringLiteral("lblTitle")) == 1)
        << c.what << ": a label named by the file shows its text as written";
  }
}

}  // namespace
