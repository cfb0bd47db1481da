// The command table, the menus made from it, key routing, the enabling rule, page tracking and
// the minimum window size.
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/milestones.h"
#include "ui/nodetree.h"
#include "ui/tracklistmodel.h"

namespace {

using Handler = void (TMainForm::*)();

// One row per command. A null handler does nothing: menu heads, and commands whose feature has
// not been built yet.
struct CommandRow {
  // The action's object name, by which Command() finds it; the menu lists below refer to commands
  // by this name.
  const char* name;
  // Kept on the action as a dynamic property; the menus here are built from explicit entry lists,
  // not from it.
  const char* category;
  const char* caption;
  // Becomes the tool tip; an empty hint leaves the action without one.
  const char* hint;
  // Parsed by QKeySequence into the command's default key for menu labels and RouteKey's matching;
  // it is never installed as a Qt shortcut.
  const char* key;
  Handler handler;
};

// Each row becomes one QAction in CreateCommands, rows with a null handler included, so every name
// the menus use resolves to an action.
const CommandRow kCommands[] = {
    {"Mp3Play", "Commands", "Play", "Play Song", "F1", &TMainForm::Mp3PlayExecute},
    {"Mp3Pause", "Commands", "Pause", "Pause", "F2", &TMainForm::Mp3PauseExecute},
    {"Mp3Close", "Commands", "Stop", "Stop", "F3", &TMainForm::Mp3CloseExecute},
    {"Mp3Load", "Commands", "Load Directory", "Load Directory", "", nullptr},
    {"Mp3Next", "Commands", "Next", "Next Track", "F6", &TMainForm::Mp3NextExecute},
    {"Mp3Prev", "Commands", "Prev", "Previous Track", "F7", &TMainForm::Mp3PrevExecute},
    {"PlayList", "Function", "Play List", "", "", nullptr},
    {"Search", "Function", "Find", "", "Ctrl+S", &TMainForm::SearchExecute},
    {"Delete", "Function", "Delete track", "", "Ctrl+D", &TMainForm::DeleteExecute},
    {"ALoadFile", "Commands", "Load File", "Load File ", "", &TMainForm::ALoadFileExecute},
    {"ARefresh", "Function", "Refresh", "", "F5", &TMainForm::ARefreshExecute},
    {"ALoadDir", "File", "Load Directory", "", "Ctrl+L", &TMainForm::ALoadDirExecute},
    {"AFile", "File", "File", "", "Ctrl+F", nullptr},
    {"AExit", "File", "Exit", "", "Esc", &TMainForm::AExitExecute},
    {"ADel", "Edit", "ADel", "", "Ctrl+Del", nullptr},
    {"AClearPlayList", "Edit", "Clear Play List", "", "Ctrl+C", &TMainForm::AClearPlayListExecute},
    {"AMp3Tag", "Function", "Mp3 tag", "", "Ctrl+T", &TMainForm::AMp3TagExecute},
    {"AOptions", "Function", "Options", "", "Ctrl+O", &TMainForm::AOptionsExecute},
    {"ASaveList", "Edit", "Save Play List", "", "Ctrl+G", &TMainForm::ASaveListExecute},
    {"ALoadPlayList", "Edit", "Load Play List", "", "Ctrl+H", &TMainForm::ALoadPlayListExecute},
    {"Am3u", "File", "Load m3u", "", "Ctrl+R", &TMainForm::Am3uExecute},
    {"AOpenAddress", "File", "Open Address", "", "Ctrl+U", &TMainForm::AOpenAddressExecute},
    {"ADeletePlayList", "Edit", "Delete", "", "Del", &TMainForm::ADeletePlayListExecute},
    {"AFillPlayList", "Edit", "Load", "", "", &TMainForm::AFillPlayListExecute},
    {"ARenamePlayList", "Edit", "Rename", "", "", &TMainForm::ARenamePlayListExecute},
    {"AEdit", "Edit", "Edit", "", "", nullptr},
    {"AView", "View", "View", "", "", nullptr},
    {"ASearch", "Search", "Search", "", "", nullptr},
    {"AHelp", "Help", "Help", "", "", nullptr},
    {"AAbout", "Help", "About", "", "", &TMainForm::AAboutExecute},
    {"APlayList", "Play List", "Play List", "", "", nullptr},
    {"AMp3Control", "Mp3 Control", "Mp3 Control", "", "", nullptr},
    {"AOther", "Other", "Other", "", "", nullptr},
    {"ADeleteNode", "Node", "Clear List", "", "", &TMainForm::ADeleteNodeExecute},
    {"AMovePlayList", "Node", "Add to mp3 play list", "", "", &TMainForm::AMovePlayListExecute},
};

// Dynamic property holding a QKeySequence on commands and menu items; no action here gets a Qt
// shortcut, so keys work only through RouteKey matching this property.
const char kKeyProperty[] = "velmoKey";
const char kCategoryProperty[] = "velmoCategory";

// Gives an empty sequence when the property is unset or its text was empty.
QKeySequence KeyOf(const QAction* action) {
  return action->property(kKeyProperty).value<QKeySequence>();
}

// Editing controls keep their own editing keys (Del, Ctrl+C, ...): the toolkit asks them first
// through a shortcut-override event, and so do we.
bool FocusWantsKey(QWidget* focus, const QKeyEvent& event) {
  // Only text editors and spin boxes are asked; a focused tree view never keeps a key this way, so
  // Del in lvPlayLists goes on to RouteKey.
  if (!focus) return false;
  const bool editor = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                      qobject_cast<QPlainTextEdit*>(focus) ||
                      qobject_cast<QAbstractSpinBox*>(focus);
  if (!editor) return false;
  // A synthetic shortcut-override event, started as ignored, so only an editor that explicitly
  // accepts it claims the key: a focused QLineEdit accepts Del to delete a character, and Del then
  // deletes no track.
  QKeyEvent probe(QEvent::ShortcutOverride, event.key(), event.modifiers(), event.text());
  probe.ignore();
  QCoreApplication::sendEvent(focus, &probe);
  return probe.isAccepted();
}

// A keyboard's media keys, which act on what plays as the desktop's do.
std::optional<TMainForm::TTransport> MediaKeyCommand(int key) {
  using T = TMainForm::TTransport;
  // Any key other than these six media keys gives nullopt, and eventFilter routes it as an
  // ordinary key.
  switch (key) {
    case Qt::Key_MediaPlay:
      return T::Play;
    case Qt::Key_MediaPause:
      return T::Pause;
    case Qt::Key_MediaTogglePlayPause:
      return T::PlayPause;
    case Qt::Key_MediaStop:
      return T::Stop;
    case Qt::Key_MediaNext:
      return T::Next;
    case Qt::Key_MediaPrevious:
      return T::Previous;
    default:
      return std::nullopt;
  }
}

}  // namespace

