// The window's components: the six pages and the strip below them.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/languageapply.h"
#include "ui/mainform.h"
#include "ui/nodetree.h"
#include "ui/positionbar.h"
#include "ui/settingsvalues.h"
#include "ui/tracklistmodel.h"

namespace {

// The side of the tag page's cover: it fits under the fields at the window's usual size.
constexpr int kCoverSide = 150;

// Builds a W from the given arguments with the parent appended last, the order that Qt
// constructors such as QCheckBox(text, parent) or QScrollBar(orientation, parent) take. So
// Make<QCheckBox>(p, "cboxExpand", text) runs new QCheckBox(text, p). The parent owns the widget
// and deletes it with itself, and the name is read as Latin-1.
template <class W, class... Args>
W* Make(QWidget* parent, const char* name, Args&&... args) {
  auto* widget = new W(std::forward<Args>(args)..., parent);
  widget->setObjectName(QLatin1String(name));
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = Make<QLabel>(parent, name);
  label->setText(text);
  return label;
}

// Changes only the Base role, the colour that item views and line edits fill their background
// with, on a copy of the widget's palette. The other roles stay as they were.
void SetListBackground(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, settingsvalues::InactiveCaptionColor());
  widget->setPalette(palette);
}

// A flat, read-only table: no expand decoration, and whole rows selected, several at once with
// Shift or Ctrl. A right click only emits customContextMenuRequested, leaving the menu to whatever
// connects to that signal. The last column is not stretched, so the column widths set after a
// model is attached are kept.
QTreeView* MakeReportList(QWidget* parent, const char* name) {
  auto* list = Make<QTreeView>(parent, name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setItemsExpandable(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setAllColumnsShowFocus(true);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->header()->setStretchLastSection(false);
  SetListBackground(list);
  return list;
}

}  // namespace

// The tab widget is made before CreatePages, which adds every page to it. Its stretch of 1 gives
// it all the spare height while the bottom strip keeps its own. The menus are only created here,
// with no actions, and the timer is created but not started.
void TMainForm::CreateComponents() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("MainClient"));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 0);
  pcMain = Make<QTabWidget>(central, "pcMain");
  layout->addWidget(pcMain, 1);
  CreatePages();
  layout->addWidget(CreateBottomStrip());
  setCentralWidget(central);

  StatusBar = Make<QStatusBar>(this, "StatusBar");
  // The first two panels go, at fixed widths, into the normal area, where a temporary status
  // message can cover them; the third is permanent, on the right.
  const struct {
    const char* text;
    int width;
    Qt::Alignment align;
  } panels[] = {{"Time", 100, Qt::AlignLeft},
                {"Total Time", 255, Qt::AlignLeft},
                {"Bulgarian Velmo 1.9", 100, Qt::AlignRight}};
  // The count of 3 is both the length of panels and the number of FStatusPanels slots written.
  for (int i = 0; i < 3; ++i) {
    FStatusPanels[i] = new QLabel(QLatin1String(panels[i].text), StatusBar);
    FStatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    FStatusPanels[i]->setAlignment(panels[i].align | Qt::AlignVCenter);
    if (i < 2) {
      FStatusPanels[i]->setFixedWidth(panels[i].width);
      StatusBar->addWidget(FStatusPanels[i]);
    } else {
      // The last panel keeps its text whole at the right edge, however wide the font.
      FStatusPanels[i]->setMinimumWidth(panels[i].width);
      StatusBar->addPermanentWidget(FStatusPanels[i]);
    }
  }
  setStatusBar(StatusBar);

  MainMenu = Make<QMenuBar>(this, "MainMenu");
  setMenuBar(MainMenu);
  PopupMenu = Make<QMenu>(this, "PopupMenu");
  pmPlayLists = Make<QMenu>(this, "pmPlayLists");
  pmNode = Make<QMenu>(this, "pmNode");

  // A period of 100 ms, ten ticks a second, once something starts the timer.
  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setInterval(100);
}

