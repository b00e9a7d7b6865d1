/*
 * Drives the video settings dialog, its watermark preview, the language list and the font chooser
 * through their widgets, and checks what ends up in the settings globals and the settings file.
 * The VideoSettings fixture points the program folders at a temporary home, resets the settings
 * and loads English. It then swaps the folder, picture and font choosers for stubs that log their
 * arguments and answer with FolderAnswer, PictureAnswer or FontAnswer, where an empty answer means
 * the user cancelled. Open builds the dialog the way its openers do, and PressOk clicks OK while a
 * ModalDriver answers any warning box. Most tests click through QTest; the xdotool ones use the
 * real pointer and keyboard and save pictures into ARTIFACT_DIR.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QAbstractItemView>
#include <functional>
#include <memory>

#include "settings/FontChooser.h"
#include "settings/IniFile.h"
#include "settings/UnitDef.h"
#include "settings/UnitLanguages.h"
#include "settings/UnitVideoSettings.h"
#include "settings/UnitWatePreview.h"
#include "settings/VideoCodecs.h"
#include "support/ModalDriver.h"
#include "support/OnScreen.h"
#include "support/TempHome.h"

namespace {

// Background of the preview picture: every pixel that no watermark covers reads back as this
// value.
const QRgb Navy = qRgb(0, 0, 128);

// Creates the parent folder first, so a file can go into a folder that does not exist yet. It
// returns void because ASSERT_TRUE may only be used in such functions; a failed open marks the
// test failed and leaves this helper, but the caller goes on.
void WriteFile(const QString &file, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(file).path());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Each pixel's red and green are its own x and y, so a pixel read back from a drawn copy tells
// which source pixel landed there. The values stay distinct only while both sides are below 256,
// as in the 10x10 and 100x50 uses here.
QImage Pattern(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x, y, 200));
  return img;
}

// Bold DejaVu Serif at the given size. Color keeps red in its low byte, so the default 0x0000FF
// shows as pure red (255, 0, 0) in the text box, and 0xFFFFFF is white.
TFont SerifFont(int points, quint32 color = 0x0000FF) {
  TFont f;
  f.Font = QFont(QStringLiteral("DejaVu Serif"));
  f.Font.setPointSize(points);
  f.Font.setBold(true);
  f.Color = color;
  return f;
}

class VideoSettings : public ::testing::Test {
 protected:
  // The order matters. Folders come first so SettingsFileName and LanguagesDir point inside the
  // temporary home. The reset and the read, which finds no file yet, follow, and then English, so
  // each test starts from default values and English captions.
  void SetUp() override {
    InitFolders(home.Path() + "/app");
    ResetSettingsToInitial();
    ReadVideoCapture();  // no file yet: every value at its default
    CurrentLanguage = "Default(English)";
    LoadLanguage();
    // Each stub logs its call into Calls as "kind:arguments", except the font stub, which logs
    // nothing. It then answers with the fixture field; an empty answer returns false and leaves
    // the out-parameter untouched, just like a cancelled chooser.
    TVideoSettingsChoosers &c = VideoSettingsChoosers();
    c.ChooseFolder = [this](QWidget *, const QString &title, QString &dir) {
      Calls << "folder:" + title + "|" + dir;
      if (FolderAnswer.isEmpty()) return false;
      dir = FolderAnswer;
      return true;
    };
    c.ChoosePicture = [this](QWidget *, const QString &filter, const QString &startDir,
                             const QString &startName, QString &file) {
      Calls << "picture:" + filter + "|" + startDir + "|" + startName;
      if (PictureAnswer.isEmpty()) return false;
      file = PictureAnswer;
      return true;
    };
    c.ChooseFont = [this](QWidget *, TFont &font) {
      if (!FontAnswer) return false;
      font = *FontAnswer;
      return true;
    };
  }
  // The choosers, the language and the settings are process-wide. Putting them back keeps the next
  // test, including the fixture-less FontChooser one, from seeing this test's values.
  void TearDown() override {
    VideoSettingsChoosers() = DefaultVideoSettingsChoosers();
    CurrentLanguage = "Default(English)";
    ResetSettingsToInitial();
  }
  // Creates the dialog as its openers do (creation, then the language) and shows it.
  std::unique_ptr<TFmVideoSettings> Open() {
    // The language is loaded after construction, as ShowVideoSettings does. The captions checked
    // in the tests depend on LoadLanguage relabelling a dialog that already exists.
    auto d = std::make_unique<TFmVideoSettings>(nullptr);
    LoadLanguage();
    d->show();
    // Waits for the window to be mapped, so later checks on geometry, focus and visibility see a
    // real window.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    return d;
  }
  // Presses OK; a message box coming up is answered and its text returned.
  QString PressOk(TFmVideoSettings *d) {
    // The driver reacts only to message boxes: it records "title|text", checks for the warning
    // icon and presses Ok. When OK is accepted without any box, text stays empty, so "" means no
    // warning came up.
    QString text;
    ModalDriver driver([&](QWidget *w) {
      if (auto *box = qobject_cast<QMessageBox *>(w)) {
        text = box->windowTitle() + "|" + box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        box->button(QMessageBox::Ok)->click();
      }
    });
    QTest::mouseClick(d->BtnOk, Qt::LeftButton);
    return text;
  }
  // A file inside LanguagesDir, which InitFolders placed under the temporary home.
  QString LanguageFile(const QString &name) { return LanguagesDir + "/" + name; }

  // Temporary folder that holds the program folders and every file a test writes.
  TempHome home;
  // Log of the folder and picture stub calls; the tests read it back with takeLast.
  QStringList Calls;
  // What the stubs answer; leaving a field empty makes that chooser act as cancelled.
  QString FolderAnswer, PictureAnswer;
  // Font the font stub answers; with no value the font chooser acts as cancelled.
  std::optional<TFont> FontAnswer;
};

TEST_F(VideoSettings, CreationShowsTheStoredSettings) {
  VideoType = "MOV";
  VideoRate = 20;
  VideoSize = "640*480 (VGA)";
  LimitVideoSize = 5;
  LimitVideoTime = 7;
  // The stored codes pick list entries: horizontal 2 shows Right and vertical 1 shows Center.
  // Vertical 2 shows Bottom, and the unknown horizontal 7 shows Left.
  WMark_ImageHorAlign = 2;
  WMark_ImageVerAlign = 1;
  WMark_ImageHorAlignMargin = 3;
  WMark_ImageVerAlignMargin = 4;
  WMark_ImageFileName = "/some/mark.bmp";
  WMark_TextHorAlign = 7;  // unknown codes draw as left/top and show so
  WMark_TextVerAlign = 2;
  WMark_TextHorAlignMargin = 5;
  WMark_TextVerAlignMargin = 6;
  WMark_TextStr = "Hello";
  WMark_TextFontInfo = FontToStr(SerifFont(12));

  auto d = Open();
  EXPECT_EQ(d->windowTitle(), "Settings");
  // The dialog opens on General. The languages tab exists but is hidden, so only General and
  // Watermark are offered.
  EXPECT_EQ(d->PageControl1->currentWidget(), d->TabGeneral);
  EXPECT_FALSE(d->PageControl1->isTabVisible(d->PageControl1->indexOf(d->TabSheetLanguages)));
  EXPECT_EQ(d->PageControl1->tabText(0), "General");
  EXPECT_EQ(d->PageControl1->tabText(1), "Watermark");
  EXPECT_EQ(d->BtnOk->text(), "Ok");
  EXPECT_EQ(d->BtnCancel->text(), "Cancel");
  EXPECT_EQ(d->BtnGeneralDefault->text(), "Default");
  EXPECT_EQ(d->GroupBoxImage->title(), "Image Watermark");
  EXPECT_EQ(d->LabelMB->text(), "MB(0 Unlimit)");

  EXPECT_EQ(d->ComboBoxFileFormat->currentText(), "MOV");
  // 23 rates starting at 3. The tests below map index 7 to 10 and index 13 to 16, so the entries
  // count up by one from index 0.
  EXPECT_EQ(d->ComboBoxVideoRate->count(), 23);
  EXPECT_EQ(d->ComboBoxVideoRate->itemText(0), "3");
  EXPECT_EQ(d->ComboBoxVideoRate->currentText(), "20");
  EXPECT_EQ(d->ComboBoxVideoRate->maxVisibleItems(), 30);
  EXPECT_EQ(d->ComboBoxVideoSize->currentText(), "640*480 (VGA)");
  EXPECT_EQ(d->SpinEditLimitSize->value(), 5);
  EXPECT_EQ(d->SpinEditLimitTime->value(), 7);
  // The store folder is shown read-only; only the folder chooser behind BtnChange changes it.
  EXPECT_EQ(d->EditStoreDir->text(), VideoStoreDir);
  EXPECT_TRUE(d->EditStoreDir->isReadOnly());
  // Enabled because the stored values set above differ from the initial ones.
  EXPECT_TRUE(d->BtnGeneralDefault->isEnabled());

  EXPECT_EQ(d->ComboBoxImageHorizontal->currentText(), "Right");
  EXPECT_EQ(d->ComboBoxImageVertical->currentText(), "Center");
  EXPECT_EQ(d->ComboBoxTextHorizontal->currentText(), "Left");
  EXPECT_EQ(d->ComboBoxTextVertical->currentText(), "Bottom");
  EXPECT_EQ((std::vector<int>{d->SpinEditImageHorizontalMargin->value(), d->SpinEditImageVerticalMargin->value(),
                              d->SpinEditTextHorizontalMargin->value(), d->SpinEditTextVerticalMargin->value()}),
            (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(d->EditWaterMarkImage->text(), "/some/mark.bmp");
  EXPECT_EQ(d->EditWaterMarkText->text(), "Hello");
  // The font string round-trips: decoding WMark_TextFontInfo into the text box and encoding it
  // again gives the same string.
  EXPECT_EQ(FontToStr(d->TextBoxFont()), WMark_TextFontInfo);
  EXPECT_EQ(d->EditWaterMarkText->font().family(), "DejaVu Serif");
  // SerifFont's default colour 0x0000FF is shown as red, which confirms that Color's low byte is
  // red.
  EXPECT_EQ(d->EditWaterMarkText->palette().color(QPalette::Text), QColor(255, 0, 0));
  EXPECT_TRUE(d->BtnDefaultWaterMark->isEnabled());
}

// "XYZ" does not decode as a font, so the text box and the global WMark_TextFont both fall back to
// the menu font. Whether Default is enabled then depends only on whether the menu font differs
// from the dialog's label font, which varies from desktop to desktop.
TEST_F(VideoSettings, UndecodableFontShowsTheMenuFont) {
  WMark_TextFontInfo = "XYZ";
  auto d = Open();
  EXPECT_EQ(FontToStr(d->TextBoxFont()), FontToStr(MenuFont()));
  EXPECT_EQ(FontToStr(*WMark_TextFont), FontToStr(MenuFont()));
  EXPECT_EQ(d->BtnDefaultWaterMark->isEnabled(), FontToStr(MenuFont()) != FontToStr(d->LabelFont()));
}

// After the fixture's reset nothing differs from the defaults, so Default starts disabled.
TEST_F(VideoSettings, GeneralDefaultButton) {
  auto d = Open();
  EXPECT_FALSE(d->BtnGeneralDefault->isEnabled());
  const QString folder = d->EditStoreDir->text();

  // The folder does not count.
  FolderAnswer = home.Path();
  QTest::mouseClick(d->BtnChange, Qt::LeftButton);
  EXPECT_EQ(d->EditStoreDir->text(), home.Path());
  EXPECT_FALSE(d->BtnGeneralDefault->isEnabled());

  // Each entry moves one General control off its default. Default must come alive for that change
  // alone and, once pressed, restore all five: WMV, 15 frames per second, the first size entry,
  // and no size or time limit. The folder stays as chosen.
  const std::vector<std::pair<const char *, std::function<void()>>> changes = {
      {"rate 16", [&] { d->ComboBoxVideoRate->setCurrentIndex(13); }},
      {"format MP4", [&] { d->ComboBoxFileFormat->setCurrentIndex(1); }},
      {"size QVGA", [&] { d->ComboBoxVideoSize->setCurrentIndex(1); }},
      {"size limit", [&] { d->SpinEditLimitSize->setValue(1); }},
      {"time limit", [&] { d->SpinEditLimitTime->setValue(1); }},
  };
  for (const auto &[name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    EXPECT_TRUE(d->BtnGeneralDefault->isEnabled());
    QTest::mouseClick(d->BtnGeneralDefault, Qt::LeftButton);
    EXPECT_FALSE(d->BtnGeneralDefault->isEnabled());
    EXPECT_EQ(d->ComboBoxFileFormat->currentText(), "WMV");
    EXPECT_EQ(d->ComboBoxVideoRate->currentText(), "15");
    EXPECT_EQ(d->ComboBoxVideoSize->currentIndex(), 0);
    EXPECT_EQ(d->SpinEditLimitSize->value(), 0);
    EXPECT_EQ(d->SpinEditLimitTime->value(), 0);
    EXPECT_EQ(d->EditStoreDir->text(), home.Path());
  }
  // Shows the folder checks above meant something: the chooser really answered with a folder other
  // than the one first shown.
  EXPECT_NE(folder, home.Path());
}

TEST_F(VideoSettings, WatermarkDefaultButton) {
  auto d = Open();
  EXPECT_FALSE(d->BtnDefaultWaterMark->isEnabled());
  // Height with the initial font, compared later against the height after a larger font.
  const int plainHeight = d->height();

  // Each entry changes one watermark control. Default must then set the four lists to index 0 and
  // the margins to 0, clear both boxes, and put back the label font. The height returns to the
  // larger of 430 and the text box height plus 409: a 21-pixel box gives 21 + 409 = 430, and a
  // 30-pixel one gives 439.
  const std::vector<std::pair<const char *, std::function<void()>>> changes = {
      {"image horizontal margin", [&] { d->SpinEditImageHorizontalMargin->setValue(1); }},
      {"image vertical margin", [&] { d->SpinEditImageVerticalMargin->setValue(1); }},
      {"text horizontal margin", [&] { d->SpinEditTextHorizontalMargin->setValue(1); }},
      {"text vertical margin", [&] { d->SpinEditTextVerticalMargin->setValue(1); }},
      {"image horizontal", [&] { d->ComboBoxImageHorizontal->setCurrentIndex(2); }},
      {"image vertical", [&] { d->ComboBoxImageVertical->setCurrentIndex(1); }},
      {"text horizontal", [&] { d->ComboBoxTextHorizontal->setCurrentIndex(1); }},
      {"text vertical", [&] { d->ComboBoxTextVertical->setCurrentIndex(2); }},
      {"image file", [&] { d->EditWaterMarkImage->setText("a"); }},
      {"typed text", [&] { QTest::keyClicks(d->EditWaterMarkText, "x"); }},
      {"larger font", [&] {
         // A 30-point font makes the text box taller, and the dialog grows with it.
         FontAnswer = SerifFont(30);
         QTest::mouseClick(d->BtnFont, Qt::LeftButton);
         EXPECT_GT(d->height(), plainHeight);
       }},
  };
  for (const auto &[name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    EXPECT_TRUE(d->BtnDefaultWaterMark->isEnabled());
    QTest::mouseClick(d->BtnDefaultWaterMark, Qt::LeftButton);
    EXPECT_FALSE(d->BtnDefaultWaterMark->isEnabled());
    for (QComboBox *c : {d->ComboBoxImageHorizontal, d->ComboBoxImageVertical, d->ComboBoxTextHorizontal,
                         d->ComboBoxTextVertical})
      EXPECT_EQ(c->currentIndex(), 0);
    for (QSpinBox *s : {d->SpinEditImageHorizontalMargin, d->SpinEditImageVerticalMargin,
                        d->SpinEditTextHorizontalMargin, d->SpinEditTextVerticalMargin})
      EXPECT_EQ(s->value(), 0);
    EXPECT_TRUE(d->EditWaterMarkImage->text().isEmpty());
    EXPECT_TRUE(d->EditWaterMarkText->text().isEmpty());
    EXPECT_EQ(FontToStr(d->TextBoxFont()), FontToStr(d->LabelFont()));
    EXPECT_EQ(d->height(), std::max(430, d->EditWaterMarkText->height() + 409));
  }

  // Choosing the dialog's own font again counts as the default font; the same
  // face in another colour does not.
  FontAnswer = d->LabelFont();
  QTest::mouseClick(d->BtnFont, Qt::LeftButton);
  EXPECT_FALSE(d->BtnDefaultWaterMark->isEnabled());
  // Same face and size as the label font, only the colour changed.
  FontAnswer->Color = 0x00FF00;
  QTest::mouseClick(d->BtnFont, Qt::LeftButton);
  EXPECT_TRUE(d->BtnDefaultWaterMark->isEnabled());
}

// A folder named like a bitmap is refused just like a path with nothing at it. It is created once,
// and the loop opens a fresh dialog for each name.
TEST_F(VideoSettings, OkRefusesAMissingImageFile) {
  QDir().mkpath(home.Path() + "/folder.bmp");
  for (const QString &name : {home.Path() + "/none.bmp", home.Path() + "/folder.bmp"}) {
    SCOPED_TRACE(name.toStdString());
    auto d = Open();
    d->EditWaterMarkImage->setText(name);
    d->ComboBoxVideoRate->setCurrentIndex(0);
    // OK is refused with a warning titled with the program name. The dialog stays open on the
    // watermark tab, with focus in the image box so the path can be corrected.
    EXPECT_EQ(PressOk(d.get()), "Kestrova|The image watermark file dose not exists.");
    EXPECT_EQ(d->PageControl1->currentWidget(), d->TabSheetWaterMark);
    EXPECT_EQ(d->focusWidget(), d->EditWaterMarkImage);
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(d->result(), QDialog::Accepted);
    // The rate picked in the dialog (index 0, 3 fps) is not stored and no settings file appears,
    // so the image check runs before anything is saved.
    EXPECT_EQ(VideoRate, 15);
    EXPECT_FALSE(QFile::exists(SettingsFileName));
  }
}

TEST_F(VideoSettings, OkStoresTheChoicesWritesTheFileAndAppliesTheLanguage) {
  // The German file translates only OK and the Auto size entry: enough to see whether the language
  // reached both the dialog and the globals.
  WriteFile(LanguageFile("de.ini"),
            "Public\\Ok=Jawohl\nMainWindow\\Button\\Settings\\General\\Auto=Automatisch\n");
  CurrentLanguage = "de";
  const QString image = home.Path() + "/mark.bmp";
  // A real bitmap, so the image check on OK passes.
  ASSERT_TRUE(Pattern(10, 10).save(image, "BMP"));
  QDir().mkpath(home.Path() + "/videos");

  auto d = Open();
  EXPECT_EQ(d->ComboBoxVideoSize->itemText(0), "Automatisch");
  EXPECT_EQ(d->ComboBoxLanguages->currentText(), "de");
  // Index 3 is FLV and rate index 7 is 10 fps, as the stored values below show.
  d->ComboBoxFileFormat->setCurrentIndex(3);
  d->ComboBoxVideoRate->setCurrentIndex(7);
  d->SpinEditLimitSize->setValue(12);
  d->SpinEditLimitTime->setValue(34);
  FolderAnswer = home.Path() + "/videos";
  QTest::mouseClick(d->BtnChange, Qt::LeftButton);
  d->ComboBoxImageHorizontal->setCurrentIndex(2);
  d->ComboBoxImageVertical->setCurrentIndex(2);
  d->SpinEditImageHorizontalMargin->setValue(10);
  d->SpinEditImageVerticalMargin->setValue(11);
  d->EditWaterMarkImage->setText(image);
  d->ComboBoxTextHorizontal->setCurrentIndex(1);
  // 65535 is the upper bound the margin boxes accept, and it must reach the file unchanged.
  d->SpinEditTextVerticalMargin->setValue(65535);
  // The '&' is kept literally in the stored text.
  d->EditWaterMarkText->setText("Mark&Co");
  FontAnswer = SerifFont(12);
  QTest::mouseClick(d->BtnFont, Qt::LeftButton);

  EXPECT_EQ(PressOk(d.get()), "");
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_FALSE(d->isVisible());

  EXPECT_EQ(VideoType, "FLV");
  EXPECT_EQ(VideoRate, 10);
  EXPECT_EQ(VideoSize, "Auto");  // not the translated entry
  EXPECT_EQ(LimitVideoSize, 12);
  EXPECT_EQ(LimitVideoTime, 34);
  EXPECT_EQ(VideoStoreDir, home.Path() + "/videos");
  // Text vertical code and text horizontal margin were left untouched, so they stay at their reset
  // value 0.
  EXPECT_EQ((std::vector<int>{WMark_ImageHorAlign, WMark_ImageVerAlign, WMark_ImageHorAlignMargin,
                              WMark_ImageVerAlignMargin, WMark_TextHorAlign, WMark_TextVerAlign,
                              WMark_TextHorAlignMargin, WMark_TextVerAlignMargin}),
            (std::vector<int>{2, 2, 10, 11, 1, 0, 0, 65535}));
  EXPECT_EQ(WMark_ImageFileName, image);
  EXPECT_EQ(WMark_TextStr, "Mark&Co");
  EXPECT_EQ(WMark_TextFontInfo, FontToStr(SerifFont(12)));
  EXPECT_EQ(FontToStr(*WMark_TextFont), WMark_TextFontInfo);
  EXPECT_EQ(CurrentLanguage, "de");
  EXPECT_EQ(OkStr, "Jawohl");  // the language was applied after storing

  // The file is read back through TIniFile; every value sits in the General section.
  const TIniFile ini(SettingsFileName);
  const QString g = "General";
  EXPECT_EQ(ini.ReadString(g, "VideoType", ""), "FLV");
  EXPECT_EQ(ini.ReadInteger(g, "VideoRate", 0), 10);
  EXPECT_EQ(ini.ReadString(g, "VideoSize", ""), "Auto");
  EXPECT_EQ(ini.ReadString(g, "StoreDir", ""), home.Path() + "/videos");
  EXPECT_EQ(ini.ReadInteger(g, "WMark_TextVerAlignMargin", 0), 65535);
  EXPECT_EQ(ini.ReadString(g, "WMark_ImageFileName", ""), image);
  EXPECT_EQ(ini.ReadString(g, "WMark_TextStr", ""), "Mark&Co");
  EXPECT_EQ(ini.ReadString(g, "WMark_TextFontInfo", ""), WMark_TextFontInfo);

  // Any other size is stored as its text; a language whose file has gone
  // falls back to English.
  CurrentLanguage = "gone";
  auto again = Open();
  // The stored "Auto" selects the first entry again, under its English caption now.
  EXPECT_EQ(again->ComboBoxVideoSize->currentIndex(), 0);
  // Index 2 is a named size, stored as its full text.
  again->ComboBoxVideoSize->setCurrentIndex(2);
  EXPECT_EQ(PressOk(again.get()), "");
  EXPECT_EQ(VideoSize, "640*480 (VGA)");
  EXPECT_EQ(CurrentLanguage, "Default(English)");
  EXPECT_EQ(OkStr, "Ok");
}

TEST_F(VideoSettings, VideoCodecChoiceFollowsTypeAndLibraries) {
  bool available = true;
  // The probe is a replaceable function. The test keeps the real one and installs a lambda driven
  // by available, which gives a reason through why when it reports failure. The real one is put
  // back at the end.
  const auto realProbe = H264EncoderProbe();
  H264EncoderProbe() = [&](QString &why) {
    if (!available) why = "no libx264 here";
    return available;
  };
  // Chosen for MP4 and stored; WMV keeps its own codec, so the list is off.
  VideoType = "MP4";
  {
    auto d = Open();
    // MP4 starts on the MPEG-4 codec with the list enabled and no note. Picking H.264 enables
    // Default, so the codec counts among the General defaults.
    EXPECT_EQ(d->ComboBoxVideoCodec->currentText(), "MPEG-4 (compatible)");
    EXPECT_TRUE(d->ComboBoxVideoCodec->isEnabled());
    EXPECT_FALSE(d->LabelCodecNote->isVisible());
    d->ComboBoxVideoCodec->setCurrentIndex(1);
    EXPECT_EQ(d->ComboBoxVideoCodec->currentText(), "H.264 (smaller files)");
    EXPECT_TRUE(d->BtnGeneralDefault->isEnabled());
    // WMV turns the list off and FLV turns it on again. The stored codec is then "h264" even
    // though the format ended as FLV.
    d->ComboBoxFileFormat->setCurrentText("WMV");
    EXPECT_FALSE(d->ComboBoxVideoCodec->isEnabled());
    d->ComboBoxFileFormat->setCurrentText("FLV");
    EXPECT_TRUE(d->ComboBoxVideoCodec->isEnabled());
    EXPECT_EQ(PressOk(d.get()), "");
  }
  EXPECT_EQ(VideoCodec, "h264");
  EXPECT_TRUE(TIniFile(SettingsFileName).ReadString("General", "VideoCodec", "").compare("h264") == 0);

  // Libraries without libx264: shown off with the reason; the stored choice survives OK.
  available = false;
  {
    auto d = Open();
    // Without H.264 the list shows index 0, disabled, and the note shows the probe's reason as its
    // tooltip. OK still keeps "h264": the dialog does not overwrite a stored choice it cannot
    // show.
    EXPECT_EQ(d->ComboBoxVideoCodec->currentIndex(), 0);
    EXPECT_FALSE(d->ComboBoxVideoCodec->isEnabled());
    EXPECT_TRUE(d->LabelCodecNote->isVisible());
    EXPECT_EQ(d->LabelCodecNote->text(), "H.264 is not available: the FFmpeg libraries cannot encode it.");
    EXPECT_EQ(d->LabelCodecNote->toolTip(), "no libx264 here");
    EXPECT_EQ(PressOk(d.get()), "");
  }
  EXPECT_EQ(VideoCodec, "h264");
  H264EncoderProbe() = realProbe;
}

TEST_F(VideoSettings, OpenerReturnsTheResultAndCancelDiscards) {
  // Cancel runs first. After OK the settings file exists, so the no-file check for cancel only
  // holds in this order.
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    ModalDriver driver([ok](QWidget *w) {
      auto *d = qobject_cast<TFmVideoSettings *>(w);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->BtnOk->text(), "Ok");  // the language is applied before it shows
      d->ComboBoxVideoRate->setCurrentIndex(0);
      QTest::mouseClick(ok ? d->BtnOk : d->BtnCancel, Qt::LeftButton);
    });
    // ShowVideoSettings runs the dialog modally and returns true only for OK. After Cancel, the
    // rate of 3 is dropped and 15 stays.
    EXPECT_EQ(ShowVideoSettings(nullptr), ok);
    EXPECT_EQ(driver.Seen(), "FmVideoSettings");
    EXPECT_EQ(VideoRate, ok ? 3 : 15);
    EXPECT_EQ(QFile::exists(SettingsFileName), ok);
  }
}

TEST_F(VideoSettings, HeightAndTopFollowTheTextBox) {
  struct Case { int TextBox, Screen, Height, Top; };
  // Height is the larger of 430 and box + 409, kept below the screen, and Top centres it without
  // going above 0. 21 on 600 gives 430 and (600 - 430) / 2 = 85. 100 on 1080 gives 509 and 285
  // after rounding down. 200 on 600 is held at 540 with Top 30. 21 on 400 would sit at -15 and is
  // held at 0.
  for (const Case c : {Case{21, 600, 430, 85}, Case{200, 600, 540, 30}, Case{15, 1080, 430, 325},
                       Case{100, 1080, 509, 285}, Case{21, 400, 430, 0}}) {
    const TSettingsPlacement p = VideoSettingsPlacement(c.TextBox, c.Screen);
    EXPECT_EQ(p.Height, c.Height) << c.TextBox << " on " << c.Screen;
    EXPECT_EQ(p.Top, c.Top) << c.TextBox << " on " << c.Screen;
  }

  // The real dialog on this screen, with the initial font and a large one.
  const int screen = QGuiApplication::primaryScreen()->geometry().height();
  auto d = Open();
  // The text box is one font line plus 8 pixels tall.
  EXPECT_EQ(d->EditWaterMarkText->height(), QFontMetrics(d->EditWaterMarkText->font()).height() + 8);
  EXPECT_EQ(d->height(), std::max(430, d->EditWaterMarkText->height() + 409));
  EXPECT_EQ(d->width(), 498);
  EXPECT_EQ(d->frameGeometry().top(), (screen - d->height()) / 2);
  FontAnswer = SerifFont(48);
  QTest::mouseClick(d->BtnFont, Qt::LeftButton);
  // Lets the resize after the font change take effect before the geometry is read.
  QCoreApplication::processEvents();
  EXPECT_GT(d->EditWaterMarkText->height(), 60);
  const TSettingsPlacement big = VideoSettingsPlacement(d->EditWaterMarkText->height(), screen);
  EXPECT_EQ(d->height(), big.Height);
  EXPECT_EQ(d->frameGeometry().top(), big.Top);
}

// The 100x50 image goes right and bottom (index 2) with margins of 8 on a 640x480 picture. Its
// left is 640 - 8 - 100 = 532 and its top 480 - 8 - 50 = 422, so (532, 422) holds source pixel (0,
// 0) and (631, 471) holds (99, 49). One pixel past each edge shows Navy.
TEST_F(VideoSettings, PreviewDrawsTheWatermarksAsTheRecordingWould) {
  const QString image = home.Path() + "/mark.bmp";
  ASSERT_TRUE(Pattern(100, 50).save(image, "BMP"));
  auto d = Open();
  d->EditWaterMarkImage->setText(image);
  d->ComboBoxImageHorizontal->setCurrentIndex(2);
  d->ComboBoxImageVertical->setCurrentIndex(2);
  d->SpinEditImageHorizontalMargin->setValue(8);
  d->SpinEditImageVerticalMargin->setValue(8);
  d->EditWaterMarkText->setText("Preview text");
  d->SpinEditTextHorizontalMargin->setValue(8);
  d->SpinEditTextVerticalMargin->setValue(8);
  FontAnswer = SerifFont(12, 0xFFFFFF);
  QTest::mouseClick(d->BtnFont, Qt::LeftButton);

  QImage shown;
  QString title;
  auto preview = [&] {
    ModalDriver driver([&](QWidget *w) {
      auto *p = qobject_cast<TFmWatePreview *>(w);
      ASSERT_NE(p, nullptr);
      title = p->windowTitle();
      shown = p->Picture();
      EXPECT_EQ(p->Image1->size(), QSize(640, 480));
      QTest::mouseClick(p->Image1, Qt::LeftButton);  // a click closes it
    });
    QTest::mouseClick(d->BtnPreviewWaterMark, Qt::LeftButton);
    // Returns the name the driver reports, so a preview that never came up fails the ASSERT_EQ
    // that follows.
    return driver.Seen();
  };
  ASSERT_EQ(preview(), "FmWatePreview");
  EXPECT_EQ(title, "Preview");
  ASSERT_EQ(shown.size(), QSize(640, 480));
  EXPECT_EQ(shown.pixel(532, 422), qRgb(0, 0, 200));
  EXPECT_EQ(shown.pixel(631, 471), qRgb(99, 49, 200));
  for (QPoint outside : {QPoint(531, 422), QPoint(632, 471), QPoint(532, 472), QPoint(0, 479)})
    EXPECT_EQ(shown.pixel(outside), Navy) << outside.x() << "," << outside.y();
  // The text at the top left, in white, starting at the margins.
  int white = 0;
  // AWMark_TextWidth and AWMark_TextHeight hold the text size the preview measured. More than 20
  // bright pixels inside that box at the margins means white text was drawn there.
  for (int y = 8; y < 8 + AWMark_TextHeight; ++y)
    for (int x = 8; x < 8 + AWMark_TextWidth; ++x) white += qGray(shown.pixel(x, y)) > 128;
  EXPECT_GT(white, 20);
  EXPECT_EQ(shown.pixel(7, 7), Navy);

  // Another font is measured anew.
  const int narrowWidth = AWMark_TextWidth;
  FontAnswer = SerifFont(24, 0xFFFFFF);
  QTest::mouseClick(d->BtnFont, Qt::LeftButton);
  ASSERT_EQ(preview(), "FmWatePreview");
  EXPECT_GT(AWMark_TextWidth, narrowWidth);
}

TEST_F(VideoSettings, PreviewRefusesAMissingOrUnreadableImage) {
  // Text in a .bmp file: it exists but does not decode as a bitmap.
  WriteFile(home.Path() + "/text.bmp", "not a bitmap");
  auto d = Open();
  const std::pair<QString, QString> cases[] = {
      {home.Path() + "/none.bmp", "The image watermark file dose not exists."},
      {home.Path() + "/text.bmp", "Bitmap image is not valid."}};
  for (const auto &[file, message] : cases) {
    d->EditWaterMarkImage->setText(file);
    QString text;
    // Closes whatever comes up and records text only from a message box. A preview window showing
    // instead would fail the checks on the seen name and on the children.
    ModalDriver driver([&](QWidget *w) {
      if (auto *box = qobject_cast<QMessageBox *>(w)) text = box->text();
      w->close();
    });
    QTest::mouseClick(d->BtnPreviewWaterMark, Qt::LeftButton);
    EXPECT_EQ(driver.Seen(), "WarningBox");
    EXPECT_EQ(text, message);
    // After either refusal, focus is back in the image box and no preview window remains.
    EXPECT_EQ(d->focusWidget(), d->EditWaterMarkImage);
    EXPECT_TRUE(d->findChildren<TFmWatePreview *>().isEmpty());
  }
}

TEST_F(VideoSettings, ChoosersStartFromTheBoxes) {
  const QString image = home.Path() + "/pics/mark.bmp";
  // Only existence matters here; the contents never need to decode.
  WriteFile(image, "x");
  auto d = Open();

  // Cancelled choosers change nothing.
  const QString folder = d->EditStoreDir->text();
  QTest::mouseClick(d->BtnChange, Qt::LeftButton);
  EXPECT_EQ(d->EditStoreDir->text(), folder);
  // The folder chooser gets its title and the shown folder as its start. With no answer, the box
  // keeps its text.
  EXPECT_EQ(Calls.takeLast(),
            "folder:Please select a folder where the program should keep your videos.|" + folder);

  struct Case { QString Box, Call; };
  // Picture chooser start: an existing file gives its folder with a trailing slash and its name. A
  // missing file in an existing folder gives the folder only. A missing folder or a bare name
  // gives neither.
  const Case cases[] = {
      {image, "picture:Bitmaps (*.bmp)|" + home.Path() + "/pics/|mark.bmp"},
      {home.Path() + "/pics/other.bmp", "picture:Bitmaps (*.bmp)|" + home.Path() + "/pics/|"},
      {home.Path() + "/nowhere/mark.bmp", "picture:Bitmaps (*.bmp)||"},
      {"mark.bmp", "picture:Bitmaps (*.bmp)||"},
  };
  for (const Case &c : cases) {
    d->EditWaterMarkImage->setText(c.Box);
    QTest::mouseClick(d->BtnBrowse, Qt::LeftButton);
    EXPECT_EQ(Calls.takeLast(), c.Call);
    // With no answer, the image box keeps its text.
    EXPECT_EQ(d->EditWaterMarkImage->text(), c.Box);
  }
  PictureAnswer = image;
  QTest::mouseClick(d->BtnBrowse, Qt::LeftButton);
  EXPECT_EQ(d->EditWaterMarkImage->text(), image);
}

TEST_F(VideoSettings, LanguageFilesInTheList) {
  const QString dir = home.Path() + "/langs";
  // Only files ending in .ini, in any case, are listed, under their name without the last
  // extension ("a.b"). notes.txt, the file called just "ini" and the folder folder.ini stay out,
  // and "stale" is cleared on each call.
  for (const char *f : {"de.ini", "FR.INI", "a.b.ini", "notes.txt", "ini"}) WriteFile(dir + "/" + f, "");
  QDir().mkpath(dir + "/folder.ini");
  QComboBox list;
  list.addItem("stale");
  for (const auto &[current, selected] : {std::pair{"FR", "FR"}, std::pair{"fr", "Default(English)"},
                                          std::pair{"a.b", "a.b"}}) {
    CurrentLanguage = current;
    AddLanguageFilesToMenu(&list, dir);
    QStringList items;
    for (int i = 0; i < list.count(); ++i) items << list.itemText(i);
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items.takeFirst(), "Default(English)");
    items.sort();
    EXPECT_EQ(items, (QStringList{"FR", "a.b", "de"}));
    EXPECT_EQ(list.currentText(), selected);
  }
  // A missing folder leaves only the Default(English) entry.
  AddLanguageFilesToMenu(&list, home.Path() + "/missing");
  EXPECT_EQ(list.count(), 1);
}

TEST_F(VideoSettings, LanguageWhileOpenResetsTheAlignmentLists) {
  WMark_ImageHorAlign = 1;
  WMark_TextVerAlign = 2;
  // Stored codes: image horizontal 1 and text vertical 2. The picks below (2 and 0) are unsaved.
  auto d = Open();
  d->ComboBoxImageHorizontal->setCurrentIndex(2);
  d->ComboBoxTextVertical->setCurrentIndex(0);
  // Only the Center caption is translated, enough to see that the lists were refilled.
  WriteFile(LanguageFile("nl.ini"), "MainWindow\\Button\\Settings\\Watermark\\Center=Midden\n");
  CurrentLanguage = "nl";
  // Relabelling refills the lists and selects the stored codes again, dropping the user's unsaved
  // picks.
  LoadLanguage();
  EXPECT_EQ(d->ComboBoxImageHorizontal->currentIndex(), 1);
  EXPECT_EQ(d->ComboBoxImageHorizontal->currentText(), "Midden");
  EXPECT_EQ(d->ComboBoxTextVertical->currentIndex(), 2);
  EXPECT_EQ(d->ComboBoxTextVertical->itemText(1), "Midden");
}

TEST_F(VideoSettings, TypedNumbersTakeTheNearestBound) {
  auto d = Open();
  // Makes the dialog active, so focus and the typed keys reach the spin boxes.
  d->activateWindow();
  struct Case { QSpinBox *Box; const char *Typed; int Value; };
  // Typed values past the range take the bound: 99999 becomes 65535. The text margin accepts five
  // characters, so "123456" stops at "12345". The size limit runs up to the int maximum,
  // 2147483647.
  for (const Case &c : {Case{d->SpinEditImageHorizontalMargin, "99999", 65535},
                        Case{d->SpinEditTextVerticalMargin, "123456", 12345},  // 5 characters at most
                        Case{d->SpinEditLimitSize, "9999999999", 2147483647},
                        Case{d->SpinEditLimitTime, "42", 42}}) {
    SCOPED_TRACE(c.Typed);
    c.Box->setFocus();
    c.Box->selectAll();
    QTest::keyClicks(c.Box, c.Typed);
    c.Box->interpretText();  // as leaving the field does
    EXPECT_EQ(c.Box->value(), c.Value);
  }
}

TEST(FontChooser, KeepsAReChosenFontAndTakesFaceSizeStyleAndColour) {
  const TFont initial = DefaultWindowFont();  // its face may not exist here
  struct Case {
    const char *Name;
    std::function<void(QFontDialog *, QComboBox *)> Choose;
    QDialogButtonBox::StandardButton Button;
    bool Result;
  };
  const Case cases[] = {
      {"unchanged", [](QFontDialog *, QComboBox *) {}, QDialogButtonBox::Ok, true},
      {"cancelled", [](QFontDialog *f, QComboBox *) { f->setCurrentFont(QFont("DejaVu Serif", 20)); },
       QDialogButtonBox::Cancel, false},
      {"serif, red", [](QFontDialog *f, QComboBox *c) {
         QFont font("DejaVu Serif", 20);
         font.setItalic(true);
         f->setCurrentFont(font);
         c->setCurrentIndex(c->findText("Red"));
       }, QDialogButtonBox::Ok, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TFont font = initial;
    ModalDriver driver([&](QWidget *w) {
      auto *fonts = w->findChild<QFontDialog *>();
      auto *colors = w->findChild<QComboBox *>("ComboBoxColor");
      ASSERT_TRUE(fonts && colors);
      EXPECT_EQ(colors->currentText(), "Default");  // the window-text colour
      c.Choose(fonts, colors);
      w->findChild<QDialogButtonBox *>()->button(c.Button)->click();
    });
    // Cancel returns false and leaves the font as passed, even though the face was changed in the
    // dialog. OK with no change returns true and keeps the same font string.
    EXPECT_EQ(ChooseFontWithColor(nullptr, font), c.Result);
    EXPECT_EQ(driver.Seen(), "FontDialog1");
    // "Red" stores 0x0000FF, red in the low byte. Face, size and italic come from the font dialog,
    // and the charset carries over from the font passed in.
    if (std::string(c.Name) == "serif, red") {
      EXPECT_EQ(font.Font.family(), "DejaVu Serif");
      EXPECT_EQ(font.Font.pointSize(), 20);
      EXPECT_TRUE(font.Font.italic());
      EXPECT_EQ(font.Color, 0x0000FFu);
      EXPECT_EQ(font.Charset, initial.Charset);
    } else {
      EXPECT_EQ(FontToStr(font), FontToStr(initial));
    }
  }
}

// xdotool on the test desktop: the real pointer and keyboard. What a click
// or a key does reaches the dialog when the X server, the window manager
// (which focuses a window on its first click) and the toolkit have passed it
// on: each step waits for its outcome, not for a fixed time.
void Xdo(const QStringList &args) {
  // Fails the test step if xdotool exits non-zero, printing the arguments it was given.
  ASSERT_EQ(QProcess::execute("xdotool", args), 0) << args.join(' ').toStdString();
}
void ClickAt(QPoint global) {
  // --sync makes xdotool wait until the pointer has arrived before it clicks, so the click lands
  // at the point given.
  Xdo({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}
void ClickOn(QWidget *w) { ClickAt(w->mapToGlobal(w->rect().center())); }
// Polls the outcome for up to 10 seconds.
bool Becomes(const std::function<bool()> &outcome) { return QTest::qWaitFor(outcome, 10000); }
void ScreenShot(const QString &name) {
  // Grabs the whole screen with the import tool. Its exit status is ignored, so a failed picture
  // does not fail the test.
  QProcess::execute("import", {"-window", "root", QString(ARTIFACT_DIR "/") + name + ".png"});
}

TEST_F(VideoSettings, UsedWithThePointerAndKeyboard) {
  QDir().mkpath(ARTIFACT_DIR);
  // The whole session runs in the driver callback while ShowVideoSettings blocks in the dialog's
  // modal loop; clicking OK at the end ends both.
  ModalDriver driver([](QWidget *w) {
    auto *d = qobject_cast<TFmVideoSettings *>(w);
    ASSERT_NE(d, nullptr);
    // Clicks go where the toolkit thinks the widgets are: only once the
    // window manager has placed the dialog, the toolkit has heard where, and
    // the dialog has the keyboard.
    ASSERT_TRUE(Becomes([&] {
      // All three must hold together: the window manager has mapped the dialog, the toolkit's
      // geometry matches its place on screen, and it has the keyboard.
      return HoldOf(*d) == ManagerHold::Managed && OnScreen(*d) == d->geometry().topLeft() && d->isActiveWindow();
    })) << "dialog placed and active";

    // The rate list one entry down: 16 fps, and Default comes alive.
    ClickOn(d->ComboBoxVideoRate);
    ASSERT_TRUE(Becomes([&] { return d->ComboBoxVideoRate->view()->isVisible(); })) << "rate list open";
    // Down moves from the default 15 to the next entry, 16, and Return confirms it and closes the
    // list.
    Xdo({"key", "Down", "Return"});
    EXPECT_TRUE(Becomes([&] { return !d->ComboBoxVideoRate->view()->isVisible(); })) << "rate list closed";
    EXPECT_EQ(d->ComboBoxVideoRate->currentText(), "16");
    EXPECT_TRUE(d->BtnGeneralDefault->isEnabled());
    ScreenShot("pointer-general-changed");
    ClickOn(d->BtnGeneralDefault);
    EXPECT_TRUE(Becomes([&] { return !d->BtnGeneralDefault->isEnabled(); })) << "Default pressed";
    EXPECT_EQ(d->ComboBoxVideoRate->currentText(), "15");

    // Watermark tab: a text and a margin typed past its range.
    QTabBar *tabs = d->PageControl1->tabBar();
    // The Watermark tab is clicked by its own rectangle inside the tab bar.
    ClickAt(tabs->mapToGlobal(tabs->tabRect(1).center()));
    EXPECT_TRUE(Becomes([&] { return d->PageControl1->currentWidget() == d->TabSheetWaterMark; }));
    EXPECT_FALSE(d->BtnDefaultWaterMark->isEnabled());
    ClickOn(d->EditWaterMarkText);
    ASSERT_TRUE(Becomes([&] { return d->EditWaterMarkText->hasFocus(); })) << "text field focused";
    Xdo({"type", "--delay", "20", "Hi"});
    EXPECT_TRUE(Becomes([&] { return d->EditWaterMarkText->text() == "Hi"; }))
        << d->EditWaterMarkText->text().toStdString();
    EXPECT_TRUE(d->BtnDefaultWaterMark->isEnabled());
    ClickOn(d->SpinEditTextHorizontalMargin);
    ASSERT_TRUE(Becomes([&] { return d->SpinEditTextHorizontalMargin->hasFocus(); })) << "margin focused";
    // Selects the margin text, types past the range, and Tab leaves the field, which takes the
    // bound of 65535.
    Xdo({"key", "ctrl+a"});
    Xdo({"type", "--delay", "20", "99999"});
    Xdo({"key", "Tab"});
    EXPECT_TRUE(Becomes([&] { return !d->SpinEditTextHorizontalMargin->hasFocus(); })) << "Tab moved on";
    EXPECT_EQ(d->SpinEditTextHorizontalMargin->value(), 65535);
    ScreenShot("pointer-watermark-changed");
    ClickOn(d->BtnOk);
  });
  EXPECT_TRUE(ShowVideoSettings(nullptr));
  EXPECT_EQ(driver.Seen(), "FmVideoSettings");
  const TIniFile ini(SettingsFileName);
  EXPECT_EQ(ini.ReadString("General", "WMark_TextStr", ""), "Hi");
  EXPECT_EQ(ini.ReadInteger("General", "WMark_TextHorAlignMargin", 0), 65535);
  // The rate is 15 because Default undid the change to 16 before OK.
  EXPECT_EQ(ini.ReadInteger("General", "VideoRate", 0), 15);
}

// Pictures of the dialog's tabs and of the preview, kept with the build for
// looking at the layout.
TEST_F(VideoSettings, Screenshots) {
  QDir().mkpath(ARTIFACT_DIR);
  WMark_TextStr = "Kestrova & Co";
  auto d = Open();
  // The languages tab is index 2; it is made visible so all three tabs can be captured.
  d->PageControl1->setTabVisible(2, true);  // only for the picture
  for (int i = 0; i < 3; ++i) {
    d->PageControl1->setCurrentIndex(i);
    QCoreApplication::processEvents();
    // grab renders the dialog without the screen, so the picture has exactly the dialog's size.
    const QImage shot = d->grab().toImage();
    ASSERT_EQ(shot.size(), d->size());
    EXPECT_TRUE(shot.save(QString(ARTIFACT_DIR "/settings-tab%1.png").arg(i)));
  }
  ModalDriver driver([](QWidget *w) {
    // Captures the preview, then closes it so the click on the preview button returns.
    w->grab().save(ARTIFACT_DIR "/preview.png");
    w->close();
  });
  QTest::mouseClick(d->BtnPreviewWaterMark, Qt::LeftButton);
  EXPECT_EQ(driver.Seen(), "FmWatePreview");
}

}  // namespace
