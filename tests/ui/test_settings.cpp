// The settings file and the options page, through the real window offscreen on a 1920 x 1080
// desktop whose windows have a frame of 2 pixels on each side.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "platform/inifile.h"
#include "tests/support/qtprint.h"
#include "tests/ui/mainformfixture.h"
#include "ui/settingsvalues.h"

// Failure messages show the settings, not their bytes.
inline void PrintTo(const TReplayGainSettings& settings, std::ostream* out) {
  // Names for modes 0, 1 and 2 in that order, which the replay gain cases match: Mode=1 reads as
  // Track and the default 2 as Album.
  const char* const modes[] = {"Off", "Track", "Album"};
  *out << "{" << modes[static_cast<int>(settings.mode) % 3] << ", pre-amp " << settings.preampDb
       << " dB, " << (settings.preventClipping ? "" : "no ") << "clipping prevention, untagged "
       << settings.untaggedDb << " dB}";
}

namespace {

// The caption the default folder button shows when no folder is set; the two spaces are part of
// the text the tests compare.
const QString kNoFolderCaption = QStringLiteral("Set your default path to Mp3  directory");

class Settings : public MainFormFixture {
 protected:
  // Built from DataDir on each call, so it follows the fixture's data folder.
  QString SettingsFile() const { return DataDir() + QStringLiteral("MP3_PLAYER_SETTINGS.DAT"); }
  void StoreSettings(const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(DataDir()));
    WriteFile(SettingsFile(), text);
  }
  QString Stored(const char* section, const char* key) const {
    return platform::IniFile(SettingsFile()).readString(section, key, QStringLiteral("<none>"));
  }
  // The frame is included, so a window the file sizes at 1024 x 768 reports that here, while its
  // inner size is 4 pixels smaller each way.
  QSize OuterSize() const { return form->frameGeometry().size(); }
  // Mode, PreAmp, PreventClipping and Untagged as the file holds them.
  QString StoredReplayGain() const {
    QStringList values;
    for (const char* key : {"Mode", "PreAmp", "PreventClipping", "Untagged"})
      values << Stored("ReplayGain", key);
    // For example the defaults read "2 0 1 0".
    return values.join(u' ');
  }
  // What the page's controls show, read from the controls themselves.
  TReplayGainSettings ReplayGainShown() const {
    // The mode is the box's index cast to the enum, so index 1 is Track.
    return {static_cast<TReplayGainMode>(form->cboxReplayGainMode->currentIndex()),
            static_cast<float>(form->sePreAmp->value()), form->cboxPreventClipping->isChecked(),
            static_cast<float>(form->seUntaggedGain->value())};
  }
  QColor ListBackground() const { return form->lvMain->palette().color(QPalette::Base); }
  QVariant RowColor(int row) const {
    // Column 1 of the row; an invalid QVariant means no colour was set and the list's own text
    // colour shows.
    return form->TrackList()->index(row, 1).data(Qt::ForegroundRole);
  }
  // Whether the bottom edge of the first row's title cell is drawn in the grid colour.
  bool GridLineDrawn() const {
    const QRect cell = form->lvMain->visualRect(form->TrackList()->index(0, 1));
    // The viewport is grabbed as drawn, then the pixel at the middle of the cell's bottom edge is
    // compared with the palette's Mid colour.
    const QImage image = form->lvMain->viewport()->grab().toImage();
    return image.pixel(cell.center().x(), cell.bottom()) ==
           form->lvMain->palette().color(QPalette::Mid).rgb();
  }
  // A folder of its own whose name has more than 30 characters.
  QString LongFolder(const QString& name) const {
    // This full path is what the caption cuts to its first 30 characters.
    const QString path = home.filePath(QStringLiteral("music/") + name);
    EXPECT_TRUE(QDir().mkpath(path));
    return path;
  }
  // A family the desktop has other than the default one; the default when it has no other.
  static QString OtherFamily() {
    // A family other than the default proves the stored family was applied rather than the default
    // kept.
    for (const QString& family : QFontDatabase::families())
      if (family != QApplication::font().family()) return family;
    return QApplication::font().family();
  }
};

