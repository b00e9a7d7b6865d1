/*
 * Builds and runs the main window: a fixed grid of buttons, a Help menu, and a tray icon whose
 * menu mirrors the floating toolbar's Pause, Resume and Stop. The constructor lays everything out
 * and then queues WMReadSettingsAndLanguage, so settings, language and crash recovery run only
 * once the event loop is going. CopyToolBarStates pulls the enabled states from FmToolBar each
 * time the toolbar signals a change or the tray menu is about to open, and picks the tray icon
 * from them. Closing the window asks through TFmExitTip whether to quit or hide to the tray,
 * unless FTerminating is already set. PostRecordingCompleted hands the completion dialog back to
 * the main thread.
 */
#include "app/UnitMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include "app/AppIcon.h"
#include "app/AppInfo.h"
#include "app/Forms.h"
#include "app/Recorder.h"
#include "app/ShellOpen.h"
#include "app/UnitExitTip.h"
#include "app/UnitMsg.h"
#include "app/UnitToolBar.h"
#include "platform/x11/WindowClass.h"
#include "settings/UnitDef.h"
#include "settings/UnitVideoSettings.h"
#include "update/UnitCheckForUpdate.h"

// Shared with the other windows: the completion dialog copies it when built, and View File opens
// it together with VideoStoreDir.
QString VideoFileName;

namespace {
constexpr int ButtonWidth = 170, ButtonHeight = 44, ButtonGap = 16;
constexpr int WindowWidth = 400;
// 4 * 44 + 80 gives 256 pixels of client area, which is room for four rows plus the gaps and
// margins computed below.
constexpr int ClientHeight = 4 * ButtonHeight + 80;
}  // namespace

