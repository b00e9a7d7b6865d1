// The settings dialog: output format, frame rate, output size, limits, store
// folder, and the image and text watermarks with their preview. Nothing the
// user changes reaches the settings before OK; OK stores them, writes the
// settings file and applies the language again.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "settings/TFont.h"
#include "settings/UnitLanguages.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

// Creates the settings dialog owned by owner, applies the current language,
// runs it modally and frees it. True when the user confirmed with OK (the
// settings are then stored and written). The opener of the main window's
// Settings button and of each mode dialog's More button.
bool ShowVideoSettings(QWidget *owner);

// The choosers the dialog opens. Replaceable so that tests can answer them;
// each returns false when the user cancels and leaves its value alone then.
struct TVideoSettingsChoosers {
  // Folder chooser titled title, starting at dir; a new folder can be made.
  std::function<bool(QWidget *owner, const QString &title, QString &dir)> ChooseFolder;
  // Picture chooser for an existing file with the given filter (Qt form),
  // starting in startDir (empty: the chooser's default) with startName filled in.
  std::function<bool(QWidget *owner, const QString &filter, const QString &startDir,
                     const QString &startName, QString &file)>
      ChoosePicture;
  // Font chooser starting with font.
  std::function<bool(QWidget *owner, TFont &font)> ChooseFont;
};
TVideoSettingsChoosers &VideoSettingsChoosers();
TVideoSettingsChoosers DefaultVideoSettingsChoosers();

// Fills the language list: "Default(English)", then the base names of the
// ".ini" files of ALanguagesDir (any case, in directory order; folders are
// left out); selects CurrentLanguage, or the first entry when it is missing.
void AddLanguageFilesToMenu(QComboBox *AComboBox, const QString &ALanguagesDir);

// The dialog's height and top for a text box of the given height on a screen
// of the given height: the text box's height + 409, at most the screen's
// height - 60 and never below the minimum of 430, centred vertically (never
// above the screen's top edge).
struct TSettingsPlacement {
  int Height;
  int Top;
};
TSettingsPlacement VideoSettingsPlacement(int textBoxHeight, int screenHeight);
constexpr int VideoSettingsMinHeight = 430;
constexpr int VideoSettingsWidth = 498;

class TFmVideoSettings : public QDialog, public TLanguageTarget {
  Q_OBJECT
 public:
  explicit TFmVideoSettings(QWidget *owner);
  void ApplyLanguage(const QStringList &A) override;

  QTabWidget *PageControl1;
  QWidget *TabGeneral, *TabSheetWaterMark, *TabSheetLanguages;
  QPushButton *BtnOk, *BtnCancel;

  // General
  QLabel *LabelFileFormat, *LabelInputFrameRate, *LabelFPS, *LabelOutputFrameSize,
      *LabelLimitSize, *LabelLimitTime, *LabelMB, *LabelMin, *LabelStoreFolder;
  QComboBox *ComboBoxFileFormat, *ComboBoxVideoRate, *ComboBoxVideoSize;
  // "MPEG-4 (compatible)" (entry 0) or "H.264 (smaller files)" (entry 1) for MP4,
  // MOV and FLV; disabled for WMV, and with the reason shown when the FFmpeg
  // libraries cannot encode H.264.
  QLabel *LabelVideoCodec, *LabelCodecNote;
  QComboBox *ComboBoxVideoCodec;
  QSpinBox *SpinEditLimitSize, *SpinEditLimitTime;
  QLineEdit *EditStoreDir;
  QPushButton *BtnChange, *BtnGeneralDefault;
  bool H264Available = false;
  QString H264Why;  // the libraries' own words when H.264 is not available

  // Watermark
  QGroupBox *GroupBoxImage, *GroupBoxText;
  QLabel *LabelImageHorizontal, *LabelImageVertical, *LabelTextHorizontal, *LabelTextVertical;
  QLabel *LabelMargin1, *LabelMargin2, *LabelMargin3, *LabelMargin4;
  QLabel *LabelPixel1, *LabelPixel2, *LabelPixel3, *LabelPixel4;
  QLabel *LabelWaterMarkImage, *LabelWaterMarkText;
  QComboBox *ComboBoxImageHorizontal, *ComboBoxImageVertical, *ComboBoxTextHorizontal,
      *ComboBoxTextVertical;
  QSpinBox *SpinEditImageHorizontalMargin, *SpinEditImageVerticalMargin,
      *SpinEditTextHorizontalMargin, *SpinEditTextVerticalMargin;
  QLineEdit *EditWaterMarkImage, *EditWaterMarkText;
  QPushButton *BtnBrowse, *BtnFont, *BtnPreviewWaterMark, *BtnDefaultWaterMark;

  // Languages (the tab is hidden; only the list's selection matters)
  QGroupBox *GroupBoxDisplayLanguage;
  QComboBox *ComboBoxLanguages;
  QPushButton *BtnEdit, *BtnApply, *BtnLanguagesDefault;

  // Texts set by the language.
  QString StoreFolderStr, ImageFileNotExistsMsg, BitmapsStr, NoH264Str;

  // The text box's font, with the attributes a QFont does not carry.
  const TFont &TextBoxFont() const { return FTextBoxFont; }
  // LabelWaterMarkText's font: the dialog's own, the watermark's default.
  const TFont &LabelFont() const { return FLabelFont; }

  // Event routines.
  void FormCreate();
  void ComboBoxVideoRateSelect();
  // The codec list's enabled state and the note under it, for the chosen type.
  void UpdateVideoCodec();
  void BtnGeneralDefaultClick();
  void BtnChangeClick();
  void SpinEditImageHorizontalMarginChange();
  void BtnBrowseClick();
  void BtnFontClick();
  void BtnDefaultWaterMarkClick();
  void BtnPreviewWaterMarkClick();
  void BtnOkClick();

 private:
  void BuildGeneralTab();
  void BuildWaterMarkTab();
  void BuildLanguagesTab();
  void SetTextBoxFont(const TFont &font);
  void PlaceOnScreen();
  void WarnImageMissing();

  TFont FTextBoxFont;
  TFont FLabelFont;
};