TEST_F(Settings, EveryValueComesBackAndGoesOutAgain) {
  const QString folder = LongFolder(QStringLiteral("a folder with a long name"));
  const QString family = OtherFamily();
  // Every key the window reads is set away from its default. Colours are integers whose lowest
  // byte is red, so 255 is red and 65280 green. SetFontStyle=3 is bold plus italic.
  const QByteArray stored = QStringLiteral(
                                "[SysTry]\nEnable=1\n[DefPath]\nLocal=%1\n[MyColor]\nSetColor=255\n"
                                "[Volume]\nCurrVolume=73\n[Repeat]\nState=1\n"
                                "[MyFont]\nSetFont=%2\nSetFontStyle=3\nSetFontSize=14\n"
                                "SetFontColor=65280\n[SetCheckPlayList]\nIsPlayListCheked=1\n"
                                "[FormResize]\nFormX=1024\nFormY=768\nFormLeft=40\nFormTop=30\n"
                                "[_SetGridLines]\nGridLines_State=1\n"
                                "[SET_LANGUAGE]\nDEFAULT_LANGUAGE=1\n")
                                .arg(folder, family)
                                .toUtf8();
  StoreSettings(stored);
  StoreList(ListText(2));
  Start();
  ShowAndActivate();

  const TMp3Settings& settings = Mp3Session->Mp3Settings();
  EXPECT_TRUE(form->cboxSysTray->isChecked());
  EXPECT_EQ(settings.CheckSysTray(), 1);
  EXPECT_EQ(settings.DefaultPath(), folder);
  // The folder's path is over 30 characters, so the caption is its first 30 followed by " ...".
  EXPECT_EQ(form->DefPathCaption(), folder.left(30) + QStringLiteral(" ..."));
  EXPECT_EQ(ListBackground(), QColor(255, 0, 0));
  EXPECT_EQ(form->ScrVolume->value(), 73);
  EXPECT_TRUE(form->cboxRepeat->isChecked());
  EXPECT_TRUE(settings.CheckRepeat());
  const QFont font = form->lvMain->font();
  EXPECT_EQ(font.family(), family);
  EXPECT_TRUE(font.bold() && font.italic() && !font.underline() && !font.strikeOut());
  EXPECT_EQ(font.pointSize(), 14);
  EXPECT_EQ(RowColor(0).value<QColor>(), QColor(0, 255, 0));
  EXPECT_TRUE(form->cboxShowCheckList->isChecked());
  EXPECT_TRUE(form->TrackList()->CheckMode());
  EXPECT_EQ(OuterSize(), QSize(1024, 768)) << "the frame counts once the window has one";
  EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(40, 30));
  EXPECT_TRUE(form->CboxGridView->isChecked());
  // With grid lines on, the first row's cell edge is drawn in the grid colour.
  EXPECT_TRUE(GridLineDrawn());
  EXPECT_EQ(form->cboxLng->currentIndex(), 1);
  EXPECT_EQ(settings.LanguageType(), 1);

  // Every control changed through the page, then the window maximised: its normal rectangle
  // is what is stored.
  form->cboxSysTray->setChecked(false);
  EXPECT_EQ(settings.CheckSysTray(), 0);
  // Queued as the answer to the colour dialog the button opens.
  dialogs.answers.push_back(QColor(1, 2, 3));
  form->btnColor->click();
  EXPECT_EQ(ListBackground(), QColor(1, 2, 3));
  form->ScrVolume->setValue(20);
  form->cboxRepeat->setChecked(false);
  // Underline without bold or italic, so the stored style becomes 4.
  QFont chosen(family, 11);
  chosen.setUnderline(true);
  dialogs.answers.push_back(chosen);
  form->btnFont->click();
  EXPECT_EQ(form->lvMain->font().pointSize(), 11);
  form->cboxShowCheckList->setChecked(false);
  form->CboxGridView->setChecked(false);
  EXPECT_FALSE(GridLineDrawn());
  form->cboxLng->setCurrentIndex(0);
  // Resized by inner size so that the outer size, frame included, is 900 x 700.
  form->resize(QSize(900, 700) - (OuterSize() - form->size()));
  form->move(120, 90);
  QCoreApplication::processEvents();
  // Maximised after the move, so the file must keep the normal rectangle, 900 x 700 at 120, 90,
  // not the maximised one.
  form->showMaximized();
  QCoreApplication::processEvents();
  // If maximising changed nothing, the stored size could not show that the normal rectangle was
  // kept.
  ASSERT_NE(OuterSize(), QSize(900, 700));
  const QString newFolder = LongFolder(QStringLiteral("another folder"));
  dialogs.answers.push_back(newFolder);
  form->spDefPath->click();
  EXPECT_EQ(Stored("DefPath", "Local"), newFolder) << "saved at once";
  // Exit saves the file and ends the event loop with code 0.
  EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }), 0);

  // Sections come out in a fixed order, with ReplayGain added at the end with its defaults though
  // the input had none. 197121 is 1 + 2·256 + 3·65536, the chosen QColor(1, 2, 3). The font colour
  // keeps 65280 because nothing changed it.
  const QByteArray expected = QStringLiteral(
                                  "[SysTry]\nEnable=0\n[DefPath]\nLocal=%1\n[MyColor]\n"
                                  "SetColor=197121\n[Volume]\nCurrVolume=20\n[Repeat]\nState=0\n"
                                  "[MyFont]\nSetFont=%2\nSetFontStyle=4\nSetFontSize=11\n"
                                  "SetFontColor=65280\n[SetCheckPlayList]\nIsPlayListCheked=0\n"
                                  "[FormResize]\nFormX=900\nFormY=700\nFormLeft=120\nFormTop=90\n"
                                  "[_SetGridLines]\nGridLines_State=0\n"
                                  "[SET_LANGUAGE]\nDEFAULT_LANGUAGE=0\n"
                                  "[ReplayGain]\nMode=2\nPreAmp=0\nPreventClipping=1\n"
                                  "Untagged=0\n")
                                  .arg(newFolder, family)
                                  .toUtf8();
  EXPECT_EQ(ReadFile(SettingsFile()), expected);
}

