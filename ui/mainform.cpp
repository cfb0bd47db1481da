/*
 * Builds the main window in a fixed order: the player first, then the components, commands,
 * connections and menus, then FormCreate. The destructor removes the event filter and bus
 * registration before FormDestroy.
 */
#include "ui/mainform.h"

#include <QApplication>
#include <QCloseEvent>

#include "platform/singleinstance.h"
#include "ui/dialogs.h"
#include "ui/formprogress.h"
#include "ui/newestanswer.h"
#include "ui/tagview.h"

std::unique_ptr<TFormProgress> FormProgress;

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent)
    : TMainForm(arguments, parent, nullptr) {}

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent,
                     std::unique_ptr<platform::SingleInstanceLock> lock)
    : QMainWindow(parent), FOneCopyMutex(std::move(lock)) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Velmo"));
  resize(600, 570);
  FPlayer = new TPlayer(this);
  CreateComponents();
  CreateTrackList();
  CreateCommands();
  ConnectPlayControl();
  ConnectPlayer();
  ConnectGapless();
  ConnectPlayLists();
  CreateMenus();
  ConnectLanguageBox();
  ConnectOptions();
  ConnectTagPage();
  CreateTrayIcon();
  // While FPageFromCode is set, a page change skips pcMainChange, so only a change made by the
  // user runs it.
  connect(pcMain, &QTabWidget::currentChanged, this, [this] {
    if (!FPageFromCode) pcMainChange();
  });
  qApp->installEventFilter(this);
  ActionListUpdate();
  FormCreate(arguments);
  // Only the copy that holds the data folder answers the desktop's media controls.
  if (!FSecondCopy && !FStartFailed) RegisterMpris();
}

TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  UnregisterMpris();
  FormDestroy();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  bool CanClose = false;
  // CanClose stays false when FormCloseQuery throws: the error is shown and the window stays open.
  RunGuarded(this, [&] { FormCloseQuery(CanClose); });
  event->setAccepted(CanClose);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // After the base handling, a size asked for before the frame existed is set again.
  ApplyPendingOuterSize();
  FormResize();
}
