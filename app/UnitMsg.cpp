/*
 * Shows the modal dialog that reports a finished recording, with the file's name, its elided
 * folder, and Play, View File and Cancel buttons. The file name is copied from VideoFileName once,
 * in the constructor, so a later recording does not change what an open dialog refers to.
 * ElideFolder fits the folder into the label's width, and resizeEvent runs it again. showEvent
 * centres the dialog on its owner each time it is shown, and ApplyLanguage fills in the texts.
 */
#include "app/UnitMsg.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppInfo.h"
#include "app/ShellOpen.h"
#include "app/UnitMain.h"
#include "settings/UnitDef.h"

TFmMsg::TFmMsg(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      TLanguageTarget(loCompleted),
      FFileName(VideoFileName) {
  setObjectName(QStringLiteral("FmMsg"));
  setModal(true);
  setFixedSize(338, 228);
  const QFileInfo file(FFileName);
  FFolder = file.absolutePath();

  auto label = [this](const char *name) {
    auto *l = new QLabel(this);
    l->setObjectName(QLatin1String(name));
    // Plain text keeps file and folder names from being read as rich-text markup.
    l->setTextFormat(Qt::PlainText);
    return l;
  };
  LabelCompleted = label("LabelCompleted");
  LabelCompleted->setWordWrap(true);
  QFont bold = LabelCompleted->font();
  bold.setBold(true);
  LabelCompleted->setFont(bold);
  LabelFileName0 = label("LabelFileName0");
  LabelFileName = label("LabelFileName");
  LabelStoreFolder0 = label("LabelStoreFolder0");
  LabelStoreFolder = label("LabelStoreFolder");
  for (QLabel *l : {LabelFileName, LabelStoreFolder}) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    l->setPalette(pal);
  }
  LabelFileName->setText(file.fileName());

  BtnPlay = new QPushButton(this);
  BtnPlay->setObjectName(QStringLiteral("BtnPlay"));
  // As the default button, Play is what Enter triggers.
  BtnPlay->setDefault(true);
  BtnViewFile = new QPushButton(this);
  BtnViewFile->setObjectName(QStringLiteral("BtnViewFile"));
  BtnCancel = new QPushButton(this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->addWidget(LabelCompleted);
  column->addSpacing(8);
  column->addWidget(LabelFileName0);
  column->addWidget(LabelFileName);
  column->addWidget(LabelStoreFolder0);
  column->addWidget(LabelStoreFolder);
  column->addStretch(1);
  auto *buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(BtnPlay);
  buttons->addWidget(BtnViewFile);
  buttons->addWidget(BtnCancel);
  column->addLayout(buttons);

  // Play and View File leave the dialog open.
  connect(BtnPlay, &QPushButton::clicked, this, [this] { ShellHooks().Open(FFileName); });
  connect(BtnViewFile, &QPushButton::clicked, this, [this] { ViewVideoFile(FFileName, VideoStoreDir); });
  // Only Cancel or the close box ends exec, and both end it by rejecting.
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  ElideFolder();
}

// With the fixed width of 338, room is 338 - 16 = 322 pixels, matching the 8-pixel layout margins
// on each side; the max keeps it at least 40 pixels. Middle elision keeps both the start and the
// end of the path, and the tooltip holds the full path.
void TFmMsg::ElideFolder() {
  const int room = std::max(40, width() - 16);
  LabelStoreFolder->setText(LabelStoreFolder->fontMetrics().elidedText(FFolder, Qt::ElideMiddle, room));
  LabelStoreFolder->setToolTip(FFolder);
}

void TFmMsg::showEvent(QShowEvent *e) {
  // Centred on its owner where the owner is now (it may have moved since the
  // dialog was made).
  if (QWidget *owner = parentWidget()) {
    const QRect o = owner->frameGeometry();
    // frameGeometry includes the owner's window frame. For a frame at (100, 100) that is 400x300,
    // the centre is (299, 249), so this 338x228 dialog moves to (130, 135).
    move(o.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(e);
}

void TFmMsg::resizeEvent(QResizeEvent *e) {
  QDialog::resizeEvent(e);
  ElideFolder();
}

void TFmMsg::ApplyLanguage(const QStringList &A) {
  setWindowTitle(AppInfo::ProductName);
  LabelCompleted->setText(ReadString(A, QStringLiteral("CompletedWindow\\RecordingIsCompleted"),
                                     QStringLiteral("The recording is completed. Thank you for your use!")));
  LabelFileName0->setText(ReadString(A, QStringLiteral("CompletedWindow\\FileName"), QStringLiteral("File Name:")));
  LabelStoreFolder0->setText(
      ReadString(A, QStringLiteral("CompletedWindow\\StoreFolder"), QStringLiteral("Store Folder:")));
  BtnPlay->setText(ReadString(A, QStringLiteral("CompletedWindow\\Play"), QStringLiteral("Play")));
  BtnViewFile->setText(ReadString(A, QStringLiteral("CompletedWindow\\ViewFile"), QStringLiteral("View File")));
  BtnCancel->setText(CancelStr);
}