TEST_F(Settings, StoredValuesAreReadWithTheirDefaultsAndLimits) {
  // The default background, written back as -16777213 when no colour was set.
  const QColor inactiveCaption = settingsvalues::InactiveCaptionColor();
  const struct Case {
    const char* what;
    QByteArray stored;  // null: no file
    QColor background;
    int fontSize;
    int styleBits;
    int volume;
    QSize outer;
    int language;
    bool tray;
    bool gridLines;
    // Written back at close.
    QByteArray color, style, size, width, height;
  } cases[] = {
      {"no file",
       {},
       inactiveCaption,
       8,
       0,
       50,
       {600, 570},
       0,
       false,
       false,
       "-16777213",
       "0",
       "8",
       "600",
       "570"},
      {"zeros and high style bits",
       "[MyColor]\nSetColor=0\n[Volume]\nCurrVolume=0\n[MyFont]\nSetFontSize=0\n"
       "SetFontStyle=7938\n[FormResize]\nFormX=0\nFormY=768\n[SET_LANGUAGE]\n"
       "DEFAULT_LANGUAGE=1\n[_SetGridLines]\nGridLines_State=257\n",
       inactiveCaption,
       8,
       2,
       50,
       {600, 570},
       1,
       false,
       true,
       "-16777213",
       "2",
       "8",
       "600",
       "570"},
      {"out of range",
       "[MyColor]\nSetColor=-16777213\n[Volume]\nCurrVolume=250\n[MyFont]\nSetFontSize=-5\n"
       "SetFontStyle=240\n[FormResize]\nFormX=800\nFormLeft=5\n[SET_LANGUAGE]\n"
       "DEFAULT_LANGUAGE=5\n[SysTry]\nEnable=-3\n[_SetGridLines]\nGridLines_State=256\n",
       inactiveCaption,
       8,
       0,
       100,
       {600, 570},
       -1,
       false,
       false,
       "-16777213",
       "0",
       "8",
       "600",
       "570"},
      {"negative volume, hexadecimal colour, all styles, tray above 1",
       "[MyColor]\nSetColor=0xFF0000\n[Volume]\nCurrVolume=-20\n[MyFont]\nSetFontSize=$10\n"
       "SetFontStyle=-1\n[FormResize]\nFormX=5000\nFormY=4000\n[SysTry]\nEnable=2\n",
       QColor(0, 0, 255),
       16,
       15,
       50,
       {1920, 1080},
       0,
       true,
       false,
       "16711680",
       "15",
       "16",
       "1920",
       "1080"},
  };
  // A colour of 0, or of the default's own value, reads as the default. Font size 0 or -5 reads as
  // 8. Only the low four style bits count: 7938 (0x1F02) gives 2, 240 gives 0 and -1 gives 15.
  // Volume 0 or -20 reads as 50, and 250 as 100. A width or height of 0, or one missing, resets
  // both to 600 x 570. 5000 x 4000 shrinks to the 1920 x 1080 desktop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(SettingsFile());
    // A null stored text means no file at all, unlike an empty one.
    if (!c.stored.isNull()) StoreSettings(c.stored);
    Start();
    EXPECT_EQ(ListBackground(), c.background);
    const QFont font = form->lvMain->font();
    EXPECT_EQ(font.pointSize(), c.fontSize);
    EXPECT_EQ(settingsvalues::StyleBits(font), c.styleBits);
    EXPECT_EQ(form->ScrVolume->value(), c.volume);
    EXPECT_EQ(OuterSize(), c.outer);
    // Language 5 has no entry, so the box shows none, index -1, and -1 is written back.
    EXPECT_EQ(form->cboxLng->currentIndex(), c.language);
    // Enable=-3 turns the tray off and 2 turns it on, written back as 0 and 1.
    EXPECT_EQ(form->cboxSysTray->isChecked(), c.tray);
    EXPECT_EQ(Mp3Session->Mp3Settings().CheckSysTray(), c.tray ? 1 : 0);
    // GridLines_State 257 turns grid lines on and 256 leaves them off.
    EXPECT_EQ(form->CboxGridView->isChecked(), c.gridLines);
    // Only without a file are the folder caption and the font family both at their defaults.
    if (c.stored.isNull()) {
      EXPECT_EQ(form->DefPathCaption(), kNoFolderCaption);
      EXPECT_EQ(font.family(), QApplication::font().family());
    }

    // With the tray option on a close request only hides the window; Exit saves either way.
    EXPECT_EQ(RunEventLoop([&] { Cmd("AExit")->trigger(); }), 0);
    EXPECT_EQ(Stored("MyColor", "SetColor").toUtf8(), c.color);
    EXPECT_EQ(Stored("MyFont", "SetFontStyle").toUtf8(), c.style);
    EXPECT_EQ(Stored("MyFont", "SetFontSize").toUtf8(), c.size);
    EXPECT_EQ(Stored("FormResize", "FormX").toUtf8(), c.width);
    EXPECT_EQ(Stored("FormResize", "FormY").toUtf8(), c.height);
    EXPECT_EQ(Stored("Volume", "CurrVolume").toInt(), c.volume);
    EXPECT_EQ(Stored("SET_LANGUAGE", "DEFAULT_LANGUAGE").toInt(), c.language);
    EXPECT_EQ(Stored("SysTry", "Enable").toInt(), c.tray ? 1 : 0);
    if (c.stored.isNull()) {
      // With no folder set, the caption's own text is stored as the folder.
      EXPECT_EQ(Stored("DefPath", "Local"), kNoFolderCaption);
      EXPECT_EQ(Stored("MyFont", "SetFont"), QApplication::font().family());
      EXPECT_EQ(Stored("MyFont", "SetFontColor"), QStringLiteral("0"));
    }
    form.reset();
  }
}

