// The settings file: reading it into the window at start-up and writing the window's state back.
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QWindow>

#include "platform/inifile.h"
#include "ui/gridlinedelegate.h"
#include "ui/mainform.h"
#include "ui/settingsvalues.h"
#include "ui/waitcursor.h"

namespace {

// The number of whole characters shown before " ..." is appended.
constexpr int kShownPathChars = 30;

// A long folder shows only its beginning; characters are counted whole, never split.
QString ShortenedPath(const QString& path) {
  // Working in code points makes a surrogate pair count as one character. A 40-character folder
  // shows its first 30 characters followed by " ...".
  const QList<uint> chars = path.toUcs4();
  if (chars.size() <= kShownPathChars) return path;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), kShownPathChars) +
         QStringLiteral(" ...");
}

}  // namespace

QString TMainForm::SettingsFile() const {
  return FWindowsTemporaryDir + QStringLiteral("MP3_PLAYER_SETTINGS.DAT");
}

// Shown when no default path is set, and used by ALoadPlayListExecute to reset the caption.
QString TMainForm::NoDefaultPathCaption() {
  return QStringLiteral("Set your default path to Mp3  directory");
}

void TMainForm::LoadSettings() {
  TWaitCursor wait;
  const platform::IniFile ini(SettingsFile());
  TMp3Settings& settings = Mp3Session->Mp3Settings();

  settings.SetLanguageType(ini.readInteger("SET_LANGUAGE", "DEFAULT_LANGUAGE", 0));
  const int language = settings.LanguageType();
  // An index outside the box gives no selection. For example, a stored 7 with three languages
  // gives -1.
  cboxLng->setCurrentIndex(language >= 0 && language < cboxLng->count() ? language : -1);
  // The handler runs directly, so the language is applied even when the index did not change.
  cboxLngChange();

  settings.SetDefaultPath(ini.readString("DefPath", "Local", {}));
  if (!settings.DefaultPath().isEmpty()) {
    FDefaultPath = settings.DefaultPath();
    // Only the caption is shortened; FDefaultPath keeps the full folder.
    SetDefPathCaption(ShortenedPath(FDefaultPath));
  } else {
    SetDefPathCaption(NoDefaultPathCaption());
  }

  // The raw stored value is normalized further down, once the box is set.
  settings.SetCheckSysTray(ini.readInteger("SysTry", "Enable", 0));
  const std::int32_t color = ini.readInteger("MyColor", "SetColor", 0);
  // A stored 0, or no stored value, falls back to the inactive-caption colour.
  SetListColor(color == 0 ? settingsvalues::kInactiveCaption : color);
  // The bar keeps itself within 0..100; its change handler applies the volume.
  ScrVolume->setValue(ini.readInteger("Volume", "CurrVolume", 0));
  // A missing or zero volume becomes 50, so a volume of 0 is never restored.
  if (ScrVolume->value() == 0) ScrVolume->setValue(50);
  settings.SetCheckRepeat(ini.readInteger("Repeat", "State", 0) != 0);

  const QString family = ini.readString("MyFont", "SetFont", {});
  // An empty family keeps the font's current family.
  if (!family.isEmpty()) FontDialog.Font.setFamily(family);
  settingsvalues::SetStyleBits(FontDialog.Font,
                               ini.readInteger("MyFont", "SetFontStyle", 0) & 0xFF);
  const int size = ini.readInteger("MyFont", "SetFontSize", 0);
  // A size below 1, or a missing size, becomes 8 points.
  FontDialog.Font.setPointSize(size < 1 ? 8 : size);
  FontDialog.Color = ini.readInteger("MyFont", "SetFontColor", 0);
  cboxShowCheckList->setChecked(ini.readInteger("SetCheckPlayList", "IsPlayListCheked", 0) != 0);
  // Runs after every font field above has been set.
  ApplyListFont();

  cboxRepeat->setChecked(settings.CheckRepeat());
  // Any value of 1 or more means on; for example, a stored 2 checks the box and is then kept as 1.
  const bool tray = settings.CheckSysTray() >= 1;
  cboxSysTray->setChecked(tray);
  if (tray) AddTrayIcon();
  // A stored value below 0 leaves the box unchecked without its handler running; the close
  // request must still see the tray option off, as the box shows it.
  settings.SetCheckSysTray(tray ? 1 : 0);

  const int width = ini.readInteger("FormResize", "FormX", 0);
  const int height = ini.readInteger("FormResize", "FormY", 0);
  // If either dimension is missing or below 1, the window gets 600x570 and keeps its position. A
  // stored position is used only together with a stored size.
  if (width < 1 || height < 1) {
    SetOuterGeometry(QSize(600, 570), nullptr);
  } else {
    const QPoint topLeft(ini.readInteger("FormResize", "FormLeft", 0),
                         ini.readInteger("FormResize", "FormTop", 0));
    SetOuterGeometry(QSize(width, height), &topLeft);
  }
  // Only the low byte of the stored value decides the grid lines.
  CboxGridView->setChecked((ini.readInteger("_SetGridLines", "GridLines_State", 0) & 0xFF) != 0);
  ShowReplayGain(settingsvalues::ReadReplayGain(ini));
}