// A menu entry: a command, a separator (null command), or a heading with entries of its own.
struct TMainForm::MenuEntry {
  // Null marks a separator; otherwise the name of a row in kCommands.
  const char* command = nullptr;
  const char* ownKey = nullptr;  // shown and matched instead of the command's key
  // A non-empty list makes the entry a submenu heading, which shows its command's caption without
  // a key label.
  std::vector<MenuEntry> entries = {};
  // Makes this item its menu's default action.
  bool isDefault = false;
};

void TMainForm::CreateCommands() {
  // A plain QObject parent for all commands: they are added to no widget, and Command() finds them
  // as its direct children by object name.
  ActionList = new QObject(this);
  ActionList->setObjectName(QStringLiteral("ActionList"));
  for (const CommandRow& row : kCommands) {
    auto* action = new QAction(QString::fromUtf8(row.caption), ActionList);
    action->setObjectName(QLatin1String(row.name));
    action->setProperty(kCategoryProperty, QLatin1String(row.category));
    action->setProperty(kKeyProperty, QKeySequence(QLatin1String(row.key)));
    if (*row.hint) action->setToolTip(QString::fromUtf8(row.hint));
    // Rows without a handler still get an action, whose caption and key the menus borrow;
    // triggering it runs nothing.
    if (row.handler) {
      const Handler handler = row.handler;
      // Points into the static table, so the lambda may keep it for the window's whole life.
      const char* name = row.name;
      connect(action, &QAction::triggered, this, [this, handler, name] {
        milestones::Mark("command", name);
        RunGuarded(this, [&] { (this->*handler)(); });
      });
    }
  }
  // Through setDefaultAction each tool button shows its command's text and enabled state and
  // triggers it, so the enabling rule in ActionListUpdate governs these buttons too.
  const std::pair<QToolButton*, const char*> buttons[] = {
      {SpeedButton2, "AExit"}, {btnMp3Load, "ALoadDir"}, {btnPrev, "Mp3Prev"}, {btnNext, "Mp3Next"},
      {btnPlay, "Mp3Play"},    {btnPause, "Mp3Pause"},   {btnStop, "Mp3Close"}};
  for (const auto& [button, command] : buttons)
    button->setDefaultAction(Command(QLatin1String(command)));
}