TEST_F(Settings, ReplayGainIsReadWithItsDefaultsAndLimits) {
  using M = TReplayGainMode;
  const TReplayGainSettings defaults;
  const struct Case {
    const char* what;
    QByteArray stored;  // null: no file
    TReplayGainSettings expected;
    const char* writtenBack;  // Mode, PreAmp, PreventClipping, Untagged
  } cases[] = {
      {"no file", {}, defaults, "2 0 1 0"},
      {"a file from before the section", "[Volume]\nCurrVolume=30\n", defaults, "2 0 1 0"},
      {"every value",
       "[ReplayGain]\nMode=1\nPreAmp=-3.5\nPreventClipping=0\nUntagged=2.5\n",
       {M::Track, -3.5f, false, 2.5f},
       "1 -3.5 0 2.5"},
      {"names in any case, blanks, a plus sign, an exponent",
       "[replaygain]\nmode=0\npreamp= +2.5 \nUNTAGGED=-1.5e1\npreventclipping=1\n",
       {M::Off, 2.5f, true, -15.0f},
       "0 2.5 1 -15"},
      {"words", "[ReplayGain]\nMode=album\nPreAmp=loud\nPreventClipping=yes\nUntagged=\n", defaults,
       "2 0 1 0"},
      {"not finite",
       "[ReplayGain]\nMode=1\nPreAmp=inf\nUntagged=nan\n",
       {M::Track, 0, true, 0},
       "1 0 1 0"},
      {"not finite either", "[ReplayGain]\nPreAmp=-inf\nUntagged=1e999\n", defaults, "2 0 1 0"},
      {"out of range",
       "[ReplayGain]\nMode=7\nPreAmp=40\nPreventClipping=2\nUntagged=-99.5\n",
       {M::Album, 15.0f, true, -15.0f},
       "2 15 1 -15"},
      {"just out of range, below the modes, a hexadecimal off",
       "[ReplayGain]\nMode=-1\nPreAmp=15.01\nPreventClipping=0x0\nUntagged=-15.5\n",
       {M::Off, 15.0f, false, -15.0f},
       "0 15 0 -15"},
      {"a decimal comma and a unit",
       "[ReplayGain]\nMode=0\nPreAmp=-3,5\nUntagged=1.5 dB\n",
       {M::Off, 0, true, 0},
       "0 0 1 0"},
      {"a negative zero, a leading point",
       "[ReplayGain]\nPreAmp=-0\nUntagged=.5\n",
       {M::Album, 0, true, 0.5f},
       "2 0 1 0.5"},
      {"other spellings of numbers", "[ReplayGain]\nPreAmp=0x10\nUntagged=1.5.2\n", defaults,
       "2 0 1 0"},
  };
  // Values outside -15 to 15 dB are clamped, so 40 and 15.01 give 15 and -99.5 gives -15. Modes
  // clamp to 0 to 2, so 7 gives Album and -1 Off. A value that is not a finite number, holds a
  // comma or a unit, or is hexadecimal keeps that key's default. PreventClipping still reads 0x0
  // as off and 2 as on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(SettingsFile());
    if (!c.stored.isNull()) StoreSettings(c.stored);
    Start();
    EXPECT_EQ(ReplayGainShown(), c.expected);
    // The player holds the same values the controls show from the start.
    EXPECT_EQ(form->Player()->ReplayGain(), c.expected);
    // Closing writes the file, ReplayGain section included even when it was missing.
    ASSERT_TRUE(RequestClose());
    // Written back with '.' and no trailing zeros, so 15.0 is written as 15 and -0 as 0.
    EXPECT_EQ(StoredReplayGain(), QLatin1String(c.writtenBack));
    // Values that cannot be read are replaced quietly, with no message.
    EXPECT_TRUE(dialogs.messages.empty());
    form.reset();
  }
}