TFmMain::TFmMain(QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      TLanguageTarget(loMainWindow) {
  setObjectName(QStringLiteral("FmMain"));
  setWindowTitle(AppInfo::MainCaption);
  setWindowIcon(AppIcon());

  InitFolders(QCoreApplication::applicationDirPath());
  VideoFileName.clear();

  // Two columns of buttons, centred in the client area.
  auto *client = new QWidget(this);
  setCentralWidget(client);
  // Worked through with the constants: left = (400 - 340 - 16) / 2 = 22 and right = 22 + 186 =
  // 208; top = (256 - 176 - 48) / 2 = 16, so rows fall at 16, 76, 136 and 196. The right column
  // leaves row 2 empty and puts Exit on row 3.
  const int left = (WindowWidth - 2 * ButtonWidth - ButtonGap) / 2;
  const int right = left + ButtonWidth + ButtonGap;
  const int top = (ClientHeight - 4 * ButtonHeight - 3 * ButtonGap) / 2;
  auto row = [top](int i) { return top + i * (ButtonHeight + ButtonGap); };
  BtnRecordRrea = AddButton("BtnRecordRrea", left, row(0));
  BtnRecordWindow = AddButton("BtnRecordWindow", left, row(1));
  BtnRecordScreen = AddButton("BtnRecordScreen", left, row(2));
  BtnRecordCamera = AddButton("BtnRecordCamera", left, row(3));
  BtnViewVideoFile = AddButton("BtnViewVideoFile", right, row(0));
  BtnSettings = AddButton("BtnSettings", right, row(1));
  BtnExit = AddButton("BtnExit", right, row(3));
  // BtnExit and MnExit go through close(), so they get the same exit prompt as the window's close
  // box.
  connect(BtnViewVideoFile, &QPushButton::clicked, this, &TFmMain::BtnViewVideoFileClick);
  connect(BtnRecordRrea, &QPushButton::clicked, this, &TFmMain::BtnRecordRreaClick);
  connect(BtnRecordWindow, &QPushButton::clicked, this, &TFmMain::BtnRecordWindowClick);
  connect(BtnRecordScreen, &QPushButton::clicked, this, &TFmMain::BtnRecordScreenClick);
  connect(BtnRecordCamera, &QPushButton::clicked, this, &TFmMain::BtnRecordCameraClick);
  connect(BtnExit, &QPushButton::clicked, this, &QWidget::close);
  connect(BtnSettings, &QPushButton::clicked, this, [this] { ShowVideoSettings(this); });

  // Help menu.
  MnHelp = menuBar()->addMenu(QString());
  MnHelp1 = MnHelp->addAction(QString(), this, [] { ShellHooks().Open(AppInfo::HelpUrl); });
  MnAbout = MnHelp->addAction(QString(), this, [this] {
    QMessageBox::about(this, AppInfo::ProductName,
                       AppInfo::ProductName + ' ' + AppInfo::Version +
                           QStringLiteral("\nScreen recorder for the Linux desktop."));
  });
  MnHomePage = MnHelp->addAction(QString(), this, [] { ShellHooks().Open(AppInfo::HomePageUrl); });
  MnEMail = MnHelp->addAction(QString(), this,
                              [] { ShellHooks().Open(QStringLiteral("mailto:") + AppInfo::SupportEMail); });
  MnHelp->addSeparator();
  MnExit = MnHelp->addAction(QString(), this, &QWidget::close);
  // Every menu text starts out empty and is filled in by ApplyLanguage once the queued language
  // load runs.
  for (QAction *a : {MnHelp1, MnAbout, MnHomePage, MnEMail, MnExit}) a->setIconVisibleInMenu(false);

  // Size: fixed width, client height from the buttons, centred on the screen.
  client->setFixedSize(WindowWidth, ClientHeight);
  // The window is fixed to the client height plus the menu bar's hinted height, so the buttons
  // never move or stretch.
  setFixedSize(WindowWidth, ClientHeight + menuBar()->sizeHint().height());
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->availableGeometry();
    // Centred within the available geometry, which leaves out panels; for example, a 1920x1040
    // area and a 400x280 window give (760, 380).
    move(r.left() + (r.width() - width()) / 2, r.top() + (r.height() - height()) / 2);
  }

  // Tray icon and its menu; the recording items stay disabled until a
  // recording runs.
  TrayMenu = new QMenu(this);
  TrayMenu->setObjectName(QStringLiteral("PopupMenu1"));
  MnShowMainWindow = TrayMenu->addAction(QString(), this, &TFmMain::ShowMainWindow);
  TrayMenu->addSeparator();
  MnPause = TrayMenu->addAction(QString());
  MnResume = TrayMenu->addAction(QString());
  MnStop = TrayMenu->addAction(QString());
  TrayMenu->addSeparator();
  MnExitProgram = TrayMenu->addAction(QString(), this, &TFmMain::TerminateProgram);
  for (QAction *a : {MnPause, MnResume, MnStop}) a->setEnabled(false);
  // The menu is refreshed just before it opens, so its items and hotkey texts are current even if
  // no toolbar signal arrived.
  connect(TrayMenu, &QMenu::aboutToShow, this, &TFmMain::CopyToolBarStates);

  TrayIcon1 = new QSystemTrayIcon(TrayIcon(TTrayState::Idle), this);
  TrayIcon1->setToolTip(AppInfo::ProductName);
  // Every activation reason, whether click, double-click or context click, opens the same menu at
  // the pointer.
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
    PopupTrayMenu();
  });
  TrayIcon1->show();

  WMark_TextFont = nullptr;
  InitWatermarkFont(DefaultWindowFont());

  // The window exists from here on: give it its fixed X11 class.
  ApplyWindowClass();

  // Asks the update server in the background; the thread frees itself.
  StartCheckForUpdate();

  // Read the settings and apply the language once the event loop runs, that
  // is after every long-lived window exists.
  QMetaObject::invokeMethod(this, &TFmMain::WMReadSettingsAndLanguage, Qt::QueuedConnection);
}

TFmMain::~TFmMain() = default;

// Depends on setCentralWidget having run, because the button is parented to the central widget and
// placed by absolute geometry.
QPushButton *TFmMain::AddButton(const char *name, int left, int top) {
  auto *b = new QPushButton(centralWidget());
  b->setObjectName(QLatin1String(name));
  b->setGeometry(left, top, ButtonWidth, ButtonHeight);
  return b;
}

