/*
 * Runs the floating toolbar that drives a recording through the shared Recorder: it starts,
 * pauses, resumes and stops it, and shows the running time, size and notices. The recorder's
 * callbacks fire on engine threads, so each one posts its window work to the toolbar's thread
 * through Post. SetButtons holds the button states and emits ButtonStatesChanged so the main
 * window's tray menu can follow. RecordingEnded tears down the on-screen helpers and reports the
 * outcome, while closeEvent detaches the reporting callbacks so a stop ends silently. The panel
 * can be dragged, and it is pulled back onto the primary screen when released.
 */
#include "app/UnitToolBar.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <utility>

#include "app/AppInfo.h"
#include "app/CaptureGeometry.h"
#include "app/Forms.h"
#include "app/UnitMain.h"
#include "selection/UnitCameraPreview.h"
#include "selection/UnitRecordBorder.h"
#include "selection/UnitRecordScreen.h"
#include "selection/UnitRect.h"
#include "settings/UnitDef.h"
#include "settings/UnitHotkey.h"

// Hours do not wrap around. For example, 3725 gives 3725 / 3600 = 1, then 125 / 60 = 2 and 125 %
// 60 = 5, which is "01:02:05"; 90000 gives "25:00:00".
QString TimeIntToTimeStr(int64_t A) {
  return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(A / 3600),
                           static_cast<long long>((A % 3600) / 60), static_cast<long long>(A % 60));
}

// The duration is cut to whole seconds and the size is shown in mebibytes with one decimal, using
// locale separators. For example, 61,500,000 µs and 5,242,880 bytes give "00:01:01   5.0MB" in an
// English locale.
QString ProgressText(int64_t durationMicroseconds, int64_t sizeBytes) {
  return TimeIntToTimeStr(durationMicroseconds / 1000000) + QStringLiteral("   ") +
         QLocale().toString(double(sizeBytes) / 1048576.0, 'f', 1) + QStringLiteral("MB");
}

namespace {
// Runs f on the main thread, later; safe from any thread while the toolbar lives.
template <typename F>
void Post(QObject *target, F &&f) {
  QMetaObject::invokeMethod(target, std::forward<F>(f), Qt::QueuedConnection);
}

QScreen *Screen() { return QGuiApplication::primaryScreen(); }

constexpr int BarHeight = 30;
constexpr int NoticeMilliseconds = 10000;
}  // namespace

