/*
 * Builds the frame shared by the record-mode dialogs and runs their common closing path. Each
 * dialog is a fixed-size modal column: on top is the grid that subclasses fill through Controls(),
 * then the sound device row, then More, Start and Cancel. The device combo is filled from
 * FAudioList, and ApplyCommonTexts later relabels some of its entries by position. Start, Cancel
 * and the close button all end in done(). done() first runs the subclass's StoreChoices, then maps
 * the combo index back to a device choice, saves the video capture settings and only then closes.
 */
#include "selection/ModeDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppInfo.h"
#include "settings/UnitDef.h"
#include "settings/UnitVideoSettings.h"

TModeDialog::TModeDialog(QWidget *owner, int languageOrder, const char *objectName)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      TLanguageTarget(languageOrder) {
  setObjectName(QLatin1String(objectName));
  setModal(true);
  setFixedSize(338, 228);

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  FControls = new QGridLayout();
  column->addLayout(FControls);
  // The stretch takes up the spare fixed height, so the grid stays at the top and the sound row
  // and buttons stay at the bottom.
  column->addStretch(1);

  LabelAudio = new QLabel(this);
  LabelAudio->setTextFormat(Qt::PlainText);
  column->addWidget(LabelAudio);
  auto *audioRow = new QHBoxLayout();
  CBAudioDevices = new QComboBox(this);
  CBAudioDevices->setObjectName(QStringLiteral("CBAudioDevices"));
  CBAudioDevices->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  BtnMore = new QPushButton(this);
  BtnMore->setObjectName(QStringLiteral("BtnMore"));
  BtnConfigure = new QPushButton(this);
  BtnConfigure->setObjectName(QStringLiteral("BtnConfigure"));
  audioRow->addWidget(CBAudioDevices, 1);
  // BtnMore is created with the audio row's widgets but is placed in the button row below.
  audioRow->addWidget(BtnConfigure);
  column->addLayout(audioRow);

  auto *buttons = new QHBoxLayout();
  buttons->addWidget(BtnMore);
  buttons->addStretch(1);
  BtnStart = new QPushButton(this);
  BtnStart->setObjectName(QStringLiteral("BtnStart"));
  // As the default button, Start is what Enter triggers.
  BtnStart->setDefault(true);
  BtnCancel = new QPushButton(this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  buttons->addWidget(BtnStart);
  buttons->addWidget(BtnCancel);
  column->addSpacing(8);
  column->addLayout(buttons);

  // The device list with the stored choice selected.
  InitAudioDevicesList(FAudioList, AudioDevices.toStdString());
  // Items are added in list order, so a combo index equals an FAudioList index; done() depends on
  // this when it passes currentIndex to AudioDevicesChoice.
  for (const std::string &item : FAudioList.Items) CBAudioDevices->addItem(QString::fromStdString(item));
  CBAudioDevices->setCurrentIndex(FAudioList.ItemIndex);

  connect(BtnStart, &QPushButton::clicked, this, [this] { StartClick(); });
  // Cancel also goes through done(), so the choices are stored however the dialog closes.
  connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(BtnMore, &QPushButton::clicked, this, [this] { MoreClick(); });
  connect(BtnConfigure, &QPushButton::clicked, this,
          [this] { OpenWindowsRecordingDevices(static_cast<unsigned long>(winId())); });

  // The dialog is centred on the owner's frame; for example, an owner centre of (500,400) and a
  // 338x228 dialog give a top-left of (331,286).
  if (owner) {
    const QRect o = owner->frameGeometry();
    move(o.center() - QPoint(width() / 2, height() / 2));
  }
}

// Device entries are relabelled by position: the first becomes the default-device text and the
// last becomes DisbleStr. The second becomes the computer-sound text only when there are more than
// two entries, so with four entries, entry 2 keeps its device name.
void TModeDialog::ApplyCommonTexts(const QString &caption) {
  setWindowTitle(caption);
  LabelAudio->setText(AudioInputDevicesStr);
  BtnMore->setText(MoreStr);
  BtnConfigure->setText(ConfigureStr);
  BtnStart->setText(StartStr);
  BtnCancel->setText(CancelStr);
  const int n = CBAudioDevices->count();
  if (n > 0) {
    CBAudioDevices->setItemText(0, WindowsDefaultDevicesStr);
    CBAudioDevices->setItemText(n - 1, DisbleStr);
    if (n > 2) CBAudioDevices->setItemText(1, ComputerSoundAndMicrophoneStr);
  }
}

void TModeDialog::MoreClick() {
  // The flag stays set while the settings dialog runs, so the application-state handler does not
  // re-show the frame; the frame is hidden before the settings dialog and shown again after it.
  OpenSettingsWindow = true;
  HideFrame();
  ShowVideoSettings(this);
  ShowFrame();
  OpenSettingsWindow = false;
}

void TModeDialog::GrowToFit() {
  // With the layout's spacing under the last line, as between the others.
  const int need = layout()->totalHeightForWidth(width()) + layout()->spacing();
  // The dialog only ever grows; setFixedHeight keeps the width as fixed.
  if (need > height()) setFixedHeight(need);
}

void TModeDialog::Warn(const QString &text) {
  QMessageBox::warning(this, AppInfo::ProductName, text, QMessageBox::Ok);
}

// Subclass fields are stored first, so they are already in the settings when SaveVideoCapture
// writes them.
void TModeDialog::done(int r) {
  StoreChoices();
  AudioDevices = QString::fromStdString(AudioDevicesChoice(FAudioList, CBAudioDevices->currentIndex()));
  SaveVideoCapture();
  QDialog::done(r);
}
