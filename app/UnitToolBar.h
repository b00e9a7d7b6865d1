// The recording toolbar: elapsed time and file size with Resume, Pause and
// Stop. It owns the encoder and the frame-input adapter of the running
// recording; the tray menu and the hotkeys act on the recording by clicking
// its buttons.
#pragma once

#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/Recorder.h"
#include "settings/UnitLanguages.h"

class QLabel;
class QPushButton;

// "%.2d:%.2d:%.2d" of hours, minutes and seconds.
QString TimeIntToTimeStr(int64_t A);
// The label's text: time, three blanks, size in megabytes with one decimal.
QString ProgressText(int64_t durationMicroseconds, int64_t sizeBytes);

class TFmToolBar : public QWidget, public TLanguageTarget {
  Q_OBJECT
 public:
  explicit TFmToolBar(QWidget *parent = nullptr);
  ~TFmToolBar() override;

  void ApplyLanguage(const QStringList &A) override;

  QPushButton *SBtnStart;   // never visible; clicked to start a recording
  QPushButton *SBtnResume;
  QPushButton *SBtnPause;
  QPushButton *SBtnStop;
  QLabel *LabelTime;
  QLabel *LabelNotice;      // under the buttons while a notice is shown
  QTimer Timer1;            // keeps the toolbar on top while it is shown
  QTimer NoticeTimer;       // hides the notice

  TRecorder Recorder;  // the recording the toolbar controls

  void SBtnStartClick();
  void SBtnPauseClick();
  void SBtnResumeClick();
  void SBtnStopClick();
  // The toolbar's stop message: the same as Stop, from any thread.
  void PostStop();
  // Shows a notice of the recording under the buttons for a while (the
  // toolbar grows by its height); its tooltip keeps the last one. While the
  // toolbar lies off the screen (a full-screen recording) the notice is kept
  // and told in a message when the recording ends.
  void ShowNotice(const QString &text);
  const QStringList &UnseenNotices() const { return FUnseenNotices; }
  void HideNotice();
  // LabelTime's text, in a smaller font when it would not fit.
  void SetTimeText(const QString &text);

 signals:
  // After every change of the buttons' enabled states (the tray menu follows).
  void ButtonStatesChanged();

 protected:
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void paintEvent(QPaintEvent *e) override;
  void hideEvent(QHideEvent *e) override;

 private:
  enum TButtonState { bsIdle, bsRecording, bsPaused };
  void SetButtons(TButtonState s);
  void FFEncoderProgress(int64_t size, int64_t duration);
  void AttachRecorderEvents();
  // The end of a recording as far as the windows go: idle buttons, toolbar,
  // border and camera preview hidden, full-screen hotkeys released.
  void PutAway();
  void RecordingEnded(const QString &failure);
  void SetBorderInterval(int ms);
  // The camera preview with this client size, centred on the screen, and the
  // toolbar just above it.
  void PlaceCameraPreview(const QSize &clientSize);

  QStringList FUnseenNotices;
  QPoint OldCurPos;
  int OldLeft = 0, OldTop = 0;
  bool FDragging = false, FDragMoved = false;
};