// The controls as a person uses them, under a locale that writes decimals with a comma too: each
// change reaches the player at once, and the file keeps it with a '.' for the next window.
TEST_F(Settings, ReplayGainControlsActAtOnceAndAreKept) {
  struct DefaultLocale {
    // Restores the C locale however the test ends, even when an assertion returns early.
    ~DefaultLocale() { QLocale::setDefault(QLocale::c()); }
  } restore;
  // The second locale writes decimals with a comma.
  for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Bulgarian, QLocale::Bulgaria)}) {
    SCOPED_TRACE(locale.name().toStdString());
    QLocale::setDefault(locale);
    QFile::remove(SettingsFile());
    Start();
    ShowAndActivate();
    form->SetActivePage(form->tsOptions);
    const TPlayer* player = form->Player();
    ASSERT_EQ(player->ReplayGain(), TReplayGainSettings{});

    // The mode starts at Album, index 2, so Up moves to Track.
    Press(form->cboxReplayGainMode, Qt::Key_Up);
    EXPECT_EQ(form->cboxReplayGainMode->currentIndex(), 1);
    EXPECT_EQ(player->ReplayGain().mode, TReplayGainMode::Track);

    Press(form->sePreAmp, Qt::Key_Down);
    EXPECT_EQ(player->ReplayGain().preampDb, -0.5f) << "a step is half a decibel";
    // Six more steps of 0.5 from -0.5 reach -3.5.
    for (int i = 0; i < 6; ++i) Press(form->sePreAmp, Qt::Key_Down);
    EXPECT_EQ(player->ReplayGain().preampDb, -3.5f);
    // The box shows the value as the locale writes it, so it reads -3,5 under the comma locale.
    EXPECT_EQ(form->sePreAmp->text(), locale.toString(-3.5, 'f', 1));

    // The options page scrolls, so the box is scrolled into view before the click lands on it.
    form->sbOptions->ensureWidgetVisible(form->cboxPreventClipping);
    QTest::mouseClick(form->cboxPreventClipping, Qt::LeftButton, {},
                      form->cboxPreventClipping->rect().center());
    EXPECT_FALSE(form->cboxPreventClipping->isChecked());
    EXPECT_FALSE(player->ReplayGain().preventClipping);

    // Typed over the whole value, as the locale writes it.
    Press(form->seUntaggedGain, Qt::Key_A, Qt::ControlModifier);
    // Typed as the locale writes it; the player still gets 2.5.
    QTest::keyClicks(form->seUntaggedGain, locale.toString(2.5, 'f', 1));
    EXPECT_EQ(player->ReplayGain().untaggedDb, 2.5f);

    const TReplayGainSettings chosen{TReplayGainMode::Track, -3.5f, false, 2.5f};
    EXPECT_EQ(player->ReplayGain(), chosen);
    ASSERT_TRUE(RequestClose());
    const QByteArray saved = ReadFile(SettingsFile());
    // The file uses '.' whatever the locale.
    EXPECT_TRUE(
        saved.endsWith("[ReplayGain]\nMode=1\nPreAmp=-3.5\nPreventClipping=0\nUntagged=2.5\n"))
        << saved.toStdString();
    form.reset();

    // A new window reads the file back to the same values.
    Start();
    EXPECT_EQ(ReplayGainShown(), chosen);
    EXPECT_EQ(form->Player()->ReplayGain(), chosen);
    form.reset();
  }
}

// The window keeps its smallest size in both languages: the options page scrolls instead, and
// each of its controls can be scrolled into view whole, without scrolling sideways.
TEST_F(Settings, TheOptionsPageScrollsRatherThanGrowTheWindow) {
  for (const int language : {0, 1}) {
    SCOPED_TRACE(language);
    // Only the language is stored, so everything else is at its default.
    StoreSettings("[SET_LANGUAGE]\nDEFAULT_LANGUAGE=" + QByteArray::number(language) + "\n");
    Start();
    ShowAndActivate();
    form->SetActivePage(form->tsOptions);
    const QSize frame = OuterSize() - form->size();
    // Inner size chosen so that the outer size is 600 x 520; the check below shows the window did
    // not grow past it.
    form->resize(QSize(600, 520) - frame);
    QCoreApplication::processEvents();
    EXPECT_EQ(OuterSize(), QSize(600, 520));
    // The second language's longer texts must really be in place for the check to mean anything.
    if (language == 1) {
      ASSERT_EQ(form->lblPreAmp->text(), QStringLiteral("Предусилване (dB)"));
    }

    QWidget* viewport = form->sbOptions->viewport();
    // A maximum of 0 means nothing needs scrolling sideways.
    EXPECT_EQ(form->sbOptions->horizontalScrollBar()->maximum(), 0);
    for (QWidget* control : std::initializer_list<QWidget*>{
             form->spDefPath, form->btnDefaultSettings, form->cboxLng, form->CboxGridView,
             form->GrBoxReplayGain, form->cboxReplayGainMode, form->sePreAmp,
             form->cboxPreventClipping, form->seUntaggedGain, form->lblUntaggedGain}) {
      // With margins of 0 the control is scrolled just far enough. It is then checked to sit whole
      // inside the viewport and to be no narrower than its minimum size hint.
      form->sbOptions->ensureWidgetVisible(control, 0, 0);
      QCoreApplication::processEvents();
      const QRect shown(control->mapTo(viewport, QPoint(0, 0)), control->size());
      EXPECT_TRUE(viewport->rect().contains(shown))
          << control->objectName().toStdString() << " is cut off";
      EXPECT_GE(control->width(), control->minimumSizeHint().width())
          << control->objectName().toStdString() << " is squeezed";
    }
    ASSERT_TRUE(RequestClose());
    form.reset();
  }
}

