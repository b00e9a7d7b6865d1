/*
 * Drives the recorder's mode dialogs (area, window, camera and full screen) through their widgets
 * and checks what they leave in the global settings, in the settings file and in where the toolbar
 * and border are placed. ModeDialogs builds all forms fresh for each test, in English, and frees
 * them afterwards. ModeFlows also cuts the toolbar's Start button off from its own handler and
 * counts clicks instead, so a flow that succeeds shows up as Starts == 1. Dialogs opened by a
 * click are answered by a ModalDriver callback, which is created before the click that opens them.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include "app/Forms.h"
#include "app/UnitMain.h"
#include "app/UnitToolBar.h"
#include "selection/UnitRecordAreaTip.h"
#include "selection/UnitRecordBorder.h"
#include "selection/UnitRecordCamera.h"
#include "selection/UnitRecordScreen.h"
#include "selection/UnitRecordWindowTip.h"
#include "settings/UnitDef.h"
#include "settings/UnitLanguages.h"
#include "support/ModalDriver.h"
#include "support/TempHome.h"

#include <X11/Xlib.h>

#include "platform/x11/X11Connection.h"

namespace {

class ModeDialogs : public ::testing::Test {
 protected:
  // Order matters: settings are reset and the language is set before CreateForms, so the forms are
  // built from initial values rather than from whatever an earlier test left behind.
  void SetUp() override {
    ResetSettingsToInitial();
    CurrentLanguage = "Default(English)";
    CreateForms();
    FmMain->show();
    QCoreApplication::processEvents();  // settings read, language applied
  }
  // Forms are freed first, then the language is put back, because CurrentLanguage is a global that
  // outlives the fixture and several tests switch it to German.
  void TearDown() override {
    FreeForms();
    CurrentLanguage = "Default(English)";
  }
  // Answers the message box the dialog shows and returns its text.
  static QString AnswerMessage(const std::function<void()> &action) {
    // The driver has to exist before action runs, since the box only appears during the click.
    // text stays empty if no QMessageBox showed up, so the caller's comparison fails with an empty
    // string.
    QString text;
    ModalDriver driver([&](QWidget *w) {
      if (auto *box = qobject_cast<QMessageBox *>(w)) {
        text = box->text();
        box->accept();
      }
    });
    action();
    QCoreApplication::processEvents();
    return text;
  }
  // As a member it is constructed before SetUp and destroyed after TearDown, so it spans the whole
  // test, including the settings file written on Cancel.
  TempHome home;
};

// Cancel is expected to keep the values typed into the dialog and to write them to
// SettingsFileName. The dialog sits in its own scope, so its destructor has run before the globals
// and the file are read.
TEST_F(ModeDialogs, CancelStillStoresTheChoicesAndSaves) {
  {
    TFmRecordAreaTip dialog(FmMain);
    LoadLanguage();
    dialog.SELeft->setValue(11);
    dialog.SETop->setValue(22);
    dialog.SEWidth->setValue(333);
    dialog.SEHeight->setValue(444);
    dialog.CBAudioDevices->setCurrentIndex(dialog.CBAudioDevices->count() - 1);
    dialog.show();
    dialog.BtnCancel->click();
    EXPECT_EQ(dialog.result(), TModeDialog::mrCancel);
  }
  EXPECT_EQ((std::vector<int>{AreaLeft, AreaTop, AreaWidth, AreaHeight}), (std::vector<int>{11, 22, 333, 444}));
  EXPECT_EQ(AudioDevices, "Disble");
  QFile f(SettingsFileName);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString saved = QString::fromUtf8(f.readAll());
  // The trailing newline pins the whole value, so a stored 3330 would not match.
  EXPECT_TRUE(saved.contains("AreaWidth=333\n"));
  EXPECT_TRUE(saved.contains("AudioDevices=Disble\n"));

  // The default entry stores its key, whatever the dialog's close box did.
  TFmRecordCamera camera(FmMain);
  // Index 0 is the default-device entry. Closing through the window's close box is also expected
  // to count as Cancel and to store the entry's key.
  camera.CBAudioDevices->setCurrentIndex(0);
  camera.show();
  camera.close();
  EXPECT_EQ(camera.result(), TModeDialog::mrCancel);
  EXPECT_EQ(AudioDevices, "WindowsDefaultDevices");
}

// Writes a throwaway German.ini into a temporary languages folder. In the audio combo, index 0 is
// the default entry, index 1 the mixed entry and the last index no sound, with the sound server's
// sources between them. A count of at least 4 therefore means at least one source was listed.
TEST_F(ModeDialogs, AudioListIsTranslatedButStoresFixedKeys) {
  // The test desktop's sound server has the null sink's monitor as a source.
  QTemporaryDir dir;
  LanguagesDir = dir.path();
  CurrentLanguage = "German";
  QFile f(dir.filePath("German.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("Public\\Disble=Kein Ton\nPublic\\WindowsDefaultDevices=Standardger\xC3\xA4t\n"
          "Public\\ComputerSoundAndMicrophone=Computerton und Mikrofon\n"
          "MainWindow\\Button\\RecordArea=Bereich\n");
  f.close();
  // Set before the dialog is built, so the dialog preselects the entry for this key, which here is
  // the last one.
  AudioDevices = "Disble";
  TFmRecordAreaTip dialog(FmMain);
  LoadLanguage();
  const int last = dialog.CBAudioDevices->count() - 1;
  ASSERT_GE(last, 3) << "the sound server's sources are listed between the fixed entries";
  EXPECT_EQ(dialog.CBAudioDevices->currentIndex(), last);
  EXPECT_EQ(dialog.CBAudioDevices->itemText(last), "Kein Ton");
  EXPECT_EQ(dialog.CBAudioDevices->itemText(0), QString::fromUtf8("Standardger\xC3\xA4t"));
  EXPECT_EQ(dialog.CBAudioDevices->itemText(1), "Computerton und Mikrofon");
  EXPECT_EQ(dialog.windowTitle(), "Bereich");
  // done(mrCancel) takes the same storing path as the Cancel button, so the fixed key is stored
  // even though the text shown is translated.
  dialog.done(TModeDialog::mrCancel);
  EXPECT_EQ(AudioDevices, "Disble");

  // A named device is stored by its name.
  TFmRecordAreaTip again(FmMain);
  // Index 2 is the first source between the fixed entries. Unlike the fixed entries, it is stored
  // as its visible text.
  again.CBAudioDevices->setCurrentIndex(2);
  const QString device = again.CBAudioDevices->currentText();
  again.done(TModeDialog::mrCancel);
  EXPECT_EQ(AudioDevices, device);

  // The mixed entry is stored by its fixed key, whatever it reads, and chosen again by it.
  TFmRecordAreaTip mixed(FmMain);
  mixed.CBAudioDevices->setCurrentIndex(1);
  mixed.done(TModeDialog::mrCancel);
  EXPECT_EQ(AudioDevices, "ComputerSoundAndMicrophone");
  // A new dialog reads AudioDevices back and must map the fixed key to index 1 again.
  TFmRecordAreaTip reopened(FmMain);
  EXPECT_EQ(reopened.CBAudioDevices->currentIndex(), 1);
  reopened.done(TModeDialog::mrCancel);

  // A file that leaves the new entry empty: it keeps its English text.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("Public\\ComputerSoundAndMicrophone=\n");
  f.close();
  TFmRecordAreaTip empty(FmMain);
  LoadLanguage();
  EXPECT_EQ(empty.CBAudioDevices->itemText(1), "Computer Sound and Microphone");
  empty.done(TModeDialog::mrCancel);
}

// The texts here come from the shipped languages folder, so a change to the wording of that German
// file breaks these expectations.
TEST_F(ModeDialogs, ShippedGermanFileTranslatesTheDialogs) {
  LanguagesDir = KESTROVA_LANGUAGES_DIR;
  CurrentLanguage = "Deutsch";
  AudioDevices = "Disble";
  TFmRecordWindowTip dialog(FmMain);
  LoadLanguage();
  EXPECT_EQ(dialog.windowTitle(), "Fenster aufnehmen");
  EXPECT_EQ(dialog.LabelWindowHandle->text(), "Fenster-ID:");
  const int last = dialog.CBAudioDevices->count() - 1;
  EXPECT_EQ(dialog.CBAudioDevices->itemText(0), QString::fromUtf8("Standard-Aufnahmeger\xC3\xA4t"));
  EXPECT_EQ(dialog.CBAudioDevices->itemText(1), "Computerton und Mikrofon");
  EXPECT_EQ(dialog.CBAudioDevices->itemText(last), "Kein Ton");
  EXPECT_EQ(dialog.CBAudioDevices->currentIndex(), last);
  dialog.done(TModeDialog::mrCancel);
  EXPECT_EQ(AudioDevices, "Disble");
}

// Start has three outcomes here: with no handle it shows a message, with the handle of a closed
// window it shows another, and with a live handle it accepts. After each message the dialog stays
// open.
TEST_F(ModeDialogs, WindowDialogChecksTheHandle) {
  TFmRecordWindowTip dialog(FmMain);
  LoadLanguage();
  dialog.show();
  EXPECT_EQ(AnswerMessage([&] { dialog.BtnStart->click(); }), "Please select a window.");
  EXPECT_TRUE(dialog.isVisible());

  // A window that existed and was closed.
  auto *gone = new QWidget();
  // The id was real once and is invalid after the delete. processEvents lets the deletion be
  // handled before the id is typed in.
  gone->show();
  const QString goneId = QString::number(gone->winId());
  delete gone;
  QCoreApplication::processEvents();
  dialog.LEditWindowHandle->setText(goneId);
  EXPECT_EQ(AnswerMessage([&] { dialog.BtnStart->click(); }),
            "The window dose not exists. Please select a window again.");
  EXPECT_TRUE(dialog.isVisible());

  // A live window is taken.
  QWidget target;
  target.setGeometry(300, 300, 200, 100);
  target.show();
  QCoreApplication::processEvents();
  dialog.LEditWindowHandle->setText(QString::number(target.winId()));
  dialog.BtnStart->click();
  EXPECT_EQ(dialog.result(), TModeDialog::mrOk);
  // RecordWindowHandle is an int, so the id is compared after the same narrowing cast.
  EXPECT_EQ(RecordWindowHandle, static_cast<int>(target.winId()));
}

TEST_F(ModeDialogs, CameraDialogWithoutCameraRefusesToStart) {
  TFmRecordCamera dialog(FmMain);
  LoadLanguage();
  // With the list empty the refusal does not depend on the cameras of the machine. The made-up
  // name added afterwards is accepted and stored as VideoDevices.
  dialog.ComboBoxVideoDevices->clear();  // whatever this machine has
  dialog.show();
  EXPECT_EQ(AnswerMessage([&] { dialog.BtnStart->click(); }), "No video device.");
  EXPECT_TRUE(dialog.isVisible());
  dialog.ComboBoxVideoDevices->addItem("Cam A");
  dialog.ComboBoxVideoDevices->setCurrentIndex(0);
  dialog.BtnStart->click();
  EXPECT_EQ(dialog.result(), TModeDialog::mrOk);
  EXPECT_EQ(VideoDevices, "Cam A");
}

// Pause and Stop must never hold the same key. Each case sets both combos and then calls the
// handler of the one the user changed. The other combo is moved: Stop goes forward one, wrapping
// to 0, and Pause goes back one, wrapping to the last index. For example, with four keys and both
// at 3 after Pause was picked, Stop wraps from 3 to 0.
TEST_F(ModeDialogs, FullScreenHotkeyChoicesStayDifferent) {
  TFmRecordScreen dialog(FmMain);
  const QStringList keys = {"F1", "F2", "F3", "F4"};
  dialog.ComboBoxPause->addItems(keys);
  dialog.ComboBoxStop->addItems(keys);
  struct Case {
    const char *why;
    int pause, stop;   // selections before the user's choice
    bool pausePicked;  // the user changed Pause (else Stop)
    int pauseAfter, stopAfter;
  } cases[] = {
      {"pause onto stop moves stop on", 1, 1, true, 1, 2},
      {"pause onto the last stop wraps stop", 3, 3, true, 3, 0},
      {"stop onto pause moves pause back", 2, 2, false, 1, 2},
      {"stop onto the first pause wraps pause", 0, 0, false, 3, 0},
      {"different choices stay", 0, 1, true, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    dialog.ComboBoxPause->setCurrentIndex(c.pause);
    dialog.ComboBoxStop->setCurrentIndex(c.stop);
    // The handlers are called directly, so the check does not depend on which signals they are
    // connected to.
    if (c.pausePicked) dialog.ComboBoxPauseChange();
    else dialog.ComboBoxStopSelect();
    EXPECT_EQ(dialog.ComboBoxPause->currentIndex(), c.pauseAfter);
    EXPECT_EQ(dialog.ComboBoxStop->currentIndex(), c.stopAfter);
  }

}

// The flows end by clicking the toolbar's Start: watch for it.
class ModeFlows : public ModeDialogs {
 protected:
  void SetUp() override {
    // Runs first because the base SetUp creates the forms, FmToolBar among them. Disconnecting
    // every connection from SBtnStart to FmToolBar removes the toolbar's own reaction, and the
    // lambda then only counts clicks.
    ModeDialogs::SetUp();
    // Only the flows are under test here, not the recording they start.
    QObject::disconnect(FmToolBar->SBtnStart, nullptr, FmToolBar, nullptr);
    QObject::connect(FmToolBar->SBtnStart, &QPushButton::clicked, [this] { ++Starts; });
  }
  int Starts = 0;
};

// Width 10 is raised to 32. The toolbar goes 4 px left of the area and 8 px below it: x = 40 - 4 =
// 36 and y = 5 + 200 + 8 = 213. The border is the area grown by 2 px on every side: (38, 3) and 36
// x 204 for an area of 32 x 200. The file gets the .wmv extension unless VideoType is changed.
TEST_F(ModeFlows, AreaFlowRaisesSmallSizesAndPlacesToolbarBelowTopArea) {
  ModalDriver driver([](QWidget *w) {
    auto *d = static_cast<TFmRecordAreaTip *>(w);
    d->SELeft->setValue(40);
    d->SETop->setValue(5);
    // Lowering the minimum lets the spin box hold 10, so the raise to 32 is done by the flow and
    // not by the widget.
    d->SEWidth->setMinimum(4);  // as an old settings file may hold
    d->SEWidth->setValue(10);
    d->SEHeight->setValue(200);
    d->BtnStart->click();
  });
  FmMain->BtnRecordRrea->click();
  EXPECT_EQ(driver.Seen(), "FmRecordAreaTip");
  EXPECT_EQ(Starts, 1);
  // RecordMode is 0 for the area flow, 1 for the window flow and 2 for full screen, as the flows
  // below expect.
  EXPECT_EQ(RecordMode, 0);
  EXPECT_EQ((std::vector<int>{ScrLeft, ScrTop, RcdWidth, RcdHeight}), (std::vector<int>{40, 5, 32, 200}));
  EXPECT_EQ(FmToolBar->pos(), QPoint(36, 5 + 200 + 8));
  EXPECT_EQ(FmRecordBorder->geometry(), QRect(38, 3, 36, 204));
  EXPECT_FALSE(FmMain->isVisible());
  EXPECT_TRUE(VideoFileName.startsWith(VideoStoreDir + "/"));
  EXPECT_TRUE(VideoFileName.endsWith(".wmv"));
}

TEST_F(ModeFlows, FullScreenFlowPutsToolbarBelowTheScreen) {
  VideoType = "MP4";
  ModalDriver driver([](QWidget *w) {
    auto *d = static_cast<TFmRecordScreen *>(w);
    // Two keys are added and Stop is set to the second, so Pause and Stop differ.
    d->ComboBoxPause->addItems({"F9", "F10"});
    d->ComboBoxStop->addItems({"F9", "F10"});
    d->ComboBoxStop->setCurrentIndex(1);
    d->CheckBoxRecordCursor->setChecked(true);
    d->BtnStart->click();
  });
  FmMain->BtnRecordScreen->click();
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(RecordMode, 2);
  EXPECT_TRUE(RecordCursor);
  EXPECT_EQ((std::vector<int>{ScrLeft, ScrTop, RcdWidth, RcdHeight}),
            (std::vector<int>{0, 0, screen.width(), screen.height()}));
  // The recorded area is the whole primary screen from (0, 0), and the toolbar is placed 100 px
  // below its bottom edge.
  EXPECT_EQ(FmToolBar->pos(), QPoint(0, screen.height() + 100));
  EXPECT_TRUE(VideoFileName.endsWith(".mp4"));
}

TEST_F(ModeFlows, WindowFlowWithVanishedWindowDoesNotRecord) {
  // Another program's window: its end reaches the X server before the flow
  // looks again (a window of this process would be destroyed only once the
  // toolkit sends its buffered requests).
  x11::X11Connection other;
  // The window belongs to a separate X connection. XSync makes its creation and mapping reach the
  // server before the dialog is driven.
  const Window target = XCreateSimpleWindow(other.Get(), other.Root(), 500, 400, 300, 200, 0, 0, 0);
  XMapWindow(other.Get(), target);
  XSync(other.Get(), False);
  ModalDriver driver([&](QWidget *w) {
    auto *d = static_cast<TFmRecordWindowTip *>(w);
    d->LEditWindowHandle->setText(QString::number(target));
    d->BtnStart->click();
    XDestroyWindow(other.Get(), target);  // gone between picking and starting
    XSync(other.Get(), False);
  });
  // The window was valid when its id was entered but is gone by the time the flow checks it, so
  // Start is never clicked and the main window comes back. RecordMode and a file name are already
  // set at that point.
  FmMain->BtnRecordWindow->click();
  EXPECT_EQ(Starts, 0);
  EXPECT_EQ(RecordMode, 1);
  EXPECT_FALSE(VideoFileName.isEmpty());
  EXPECT_TRUE(FmMain->isVisible());
}

TEST_F(ModeFlows, CancelStartsNothing) {
  // The callback goes through the TModeDialog base, so any mode dialog would be cancelled the same
  // way. Here it is the camera dialog, as Seen() confirms.
  ModalDriver driver([](QWidget *w) { static_cast<TModeDialog *>(w)->BtnCancel->click(); });
  FmMain->BtnRecordCamera->click();
  EXPECT_EQ(driver.Seen(), "FmRecordCamera");
  EXPECT_EQ(Starts, 0);
  EXPECT_TRUE(FmMain->isVisible());
}

}  // namespace
