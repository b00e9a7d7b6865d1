/*
 * Runs the Record Camera dialog. It lists the video input devices and preselects the stored
 * VideoDevices by exact text, falling back to the first camera, or to none. Start refuses an empty
 * choice with a warning and returns focus to the list. On any close, StoreChoices writes the
 * current text back.
 */
#include "selection/UnitRecordCamera.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/Forms.h"
#include "app/UnitMain.h"
#include "capture/FFDXUtils.h"
#include "settings/UnitDef.h"

TFmRecordCamera::TFmRecordCamera(QWidget *owner)
    : TModeDialog(owner, loRecordCamera, "FmRecordCamera") {
  LabelVideoInputDevices = new QLabel(this);
  LabelVideoInputDevices->setTextFormat(Qt::PlainText);
  ComboBoxVideoDevices = new QComboBox(this);
  ComboBoxVideoDevices->setObjectName(QStringLiteral("ComboBoxVideoDevices"));
  QGridLayout *g = Controls();
  g->addWidget(LabelVideoInputDevices, 0, 0);
  g->addWidget(ComboBoxVideoDevices, 1, 0);

  std::vector<std::string> cameras;
  EnumDirectShowInputDevices(cameras, dtVideo, false);
  for (const std::string &c : cameras) ComboBoxVideoDevices->addItem(QString::fromStdString(c));
  const int stored = ComboBoxVideoDevices->findText(VideoDevices, Qt::MatchExactly);
  // For example, if the stored name is missing and there are two cameras, index 0 is selected;
  // with no cameras the index is -1, which leaves the text empty.
  ComboBoxVideoDevices->setCurrentIndex(stored >= 0 ? stored : (cameras.empty() ? -1 : 0));
}

void TFmRecordCamera::StartClick() {
  // The text is empty when there are no cameras, so Start shows NoVideoDevice instead of closing.
  if (ComboBoxVideoDevices->currentText().isEmpty()) {
    Warn(NoVideoDevice);
    ComboBoxVideoDevices->setFocus();
    return;
  }
  done(mrOk);
}

// This also runs on Cancel, and the stored value may be empty.
void TFmRecordCamera::StoreChoices() { VideoDevices = ComboBoxVideoDevices->currentText(); }

void TFmRecordCamera::ApplyLanguage(const QStringList &A) {
  const QString k = QStringLiteral("MainWindow\\Button\\RecordCamera");
  ApplyCommonTexts(FmMain ? FmMain->BtnRecordCamera->text() : ReadString(A, k, QStringLiteral("Record Camera")));
  LabelVideoInputDevices->setText(
      ReadString(A, k + QStringLiteral("\\VideoInputDevices"), QStringLiteral("Video Input Devices:")));
  // The warning text is read here so that StartClick can show it in the current language.
  NoVideoDevice = ReadString(A, k + QStringLiteral("\\Start\\NoVideoDevice"), QStringLiteral("No video device."));
}