void TFmMain::ApplyWindowClass() {
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return;  // not on X11 (e.g. the offscreen platform of some tests)
  x11::SetWindowClass(x11->display(), winId(), "kestrova", AppInfo::MainWindowClass);
}

// The three menu lambdas look up FmToolBar each time they fire, so a missing toolbar only turns
// the item into a no-op.
void TFmMain::ConnectToolBar() {
  if (FmToolBar)
    connect(FmToolBar, &TFmToolBar::ButtonStatesChanged, this, &TFmMain::CopyToolBarStates);
  connect(MnPause, &QAction::triggered, this, [] { if (FmToolBar) FmToolBar->SBtnPause->click(); });
  connect(MnResume, &QAction::triggered, this, [] { if (FmToolBar) FmToolBar->SBtnResume->click(); });
  connect(MnStop, &QAction::triggered, this, [] { if (FmToolBar) FmToolBar->SBtnStop->click(); });
}

// The state follows SetButtons' table: Resume is enabled only while paused and Pause only while
// recording, so Resume wins, then Pause, and otherwise the state is idle. The icon is replaced
// only when that state changes.
void TFmMain::CopyToolBarStates() {
  if (FmToolBar) {
    MnResume->setEnabled(FmToolBar->SBtnResume->isEnabled());
    MnPause->setEnabled(FmToolBar->SBtnPause->isEnabled());
    MnStop->setEnabled(FmToolBar->SBtnStop->isEnabled());
    // The icon tells the state without opening the menu.
    const TTrayState state = FmToolBar->SBtnResume->isEnabled() ? TTrayState::Paused
                             : FmToolBar->SBtnPause->isEnabled() ? TTrayState::Recording
                                                                 : TTrayState::Idle;
    if (state != FTrayState) {
      FTrayState = state;
      TrayIcon1->setIcon(TrayIcon(state));
    }
  }
  // Display only: the keys themselves are global hotkeys.
  MnResume->setShortcut(QKeySequence(PauseHotkeyStr));
  MnPause->setShortcut(QKeySequence(PauseHotkeyStr));
  MnStop->setShortcut(QKeySequence(StopHotkeyStr));
  for (QAction *a : {MnResume, MnPause, MnStop}) a->setShortcutContext(Qt::WidgetShortcut);
}

void TFmMain::PopupTrayMenu() { TrayMenu->popup(QCursor::pos()); }

// Order: the capture settings are read first, then the window comes to the front, the texts are
// loaded, and last any recovered files are reported. The reports are joined with blank lines into
// one message box, and nothing is shown when the list is empty.
void TFmMain::WMReadSettingsAndLanguage() {
  ReadVideoCapture();
  raise();
  activateWindow();
  LoadLanguage();
  // Recordings a crash left unfinished in the store folder are repaired now
  // and the user learns where they are.
  const QStringList recovered = RecoverUnfinishedRecordings(VideoStoreDir);
  if (!recovered.isEmpty())
    QMessageBox::information(this, AppInfo::ProductName, recovered.join(QStringLiteral("\n\n")), QMessageBox::Ok);
}

void TFmMain::ShowMainWindow() {
  show();
  raise();
  activateWindow();
}

// Only queues the call, so it may be made from any thread; the dialog opens on the main thread
// once pending events are done.
void TFmMain::PostRecordingCompleted() {
  QMetaObject::invokeMethod(this, &TFmMain::WMRecordingCompleted, Qt::QueuedConnection);
}

// TFmMsg copies VideoFileName while it is built, so the file it names is the one current when this
// slot runs. LoadLanguage runs after the dialog exists so it gets its texts, and exec blocks until
// the dialog is closed.
void TFmMain::WMRecordingCompleted() {
  TFmMsg dialog(this);
  raise();
  activateWindow();
  LoadLanguage();
  dialog.exec();
}

void TFmMain::BtnViewVideoFileClick() { ViewVideoFile(VideoFileName, VideoStoreDir); }

// The flag must be set before close(), so that closeEvent accepts without the prompt; quit() then
// ends the event loop.
void TFmMain::TerminateProgram() {
  FTerminating = true;
  close();
  QCoreApplication::quit();
}