// Pages are added in order, so their tab indexes are Mp3 0, Mp3 Node 1, Play List 2, TAG 3,
// Options 4 and About 5.
void TMainForm::CreatePages() {
  // "Mp3": the fast search above the main list.
  tsMp3Player = Make<QWidget>(pcMain, "tsMp3Player");
  auto* mp3Layout = new QVBoxLayout(tsMp3Player);
  pnlSearch = Make<QWidget>(tsMp3Player, "pnlSearch");
  auto* searchLayout = new QVBoxLayout(pnlSearch);
  searchLayout->setContentsMargins(0, 0, 0, 0);
  lblFastSearch = MakeLabel(pnlSearch, "lblFastSearch", QStringLiteral("Search ..."));
  // The bold font is a copy of the label's own font, so only its weight changes.
  QFont bold = lblFastSearch->font();
  bold.setBold(true);
  lblFastSearch->setFont(bold);
  edtSearch = Make<QLineEdit>(pnlSearch, "edtSearch");
  searchLayout->addWidget(lblFastSearch);
  searchLayout->addWidget(edtSearch);
  MainPanel = Make<QWidget>(tsMp3Player, "MainPanel");
  auto* mainPanelLayout = new QVBoxLayout(MainPanel);
  mainPanelLayout->setContentsMargins(0, 0, 0, 0);
  lvMain = MakeReportList(MainPanel, "lvMain");
  mainPanelLayout->addWidget(lvMain);
  mp3Layout->addWidget(pnlSearch);
  // Only MainPanel stretches, so the list takes the page's height and the search box keeps its
  // natural height above it.
  mp3Layout->addWidget(MainPanel, 1);
  pcMain->addTab(tsMp3Player, QStringLiteral("Mp3"));

  // "Mp3 Node": the folder tree.
  tsMp3Node = Make<QWidget>(pcMain, "tsMp3Node");
  auto* nodeLayout = new QVBoxLayout(tsMp3Node);
  pnlControlNode = Make<QWidget>(tsMp3Node, "pnlControlNode");
  auto* controlLayout = new QHBoxLayout(pnlControlNode);
  controlLayout->setContentsMargins(0, 0, 0, 0);
  cboxExpand = Make<QCheckBox>(pnlControlNode, "cboxExpand", QStringLiteral("Expand List"));
  controlLayout->addWidget(cboxExpand);
  controlLayout->addStretch(1);
  Mp3Node = Make<QTreeView>(tsMp3Node, "Mp3Node");
  Mp3Node->setHeaderHidden(true);
  Mp3Node->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Mp3Node->setContextMenuPolicy(Qt::CustomContextMenu);
  Mp3Node->setIndentation(19);
  Mp3Node->setUniformRowHeights(true);
  SetListBackground(Mp3Node);
  // The model's parent is the form, not the view, so it lives as long as the form does.
  FNodes = new TNodeTreeModel(this);
  Mp3Node->setModel(FNodes);
  nodeLayout->addWidget(pnlControlNode);
  nodeLayout->addWidget(Mp3Node, 1);
  pcMain->addTab(tsMp3Node, QStringLiteral("Mp3 Node"));

  // "Play List": the named play lists.
  tsPlayList = Make<QWidget>(pcMain, "tsPlayList");
  auto* playListLayout = new QVBoxLayout(tsPlayList);
  lvPlayLists = MakeReportList(tsPlayList, "lvPlayLists");
  // The model starts with no rows and two columns. The widths below are set after setModel because
  // the header has no sections until a model with columns is attached.
  FPlayLists = new QStandardItemModel(0, 2, this);
  FPlayLists->setHorizontalHeaderLabels({QStringLiteral("List name"), QStringLiteral("Path")});
  lvPlayLists->setModel(FPlayLists);
  lvPlayLists->setColumnWidth(0, 200);
  lvPlayLists->setColumnWidth(1, 300);
  playListLayout->addWidget(lvPlayLists);
  pcMain->addTab(tsPlayList, QStringLiteral("Play List"));

  // "TAG  - Info": the fields of the selected track's tag and the list of tracks.
  tsTAGID = Make<QWidget>(pcMain, "tsTAGID");
  auto* tagLayout = new QHBoxLayout(tsTAGID);
  GroupBox3 = Make<QGroupBox>(tsTAGID, "GroupBox3");
  auto* fields = new QGridLayout(GroupBox3);
  // Each row ties a label member and an edit member to their object names and caption. The loop
  // writes through the member pointers, so one more row here creates, names and places one more
  // field pair.
  const struct {
    QLabel** label;
    const char* labelName;
    const char* caption;
    QLineEdit** edit;
    const char* editName;
  } tagFields[] = {{&lblTitle, "lblTitle", "Title", &edTitle, "edTitle"},
                   {&lblSinger, "lblSinger", "Singer", &edArtist, "edArtist"},
                   {&lblAlbum, "lblAlbum", "Album", &edAlbum, "edAlbum"},
                   {&lblYear, "lblYear", "Year", &edYear, "edYear"},
                   {&lblStyle, "lblStyle", "Style", &edGenre, "edGenre"},
                   {&lblComment, "lblComment", "Comment", &edComment, "edComment"}};
  // row counts the grid rows used; after the loop it is 6, the next free row.
  int row = 0;
  for (const auto& field : tagFields) {
    *field.label = MakeLabel(GroupBox3, field.labelName, QLatin1String(field.caption));
    *field.edit = Make<QLineEdit>(GroupBox3, field.editName);
    (*field.edit)->setReadOnly(true);
    (*field.edit)->setFrame(false);
    // Read-only, frameless and painted in the list colour, the edits show values without looking
    // like inputs.
    SetListBackground(*field.edit);
    fields->addWidget(*field.label, row, 0);
    fields->addWidget(*field.edit, row, 1);
    ++row;
  }
  // The cover stands under the fields: beside them it would squeeze them to a strip at the
  // window's usual width. Hidden while there is none.
  imgCover = Make<QLabel>(GroupBox3, "imgCover");
  imgCover->setFixedSize(kCoverSide, kCoverSide);
  imgCover->setAlignment(Qt::AlignCenter);
  imgCover->setProperty(kPictureProperty, true);
  imgCover->setAccessibleName(QStringLiteral("Cover"));
  imgCover->hide();
  // With six field rows, the cover takes row 6 across both columns and row becomes 7. The stretch
  // on row 7 then takes all the spare height, so the fields and the cover stay at the top.
  fields->addWidget(imgCover, row++, 0, 1, 2, Qt::AlignHCenter | Qt::AlignTop);
  fields->setRowStretch(row, 1);
  GroupBox4 = Make<QGroupBox>(tsTAGID, "GroupBox4");
  auto* tagListLayout = new QVBoxLayout(GroupBox4);
  lvTAGID = MakeReportList(GroupBox4, "lvTAGID");
  FTagList = new TTagListModel(this);
  lvTAGID->setModel(FTagList);
  lvTAGID->setColumnWidth(0, 300);
  tagListLayout->addWidget(lvTAGID);
  // Equal stretches split the page's width evenly between the fields and the track list.
  tagLayout->addWidget(GroupBox3, 1);
  tagLayout->addWidget(GroupBox4, 1);
  pcMain->addTab(tsTAGID, QStringLiteral("TAG  - Info"));

  // "Options".
  tsOptions = Make<QWidget>(pcMain, "tsOptions");
  auto* optionsLayout = new QVBoxLayout(tsOptions);
  optionsLayout->setContentsMargins(0, 0, 0, 0);
  sbOptions = Make<QScrollArea>(tsOptions, "sbOptions");
  sbOptions->setFrameShape(QFrame::NoFrame);
  // The content follows the scroll area's size; scroll bars appear only when the page is smaller
  // than the content's minimum size.
  sbOptions->setWidgetResizable(true);
  // Made without a parent: setWidget below hands it to the scroll area, which then owns it.
  auto* optionsContent = new QWidget;
  optionsContent->setObjectName(QStringLiteral("OptionsContent"));
  auto* contentLayout = new QVBoxLayout(optionsContent);
  MainSettings = Make<QGroupBox>(optionsContent, "MainSettings", QStringLiteral("Settings"));
  auto* settingsLayout = new QVBoxLayout(MainSettings);
  GroupBox1 = Make<QGroupBox>(MainSettings, "GroupBox1");
  auto* pathLayout = new QVBoxLayout(GroupBox1);
  spDefPath = Make<QToolButton>(GroupBox1, "spDefPath");
  spDefPath->setText(QStringLiteral("Set your default path to Mp3 ..."));
  spDefPath->setAutoRaise(true);
  btnDefaultSettings =
      Make<QPushButton>(GroupBox1, "btnDefaultSettings", QStringLiteral("Set default settings"));
  pathLayout->addWidget(spDefPath);
  pathLayout->addWidget(btnDefaultSettings);
  GrBoxLng = Make<QGroupBox>(MainSettings, "GrBoxLng", QStringLiteral("Languages"));
  auto* lngLayout = new QVBoxLayout(GrBoxLng);
  cboxLng = Make<QComboBox>(GrBoxLng, "cboxLng");
  // The item order is what cboxLngChange goes by. Index 0 loads english.lng under the Windows-1252
  // code page and index 1 loads bulgarian.lng under Windows-1251, so an item added or moved here
  // needs a matching case there.
  cboxLng->addItems({QStringLiteral("English"), QStringLiteral("Български")});
  cboxLng->setCurrentIndex(0);
  lngLayout->addWidget(cboxLng);
  GrBoxOther = Make<QGroupBox>(MainSettings, "GrBoxOther", QStringLiteral("Other"));
  auto* otherLayout = new QGridLayout(GrBoxOther);
  btnFont = Make<QPushButton>(GrBoxOther, "btnFont", QStringLiteral("Set Font"));
  btnColor = Make<QPushButton>(GrBoxOther, "btnColor", QStringLiteral("Set Color"));
  cboxSysTray = Make<QCheckBox>(GrBoxOther, "cboxSysTray", QStringLiteral("Run  - System tray"));
  cboxShowCheckList =
      Make<QCheckBox>(GrBoxOther, "cboxShowCheckList", QStringLiteral("Check - Play List "));
  cboxRepeat = Make<QCheckBox>(GrBoxOther, "cboxRepeat", QStringLiteral("Repeat - Play List"));
  CboxGridView = Make<QCheckBox>(GrBoxOther, "CboxGridView", QStringLiteral("Show - Grid Lines"));
  // A grid of three columns: the buttons in column 0 and the check boxes in columns 1 and 2. The
  // note goes on row 2, spanning columns 1 and 2.
  otherLayout->addWidget(btnFont, 0, 0);
  otherLayout->addWidget(btnColor, 1, 0);
  otherLayout->addWidget(cboxSysTray, 0, 1);
  otherLayout->addWidget(cboxShowCheckList, 1, 1);
  otherLayout->addWidget(cboxRepeat, 0, 2);
  otherLayout->addWidget(CboxGridView, 1, 2);
  lblNoSysTray = MakeLabel(GrBoxOther, "lblNoSysTray",
                           QStringLiteral("No notification area here: closing ends the program"));
  lblNoSysTray->setWordWrap(true);
  otherLayout->addWidget(lblNoSysTray, 2, 1, 1, 2);
  auto* topRow = new QHBoxLayout;
  topRow->addWidget(GroupBox1, 1);
  topRow->addWidget(GrBoxLng, 1);
  settingsLayout->addLayout(topRow);
  settingsLayout->addWidget(GrBoxOther);
  // CreateReplayGainGroup reads FPlayer, which must already be set when the pages are built.
  settingsLayout->addWidget(CreateReplayGainGroup(MainSettings));
  settingsLayout->addStretch(1);
  contentLayout->addWidget(MainSettings);
  sbOptions->setWidget(optionsContent);
  optionsLayout->addWidget(sbOptions);
  pcMain->addTab(tsOptions, QStringLiteral("Options"));

  // "About".
  tsAbout = Make<QWidget>(pcMain, "tsAbout");
  auto* aboutLayout = new QHBoxLayout(tsAbout);
  Panel1 = Make<QWidget>(tsAbout, "Panel1");
  auto* panelLayout = new QHBoxLayout(Panel1);
  mmAbout = Make<QPlainTextEdit>(Panel1, "mmAbout");
  mmAbout->setReadOnly(true);
  mmAbout->setFrameShape(QFrame::NoFrame);
  mmAbout->setPlainText(
      QStringLiteral("Velmo is a free player for MP3 files and internet radio streams.\n"
                     "It reads files, MP3 tracks and M3U network streams.\n"
                     "Written by the Velmo team.\n"
                     "Contact: team@velmo.invalid\n"
                     "Support: https://velmo.invalid/support"));
  // Equal stretches give the text half of the panel's width, on the left.
  panelLayout->addWidget(mmAbout, 1);
  panelLayout->addStretch(1);
  aboutLayout->addWidget(Panel1);
  pcMain->addTab(tsAbout, QStringLiteral("About"));
}