// Searches only ActionList's direct children and gives null for a name that no row carries.
QAction* TMainForm::Command(const QString& name) const {
  return ActionList->findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

void TMainForm::CreateMenus() {
  using E = MenuEntry;
  // An entry with a null command, which BuildMenu turns into a separator.
  const E sep{};
  // Delete shows Ctrl+D here, its row's key, but Del in the popup below, where its entry carries
  // an own key.
  const std::vector<E> mainMenu = {
      {"AFile",
       nullptr,
       {{"ALoadDir"},
        {"ALoadFile", "Ctrl+F"},
        {"Am3u"},
        {"AOpenAddress"},
        sep,
        {"AExit", nullptr, {}, true}}},
      {"AEdit",
       nullptr,
       {{"AClearPlayList"},
        {"ASaveList"},
        {"ALoadPlayList"},
        sep,
        {"Delete"},
        {"ARefresh"},
        sep,
        {"Mp3Prev"},
        {"Mp3Next"},
        {"Mp3Play"},
        sep,
        {"Mp3Pause"},
        {"Mp3Close"}}},
      {"AView", nullptr, {{"AMp3Tag"}, {"AOptions"}}},
      {"ASearch", nullptr, {{"Search"}}},
      {"AHelp", nullptr, {{"AAbout"}}},
  };
  const std::vector<E> popupMenu = {
      {"AFile", nullptr, {{"ALoadDir"}, {"ALoadFile"}, {"Am3u"}, {"AOpenAddress"}}},
      {"APlayList", nullptr, {{"AClearPlayList"}, {"ASaveList"}, {"ALoadPlayList"}}},
      {"AMp3Control",
       nullptr,
       {{"Mp3Play"}, {"Mp3Pause"}, {"Mp3Close"}, sep, {"Mp3Next"}, {"Mp3Prev"}}},
      sep,
      {"AOther", nullptr, {{"Delete", "Del"}, {"ARefresh"}, {"AMp3Tag"}}},
      {"Search", "Ctrl+F"},
      {"AOptions"},
      sep,
      {"AExit"},
  };
  // Each top-level heading takes its caption and key from a row with a null handler, e.g. AFile
  // gives File and Ctrl+F; only the caption follows later changes.
  for (const E& heading : mainMenu) {
    QMenu* menu = BuildMenu(new QMenu(MainMenu), heading.entries);
    QAction* head = menu->menuAction();
    QAction* command = Command(QLatin1String(heading.command));
    head->setText(command->text());
    head->setProperty(kKeyProperty, KeyOf(command));
    connect(command, &QAction::changed, head, [head, command] { head->setText(command->text()); });
    MainMenu->addMenu(menu);
  }
  BuildMenu(PopupMenu, popupMenu);
  BuildMenu(pmPlayLists, {{"AFillPlayList"}, {"ADeletePlayList"}, {"ARenamePlayList"}});
  BuildMenu(pmNode, {{"ADeleteNode"}, {"AMovePlayList"}});

  // Control and context-menu pairs; RouteKey offers a key to a control's menu before the main menu
  // when focus is in that control or a widget inside it.
  FControlMenus = {{lvMain, PopupMenu}, {lvPlayLists, pmPlayLists}, {Mp3Node, pmNode}};
  for (const auto& [control, menu] : FControlMenus) {
    QMenu* popup = menu;
    QWidget* owner = control;
    connect(owner, &QWidget::customContextMenuRequested, popup,
            [owner, popup](const QPoint& at) { popup->popup(owner->mapToGlobal(at)); });
  }
  // findChildren searches recursively, so submenus created inside other menus are included; every
  // menu reapplies the enabling rule just before it opens.
  for (QMenu* menu : findChildren<QMenu*>())
    connect(menu, &QMenu::aboutToShow, this, &TMainForm::ActionListUpdate);
}

QMenu* TMainForm::BuildMenu(QMenu* menu, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& entry : entries) {
    if (!entry.command) {
      menu->addSeparator();
      continue;
    }
    QAction* command = Command(QLatin1String(entry.command));
    // An own key replaces the command's for both the label and RouteKey's matching.
    const QKeySequence key =
        entry.ownKey ? QKeySequence(QLatin1String(entry.ownKey)) : KeyOf(command);
    QAction* item;
    if (!entry.entries.empty()) {
      QMenu* sub = BuildMenu(new QMenu(menu), entry.entries);
      item = sub->menuAction();
      menu->addMenu(sub);
    } else {
      // A separate item rather than the command itself, so one command can carry different keys in
      // different menus; triggering the item triggers the command.
      item = menu->addAction(QString());
      connect(item, &QAction::triggered, command, &QAction::trigger);
    }
    item->setProperty(kKeyProperty, key);
    // The entry shows the command's caption, key label and enabled state, and follows them.
    auto sync = [item, command, key, heading = !entry.entries.empty()] {
      QString text = command->text();
      // Qt menus show text after a tab as the key column; headings get the caption alone.
      if (!heading && !key.isEmpty())
        text += QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
      item->setText(text);
      // Headings are never disabled by their command; every heading used here has a null handler.
      if (!heading) item->setEnabled(command->isEnabled());
    };
    sync();
    // With the item as context, the link ends when the menu item is destroyed.
    connect(command, &QAction::changed, item, sync);
    if (entry.isDefault) menu->setDefaultAction(item);
  }
  return menu;
}

