// The dialog after a recording: its texts, Play and View File through the
// shell hooks, the long folder and Cancel.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/Forms.h"
#include "app/ShellOpen.h"
#include "app/UnitMain.h"
#include "app/UnitMsg.h"
#include "settings/UnitDef.h"
#include "settings/UnitLanguages.h"
#include "support/ModalDriver.h"
#include "support/OnScreen.h"
#include "support/TempHome.h"

namespace {

class CompletionDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsToInitial();
    CurrentLanguage = "Default(English)";
    ShellHooks() = {[this](const QString &f) { Calls << "show:" + f; return true; },
                    [this](const QString &f) { Calls << "open:" + f; return true; }};
    CreateForms();
    FmMain->show();
    QCoreApplication::processEvents();
    VideoStoreDir = home.Path() + "/store";
    QDir().mkpath(VideoStoreDir);
  }
  void TearDown() override {
    FreeForms();
    ShellHooks() = DefaultShellHooks();
    VideoFileName.clear();
  }
  // A recording on disk at folder/name.
  static QString MakeFile(const QString &folder, const QString &name) {
    QDir().mkpath(folder);
    QFile f(folder + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return f.fileName();
  }
  TempHome home;
  QStringList Calls;
};

TEST_F(CompletionDialog, TextsPlayAndViewFile) {
  VideoFileName = MakeFile(VideoStoreDir, "20261212-192000-12.mp4");
  TFmMsg dialog(FmMain);
  LoadLanguage();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), "Kestrova");
  EXPECT_EQ(dialog.size(), QSize(338, 228));
  EXPECT_EQ(dialog.LabelCompleted->text(), "The recording is completed. Thank you for your use!");
  EXPECT_TRUE(dialog.LabelCompleted->font().bold());
  EXPECT_EQ(dialog.LabelFileName0->text(), "File Name:");
  EXPECT_EQ(dialog.LabelFileName->text(), "20261212-192000-12.mp4");
  EXPECT_EQ(dialog.LabelStoreFolder0->text(), "Store Folder:");
  EXPECT_EQ(dialog.LabelStoreFolder->text(), VideoStoreDir);
  for (QLabel *l : {dialog.LabelFileName, dialog.LabelStoreFolder})
    EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ((QStringList{dialog.BtnPlay->text(), dialog.BtnViewFile->text(), dialog.BtnCancel->text()}),
            (QStringList{"Play", "View File", "Cancel"}));
  EXPECT_TRUE(dialog.BtnPlay->isDefault());
  // Right-aligned, in that order.
  EXPECT_LT(dialog.BtnPlay->x(), dialog.BtnViewFile->x());
  EXPECT_LT(dialog.BtnViewFile->x(), dialog.BtnCancel->x());
  EXPECT_GE(dialog.BtnCancel->geometry().right(), dialog.width() - 8 - 2);

  const QString file = VideoFileName;
  dialog.BtnPlay->click();
  dialog.BtnViewFile->click();
  ASSERT_TRUE(QFile::remove(file));  // deleted while the dialog is open
  dialog.BtnViewFile->click();
  EXPECT_EQ(Calls, (QStringList{"open:" + file, "show:" + file, "open:" + VideoStoreDir}));
  EXPECT_TRUE(dialog.isVisible()) << "Play and View File leave the dialog open";

  dialog.BtnCancel->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(CompletionDialog, LongFolderIsShortenedInTheMiddle) {
  QString folder = home.Path();
  for (int i = 0; i < 12; ++i) folder += QString("/folder-%1-with-a-long-name").arg(i);
  VideoFileName = MakeFile(folder, "clip.wmv");
  TFmMsg dialog(FmMain);
  LoadLanguage();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QString shown = dialog.LabelStoreFolder->text();
  ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  const QString head = shown.section(QChar(0x2026), 0, 0), tail = shown.section(QChar(0x2026), 1);
  EXPECT_TRUE(folder.startsWith(head) && head.size() > 5) << shown.toStdString();
  EXPECT_TRUE(folder.endsWith(tail) && tail.endsWith("-11-with-a-long-name")) << shown.toStdString();
  EXPECT_LE(dialog.LabelStoreFolder->fontMetrics().horizontalAdvance(shown), dialog.LabelStoreFolder->width());
  EXPECT_EQ(dialog.LabelStoreFolder->toolTip(), folder);
  dialog.BtnViewFile->click();
  EXPECT_EQ(Calls, (QStringList{"show:" + VideoFileName})) << "the full path is used, not the shown one";
}

TEST_F(CompletionDialog, ShownByTheEndMessageOverTheMainWindow) {
  VideoFileName = MakeFile(VideoStoreDir, "end.mp4");
  // The main window is away while a recording runs (the window manager has
  // taken it and given it back) and comes back at its end together with the
  // box, as when a recording ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return HoldOf(*FmMain) == ManagerHold::Managed; }, 10000)) << "managed at first";
  FmMain->hide();
  ASSERT_TRUE(QTest::qWaitFor([&] { return HoldOf(*FmMain) == ManagerHold::Withdrawn; }, 10000)) << "given back";
  FmMain->move(200, 150);
  QRect box, owner;
  bool placed = false;
  QString name;
  ModalDriver driver([&](QWidget *w) {
    // Read where the user sees both, once the window manager has placed them.
    placed = QTest::qWaitFor(
        [&] { return HoldOf(*w) == ManagerHold::Managed && HoldOf(*FmMain) == ManagerHold::Managed; }, 10000);
    box = OnScreenRect(*w);
    owner = OnScreenRect(*FmMain);
    name = w->findChild<QLabel *>("LabelFileName")->text();
    static_cast<QDialog *>(w)->reject();
  });
  FmMain->ShowMainWindow();
  FmMain->PostRecordingCompleted();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !driver.Seen().isEmpty(); }, 5000));
  EXPECT_EQ(driver.Seen(), "FmMsg");
  EXPECT_EQ(name, "end.mp4");
  EXPECT_TRUE(placed) << "the window manager took the box and the main window";
  EXPECT_LE((box.center() - owner.center()).manhattanLength(), 40)
      << "centred on the main window: box at " << box.x() << "," << box.y() << " " << box.width() << "x"
      << box.height() << ", main window at " << owner.x() << "," << owner.y() << " " << owner.width() << "x"
      << owner.height();
  EXPECT_EQ(FmMain->findChildren<TFmMsg *>().size(), 0) << "freed when closed";
}

}  // namespace