// The group is a grid of two rows and four columns: mode and pre-amp on the first row, clipping
// and the untagged-file gain on the second.
QGroupBox* TMainForm::CreateReplayGainGroup(QWidget* parent) {
  GrBoxReplayGain = Make<QGroupBox>(parent, "GrBoxReplayGain", QStringLiteral("ReplayGain"));
  auto* layout = new QGridLayout(GrBoxReplayGain);
  lblReplayGainMode = MakeLabel(GrBoxReplayGain, "lblReplayGainMode", QStringLiteral("Mode"));
  cboxReplayGainMode = Make<QComboBox>(GrBoxReplayGain, "cboxReplayGainMode");
  cboxReplayGainMode->addItems(
      {QStringLiteral("Off"), QStringLiteral("Track"), QStringLiteral("Album")});
  // The lambda captures this and reads GrBoxReplayGain when it is called, which is after the
  // assignment above. Each spin box runs from kMinDb to kMaxDb in 0.5 dB steps shown to one
  // decimal. The new label is written into the member passed by reference.
  const auto makeDecibels = [this](const char* name, const char* labelName, const char* caption,
                                   QLabel*& label) {
    auto* box = Make<QDoubleSpinBox>(GrBoxReplayGain, name);
    box->setRange(TReplayGainSettings::kMinDb, TReplayGainSettings::kMaxDb);
    box->setDecimals(1);
    box->setSingleStep(0.5);
    label = MakeLabel(GrBoxReplayGain, labelName, QLatin1String(caption));
    // The buddy lets the label's shortcut, if its text gets one, move focus to the spin box.
    label->setBuddy(box);
    return box;
  };
  sePreAmp = makeDecibels("sePreAmp", "lblPreAmp", "Pre-amp (dB)", lblPreAmp);
  seUntaggedGain =
      makeDecibels("seUntaggedGain", "lblUntaggedGain", "Untagged files (dB)", lblUntaggedGain);
  lblReplayGainMode->setBuddy(cboxReplayGainMode);
  cboxPreventClipping =
      Make<QCheckBox>(GrBoxReplayGain, "cboxPreventClipping", QStringLiteral("Prevent clipping"));
  layout->addWidget(lblReplayGainMode, 0, 0);
  layout->addWidget(cboxReplayGainMode, 0, 1);
  layout->addWidget(lblPreAmp, 0, 2);
  layout->addWidget(sePreAmp, 0, 3);
  layout->addWidget(cboxPreventClipping, 1, 0, 1, 2);
  layout->addWidget(lblUntaggedGain, 1, 2);
  layout->addWidget(seUntaggedGain, 1, 3);
  // Columns 1 and 3, the input columns, take the spare width; the label columns keep their natural
  // size.
  layout->setColumnStretch(1, 1);
  layout->setColumnStretch(3, 1);
  // Runs only after every control of the group exists, with the player's current ReplayGain value.
  ShowReplayGain(FPlayer->ReplayGain());
  return GrBoxReplayGain;
}