TEST_F(Settings, OtherSectionsAndKeysStayAsTheyWere) {
  // A comment line, an unknown section, a lowercase section and keys the window does not read.
  StoreSettings(
      "; kept\n[Extra]\nfoo=bar\n[volume]\nOther=1\ncurrvolume=30\n[MyFont]\nSetFontSize=12\n"
      "Unknown=x\n");
  Start();
  EXPECT_EQ(form->ScrVolume->value(), 30) << "names match without regard to case";
  ASSERT_TRUE(RequestClose());
  const QByteArray saved = ReadFile(SettingsFile());
  // Everything stored comes back first, unchanged and in order. Keys the window adds to a section
  // it found, such as SetFont, follow that section's last key.
  EXPECT_TRUE(saved.startsWith(
      "; kept\n[Extra]\nfoo=bar\n[volume]\nOther=1\ncurrvolume=30\n[MyFont]\nSetFontSize=12\n"
      "Unknown=x\nSetFont="))
      << saved.toStdString();
  // The lowercase section is reused, not written a second time in another case.
  EXPECT_EQ(saved.count("[volume]") + saved.count("[Volume]"), 1);
  EXPECT_EQ(saved.count("[MyFont]"), 1);
  // Sections the file lacked are added at the end.
  EXPECT_TRUE(
      saved.endsWith("[SET_LANGUAGE]\nDEFAULT_LANGUAGE=0\n[ReplayGain]\nMode=2\nPreAmp=0\n"
                     "PreventClipping=1\nUntagged=0\n"))
      << saved.toStdString();
}

TEST_F(Settings, AFailedWriteIsShownAndLeavesTheOldFileWhole) {
  StoreSettings("[Volume]\nCurrVolume=30\n");
  Start();  // makes the lock file, as any earlier run has
  form.reset();
  const QByteArray stored = ReadFile(SettingsFile());
  // Makes the data folder read-only for the rest of the test.
  ReadOnlyFolder readOnly(DataDir());
  // Skipped where the platform cannot make a folder read-only.
  if (!readOnly.Works()) GTEST_SKIP() << "no way here to make a folder read-only";

  Start();
  ASSERT_EQ(dialogs.messages.size(), 1u) << "the start-up warning about the folder";
  const QString unable = QStringLiteral("Unable to write to ") + SettingsFile();
  // A change that only a save could keep.
  form->ScrVolume->setValue(80);
  dialogs.answers.push_back(home.path());
  // Choosing a folder saves at once, and that save fails with a message.
  form->spDefPath->click();
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1].text, unable);

  // The question after the failed save at close is answered no, so the close is refused.
  dialogs.answers.push_back(false);
  EXPECT_FALSE(RequestClose()) << "the close stops at the failed save";
  ASSERT_EQ(dialogs.messages.size(), 3u);
  EXPECT_EQ(dialogs.messages[2].text, unable);
  // No busy cursor is left behind after the failed save.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The old file is left byte for byte.
  EXPECT_EQ(ReadFile(SettingsFile()), stored);
  dialogs.answers.push_back(true);
  EXPECT_TRUE(RequestClose()) << "quits without saving when asked to";
}