TFmToolBar::TFmToolBar(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                          Qt::WindowDoesNotAcceptFocus),
      TLanguageTarget(loToolBar) {
  setObjectName(QStringLiteral("FmToolBar"));
  // Together with WindowDoesNotAcceptFocus, showing the bar does not take the focus away from
  // whatever is being recorded.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(280, BarHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0x87, 0xCE, 0xEB));  // sky blue
  setPalette(pal);

  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(0);
  auto makeButton = [this](const char *name) {
    auto *b = new QPushButton(this);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(56, 24);
    b->setFocusPolicy(Qt::NoFocus);
    // Every button starts disabled; SetButtons decides which ones become usable.
    b->setEnabled(false);
    return b;
  };
  SBtnStart = makeButton("SBtnStart");
  SBtnStart->setEnabled(true);
  // Hidden but left enabled, so a programmatic click() on it still starts a recording.
  SBtnStart->hide();
  SBtnResume = makeButton("SBtnResume");
  SBtnPause = makeButton("SBtnPause");
  SBtnStop = makeButton("SBtnStop");
  LabelTime = new QLabel(QStringLiteral("00:00:00   0.0MB"), this);
  LabelTime->setObjectName(QStringLiteral("LabelTime"));
  LabelTime->setAlignment(Qt::AlignCenter);
  LabelTime->setTextFormat(Qt::PlainText);
  LabelTime->setAttribute(Qt::WA_TransparentForMouseEvents);  // drags go to the panel
  row->addWidget(SBtnResume);
  row->addWidget(SBtnPause);
  row->addWidget(SBtnStop);
  row->addWidget(LabelTime, 1);
  LabelNotice = new QLabel(this);
  LabelNotice->setObjectName(QStringLiteral("LabelNotice"));
  LabelNotice->setTextFormat(Qt::PlainText);
  LabelNotice->setWordWrap(true);
  LabelNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
  LabelNotice->hide();
  // Single shot: each notice restarts the 10-second countdown, and a new notice replaces the old
  // one.
  NoticeTimer.setSingleShot(true);
  NoticeTimer.setInterval(NoticeMilliseconds);
  connect(&NoticeTimer, &QTimer::timeout, this, &TFmToolBar::HideNotice);

  connect(SBtnStart, &QPushButton::clicked, this, &TFmToolBar::SBtnStartClick);
  connect(SBtnPause, &QPushButton::clicked, this, &TFmToolBar::SBtnPauseClick);
  connect(SBtnResume, &QPushButton::clicked, this, &TFmToolBar::SBtnResumeClick);
  connect(SBtnStop, &QPushButton::clicked, this, &TFmToolBar::SBtnStopClick);

  Timer1.setInterval(100);
  // While shown, the bar raises itself every 100 ms to stay above other windows; showEvent and
  // hideEvent start and stop this timer.
  connect(&Timer1, &QTimer::timeout, this, [this] { raise(); });

  AttachRecorderEvents();
  Recorder.OnFirstFrame = [this] {
    Post(this, [] {
      if (!FmRecordBorder) return;
      // Only mode 0 shows the border once frames arrive; every other mode hides it.
      if (RecordMode == 0) FmRecordBorder->show();
      else FmRecordBorder->hide();
    });
  };
  Recorder.OnRegionChanged = [this](const QRect &region) {
    Post(this, [region] {
      // The region is captured by value, and the border is moved only when it actually differs.
      if (FmRecordBorder && FmRecordBorder->Region() != region) FmRecordBorder->PlaceAround(region);
    });
  };
  Recorder.OnCameraPicture = [this](const QImage &picture, bool first) {
    Post(this, [this, picture, first] {
      if (!FmCameraPreview) return;
      if (first) {
        // The first picture sizes the preview. With VideoSize "Auto" the picture's own size is
        // used; otherwise the configured VideoWidth by VideoHeight is used.
        PlaceCameraPreview(VideoSize == QLatin1String("Auto") ? picture.size() : QSize(VideoWidth, VideoHeight));
        FmCameraPreview->show();
      }
      FmCameraPreview->ShowFrame(picture);
    });
  };
}

// The recorder raises its events on the engine's threads; what touches
// windows is carried over to the main thread. A close request detaches these
// two, so every start attaches them again.
void TFmToolBar::AttachRecorderEvents() {
  // Not posted here: FFEncoderProgress runs on the engine thread and posts its own window work.
  Recorder.OnProgress = [this](int64_t size, int64_t duration) { FFEncoderProgress(size, duration); };
  Recorder.OnEnded = [this](const QString &failure) { Post(this, [this, failure] { RecordingEnded(failure); }); };
  Recorder.OnNotice = [this](const QString &text) { Post(this, [this, text] { ShowNotice(text); }); };
}

// Clears all six callbacks, so none of them keeps pointing at this toolbar after it is destroyed.
TFmToolBar::~TFmToolBar() {
  Recorder.OnProgress = nullptr;
  Recorder.OnEnded = nullptr;
  Recorder.OnNotice = nullptr;
  Recorder.OnFirstFrame = nullptr;
  Recorder.OnRegionChanged = nullptr;
  Recorder.OnCameraPicture = nullptr;
}

void TFmToolBar::ApplyLanguage(const QStringList &) {
  SBtnPause->setText(PauseStr);
  SBtnResume->setText(ResumeStr);
  SBtnStop->setText(StopStr);
}