// Four rows from top to bottom: the hidden busy indicator, the volume group, the position bar and
// the button row.
QWidget* TMainForm::CreateBottomStrip() {
  auto* strip = new QWidget(this);
  strip->setObjectName(QStringLiteral("BottomStrip"));
  auto* layout = new QVBoxLayout(strip);
  layout->setContentsMargins(0, 0, 0, 0);

  // The busy label and bar start hidden; the folder load and the drop handler show them while they
  // run.
  lblLoading = MakeLabel(strip, "lblLoading", QStringLiteral("Reading mp3 time ..."));
  lblLoading->hide();
  ProgressBar1 = Make<QProgressBar>(strip, "ProgressBar1");
  ProgressBar1->setTextVisible(false);
  ProgressBar1->hide();
  auto* busyRow = new QHBoxLayout;
  busyRow->addWidget(lblLoading);
  busyRow->addWidget(ProgressBar1, 1);
  layout->addLayout(busyRow);

  MainComponents = Make<QGroupBox>(strip, "MainComponents", QStringLiteral("Main Components"));
  auto* volumeLayout = new QHBoxLayout(MainComponents);
  lblVolume = MakeLabel(MainComponents, "lblVolume", QStringLiteral("Volume"));
  ScrVolume = Make<QScrollBar>(MainComponents, "ScrVolume", Qt::Horizontal);
  ScrVolume->setRange(0, 100);
  // The bar runs from 0 to 100 and starts at 50, matching the "50 %" that lblPercents starts with.
  ScrVolume->setValue(50);
  lblPos = MakeLabel(MainComponents, "lblPos", QStringLiteral("Level"));
  lblPercents = MakeLabel(MainComponents, "lblPercents", QStringLiteral("50 % "));
  cboxMasterMuteValue =
      Make<QCheckBox>(MainComponents, "cboxMasterMuteValue", QStringLiteral("Volume (On/OFF)"));
  volumeLayout->addWidget(lblVolume);
  volumeLayout->addWidget(ScrVolume, 1);
  volumeLayout->addWidget(lblPos);
  volumeLayout->addWidget(lblPercents);
  volumeLayout->addWidget(cboxMasterMuteValue);
  layout->addWidget(MainComponents);

  lblProgress = MakeLabel(strip, "lblProgress", QStringLiteral("Mp3 Progress"));
  Progress = Make<TPositionBar>(strip, "Progress");
  Progress->setTextVisible(false);
  Progress->setRange(0, 0);
  auto* positionRow = new QHBoxLayout;
  positionRow->addWidget(lblProgress);
  positionRow->addWidget(Progress, 1);
  layout->addLayout(positionRow);

  Mainpnl = Make<QWidget>(strip, "Mainpnl");
  auto* buttons = new QHBoxLayout(Mainpnl);
  buttons->setContentsMargins(0, 0, 0, 0);
  // Each pair holds the address of a button member and its object name. The loop creates and
  // styles all seven buttons, and the lines below place them.
  for (auto [button, name] : {std::pair{&SpeedButton2, "SpeedButton2"},
                              {&btnMp3Load, "btnMp3Load"},
                              {&btnPrev, "btnPrev"},
                              {&btnNext, "btnNext"},
                              {&btnPlay, "btnPlay"},
                              {&btnPause, "btnPause"},
                              {&btnStop, "btnStop"}}) {
    *button = Make<QToolButton>(Mainpnl, name);
    (*button)->setAutoRaise(true);
    (*button)->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  // The first two buttons sit on the left; the stretch pushes the five play buttons to the right
  // edge.
  buttons->addWidget(SpeedButton2);
  buttons->addWidget(btnMp3Load);
  buttons->addStretch(1);
  for (QToolButton* button : {btnPrev, btnNext, btnPlay, btnPause, btnStop})
    buttons->addWidget(button);
  layout->addWidget(Mainpnl);
  return strip;
}