// Depth-first in menu order. A match ends the search even when it is disabled or a heading, so the
// key is consumed without running anything and is not offered further.
bool TMainForm::OfferKeyToMenu(const QList<QAction*>& entries, const QKeySequence& key) {
  for (QAction* entry : entries) {
    if (entry->isSeparator()) continue;
    if (KeyOf(entry) == key) {
      if (entry->isEnabled() && !entry->menu()) entry->trigger();
      return true;
    }
    if (QMenu* sub = entry->menu(); sub && OfferKeyToMenu(sub->actions(), key)) return true;
  }
  return false;
}

bool TMainForm::RouteKey(const QKeySequence& key) {
  // Refreshes enabled states first, so a key follows the same rule the menus would show.
  ActionListUpdate();
  QWidget* focus = QApplication::focusWidget();
  // With focus in another window or nowhere, the walk starts at this window, which has no control
  // menu.
  if (!focus || focus->window() != this) focus = this;
  // From the focused widget up through its parents: in lvMain, Del reaches the popup's Other >
  // Delete track; in lvPlayLists it reaches pmPlayLists's Delete, which removes a play list.
  for (QWidget* w = focus; w; w = w->parentWidget())
    for (const auto& [control, menu] : FControlMenus)
      if (control == w && OfferKeyToMenu(menu->actions(), key)) return true;
  if (OfferKeyToMenu(MainMenu->actions(), key)) return true;
  // Last resort for keys no menu claimed. A disabled match returns false, so eventFilter goes on
  // to the main list's own key handling.
  for (QAction* command : ActionList->findChildren<QAction*>(Qt::FindDirectChildrenOnly)) {
    if (KeyOf(command) != key) continue;
    if (!command->isEnabled()) return false;
    command->trigger();
    return true;
  }
  return false;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      // Only key presses aimed at widgets of this window are routed; dialogs and other windows
      // keep theirs.
      if (!widget || widget->window() != this) break;
      auto* keyEvent = static_cast<QKeyEvent*>(event);
      const int key = keyEvent->key();
      // A lone modifier press is not a command, and Key_unknown forms no sequence.
      if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
          key == Qt::Key_Meta || key == Qt::Key_unknown)
        break;
      // Media keys come before the editor check, so they work even while an editor has focus.
      if (const std::optional<TTransport> media = MediaKeyCommand(key)) {
        RunGuarded(this, [&] { RunTransport(*media); });
        return true;
      }
      if (FocusWantsKey(QApplication::focusWidget(), *keyEvent)) break;
      // The keypad flag is dropped so keypad keys match the same sequences as the main block, e.g.
      // keypad Del as Del.
      const Qt::KeyboardModifiers modifiers = keyEvent->modifiers() & ~Qt::KeypadModifier;
      if (RouteKey(QKeySequence(QKeyCombination(modifiers, Qt::Key(key))))) return true;
      if (widget == lvMain && lvMainKeyDown(keyEvent)) return true;
      break;
    }
    case QEvent::Show:
    case QEvent::Hide:
      // Showing or hiding the progress bar changes the busy state that the enabling rule reads.
      if (watched == ProgressBar1) ScheduleActionUpdate();
      break;
    case QEvent::MouseButtonDblClick:
      // The list's double-click, also below its rows; a row's own comes from the view.
      if (watched == lvMain->viewport() &&
          !lvMain->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid())
        RunGuarded(this, [this] { lvMainDblClick(); });
      break;
    case QEvent::MouseButtonRelease:
      // A click in the list, seen once the list has handled it (a check box it ticked counts).
      if (watched == lvMain->viewport())
        QTimer::singleShot(0, this, [this] { RunGuarded(this, [this] { lvMainClick(); }); });
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ScheduleActionUpdate() {
  // Coalesces: any number of calls before the event loop next runs produce one ActionListUpdate,
  // which clears the flag.
  if (FActionUpdatePending) return;
  FActionUpdatePending = true;
  QTimer::singleShot(0, this, &TMainForm::ActionListUpdate);
}

