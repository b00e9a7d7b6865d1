// Recordings through the program's windows (Record Full Screen, Start, Stop)
// with a tone playing before the start: sound from the first frame to the
// end in each type, from the default device and from a named one.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/UnitExitTip.h"
#include "app/UnitMsg.h"
#include "app/UnitToolBar.h"
#include "selection/UnitRecordScreen.h"
#include "support/GuiSession.h"
// (last: it brings Xlib and its macros)
#include "e2e/e2e_support.h"

namespace {

class GuiSound : public ::testing::Test {
 protected:
  void TearDown() override { Gui.Exit(); }
  TGuiSession Gui;

  // Record Full Screen for 10 s of recorded time, stopped with the toolbar's
  // Stop button; the file.
  std::string Record(const char *type, const QString &audio) {
    VideoType = type;
    VideoRate = 15;
    VideoSize = "640*480 (VGA)";
    AudioDevices = audio;
    ModalDriver start([](QWidget *w) {
      auto *d = qobject_cast<TFmRecordScreen *>(w);
      if (d) d->BtnStart->click();
    });
    FmMain->BtnRecordScreen->click();
    EXPECT_TRUE(WaitFor([] { return FmToolBar->SBtnStop->isEnabled(); }, 10000)) << "the recording did not start";
    const std::string file = VideoFileName.toStdString();
    EXPECT_TRUE(WaitFor(
        [] {
          int64_t t = 0;
          return FmToolBar->Recorder.RecordedTime(t) && t >= 10000000;
        },
        30000, 5));  // (stopped within a few ms of the 10 s)
    bool done = false;
    ModalDriver completed([&](QWidget *w) {
      if (auto *msg = qobject_cast<TFmMsg *>(w)) msg->BtnCancel->click();
      done = true;
    });
    FmToolBar->SBtnStop->click();
    EXPECT_TRUE(WaitFor([&] { return done; }, 20000)) << "no completion dialog";
    return file;
  }
};

void ExpectToneThroughout(const std::string &file, const char *what) {
  const e2e::TToneCheck t = e2e::CheckTone(file);
  printf("%s: %s\n", what, t.Describe().c_str());
  EXPECT_LE(t.SoundStart - t.VideoStart, 0.05) << t.Describe();
  EXPECT_GE(t.SoundSeconds, 9.9) << t.Describe();
  EXPECT_EQ(t.BadWindows, 0u) << t.Describe();
}

TEST_F(GuiSound, DefaultDeviceInEachTypeHasSoundFromTheFirstFrame) {
  e2e::TTone tone;
  for (const char *type : {"WMV", "MP4", "MOV", "FLV"}) {
    SCOPED_TRACE(type);
    ExpectToneThroughout(Record(type, "WindowsDefaultDevices"), type);
  }
}

TEST_F(GuiSound, ANamedDeviceHasSoundFromTheFirstFrame) {
  std::string module = e2e::Capture("pactl load-module module-null-sink sink_name=gui_named_sink "
                                    "sink_properties=device.description=GuiNamedSink");
  module.erase(module.find_last_not_of(" \n") + 1);
  ASSERT_FALSE(module.empty());
  {
    e2e::TTone tone("gui_named_sink");
    ExpectToneThroughout(Record("MP4", "Monitor of GuiNamedSink"), "named MP4");
  }
  e2e::Capture("pactl unload-module " + module);
}

}  // namespace
