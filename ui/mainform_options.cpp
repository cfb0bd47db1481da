// The options page: default folder, reset to defaults, list font and colour, repeat, tray mode,
// grid lines and ReplayGain. The language box and the check-list box have handlers of their own.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeView>

#include "ui/dialogs.h"
#include "ui/gridlinedelegate.h"
#include "ui/mainform.h"
#include "ui/settingsvalues.h"
#include "ui/tracklistmodel.h"

// Wires the options page's controls to their handlers and keeps the list's look and the player's
// ReplayGain in step with them. The grid-line delegate is installed on the main list here, so the
// grid box's handler needs this to have run first. Font and colour choices go through
// ApplyListFont and SetListColor. Every ReplayGain control feeds ReplayGainChange, which reads all
// of them back through ReplayGainShown and hands the result to the player. ShowReplayGain fills
// those controls with their signals blocked and then sends a single change; the folder choice and
// the reset run inside RunGuarded.
void TMainForm::ConnectOptions() {
  // Only the application font's family is taken; size and style are the constructor's defaults.
  FontDialog.Font = QFont(QApplication::font().family());
  FGridLines = new TGridLineDelegate(lvMain);
  lvMain->setItemDelegate(FGridLines);
  connect(spDefPath, &QToolButton::clicked, this,
          [this] { RunGuarded(this, [this] { spDefPathClick(); }); });
  connect(btnDefaultSettings, &QPushButton::clicked, this,
          [this] { RunGuarded(this, [this] { btnDefaultSettingsClick(); }); });
  connect(btnFont, &QPushButton::clicked, this, [this] { btnFontClick(); });
  connect(btnColor, &QPushButton::clicked, this, [this] { btnColorClick(); });
  connect(cboxRepeat, &QCheckBox::toggled, this, [this] { cboxRepeatClick(); });
  connect(cboxSysTray, &QCheckBox::toggled, this, [this] { cboxSysTrayClick(); });
  connect(CboxGridView, &QCheckBox::toggled, this, [this] { CboxGridViewClick(); });
  connect(cboxReplayGainMode, &QComboBox::currentIndexChanged, this,
          [this] { ReplayGainChange(); });
  connect(sePreAmp, &QDoubleSpinBox::valueChanged, this, [this] { ReplayGainChange(); });
  connect(cboxPreventClipping, &QCheckBox::toggled, this, [this] { ReplayGainChange(); });
  connect(seUntaggedGain, &QDoubleSpinBox::valueChanged, this, [this] { ReplayGainChange(); });
}

void TMainForm::SetDefPathCaption(const QString& text) {
  // A button would take '&' for the mark of a shortcut key.
  spDefPath->setText(QString(text).replace(QLatin1Char('&'), QLatin1String("&&")));
}

QString TMainForm::DefPathCaption() const {
  // Undoes the doubling done by SetDefPathCaption, so "a&&b" reads back as "a&b".
  return spDefPath->text().replace(QLatin1String("&&"), QLatin1String("&"));
}

void TMainForm::spDefPathClick() {
  TMp3Settings& settings = Mp3Session->Mp3Settings();
  // The saved default path comes first; without one the caption is tried, which may be the prompt
  // text and is then dropped below because it is no existing folder.
  const QString start =
      settings.DefaultPath().isEmpty() ? DefPathCaption() : settings.DefaultPath();
  const QString chosen =
      Dialogs().SelectFolder(this, QStringLiteral("Изберете пряк път..."),
                             !start.isEmpty() && QFileInfo(start).isDir() ? start : QString());
  // An empty answer is a cancelled dialog: nothing changes.
  if (chosen.isEmpty()) return;
  SetDefPathCaption(chosen);
  settings.SetDefaultPath(chosen);
  FDefaultPath = chosen;
  // The choice is written to the settings file at once, not when the window closes.
  SaveSettings(SettingsFile());
}

