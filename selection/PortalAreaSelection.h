// The area selection where the screen comes through the desktop portal
// (Wayland). A program cannot place windows there, nor grab the pointer, nor
// see the screen, so the X11 selection cannot work. Instead the monitor the
// user shares in the portal's dialog is shown in a full-screen window of our
// own: a still picture of it taken from the portal's stream once the
// program's windows are out of the way (a compositor need not show what lies
// behind a full-screen window). The user drags out the area on that picture,
// with the same rules and the same translucent rectangle as on X11.
//
// Coordinates: the window's pixels are the monitor's logical pixels; on a
// scaled monitor the stream has more pixels than that, and the area is
// converted into the stream's pixels (what the recording crops), offset by
// the monitor's position as the recording's rectangles are.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>

class QLabel;

class TFmPortalArea : public QWidget {
  Q_OBJECT
 public:
  // picture: the monitor as the stream shows it (its own pixels); origin:
  // the monitor's position in the recording's coordinates.
  TFmPortalArea(const QImage &picture, const QPoint &origin);

  // The area chosen so far, in the recording's coordinates (the dragged
  // rectangle grown by 2 pixels on every side, as on X11).
  QRect Area() const;

  QLabel *LabelSize;

 signals:
  // chosen: an area was dragged out; false for Escape or a closed window.
  void Finished(bool chosen);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private:
  // A point of the window in the picture's pixels.
  QPoint ToPicture(const QPointF &p) const;
  // A rectangle of the picture in the window's pixels.
  QRectF ToWindow(const QRect &r) const;
  void Track(const QPoint &p);
  void Finish(bool chosen);

  QImage FPicture;
  QPoint FOrigin;
  QPoint FStart{-1, -1};  // in the picture's pixels; -1 until the press
  QRect FArea;            // in the picture's pixels
  bool FDone = false;
};

// Runs the selection for the Record Area dialog on the portal's monitor: the
// portal is asked for the monitor (its dialog may show; the choice is kept
// for the recording that follows), the dialog and the main window leave the
// screen, and the monitor's picture is shown full screen to drag on. Then
// SetFields receives the area and the windows come back. Cancelling the
// portal's dialog or pressing Escape ends it without calling SetFields; a
// missing portal or PipeWire is said in a message box. Returns whether an
// area was chosen.
bool SelectPortalArea(QWidget *Dialog, const std::function<void(const QRect &)> &SetFields);
