/*
 * A small modal dialog offering to minimize to the tray or to exit the program. Each button closes
 * the dialog with its own result, and ApplyLanguage fills in the button texts.
 */
#include "app/UnitExitTip.h"

#include <QPushButton>
#include <QVBoxLayout>

TFmExitTip::TFmExitTip(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      TLanguageTarget(loExitTip) {
  setObjectName(QStringLiteral("FmExitTip"));
  setModal(true);
  setFixedSize(190, 140);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(16);
  BtnTray = new QPushButton(this);
  BtnTray->setObjectName(QStringLiteral("BtnTray"));
  BtnExit = new QPushButton(this);
  BtnExit->setObjectName(QStringLiteral("BtnExit"));
  for (QPushButton *b : {BtnTray, BtnExit}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(b);
  }
  // Exit is the default button and has the focus, so pressing Enter chooses exit.
  BtnExit->setDefault(true);
  BtnExit->setFocus();
  // The caller tells the two choices apart by the result: mrNo for the tray, mrYes for exit.
  connect(BtnTray, &QPushButton::clicked, this, [this] { done(mrNo); });
  connect(BtnExit, &QPushButton::clicked, this, [this] { done(mrYes); });
  if (parent) {
    const QRect owner = parent->frameGeometry();
    // Centred on the owner's frame: if the owner's centre is at (500, 400), the 190x140 dialog is
    // placed at (405, 330).
    move(owner.center() - QPoint(width() / 2, height() / 2));
  }
}

// Passes each button's key to ReadString together with its English text.
void TFmExitTip::ApplyLanguage(const QStringList &A) {
  BtnTray->setText(ReadString(A, QStringLiteral("MainWindow\\Button\\Exit\\MinimizeToTray"),
                              QStringLiteral("Minimize to Tray")));
  BtnExit->setText(ReadString(A, QStringLiteral("MainWindow\\Button\\Exit\\ExitProgram"),
                              QStringLiteral("Exit Program")));
}