void TMainForm::SaveSettings(const QString& fileName) {
  platform::IniFile ini(fileName);
  TMp3Settings& settings = Mp3Session->Mp3Settings();
  // The tray value is copied into the settings as well, so FormCloseQuery sees what the box shows.
  const int tray = cboxSysTray->isChecked() ? 1 : 0;
  ini.writeInteger("SysTry", "Enable", tray);
  settings.SetCheckSysTray(tray);
  ini.writeString("DefPath", "Local",
                  settings.DefaultPath().isEmpty() ? DefPathCaption() : settings.DefaultPath());
  ini.writeInteger("MyColor", "SetColor", FListColor);
  // The volume is taken from the player, not from the scroll bar.
  ini.writeInteger("Volume", "CurrVolume", FPlayer->Volume());
  ini.writeInteger("Repeat", "State", cboxRepeat->isChecked() ? 1 : 0);
  const QFont& font = FontDialog.Font;
  ini.writeString("MyFont", "SetFont", font.family());
  ini.writeInteger("MyFont", "SetFontStyle", settingsvalues::StyleBits(font));
  ini.writeInteger("MyFont", "SetFontSize",
                   font.pointSize() > 0 ? font.pointSize() : QFontInfo(font).pointSize());
  ini.writeInteger("MyFont", "SetFontColor", FontDialog.Color);
  ini.writeInteger("SetCheckPlayList", "IsPlayListCheked", cboxShowCheckList->isChecked() ? 1 : 0);
  // The normal rectangle is saved, so a maximized window stores its unmaximized size. It includes
  // the frame, matching what SetOuterGeometry subtracts.
  const QRect outer = RestoredOuterRect();
  ini.writeInteger("FormResize", "FormX", outer.width());
  ini.writeInteger("FormResize", "FormY", outer.height());
  ini.writeInteger("FormResize", "FormLeft", outer.left());
  ini.writeInteger("FormResize", "FormTop", outer.top());
  ini.writeInteger("_SetGridLines", "GridLines_State", CboxGridView->isChecked() ? 1 : 0);
  // An index of -1 (no selection) is written as -1 and reads back as no selection.
  ini.writeInteger("SET_LANGUAGE", "DEFAULT_LANGUAGE", cboxLng->currentIndex());
  settingsvalues::WriteReplayGain(ini, ReplayGainShown());
  // The user was told at start-up that the settings made now are not kept.
  if (KeptInPlace(fileName)) return;
  // Only the commit writes the file.
  ini.commit();
}

QMargins TMainForm::FrameMargins() const {
  // With no native window yet, the margins are zero.
  return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

QRect TMainForm::RestoredOuterRect() const {
  // The normal geometry is empty until the window has had one, so geometry() is used instead.
  QRect normal = normalGeometry();
  if (normal.isEmpty()) normal = geometry();
  return normal.marginsAdded(FrameMargins());
}

void TMainForm::SetOuterGeometry(QSize size, const QPoint* topLeft) {
  // No larger than the desktop, as the original window system never made a window: a stored
  // size of any magnitude must not cost a backing store of that size.
  if (const QScreen* desktop = screen()) size = size.boundedTo(desktop->virtualSize());
  const QMargins frame = FrameMargins();
  // Before the window is shown, the frame is unknown and reads as zero. The outer size is kept so
  // it can be reapplied once the frame is known, and the client area gets the whole size until
  // then.
  if (frame.isNull() && !isVisible())
    FPendingOuterSize = size;
  else
    FPendingOuterSize.reset();
  // The outer size minus the frame: 600x570 with margins of 1, 30, 1 and 1 (left, top, right,
  // bottom) gives a 598x539 client area.
  resize(size.shrunkBy(frame));
  // Wayland compositors place windows themselves.
  if (topLeft && !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
    move(*topLeft);
  FormResize();
}

void TMainForm::ApplyPendingOuterSize() {
  // The size is applied only once, after the window is visible and reports a frame.
  if (!FPendingOuterSize || !isVisible()) return;
  const QMargins frame = FrameMargins();
  if (frame.isNull()) return;
  const QSize size = *FPendingOuterSize;
  // The pending size is cleared before resizing, so events raised by the resize cannot apply it
  // again.
  FPendingOuterSize.reset();
  resize(size.shrunkBy(frame));
}

void TMainForm::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // The frame can become known at the first move as well as at show, so both events try to apply
  // the size.
  ApplyPendingOuterSize();
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  ApplyPendingOuterSize();
  // Runs FormResize again now that the window is shown.
  FormResize();
}
