/*
 * Alternates the border between Blue and Red on each timer tick while the border is shown, and
 * raises the window on every tick. Each show starts the border Blue and restarts the timer; hiding
 * it stops the timer.
 */
#include "selection/UnitRecordBorder.h"

#include <QTimer>

const QColor TFmRecordBorder::Blue(0, 0, 255);
const QColor TFmRecordBorder::Red(255, 0, 0);

TFmRecordBorder::TFmRecordBorder(QWidget *parent) : TFrameWindow(parent) {
  setObjectName(QStringLiteral("FmRecordBorder"));
  SetColor(Blue);
  TimerBorderColor = new QTimer(this);
  TimerBorderColor->setInterval(RecordingInterval);
  connect(TimerBorderColor, &QTimer::timeout, this, &TFmRecordBorder::TimerBorderColorTimer);
  resize(200, 150);
}

void TFmRecordBorder::TimerBorderColorTimer() {
  raise();
  // Any colour other than Blue switches to Blue.
  SetColor(Color() == Blue ? Red : Blue);
}

void TFmRecordBorder::showEvent(QShowEvent *event) {
  TFrameWindow::showEvent(event);
  SetColor(Blue);
  TimerBorderColor->start();
}

void TFmRecordBorder::hideEvent(QHideEvent *event) {
  TFrameWindow::hideEvent(event);
  TimerBorderColor->stop();
}