void TMainForm::btnDefaultSettingsClick() {
  if (!Dialogs().Confirm(this, QStringLiteral("Default Settings ?"))) return;
  // Index 0 gets the English prompt; any other index gets the other language's.
  SetDefPathCaption(cboxLng->currentIndex() == 0
                        ? QStringLiteral("Set your default path to Mp3 ...")
                        : QStringLiteral("Директория подразбиране ..."));
  cboxRepeat->setChecked(false);
  cboxSysTray->setChecked(false);
  cboxShowCheckList->setChecked(false);
  FontDialog.Font.setFamily(QStringLiteral("MS Sans Serif"));
  FontDialog.Font.setPointSize(8);
  FontDialog.Color = settingsvalues::kNoColor;
  ApplyListFont();
  SetListColor(settingsvalues::kInactiveCaption);
  // Besides filling the controls with the default ReplayGain settings, this also passes them to
  // the player.
  ShowReplayGain(TReplayGainSettings{});
  SetOuterGeometry(QSize(600, 570), nullptr);
  if (QFile::exists(SettingsFile())) {
    // A settings file that could not be read is not the user's to lose by a reset either.
    if (!KeptInPlace(SettingsFile())) QFile::remove(SettingsFile());
    // Refresh runs whether or not the file was removed.
    Mp3Session->Mp3Settings().Refresh();
  }
}

void TMainForm::btnFontClick() {
  const std::optional<QFont> chosen = Dialogs().SelectFont(this, FontDialog.Font);
  if (!chosen) return;
  FontDialog.Font = *chosen;
  ApplyListFont();
}

void TMainForm::btnColorClick() {
  // The dialog opens on the last colour chosen here, which a reset does not change.
  const std::optional<QColor> chosen = Dialogs().SelectColor(this, FColorDialogColor);
  if (!chosen) return;
  FColorDialogColor = *chosen;
  SetListColor(settingsvalues::FromQColor(*chosen));
}

void TMainForm::cboxRepeatClick() {
  // Nothing to do now: the end of a track reads the box itself.
}

void TMainForm::cboxSysTrayClick() {
  // The setting is stored as 1 or 0, not as a bool.
  Mp3Session->Mp3Settings().SetCheckSysTray(cboxSysTray->isChecked() ? 1 : 0);
}

void TMainForm::CboxGridViewClick() {
  FGridLines->SetShown(CboxGridView->isChecked());
  // Changing the delegate's flag does not repaint by itself, so the viewport is asked to.
  lvMain->viewport()->update();
}

void TMainForm::ReplayGainChange() {
  FPlayer->SetReplayGain(ReplayGainShown());
}

TReplayGainSettings TMainForm::ReplayGainShown() const {
  TReplayGainSettings settings;
  // The combo box's item order must match the order of TReplayGainMode, since the index is cast
  // straight to it.
  settings.mode = static_cast<TReplayGainMode>(cboxReplayGainMode->currentIndex());
  settings.preampDb = static_cast<float>(sePreAmp->value());
  settings.preventClipping = cboxPreventClipping->isChecked();
  settings.untaggedDb = static_cast<float>(seUntaggedGain->value());
  return settings;
}

void TMainForm::ShowReplayGain(const TReplayGainSettings& settings) {
  {
    // One change for the player, not one per control.
    const QSignalBlocker mode(cboxReplayGainMode), preamp(sePreAmp), clipping(cboxPreventClipping),
        untagged(seUntaggedGain);
    cboxReplayGainMode->setCurrentIndex(static_cast<int>(settings.mode));
    sePreAmp->setValue(settings.preampDb);
    cboxPreventClipping->setChecked(settings.preventClipping);
    seUntaggedGain->setValue(settings.untaggedDb);
  }
  // Runs after the blockers' scope has ended, so the player gets exactly one update.
  ReplayGainChange();
}

void TMainForm::SetListColor(std::int32_t value) {
  FListColor = value;
  QPalette palette = lvMain->palette();
  // The application palette's base colour is the fallback handed to ToQColor.
  palette.setColor(QPalette::Base,
                   settingsvalues::ToQColor(value, QApplication::palette().color(QPalette::Base)));
  lvMain->setPalette(palette);
}

void TMainForm::ApplyListFont() {
  QFont shown = FontDialog.Font;
  // Only the shown copy falls back to the application family; FontDialog.Font keeps the chosen
  // family, so it is saved as chosen.
  if (!QFontDatabase::hasFamily(shown.family())) shown.setFamily(QApplication::font().family());
  lvMain->setFont(shown);
  // No colour: the palette's text colour.
  FTrackList->SetFontColor(settingsvalues::ToQColor(FontDialog.Color, QColor()));
}