// Idle enables only Start; recording enables Pause and Stop; paused enables Resume and Stop.
void TFmToolBar::SetButtons(TButtonState s) {
  SBtnStart->setEnabled(s == bsIdle);
  SBtnResume->setEnabled(s == bsPaused);
  SBtnPause->setEnabled(s == bsRecording);
  SBtnStop->setEnabled(s != bsIdle);
  emit ButtonStatesChanged();
}

void TFmToolBar::ShowNotice(const QString &text) {
  setToolTip(text);
  // A bar not wholly inside the screen keeps the notice only as its tooltip and queues it;
  // RecordingEnded shows the queued notices once the recording ends.
  if (Screen() && !Screen()->geometry().contains(geometry())) {
    FUnseenNotices << text;
    return;
  }
  const int w = width() - 6;
  LabelNotice->setText(text);
  const int h = LabelNotice->heightForWidth(w);
  // With the fixed width of 280, w is 274. The label sits from y = 28, so it overlaps the bar's
  // bottom 2 pixels, and its height comes from word-wrapping at that width.
  LabelNotice->setGeometry(3, BarHeight - 2, w, h);
  LabelNotice->show();
  // The buttons keep their row: the layout's bottom margin leaves the notice its room.
  layout()->setContentsMargins(3, 3, 3, 3 + h);
  // If h is 32, for example, the bar grows to 62 pixels and the layout's bottom margin becomes 35.
  setFixedSize(width(), BarHeight + h);
  NoticeTimer.start();
}

void TFmToolBar::HideNotice() {
  NoticeTimer.stop();
  LabelNotice->hide();
  layout()->setContentsMargins(3, 3, 3, 3);
  setFixedSize(width(), BarHeight);
}

void TFmToolBar::SetTimeText(const QString &text) {
  // The label has about 100 pixels: long sizes ("01:00:00   1,234.5MB") get a
  // smaller font instead of being cut off.
  QFont f = font();
  const int room = LabelTime->contentsRect().width() - 2;
  while (f.pointSizeF() > 6 && QFontMetrics(f).horizontalAdvance(text) > room) f.setPointSizeF(f.pointSizeF() - 0.5);
  // The font is set only when it changed, which avoids restyling the label on each progress
  // update.
  if (LabelTime->font() != f) LabelTime->setFont(f);
  LabelTime->setText(text);
}

void TFmToolBar::paintEvent(QPaintEvent *) {
  // The panel's 2-pixel raised edge.
  QPainter p(this);
  const QColor face = palette().color(QPalette::Window);
  p.setPen(Qt::NoPen);
  p.setBrush(face.lighter(135));
  // The top and left edges are drawn lighter first, then the bottom and right edges darker, and
  // the darker edges overlap the two corners they share.
  p.drawRect(0, 0, width(), 2);
  p.drawRect(0, 0, 2, height());
  p.setBrush(face.darker(150));
  p.drawRect(0, height() - 2, width(), 2);
  p.drawRect(width() - 2, 0, 2, height());
}

void TFmToolBar::SetBorderInterval(int ms) {
  // The border's colour timer runs at 500 ms while recording and 2000 ms while paused.
  if (FmRecordBorder) FmRecordBorder->TimerBorderColor->setInterval(ms);
}

// ---------------------------------------------------------------- start

void TFmToolBar::SBtnStartClick() {
  // Anything left over from the selection step is hidden before the recorder starts.
  if (FmRect) FmRect->hide();
  AttachRecorderEvents();
  // A non-zero result means nothing started: the buttons stay idle, and the main window comes back
  // so the user can try again.
  if (Recorder.Start(VideoFileName) != 0) {
    QMessageBox::warning(FmMain, AppInfo::ProductName, Recorder.ErrorText(), QMessageBox::Ok);
    if (FmMain) FmMain->ShowMainWindow();
    return;
  }
  SetButtons(bsRecording);
  SetBorderInterval(500);
  setToolTip(QString());
  // Notices from an earlier recording are dropped so they are not reported at the end of this one.
  FUnseenNotices.clear();
  if (!Recorder.Notice().isEmpty()) ShowNotice(Recorder.Notice());
  if (RecordMode == 3 && FmCameraPreview) {
    // Until the first camera picture resizes it, the preview is a blank 320x240 client area.
    PlaceCameraPreview(QSize(320, 240));
    FmCameraPreview->setWindowTitle(AppInfo::ProductName);
    FmCameraPreview->ShowFrame(QImage());
    FmCameraPreview->show();
  }
  // (Its buttons still work from the tray icon's menu.)
  if ((RecordMode == 2 || RecordMode == 0) && ToolbarHiddenWhileRecording())
    hide();
  else
    show();
}

