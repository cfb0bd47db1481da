/*
 * Routes every dialog through one current TDialogs, by default Qt's own boxes. A process-wide flag
 * set by EndOpenDialogs makes each Qt dialog return cancelled at once. The flag is checked again
 * after a dialog returns, because ending rejects dialogs that are still open inside their own
 * event loops. Messages and questions are written to the milestone log before that check, so tests
 * see them even after the end.
 */
#include "ui/dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "platform/inifile.h"
#include "ui/milestones.h"

namespace {

// Set by EndOpenDialogs and cleared by AllowDialogs. Only TQtDialogs reads it, so a test's
// installed implementation ignores it.
bool gEnded = false;

// Tests of the real program learn from the milestone log which box came up.
void MarkShown(std::string_view kind, const QString& text) {
  if (!milestones::Enabled()) return;
  // Newlines become spaces so that each box gives one log line: "Saved.\nQuit?" is logged as
  // "Saved. Quit?".
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  milestones::Mark(kind, line.toUtf8().toStdString());
}

class TQtDialogs final : public TDialogs {
 public:
  void ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                   TMessageIcon icon) override {
    MarkShown("message", text);
    if (gEnded) return;
    QMessageBox box(owner);
    box.setWindowTitle(caption.isEmpty() ? QApplication::applicationDisplayName() : caption);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    switch (icon) {
      case TMessageIcon::None:
        break;
      case TMessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
      case TMessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
      case TMessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.exec();
  }
  bool Confirm(QWidget* owner, const QString& text) override {
    MarkShown("question", text);
    if (gEnded) return false;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        owner, QApplication::applicationDisplayName(), text, QMessageBox::Yes | QMessageBox::No);
    // A box ended from outside has no answer; it must not count as Yes.
    return !gEnded && answer != QMessageBox::No;
  }
  QString OpenFile(QWidget* owner, const QString& caption, const QString& folder,
                   const QString& filter) override {
    // Checked before and after showing the dialog. A dialog rejected by EndOpenDialogs while open
    // can still return what it held, and that result must read as cancelled.
    if (gEnded) return {};
    const QString path = QFileDialog::getOpenFileName(owner, caption, folder, filter);
    return gEnded ? QString() : path;
  }
  QString SaveFile(QWidget* owner, const QString& caption, const QString& folder,
                   const QString& filter) override {
    if (gEnded) return {};
    const QString path = QFileDialog::getSaveFileName(owner, caption, folder, filter);
    return gEnded ? QString() : path;
  }
  QString SelectFolder(QWidget* owner, const QString& caption,
                       const QString& initialFolder) override {
    if (gEnded) return {};
    const QString folder = QFileDialog::getExistingDirectory(owner, caption, initialFolder);
    return gEnded ? QString() : folder;
  }
  std::optional<QFont> SelectFont(QWidget* owner, const QFont& initial) override {
    if (gEnded) return std::nullopt;
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, initial, owner);
    return ok && !gEnded ? std::optional<QFont>(font) : std::nullopt;
  }
  std::optional<QColor> SelectColor(QWidget* owner, const QColor& initial) override {
    if (gEnded) return std::nullopt;
    const QColor color = QColorDialog::getColor(initial, owner);
    // QColorDialog reports a cancel as an invalid colour, so validity serves here as the ok flag.
    return color.isValid() && !gEnded ? std::optional<QColor>(color) : std::nullopt;
  }
  std::optional<QString> InputText(QWidget* owner, const QString& caption, const QString& prompt,
                                   const QString& initial) override {
    if (gEnded) return std::nullopt;
    bool ok = false;
    const QString text =
        QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, initial, &ok);
    return ok && !gEnded ? std::optional<QString>(text) : std::nullopt;
  }
};

TQtDialogs qtDialogs;
// Never null: SetDialogs replaces nullptr with qtDialogs.
TDialogs* current = &qtDialogs;

}  // namespace

TDialogs& Dialogs() {
  return *current;
}

void SetDialogs(TDialogs* dialogs) {
  current = dialogs ? dialogs : &qtDialogs;
}

void EndOpenDialogs() {
  // Set before rejecting. When each rejected dialog's exec returns into its TQtDialogs method, the
  // after-check already sees the flag and the result counts as cancelled.
  gEnded = true;
  // Only visible top-level QDialogs are rejected; other windows stay as they are.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog && dialog->isVisible()) dialog->reject();
  }
}

void AllowDialogs() {
  gEnded = false;
}

void ShowException(QWidget* owner, const std::exception& error) {
  QString text;
  // An IniWriteError shows its own message() rather than what(). Any other error shows what(),
  // read as UTF-8. The box goes through Dialogs(), so an installed test implementation receives
  // it.
  if (const auto* writeError = dynamic_cast<const platform::IniWriteError*>(&error))
    text = writeError->message();
  else
    text = QString::fromUtf8(error.what());
  Dialogs().ShowMessage(owner, text, {}, TMessageIcon::Error);
}
