#include "selection/UnitRecordScreen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/Forms.h"
#include "app/UnitMain.h"

TFmRecordScreen::TFmRecordScreen(QWidget *owner)
    : TModeDialog(owner, loRecordScreen, "FmRecordScreen") {
  LabelPause = new QLabel(this);
  LabelStop = new QLabel(this);
  for (QLabel *l : {LabelPause, LabelStop}) l->setTextFormat(Qt::PlainText);
  ComboBoxPause = new QComboBox(this);
  ComboBoxPause->setObjectName(QStringLiteral("ComboBoxPause"));
  ComboBoxStop = new QComboBox(this);
  ComboBoxStop->setObjectName(QStringLiteral("ComboBoxStop"));
  CheckBoxRecordCursor = new QCheckBox(this);
  CheckBoxRecordCursor->setObjectName(QStringLiteral("CheckBoxRecordCursor"));
  CheckBoxRecordCursor->setChecked(false);
  QGridLayout *g = Controls();
  g->addWidget(LabelPause, 0, 0);
  g->addWidget(ComboBoxPause, 0, 1);
  g->addWidget(LabelStop, 1, 0);
  g->addWidget(ComboBoxStop, 1, 1);
  g->addWidget(CheckBoxRecordCursor, 2, 0, 1, 2);
  // Only the user's own choices are corrected; a list being refilled is not.
  connect(ComboBoxPause, &QComboBox::activated, this, [this] { ComboBoxPauseChange(); });
  connect(ComboBoxStop, &QComboBox::activated, this, [this] { ComboBoxStopSelect(); });
}

void TFmRecordScreen::ComboBoxPauseChange() {
  if (ComboBoxPause->currentText() != ComboBoxStop->currentText() || ComboBoxStop->count() == 0) return;
  const int next = ComboBoxStop->currentIndex() + 1;
  ComboBoxStop->setCurrentIndex(next < ComboBoxStop->count() ? next : 0);
}

void TFmRecordScreen::ComboBoxStopSelect() {
  if (ComboBoxStop->currentText() != ComboBoxPause->currentText() || ComboBoxPause->count() == 0) return;
  const int prev = ComboBoxPause->currentIndex() - 1;
  ComboBoxPause->setCurrentIndex(prev >= 0 ? prev : ComboBoxPause->count() - 1);
}

void TFmRecordScreen::StartClick() {
  const QString pause = ComboBoxPause->currentText(), stop = ComboBoxStop->currentText();
  if (FmMain) {
    FmMain->PauseHotkeyStr = pause;
    FmMain->StopHotkeyStr = stop;
  }
  if (ClaimHotkeys && !ClaimHotkeys(pause, stop)) {
    Warn(RegisterHotkeyMsg);
    return;
  }
  done(mrOk);
}

void TFmRecordScreen::ApplyLanguage(const QStringList &A) {
  const QString k = QStringLiteral("MainWindow\\Button\\RecordFullScreen");
  ApplyCommonTexts(FmMain ? FmMain->BtnRecordScreen->text() : ReadString(A, k, QStringLiteral("Record Full Screen")));
  LabelPause->setText(ReadString(A, k + QStringLiteral("\\PauseResumeHotkey"), QStringLiteral("Pause/Resume Hotkey:")));
  LabelStop->setText(ReadString(A, k + QStringLiteral("\\StopHotkey"), QStringLiteral("Stop Hotkey:")));
  CheckBoxRecordCursor->setText(ReadString(A, k + QStringLiteral("\\RecordCursor"), QStringLiteral("Record Mouse Cursor")));
  RegisterHotkeyMsg = ReadString(A, k + QStringLiteral("\\RegisteredHotkeyFailed"),
                                 QStringLiteral("Registered hotkey failed, please re-select the hotkey."));
}
