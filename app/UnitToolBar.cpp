#include "app/UnitToolBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "settings/UnitDef.h"

TFmToolBar::TFmToolBar(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                          Qt::WindowDoesNotAcceptFocus),
      TLanguageTarget(loToolBar) {
  setObjectName(QStringLiteral("FmToolBar"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(280, 30);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0x87, 0xCE, 0xEB));  // sky blue
  setPalette(pal);

  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(2, 3, 2, 3);
  row->setSpacing(0);
  auto makeButton = [this](const char *name) {
    auto *b = new QPushButton(this);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(56, 24);
    b->setFocusPolicy(Qt::NoFocus);
    b->setEnabled(false);
    return b;
  };
  SBtnStart = makeButton("SBtnStart");
  SBtnStart->setEnabled(true);
  SBtnStart->hide();
  SBtnResume = makeButton("SBtnResume");
  SBtnPause = makeButton("SBtnPause");
  SBtnStop = makeButton("SBtnStop");
  LabelTime = new QLabel(QStringLiteral("00:00:00   0.0MB"), this);
  LabelTime->setObjectName(QStringLiteral("LabelTime"));
  LabelTime->setAlignment(Qt::AlignCenter);
  LabelTime->setTextFormat(Qt::PlainText);
  row->addWidget(SBtnResume);
  row->addWidget(SBtnPause);
  row->addWidget(SBtnStop);
  row->addWidget(LabelTime, 1);
}

void TFmToolBar::ApplyLanguage(const QStringList &) {
  SBtnPause->setText(PauseStr);
  SBtnResume->setText(ResumeStr);
  SBtnStop->setText(StopStr);
}