void TMainForm::ActionListUpdate() {
  // Cleared first, so a request made during this pass queues another.
  FActionUpdatePending = false;
  // A shown progress bar means a load is running: the search panel is hidden and the play list
  // cannot be cleared until it is hidden again.
  const bool busy = !ProgressBar1->isHidden();
  pnlSearch->setVisible(!busy);

  const bool hasRows = FTrackList->rowCount() > 0;
  const bool rowSelected = lvMain->selectionModel()->hasSelection();
  for (const char* name : {"Search", "ARefresh", "AMp3Tag"})
    Command(QLatin1String(name))->setEnabled(hasRows);
  Command(QStringLiteral("Delete"))->setEnabled(rowSelected);

  // Example: on the Options page (et_Settings) with a track playing, Play, Pause, Prev and Next
  // turn off while Stop stays on.
  bool playEnabled = false;
  // While the tray menu is open, any row or an active player enables the transport, whatever page
  // is shown.
  if (FTrayMenuOpen)
    playEnabled = hasRows || FPlayer->Active();
  else if (FEnumTabs == et_Mp3)
    playEnabled = rowSelected;
  else if (FEnumTabs == et_Node)
    playEnabled = Mp3Node->selectionModel()->hasSelection();
  for (const char* name : {"Mp3Pause", "Mp3Play", "Mp3Prev", "Mp3Next"})
    Command(QLatin1String(name))->setEnabled(playEnabled);
  // Whatever page is shown, what plays can be stopped.
  Command(QStringLiteral("Mp3Close"))->setEnabled(playEnabled || FPlayer->Active());

  Command(QStringLiteral("AClearPlayList"))->setEnabled(!busy && hasRows);
  const bool listSelected = lvPlayLists->selectionModel()->hasSelection();
  for (const char* name : {"AFillPlayList", "ADeletePlayList", "ARenamePlayList"})
    Command(QLatin1String(name))->setEnabled(listSelected);
  const bool hasNodes = FNodes->rowCount() > 0;
  for (const char* name : {"ADeleteNode", "AMovePlayList"})
    Command(QLatin1String(name))->setEnabled(hasNodes);
}

void TMainForm::pcMainChange() {
  // The player page counts only when the session has a cache; otherwise et_None turns the
  // transport off.
  FEnumTabs = et_None;
  QWidget* page = pcMain->currentWidget();
  const bool hasCache = Mp3Session && Mp3Session->CacheMp3();
  if (page == tsMp3Player && hasCache)
    FEnumTabs = et_Mp3;
  else if (page == tsMp3Node)
    FEnumTabs = et_Node;
  else if (page == tsOptions)
    FEnumTabs = et_Settings;
  else if (page == tsTAGID && hasCache)
    FillTagList();
  ScheduleActionUpdate();
}

void TMainForm::SetActivePage(QWidget* page) {
  // The flag is true only for the duration of setCurrentWidget; code reached from within that call
  // sees the change as made by code.
  FPageFromCode = true;
  pcMain->setCurrentWidget(page);
  FPageFromCode = false;
}

void TMainForm::AMp3TagExecute() {
  SetActivePage(tsTAGID);
}
void TMainForm::AOptionsExecute() {
  SetActivePage(tsOptions);
}
void TMainForm::AAboutExecute() {
  SetActivePage(tsAbout);
}

void TMainForm::FormResize() {
  // Outer size: the frame counts, as the user sees the window.
  const QSize frame = frameGeometry().size() - size();
  QSize wanted = size();
  // Example: a frame 16 wide and an outer width of 580 give an inner width of 584, i.e. outer 600;
  // this rule only ever enlarges the window.
  if (frameGeometry().width() < 600) wanted.setWidth(600 - frame.width());
  if (frameGeometry().height() < 520) wanted.setHeight(520 - frame.height());
  // Resizes only when a limit was crossed, so a size already within the limits causes no further
  // resize.
  if (wanted != size()) resize(wanted);
}