void TFmMain::closeEvent(QCloseEvent *event) {
  if (FTerminating) {
    event->accept();
    return;
  }
  TFmExitTip tip(this);
  // Points at the stack dialog only while exec runs and is cleared before tip is destroyed, so the
  // member never outlives the prompt.
  FmExitTip = &tip;
  LoadLanguage();
  // Read after LoadLanguage so the title matches the Exit button's current translated caption.
  tip.setWindowTitle(BtnExit->text());
  const int result = tip.exec();
  FmExitTip = nullptr;
  // Only Exit Program ends the program. Minimize to Tray ignores the close and hides the window,
  // and any other result keeps the window open as it was.
  switch (result) {
    case TFmExitTip::mrYes:  // "Exit Program"
      FTerminating = true;
      event->accept();
      QCoreApplication::quit();
      break;
    case TFmExitTip::mrNo:  // "Minimize to Tray"
      event->ignore();
      hide();
      break;
    default:  // the prompt's own close box or Escape
      event->ignore();
      break;
  }
}

// Each ReadString call pairs a language key with the English text passed beside it. Pause, Resume
// and Stop use the shared PauseStr, ResumeStr and StopStr strings, the same ones the toolbar's
// buttons use.
void TFmMain::ApplyLanguage(const QStringList &A) {
  setWindowTitle(AppInfo::MainCaption);
  TrayIcon1->setToolTip(AppInfo::ProductName);
  MnShowMainWindow->setText(ReadString(A, QStringLiteral("TrayMenu\\ShowMainWindow"), QStringLiteral("Show Main Window")));
  MnExitProgram->setText(ReadString(A, QStringLiteral("TrayMenu\\ExitProgram"), QStringLiteral("Exit Program")));
  MnPause->setText(PauseStr);
  MnResume->setText(ResumeStr);
  MnStop->setText(StopStr);
  MnHelp->setTitle(ReadString(A, QStringLiteral("MainWindow\\MainMenu\\Help"), QStringLiteral("Help")));
  MnHelp1->setText(ReadString(A, QStringLiteral("MainWindow\\MainMenu\\Help\\Help"), QStringLiteral("Help")));
  MnAbout->setText(ReadString(A, QStringLiteral("MainWindow\\MainMenu\\Help\\About"), QStringLiteral("About")));
  // The domain is appended in parentheses with no space, giving for example "Home Page(domain)";
  // the e-mail item below follows the same pattern.
  MnHomePage->setText(ReadString(A, QStringLiteral("MainWindow\\MainMenu\\Help\\HomePage"), QStringLiteral("Home Page")) +
                      '(' + AppInfo::HomePageDomain + ')');
  MnEMail->setText(ReadString(A, QStringLiteral("MainWindow\\MainMenu\\Help\\EMail"), QStringLiteral("EMail")) + '(' +
                   AppInfo::SupportEMail + ')');
  MnExit->setText(ReadString(A, QStringLiteral("MainWindow\\MainMenu\\Help\\Exit"), QStringLiteral("Exit")));

  BtnRecordRrea->setText(ReadString(A, QStringLiteral("MainWindow\\Button\\RecordArea"), QStringLiteral("Record Area")));
  BtnRecordWindow->setText(ReadString(A, QStringLiteral("MainWindow\\Button\\RecordWindow"), QStringLiteral("Record Window")));
  BtnRecordScreen->setText(ReadString(A, QStringLiteral("MainWindow\\Button\\RecordFullScreen"), QStringLiteral("Record Full Screen")));
  BtnRecordCamera->setText(ReadString(A, QStringLiteral("MainWindow\\Button\\RecordCamera"), QStringLiteral("Record Camera")));
  BtnViewVideoFile->setText(ReadString(A, QStringLiteral("MainWindow\\Button\\ViewFile"), QStringLiteral("View File")));
  BtnSettings->setText(ReadString(A, QStringLiteral("MainWindow\\Button\\Settings"), QStringLiteral("Settings...")));
  BtnExit->setText(ReadString(A, QStringLiteral("MainWindow\\Button\\Exit"), QStringLiteral("Exit")));
}