void TFmToolBar::PlaceCameraPreview(const QSize &clientSize) {
  FmCameraPreview->resize(clientSize);
  const QRect s = Screen() ? Screen()->geometry() : QRect();
  // The preview is centred on the primary screen by its frame size, and the bar then sits 8 pixels
  // above it, aligned to its left edge. For example, a 1920x1080 screen and a 322x262 frame put
  // the preview at (799, 409) and the bar at y = 371.
  FmCameraPreview->move((s.width() - FmCameraPreview->frameGeometry().width()) / 2,
                        (s.height() - FmCameraPreview->frameGeometry().height()) / 2);
  move(FmCameraPreview->x(), FmCameraPreview->y() - height() - 8);
}

// ---------------------------------------------------------------- pause, resume, stop

void TFmToolBar::SBtnPauseClick() {
  // The buttons change before the recorder is told to pause, so the tray menu follows at once
  // through ButtonStatesChanged.
  SetButtons(bsPaused);
  Recorder.Pause();
  SetBorderInterval(2000);
}

void TFmToolBar::SBtnResumeClick() {
  SetButtons(bsRecording);
  Recorder.Resume();
  SetBorderInterval(500);
}

void TFmToolBar::SBtnStopClick() {
  // Only Stop is disabled and the signal goes out, so neither the bar nor the tray menu offers a
  // second stop while Stop(true) is running.
  SBtnStop->setEnabled(false);
  emit ButtonStatesChanged();
  // Returns once the task has stopped and written its file; the main thread
  // keeps serving the engine's calls meanwhile.
  Recorder.Stop(true);
}

void TFmToolBar::PostStop() {
  // Queued, so the blocking stop runs on the toolbar's thread rather than on the engine thread
  // that asked for it.
  Post(this, [this] { SBtnStopClick(); });
}

// ---------------------------------------------------------------- recorder events

void TFmToolBar::FFEncoderProgress(int64_t size, int64_t duration) {
  Post(this, [this, size, duration] {
    if (FmRecordBorder) {
      // The border is visible in modes 0 and 1 and hidden in every other mode. The selection
      // rectangle is hidden as soon as progress arrives.
      if (RecordMode == 0 || RecordMode == 1) {
        if (!FmRecordBorder->isVisible()) FmRecordBorder->show();
      } else if (FmRecordBorder->isVisible()) {
        FmRecordBorder->hide();
      }
    }
    if (FmRect && FmRect->isVisible()) FmRect->hide();
    SetTimeText(ProgressText(duration, size));
    if (RecordMode == 3 && FmCameraPreview)
      FmCameraPreview->setWindowTitle(AppInfo::ProductName + QStringLiteral("   ") + LabelTime->text());
  });
  // Limits: the stop itself runs on the main thread.
  if (Recorder.LimitReached(size, duration)) PostStop();
}

// Undoes everything a start put on screen and returns the buttons to idle. Mode 2 also releases
// the main hotkeys.
void TFmToolBar::PutAway() {
  HideNotice();
  if (FmCameraPreview && FmCameraPreview->isVisible()) FmCameraPreview->hide();
  SetButtons(bsIdle);
  hide();
  if (FmRecordBorder) FmRecordBorder->hide();
  if (RecordMode == 2) ReleaseMainHotkeys();
}

