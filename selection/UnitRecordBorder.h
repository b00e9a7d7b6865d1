// The record border: a blinking 2-pixel frame just outside the region being
// recorded in area and window mode. It blinks every 500 ms while recording
// and every 2000 ms while paused (the toolbar sets TimerBorderColor's
// interval); it lies outside the region, so it is never recorded.
#pragma once

#include "selection/FrameWindow.h"

class QTimer;

class TFmRecordBorder : public TFrameWindow {
  Q_OBJECT
 public:
  explicit TFmRecordBorder(QWidget *parent = nullptr);

  static const QColor Blue, Red;
  static constexpr int RecordingInterval = 500, PausedInterval = 2000;

  QTimer *TimerBorderColor;  // running exactly while shown

 protected:
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  void TimerBorderColorTimer();
};