TEST_F(Settings, ResetToDefaults) {
  const QByteArray stored =
      "[SysTry]\nEnable=1\n[DefPath]\nLocal=/music/old\n[MyColor]\nSetColor=255\n"
      "[Volume]\nCurrVolume=73\n[Repeat]\nState=1\n[MyFont]\nSetFontStyle=1\n"
      "SetFontSize=14\nSetFontColor=65280\n[SetCheckPlayList]\nIsPlayListCheked=1\n"
      "[FormResize]\nFormX=1024\nFormY=768\nFormLeft=40\nFormTop=30\n"
      "[_SetGridLines]\nGridLines_State=1\n[SET_LANGUAGE]\nDEFAULT_LANGUAGE=1\n"
      "[ReplayGain]\nMode=0\nPreAmp=6\nPreventClipping=0\nUntagged=-4\n";
  // The ReplayGain values held in stored, as the controls and the player should show them.
  const TReplayGainSettings storedGain{TReplayGainMode::Off, 6.0f, false, -4.0f};
  StoreList(ListText(1));

  // No changes nothing.
  StoreSettings(stored);
  Start();
  const QString caption = form->DefPathCaption();
  dialogs.answers.push_back(false);
  // Answering no to the question leaves every setting and the file as they were.
  form->btnDefaultSettings->click();
  EXPECT_EQ(form->DefPathCaption(), caption);
  EXPECT_TRUE(form->cboxRepeat->isChecked() && form->cboxSysTray->isChecked() &&
              form->cboxShowCheckList->isChecked());
  EXPECT_EQ(form->lvMain->font().pointSize(), 14);
  EXPECT_EQ(ListBackground(), QColor(255, 0, 0));
  EXPECT_EQ(OuterSize(), QSize(1024, 768));
  EXPECT_EQ(ReplayGainShown(), storedGain);
  EXPECT_EQ(form->Player()->ReplayGain(), storedGain);
  EXPECT_EQ(ReadFile(SettingsFile()), stored);
  form.reset();

  for (const bool withFile : {true, false}) {
    SCOPED_TRACE(withFile ? "with a settings file" : "without a settings file");
    StoreSettings(stored);
    Start();
    // The second round removes the file after the start, so the reset finds none.
    if (!withFile) QFile::remove(SettingsFile());
    const QPoint topLeft = form->frameGeometry().topLeft();
    dialogs.answers.push_back(true);
    form->btnDefaultSettings->click();

    // The caption's default text in the second language, which the reset keeps.
    EXPECT_EQ(form->DefPathCaption(), QStringLiteral("Директория подразбиране ..."));
    EXPECT_FALSE(form->cboxRepeat->isChecked());
    EXPECT_FALSE(form->cboxSysTray->isChecked());
    EXPECT_FALSE(form->cboxShowCheckList->isChecked());
    EXPECT_FALSE(form->TrackList()->CheckMode());
    EXPECT_EQ(form->lvMain->font().family(), QApplication::font().family())
        << "a family the desktop lacks shows as its default";
    EXPECT_EQ(form->lvMain->font().pointSize(), 8);
    EXPECT_TRUE(form->lvMain->font().bold()) << "the style stays";
    EXPECT_EQ(RowColor(0), QVariant()) << "no colour: the list's own text colour";
    EXPECT_EQ(ListBackground(), settingsvalues::InactiveCaptionColor());
    EXPECT_EQ(OuterSize(), QSize(600, 570));
    EXPECT_EQ(form->frameGeometry().topLeft(), topLeft);
    EXPECT_EQ(ReplayGainShown(), TReplayGainSettings{});
    EXPECT_EQ(form->Player()->ReplayGain(), TReplayGainSettings{});
    // What stays.
    EXPECT_EQ(form->cboxLng->currentIndex(), 1);
    EXPECT_TRUE(form->CboxGridView->isChecked());
    EXPECT_EQ(form->ScrVolume->value(), 73);
    // The reset removes the file; in the second round it was already gone.
    EXPECT_FALSE(QFile::exists(SettingsFile()));
    const TMp3Settings& settings = Mp3Session->Mp3Settings();
    EXPECT_EQ(settings.CheckSysTray(), 0);
    // The settings object differs by round. With a file it is reset to an empty folder, no repeat
    // and the first language; without one it keeps the old values.
    EXPECT_EQ(settings.DefaultPath(), withFile ? QString() : QStringLiteral("/music/old"));
    EXPECT_EQ(settings.CheckRepeat(), !withFile);
    EXPECT_EQ(settings.LanguageType(), withFile ? 0 : 1);

    // Closing writes the file again from the window's state.
    ASSERT_TRUE(RequestClose());
    EXPECT_EQ(Stored("DefPath", "Local"), withFile ? QStringLiteral("Директория подразбиране ...")
                                                   : QStringLiteral("/music/old"));
    // The reset stores this family, though the list shows the desktop's default family in its
    // place.
    EXPECT_EQ(Stored("MyFont", "SetFont"), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(Stored("MyFont", "SetFontSize"), QStringLiteral("8"));
    EXPECT_EQ(Stored("MyFont", "SetFontColor"), QStringLiteral("536870911"));
    EXPECT_EQ(Stored("MyColor", "SetColor"), QStringLiteral("-16777213"));
    EXPECT_EQ(Stored("FormResize", "FormX"), QStringLiteral("600"));
    // The language stays the second one in both rounds.
    EXPECT_EQ(Stored("SET_LANGUAGE", "DEFAULT_LANGUAGE"), QStringLiteral("1"));
    EXPECT_EQ(StoredReplayGain(), QStringLiteral("2 0 1 0"));
    form.reset();
  }
}

TEST_F(Settings, DefaultFolderButton) {
  // 29 characters before a character outside the 16-bit range, which is counted whole.
  const QString base = home.filePath(QStringLiteral("m"));
  // Pads with 'x' so that stem, slash included, is 29 characters; a base of 20 characters gets 8
  // x's plus the slash.
  const QString stem = base + QString(29 - base.size() - 1, QLatin1Char('x')) + u'/';
  ASSERT_EQ(stem.size(), 29) << "the temporary home is too long for this test";
  // One character outside the 16-bit range, which takes two UTF-16 units in a QString.
  const QString note = QString::fromUcs4(U"\U0001D11E");
  const QString folder = stem + note + QStringLiteral("Simon & Garfunkel");
  ASSERT_TRUE(QDir().mkpath(folder));
  StoreSettings(QStringLiteral("[DefPath]\nLocal=%1\n").arg(folder).toUtf8());
  Start();
  // The caption keeps 30 characters, the 29 of stem and the note whole with both its units, rather
  // than cutting the note in half.
  EXPECT_EQ(form->DefPathCaption(), stem + note + QStringLiteral(" ..."));

  // The browser opens on the stored folder; cancelling changes nothing.
  dialogs.answers.push_back(QString());
  form->spDefPath->click();
  // The browser opened on the stored folder.
  EXPECT_EQ(dialogs.initialFolders.back(), folder);
  EXPECT_EQ(form->DefPathCaption(), stem + note + QStringLiteral(" ..."));

  // Right after choosing, the whole path shows, and Load Directory opens on it.
  dialogs.answers.push_back(folder);
  form->spDefPath->click();
  EXPECT_EQ(form->DefPathCaption(), folder);
  EXPECT_EQ(Stored("DefPath", "Local"), folder);
  dialogs.answers.push_back(QString());
  Cmd("ALoadDir")->trigger();
  EXPECT_EQ(dialogs.initialFolders.back(), folder);
  form.reset();

  // With no folder the button's text is stored, and after a restart it is no existing folder.
  QFile::remove(SettingsFile());
  // With the file removed, the new window has no folder set.
  Start();
  EXPECT_EQ(form->DefPathCaption(), kNoFolderCaption);
  ASSERT_TRUE(RequestClose());
  // The caption text itself is stored as the folder.
  EXPECT_EQ(Stored("DefPath", "Local"), kNoFolderCaption);
  form.reset();
  Start();
  // Read back as a folder, the caption is over 30 characters, so it is shown shortened.
  EXPECT_EQ(form->DefPathCaption(), kNoFolderCaption.left(30) + QStringLiteral(" ..."));
  dialogs.answers.push_back(QString());
  form->spDefPath->click();
  EXPECT_EQ(dialogs.initialFolders.back(), QString()) << "no preselection";
}

// Load Directory's browser opens on a folder that exists, never on the caption's prompt: the
// default folder, else the folder last chosen in this run, else the home folder.
TEST_F(Settings, LoadDirectoryOpensOnAnExistingFolder) {
  const QString chosen = home.filePath(QStringLiteral("chosen"));
  const QString gone = home.filePath(QStringLiteral("gone"));
  const QString longFolder =
      home.filePath(QStringLiteral("a folder whose name is too long to show"));
  ASSERT_TRUE(QDir().mkpath(chosen));
  ASSERT_TRUE(QDir().mkpath(longFolder));
  const struct {
    const char* name;
    QByteArray settings;
    std::function<void()> then;  // after the start, before Load Directory
    QString first, afterChoosing;
  } cases[] = {
      {"no default folder", "", {}, QDir::homePath(), chosen},
      {"the prompt the default settings set", "",
       [this] {
         dialogs.answers.push_back(true);  // "Default Settings ?"
         form->btnDefaultSettings->click();
         // Default settings in the first language set this shortened prompt as the caption.
         ASSERT_EQ(form->DefPathCaption(), QStringLiteral("Set your default path to Mp3 ..."));
       },
       QDir::homePath(), chosen},
      {"a default folder that is gone",
       "[DefPath]\nLocal=" + gone.toUtf8() + "\n",
       {},
       QDir::homePath(),
       chosen},
      {"a default folder shown shortened",
       "[DefPath]\nLocal=" + longFolder.toUtf8() + "\n",
       {},
       longFolder,
       longFolder},
  };
  // Each case cancels the browser once, chooses chosen, then cancels again. Without a usable
  // default folder the browser opens first on home and then on chosen. With the long folder, which
  // exists, it opens there both times.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(SettingsFile());
    // An empty text means no settings file.
    if (!c.settings.isEmpty()) StoreSettings(c.settings);
    Start();
    if (c.then) c.then();
    dialogs.answers.push_back(QString());
    Cmd("ALoadDir")->trigger();
    // The folder the first browser opened on.
    EXPECT_EQ(dialogs.initialFolders.back(), c.first);
    dialogs.answers.push_back(chosen);
    Cmd("ALoadDir")->trigger();
    dialogs.answers.push_back(QString());
    Cmd("ALoadDir")->trigger();
    EXPECT_EQ(dialogs.initialFolders.back(), c.afterChoosing);
    // Load File starts where the browser did, not on the prompt either.
    dialogs.answers.push_back(QString());
    Cmd("ALoadFile")->trigger();
    ASSERT_FALSE(dialogs.fileFolders.empty());
    // The file browser opens where the folder browser last did.
    EXPECT_EQ(dialogs.fileFolders.back(), c.afterChoosing);
    form.reset();
  }
}

TEST_F(Settings, ColourDialogOpensOnTheColourLastChosenInIt) {
  StoreSettings("[MyColor]\nSetColor=255\n");
  Start();
  // Two colours are chosen in turn through the colour dialog.
  for (const QColor& color : {QColor(10, 20, 30), QColor(40, 50, 60)}) {
    dialogs.answers.push_back(color);
    form->btnColor->click();
    EXPECT_EQ(ListBackground(), color);
  }
  ASSERT_EQ(dialogs.initialColors.size(), 2u);
  // The first dialog opens on black, though the file made the list red.
  EXPECT_EQ(dialogs.initialColors[0], QColor(Qt::black)) << "not the list's colour";
  // The second dialog opens on the colour chosen in the first.
  EXPECT_EQ(dialogs.initialColors[1], QColor(10, 20, 30));
}

}  // namespace
