// Driving the test desktop as a user does: the real pointer and keyboard
// through xdotool, and the pixels of the screen.
#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <ostream>

// Readable rectangles and points in test messages.
inline std::ostream &operator<<(std::ostream &o, const QRect &r) {
  return o << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
}
inline std::ostream &operator<<(std::ostream &o, const QPoint &p) { return o << "(" << p.x() << "," << p.y() << ")"; }

// Runs xdotool and waits for it; true when it succeeded.
inline bool XDo(const QStringList &args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Starts xdotool from the event loop once ready() holds. The code under test
// runs a loop of its own; checking from a timer means the gesture starts
// inside that loop, after its set-up.
class TXDoWhen {
 public:
  TXDoWhen(std::function<bool()> ready, QStringList args) : FReady(std::move(ready)), FArgs(std::move(args)) {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (!FReady()) return;
      FTimer.stop();
      FStarted = true;
      FProcess.start(QStringLiteral("xdotool"), FArgs);
    });
    FTimer.start();
  }
  // Waits for the gesture to be over; true when xdotool ran and succeeded.
  bool Done() {
    if (!FStarted) return false;
    if (FProcess.state() != QProcess::NotRunning && !FProcess.waitForFinished(10000)) return false;
    return FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0;
  }

 private:
  std::function<bool()> FReady;
  QStringList FArgs;
  QTimer FTimer;
  QProcess FProcess;
  bool FStarted = false;
};

inline QImage GrabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

inline QColor ScreenPixel(int x, int y) {
  return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0);
}

// Keeps a screenshot for people to look at, in artifacts/ beside the test.
inline void KeepScreenshot(const QString &name) {
  QDir().mkpath(QStringLiteral("artifacts"));
  GrabScreen().save(QStringLiteral("artifacts/") + name + QStringLiteral(".png"));
}

// A plain window of one colour that the window manager leaves alone, to have
// something known below the windows under test.
class TBackdrop : public QWidget {
 public:
  TBackdrop(const QRect &r, const QColor &c)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), FColor(c) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setGeometry(r);
    show();
  }
  int Clicks = 0;

 protected:
  void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), FColor); }
  void mousePressEvent(QMouseEvent *) override { ++Clicks; }

 private:
  QColor FColor;
};

// Waits until the window's geometry is r: the toolkit reports a window's
// geometry anew each time the display confirms a change, so right after a
// few quick changes it can show an earlier one for a moment.
inline bool GeometryBecomes(const QWidget *w, const QRect &r, int ms = 2000) {
  return QTest::qWaitFor([&] { return w->geometry() == r; }, ms);
}

// Waits until the display shows colour c at (x, y).
inline bool ShowsColor(int x, int y, const QColor &c, int ms = 3000) {
  return QTest::qWaitFor([&] { return ScreenPixel(x, y).rgb() == c.rgb(); }, ms);
}