void TFmToolBar::RecordingEnded(const QString &failure) {
  PutAway();
  // The queue is emptied before any message box opens.
  const QStringList unseen = std::exchange(FUnseenNotices, {});
  if (!FmMain) return;
  FmMain->ShowMainWindow();
  if (!unseen.isEmpty())
    QMessageBox::information(FmMain, AppInfo::ProductName, unseen.join(QLatin1Char('\n')), QMessageBox::Ok);
  // A full disk shows the failure text alone. Any other failure gets the error code text as a
  // prefix, and only a clean end queues the completion dialog.
  if (Recorder.EndedOnFullDisk()) {
    QMessageBox::warning(FmMain, AppInfo::ProductName, failure, QMessageBox::Ok);
    return;
  }
  if (!failure.isEmpty()) {
    // What was written up to the failure stays on disk; say what went wrong.
    QMessageBox::warning(FmMain, AppInfo::ProductName, ErrorCodeStr + QStringLiteral(":1001. ") + failure,
                         QMessageBox::Ok);
    return;
  }
  FmMain->PostRecordingCompleted();
}

// ---------------------------------------------------------------- window

void TFmToolBar::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  Timer1.start();
}

void TFmToolBar::hideEvent(QHideEvent *e) {
  Timer1.stop();
  QWidget::hideEvent(e);
}

void TFmToolBar::closeEvent(QCloseEvent *e) {
  // The recording ends quietly: no progress, no end report, no completion
  // dialog; the buttons, the tray items and the border no longer offer it.
  Recorder.OnProgress = nullptr;
  Recorder.OnEnded = nullptr;
  Recorder.OnNotice = nullptr;
  // OnEnded is already detached, so RecordingEnded never runs for this stop, and PutAway has to do
  // the cleanup here.
  if (Recorder.Working()) Recorder.Stop(true);
  PutAway();
  e->accept();
}

void TFmToolBar::mousePressEvent(QMouseEvent *e) {
  // Only a left press starts a drag. The window position and the pointer position at the press are
  // kept as the anchor.
  if (e->button() != Qt::LeftButton) return;
  // Where the pointer was when pressed, not where it is by the time the press
  // is handled: on a busy desktop a whole drag can arrive at once.
  OldCurPos = e->globalPosition().toPoint();
  OldLeft = x();
  OldTop = y();
  FDragging = true;
  FDragMoved = false;
  QGuiApplication::setOverrideCursor(Qt::SizeAllCursor);
}

void TFmToolBar::mouseMoveEvent(QMouseEvent *e) {
  if (!FDragging || e->buttons() != Qt::LeftButton || e->modifiers() != Qt::NoModifier) return;
  const QPoint p = e->globalPosition().toPoint();
  // Each axis has a 5-pixel dead zone. With a press at (100, 100), a move to (104, 103) is ignored
  // and a move to (106, 100) starts the drag.
  if (!FDragMoved && std::abs(p.x() - OldCurPos.x()) <= 5 && std::abs(p.y() - OldCurPos.y()) <= 5) return;
  FDragMoved = true;
  // The window keeps its offset from the pointer: new position = pointer + (old window position -
  // press point).
  move(p.x() + OldLeft - OldCurPos.x(), p.y() + OldTop - OldCurPos.y());
}

void TFmToolBar::mouseReleaseEvent(QMouseEvent *) {
  if (!FDragging) return;
  FDragging = false;
  // Pulled back onto the screen.
  const QRect s = Screen() ? Screen()->geometry() : QRect(0, 0, 1920, 1080);
  int left = std::max(x(), 0), top = std::max(y(), 0);
  // The bar is clamped to the screen. For example, on a 1920-wide screen a 280-wide bar at x =
  // 1700 reaches 1980, so it moves to 1640.
  if (left + width() >= s.width()) left = s.width() - width();
  if (top + height() >= s.height()) top = s.height() - height();
  move(left, top);
  QGuiApplication::restoreOverrideCursor();
}
