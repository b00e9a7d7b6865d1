// Answers the next modal dialog from inside its own event loop: waits until a
// modal widget is up, then hands it to the action (which clicks or closes it).
// Given a class name, it waits for a modal widget of that class only, so
// that drivers for dialogs that follow one another can wait side by side.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(QWidget *)> action, const char *className = nullptr)
      : FAction(std::move(action)) {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this, className] {
      QWidget *w = QApplication::activeModalWidget();
      if (w && w->isVisible() && (!className || w->inherits(className))) {
        FTimer.stop();
        FSeen = w->objectName();
        FAction(w);
      }
    });
    FTimer.start();
  }
  // Object name of the modal widget that was answered; empty if none showed.
  QString Seen() const { return FSeen; }

 private:
  std::function<void(QWidget *)> FAction;
  QTimer FTimer;
  QString FSeen;
};
