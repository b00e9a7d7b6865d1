/*
 * Builds and runs the modal settings dialog for recording format, watermark and display language.
 * It copies the shared settings variables into its controls and writes them back only when OK
 * succeeds. The constructor builds three tabs and connects them, then FormCreate loads the values.
 * ShowVideoSettings runs LoadLanguage before exec, so ApplyLanguage fills every text while the
 * dialog is registered as a target. Change handlers keep each tab's Default button enabled only
 * while a control differs from its default. Folder, picture and font choices go through the
 * replaceable VideoSettingsChoosers.
 */
#include "settings/UnitVideoSettings.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "settings/ClampSpinBox.h"
#include "settings/FontChooser.h"
#include "settings/UnitDef.h"
#include "settings/VideoCodecs.h"
#include "settings/UnitWatePreview.h"
#include "settings/UnitWaterMark.h"

namespace {

// This is the first entry of the language list. It equals CurrentLanguage's starting value, so a
// fresh start selects entry 0.
const QString DefaultLanguage = QStringLiteral("Default(English)");
// The largest int is the upper bound of both limit spin boxes.
constexpr int MaxLimit = 2147483647;
constexpr int MaxMargin = 65535;
// Entry i of the rate list shows rate MinVideoRate + i, so this is the index of 15 fps.
constexpr int DefaultRateIndex = 15 - MinVideoRate;
// The size of the preview image that the watermark is drawn onto.
constexpr int PreviewWidth = 640, PreviewHeight = 480;

// A file of that name, not a folder.
bool FileExists(const QString &name) { return !name.isEmpty() && QFileInfo(name).isFile(); }

QLabel *NewLabel(QWidget *parent, const char *name) {
  auto *l = new QLabel(parent);
  l->setObjectName(QLatin1String(name));
  // Plain text, so a translated label is shown exactly as written, never as markup.
  l->setTextFormat(Qt::PlainText);
  return l;
}

QPushButton *NewButton(QWidget *parent, const char *name) {
  auto *b = new QPushButton(parent);
  b->setObjectName(QLatin1String(name));
  // Not auto-default, so focusing one of these buttons does not make it take Enter away from
  // BtnOk.
  b->setAutoDefault(false);
  return b;
}

QComboBox *NewList(QWidget *parent, const char *name, const QStringList &items) {
  auto *c = new QComboBox(parent);
  c->setObjectName(QLatin1String(name));
  c->addItems(items);
  return c;
}

QSpinBox *NewNumber(QWidget *parent, const char *name, int maximum, int maxChars) {
  // The range is 0..maximum. maxChars goes to TClampSpinBox: 10 for the limits, 5 for the margins.
  auto *s = new TClampSpinBox(0, maximum, maxChars, parent);
  s->setObjectName(QLatin1String(name));
  return s;
}

// An alignment code as a list index: the lists show what the drawing does,
// and the drawing takes any code it does not know as left or top.
int AlignIndex(int code) { return code == 1 || code == 2 ? code : 0; }

void SetTexts(QComboBox *c, const QStringList &texts) {
  // Renames the items in place, stopping at the shorter of the two counts. The item count and
  // selection stay as they were.
  for (int i = 0; i < texts.size() && i < c->count(); ++i) c->setItemText(i, texts[i]);
}

void Warn(QWidget *owner, const QString &text) {
  // A modal warning with a single OK button; exec blocks until the user closes it.
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Kestrova"), text, QMessageBox::Ok, owner);
  box.setObjectName(QStringLiteral("WarningBox"));
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

QScreen *ScreenOf(QWidget *w) {
  // Falls back to the primary screen when there is no widget or it has no screen yet. The result
  // may still be null, which PlaceOnScreen handles.
  if (w && w->screen()) return w->screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

// ---------------------------------------------------------------- choosers
TVideoSettingsChoosers DefaultVideoSettingsChoosers() {
  TVideoSettingsChoosers c;
  // Cancelling gives an empty result: false is returned and dir is left as it was. Only a chosen
  // folder overwrites dir.
  c.ChooseFolder = [](QWidget *owner, const QString &title, QString &dir) {
    const QString chosen = QFileDialog::getExistingDirectory(owner, title, dir, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return false;
    dir = chosen;
    return true;
  };
  c.ChoosePicture = [](QWidget *owner, const QString &filter, const QString &startDir,
                       const QString &startName, QString &file) {
    // The dialog opens only existing files. startName preselects a file in startDir.
    QFileDialog dialog(owner, QString(), startDir, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setSizeGripEnabled(true);
    if (!startName.isEmpty()) dialog.selectFile(startName);
    // Cancel or an empty selection returns false and leaves file unchanged. Otherwise the first
    // selected file is used.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    file = dialog.selectedFiles().first();
    return true;
  };
  c.ChooseFont = [](QWidget *owner, TFont &font) { return ChooseFontWithColor(owner, font); };
  return c;
}

TVideoSettingsChoosers &VideoSettingsChoosers() {
  // Built once on first use. The reference is not const, so a caller may replace a chooser, and
  // every later button click uses the replacement.
  static TVideoSettingsChoosers choosers = DefaultVideoSettingsChoosers();
  return choosers;
}

// ---------------------------------------------------------------- helpers
void AddLanguageFilesToMenu(QComboBox *AComboBox, const QString &ALanguagesDir) {
  // The list is rebuilt from scratch: the default entry first, then one entry per language file.
  AComboBox->clear();
  AComboBox->addItem(DefaultLanguage);
  const QDir dir(ALanguagesDir);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDir::Unsorted);
  for (const QFileInfo &e : entries) {
    if (e.isDir()) continue;
    const QString name = e.fileName();
    const qsizetype dot = name.lastIndexOf('.');
    // The extension after the last dot is compared without case: "de.INI" adds "de", "x.y.ini"
    // adds "x.y", and "notes.ini.bak" is skipped.
    if (dot < 0 || name.mid(dot).compare(QLatin1String(".ini"), Qt::CaseInsensitive) != 0) continue;
    AComboBox->addItem(name.left(dot));
  }
  // CurrentLanguage must match exactly, case included. If its file is gone, entry 0 (the default)
  // is selected.
  const int i = AComboBox->findText(CurrentLanguage, Qt::MatchExactly | Qt::MatchCaseSensitive);
  AComboBox->setCurrentIndex(i >= 0 ? i : 0);
}

TSettingsPlacement VideoSettingsPlacement(int textBoxHeight, int screenHeight) {
  // The height is the text box height plus 409, capped at the screen height less 60, and at least
  // VideoSettingsMinHeight. Example: a 24-pixel box on a 768-pixel screen gives 433, under the cap
  // of 708. With a smaller minimum, the top is then (768 - 433) / 2 = 167.
  int h = textBoxHeight + 409;
  if (h > screenHeight - 60) h = screenHeight - 60;
  h = std::max(h, VideoSettingsMinHeight);
  // A screen lower than the smallest dialog: keep the title bar reachable.
  return {h, std::max(0, (screenHeight - h) / 2)};
}

bool ShowVideoSettings(QWidget *owner) {
  QPointer<TFmVideoSettings> dialog = new TFmVideoSettings(owner);
  // Runs after construction, so the new dialog, already registered as a target, gets its texts
  // before it is shown.
  LoadLanguage();
  const bool ok = dialog->exec() == QDialog::Accepted;
  delete dialog.data();  // the owner may have gone meanwhile, taking the dialog along
  return ok;
}

// ---------------------------------------------------------------- dialog
TFmVideoSettings::TFmVideoSettings(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      TLanguageTarget(loVideoSettings),
      FLabelFont(DefaultWindowFont()) {
  setObjectName(QStringLiteral("FmVideoSettings"));
  setModal(true);
  // FLabelFont also serves as the watermark text box's default font. The watermark Default check
  // compares against it, and the Default button restores it.
  setFont(FLabelFont.Font);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  BuildGeneralTab();
  BuildWaterMarkTab();
  BuildLanguagesTab();

  BtnOk = NewButton(this, "BtnOk");
  // BtnOk is the dialog's default button and takes Enter.
  BtnOk->setDefault(true);
  BtnCancel = NewButton(this, "BtnCancel");
  connect(BtnOk, &QPushButton::clicked, this, &TFmVideoSettings::BtnOkClick);
  // Cancel only rejects, so none of the shared settings are written.
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnOk);
  buttons->addWidget(BtnCancel);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->addWidget(PageControl1, 1);
  column->addLayout(buttons);

  // Runs after every connection is made, so the values it sets also reach the Default-button
  // handlers and UpdateVideoCodec.
  FormCreate();
}

void TFmVideoSettings::BuildGeneralTab() {
  // Created without a parent; addTab gives it the tab widget as parent.
  TabGeneral = new QWidget;
  TabGeneral->setObjectName(QStringLiteral("TabGeneral"));
  // Tab titles stay empty until ApplyLanguage sets them.
  PageControl1->addTab(TabGeneral, QString());

  LabelFileFormat = NewLabel(TabGeneral, "LabelFileFormat");
  LabelInputFrameRate = NewLabel(TabGeneral, "LabelInputFrameRate");
  LabelFPS = NewLabel(TabGeneral, "LabelFPS");
  LabelOutputFrameSize = NewLabel(TabGeneral, "LabelOutputFrameSize");
  LabelLimitSize = NewLabel(TabGeneral, "LabelLimitSize");
  LabelLimitTime = NewLabel(TabGeneral, "LabelLimitTime");
  LabelMB = NewLabel(TabGeneral, "LabelMB");
  LabelMin = NewLabel(TabGeneral, "LabelMin");
  LabelStoreFolder = NewLabel(TabGeneral, "LabelStoreFolder");

  ComboBoxFileFormat = NewList(TabGeneral, "ComboBoxFileFormat", VideoTypeList);
  LabelVideoCodec = NewLabel(TabGeneral, "LabelVideoCodec");
  ComboBoxVideoCodec = NewList(TabGeneral, "ComboBoxVideoCodec",
                               {QStringLiteral("MPEG-4 (compatible)"), QStringLiteral("H.264 (smaller files)")});
  LabelCodecNote = NewLabel(TabGeneral, "LabelCodecNote");
  LabelCodecNote->setWordWrap(true);
  // Stays hidden until UpdateVideoCodec finds H.264 unavailable.
  LabelCodecNote->hide();
  QStringList rates;
  // Entry i shows rate MinVideoRate + i. FormCreate and BtnOkClick convert between index and rate
  // with this.
  for (int r = MinVideoRate; r <= MaxVideoRate; ++r) rates << QString::number(r);
  ComboBoxVideoRate = NewList(TabGeneral, "ComboBoxVideoRate", rates);
  ComboBoxVideoRate->setMaxVisibleItems(30);
  ComboBoxVideoSize = NewList(TabGeneral, "ComboBoxVideoSize", VideoSizeList);
  SpinEditLimitSize = NewNumber(TabGeneral, "SpinEditLimitSize", MaxLimit, 10);
  SpinEditLimitTime = NewNumber(TabGeneral, "SpinEditLimitTime", MaxLimit, 10);

  EditStoreDir = new QLineEdit(TabGeneral);
  EditStoreDir->setObjectName(QStringLiteral("EditStoreDir"));
  // Read-only, with the Button colour as its background. The folder changes only through
  // BtnChange's chooser.
  EditStoreDir->setReadOnly(true);
  QPalette pal = EditStoreDir->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  EditStoreDir->setPalette(pal);
  BtnChange = NewButton(TabGeneral, "BtnChange");
  BtnGeneralDefault = NewButton(TabGeneral, "BtnGeneralDefault");
  // Starts disabled; ComboBoxVideoRateSelect enables it once any General value differs from its
  // default.
  BtnGeneralDefault->setEnabled(false);

  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(10);
  grid->addWidget(LabelFileFormat, 0, 0);
  grid->addWidget(ComboBoxFileFormat, 0, 1);
  grid->addWidget(LabelVideoCodec, 1, 0);
  grid->addWidget(ComboBoxVideoCodec, 1, 1);
  // The codec note spans four columns in its own row below the codec list.
  grid->addWidget(LabelCodecNote, 2, 0, 1, 4);
  grid->addWidget(LabelInputFrameRate, 3, 0);
  grid->addWidget(ComboBoxVideoRate, 3, 1);
  grid->addWidget(LabelFPS, 3, 2);
  grid->addWidget(LabelOutputFrameSize, 4, 0);
  grid->addWidget(ComboBoxVideoSize, 4, 1);
  grid->addWidget(LabelLimitSize, 5, 0);
  grid->addWidget(SpinEditLimitSize, 5, 1);
  grid->addWidget(LabelMB, 5, 2);
  grid->addWidget(LabelLimitTime, 6, 0);
  grid->addWidget(SpinEditLimitTime, 6, 1);
  grid->addWidget(LabelMin, 6, 2);
  grid->setColumnMinimumWidth(1, 170);
  grid->setColumnStretch(3, 1);

  auto *folder = new QHBoxLayout;
  folder->addWidget(EditStoreDir, 1);
  folder->addWidget(BtnChange);

  auto *bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(BtnGeneralDefault);

  auto *column = new QVBoxLayout(TabGeneral);
  column->setContentsMargins(12, 12, 12, 12);
  column->addLayout(grid);
  column->addSpacing(12);
  column->addWidget(LabelStoreFolder);
  column->addLayout(folder);
  column->addStretch(1);
  column->addLayout(bottom);

  // Any change on the General tab re-evaluates that tab's Default button.
  for (QComboBox *c : {ComboBoxFileFormat, ComboBoxVideoCodec, ComboBoxVideoRate, ComboBoxVideoSize})
    connect(c, &QComboBox::currentIndexChanged, this, &TFmVideoSettings::ComboBoxVideoRateSelect);
  // A format change also re-checks whether the codec list may be used.
  connect(ComboBoxFileFormat, &QComboBox::currentIndexChanged, this, &TFmVideoSettings::UpdateVideoCodec);
  for (QSpinBox *s : {SpinEditLimitSize, SpinEditLimitTime})
    connect(s, &QSpinBox::valueChanged, this, &TFmVideoSettings::ComboBoxVideoRateSelect);
  connect(BtnGeneralDefault, &QPushButton::clicked, this, &TFmVideoSettings::BtnGeneralDefaultClick);
  connect(BtnChange, &QPushButton::clicked, this, &TFmVideoSettings::BtnChangeClick);
}

void TFmVideoSettings::BuildWaterMarkTab() {
  TabSheetWaterMark = new QWidget;
  TabSheetWaterMark->setObjectName(QStringLiteral("TabSheetWaterMark"));
  PageControl1->addTab(TabSheetWaterMark, QString());

  const QStringList horizontal = {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")};
  const QStringList vertical = {QStringLiteral("Top"), QStringLiteral("Center"), QStringLiteral("Bottom")};

  // The two group boxes are built alike: alignment and margin rows, then the
  // item's own row (file name or text) with its button.
  auto group = [&](const char *name, QComboBox *&hor, QComboBox *&ver, QSpinBox *&horMargin,
                   QSpinBox *&verMargin, QLabel *&horLabel, QLabel *&verLabel, QLabel *&margin1,
                   QLabel *&margin2, QLabel *&pixel1, QLabel *&pixel2, QLabel *&itemLabel,
                   QLineEdit *&edit, QPushButton *&button, const char *names[9]) {
    // Runs once per group. The output references set the caller's members, so both groups share
    // one layout.
    auto *box = new QGroupBox(TabSheetWaterMark);
    box->setObjectName(QLatin1String(name));
    horLabel = NewLabel(box, names[0]);
    verLabel = NewLabel(box, names[1]);
    // List entries 0, 1 and 2 are the alignment codes passed to the drawing and stored by
    // BtnOkClick.
    hor = NewList(box, names[2], horizontal);
    ver = NewList(box, names[3], vertical);
    margin1 = NewLabel(box, names[4]);
    margin2 = NewLabel(box, names[5]);
    horMargin = NewNumber(box, names[6], MaxMargin, 5);
    verMargin = NewNumber(box, names[7], MaxMargin, 5);
    // These three labels get empty object names here. The caller names them afterwards through the
    // members it received.
    pixel1 = NewLabel(box, "");
    pixel2 = NewLabel(box, "");
    itemLabel = NewLabel(box, "");
    edit = new QLineEdit(box);
    button = NewButton(box, names[8]);
    auto *grid = new QGridLayout(box);
    grid->setHorizontalSpacing(8);
    grid->addWidget(horLabel, 0, 0);
    grid->addWidget(hor, 0, 1);
    grid->addWidget(margin1, 0, 2);
    grid->addWidget(horMargin, 0, 3);
    grid->addWidget(pixel1, 0, 4);
    grid->addWidget(verLabel, 1, 0);
    grid->addWidget(ver, 1, 1);
    grid->addWidget(margin2, 1, 2);
    grid->addWidget(verMargin, 1, 3);
    grid->addWidget(pixel2, 1, 4);
    grid->addWidget(itemLabel, 2, 0);
    // The edit spans columns 1 to 4 and its button sits in column 5.
    grid->addWidget(edit, 2, 1, 1, 4);
    grid->addWidget(button, 2, 5);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(3, 70);
    return box;
  };

  const char *imageNames[9] = {"LabelImageHorizontal", "LabelImageVertical",
                               "ComboBoxImageHorizontal", "ComboBoxImageVertical",
                               "LabelMargin1", "LabelMargin2", "SpinEditImageHorizontalMargin",
                               "SpinEditImageVerticalMargin", "BtnBrowse"};
  GroupBoxImage = group("GroupBoxImage", ComboBoxImageHorizontal, ComboBoxImageVertical,
                        SpinEditImageHorizontalMargin, SpinEditImageVerticalMargin,
                        LabelImageHorizontal, LabelImageVertical, LabelMargin1, LabelMargin2,
                        LabelPixel1, LabelPixel2, LabelWaterMarkImage, EditWaterMarkImage,
                        BtnBrowse, imageNames);
  const char *textNames[9] = {"LabelTextHorizontal", "LabelTextVertical",
                              "ComboBoxTextHorizontal", "ComboBoxTextVertical",
                              "LabelMargin3", "LabelMargin4", "SpinEditTextHorizontalMargin",
                              "SpinEditTextVerticalMargin", "BtnFont"};
  GroupBoxText = group("GroupBoxText", ComboBoxTextHorizontal, ComboBoxTextVertical,
                       SpinEditTextHorizontalMargin, SpinEditTextVerticalMargin,
                       LabelTextHorizontal, LabelTextVertical, LabelMargin3, LabelMargin4,
                       LabelPixel3, LabelPixel4, LabelWaterMarkText, EditWaterMarkText, BtnFont,
                       textNames);
  LabelPixel1->setObjectName(QStringLiteral("LabelPixel1"));
  LabelPixel2->setObjectName(QStringLiteral("LabelPixel2"));
  LabelPixel3->setObjectName(QStringLiteral("LabelPixel3"));
  LabelPixel4->setObjectName(QStringLiteral("LabelPixel4"));
  LabelWaterMarkImage->setObjectName(QStringLiteral("LabelWaterMarkImage"));
  LabelWaterMarkText->setObjectName(QStringLiteral("LabelWaterMarkText"));
  EditWaterMarkImage->setObjectName(QStringLiteral("EditWaterMarkImage"));
  EditWaterMarkText->setObjectName(QStringLiteral("EditWaterMarkText"));
  // The label keeps the dialog font, while the text box beside it takes the watermark font.
  LabelWaterMarkText->setFont(FLabelFont.Font);

  BtnPreviewWaterMark = NewButton(TabSheetWaterMark, "BtnPreviewWaterMark");
  BtnDefaultWaterMark = NewButton(TabSheetWaterMark, "BtnDefaultWaterMark");
  // Starts disabled; SpinEditImageHorizontalMarginChange enables it once any watermark value
  // differs from its default.
  BtnDefaultWaterMark->setEnabled(false);
  auto *bottom = new QHBoxLayout;
  bottom->addWidget(BtnPreviewWaterMark);
  bottom->addStretch(1);
  bottom->addWidget(BtnDefaultWaterMark);

  auto *column = new QVBoxLayout(TabSheetWaterMark);
  column->setContentsMargins(8, 8, 8, 8);
  column->addWidget(GroupBoxImage);
  column->addWidget(GroupBoxText);
  column->addStretch(1);
  column->addLayout(bottom);

  // Any alignment, margin or text change re-evaluates the watermark Default button.
  for (QComboBox *c : {ComboBoxImageHorizontal, ComboBoxImageVertical, ComboBoxTextHorizontal,
                       ComboBoxTextVertical})
    connect(c, &QComboBox::currentIndexChanged, this,
            &TFmVideoSettings::SpinEditImageHorizontalMarginChange);
  for (QSpinBox *s : {SpinEditImageHorizontalMargin, SpinEditImageVerticalMargin,
                      SpinEditTextHorizontalMargin, SpinEditTextVerticalMargin})
    connect(s, &QSpinBox::valueChanged, this, &TFmVideoSettings::SpinEditImageHorizontalMarginChange);
  for (QLineEdit *e : {EditWaterMarkImage, EditWaterMarkText})
    connect(e, &QLineEdit::textChanged, this, &TFmVideoSettings::SpinEditImageHorizontalMarginChange);
  connect(BtnBrowse, &QPushButton::clicked, this, &TFmVideoSettings::BtnBrowseClick);
  connect(BtnFont, &QPushButton::clicked, this, &TFmVideoSettings::BtnFontClick);
  connect(BtnDefaultWaterMark, &QPushButton::clicked, this, &TFmVideoSettings::BtnDefaultWaterMarkClick);
  connect(BtnPreviewWaterMark, &QPushButton::clicked, this, &TFmVideoSettings::BtnPreviewWaterMarkClick);
}

void TFmVideoSettings::BuildLanguagesTab() {
  TabSheetLanguages = new QWidget;
  TabSheetLanguages->setObjectName(QStringLiteral("TabSheetLanguages"));
  PageControl1->addTab(TabSheetLanguages, QString());

  GroupBoxDisplayLanguage = new QGroupBox(TabSheetLanguages);
  GroupBoxDisplayLanguage->setObjectName(QStringLiteral("GroupBoxDisplayLanguage"));
  // Empty here; FormCreate fills it through AddLanguageFilesToMenu.
  ComboBoxLanguages = NewList(GroupBoxDisplayLanguage, "ComboBoxLanguages", {});
  BtnEdit = NewButton(GroupBoxDisplayLanguage, "BtnEdit");
  BtnApply = NewButton(GroupBoxDisplayLanguage, "BtnApply");
  BtnLanguagesDefault = NewButton(GroupBoxDisplayLanguage, "BtnLanguagesDefault");
  BtnLanguagesDefault->setVisible(false);

  auto *row = new QHBoxLayout(GroupBoxDisplayLanguage);
  row->addWidget(ComboBoxLanguages, 1);
  row->addWidget(BtnEdit);
  row->addWidget(BtnApply);
  row->addWidget(BtnLanguagesDefault);
  auto *column = new QVBoxLayout(TabSheetLanguages);
  column->addWidget(GroupBoxDisplayLanguage);
  column->addStretch(1);
}

// ---------------------------------------------------------------- creation
void TFmVideoSettings::FormCreate() {
  // The Languages tab is built but hidden. Its list still supplies CurrentLanguage in BtnOkClick.
  PageControl1->setTabVisible(PageControl1->indexOf(TabSheetLanguages), false);

  // A VideoType not in the list selects the first format.
  const int type = ComboBoxFileFormat->findText(VideoType, Qt::MatchExactly | Qt::MatchCaseSensitive);
  ComboBoxFileFormat->setCurrentIndex(type >= 0 ? type : 0);
  // H264Why receives the reason text that becomes the codec note's tooltip.
  H264Available = H264EncoderAvailable(H264Why);
  // H.264 is selected only when it is stored as "h264" and is available; in every other case
  // MPEG-4 is selected.
  ComboBoxVideoCodec->setCurrentIndex(VideoCodec == QLatin1String("h264") && H264Available ? 1 : 0);
  // Called directly because the format index may not have changed above, in which case no signal
  // ran UpdateVideoCodec.
  UpdateVideoCodec();
  // A rate outside the list (the settings clamp it when read) selects nothing.
  ComboBoxVideoRate->setCurrentIndex(VideoRate - MinVideoRate < ComboBoxVideoRate->count()
                                         ? VideoRate - MinVideoRate
                                         : -1);
  const int size = ComboBoxVideoSize->findText(VideoSize, Qt::MatchExactly | Qt::MatchCaseSensitive);
  ComboBoxVideoSize->setCurrentIndex(size >= 0 ? size : 0);
  SpinEditLimitSize->setValue(LimitVideoSize);
  SpinEditLimitTime->setValue(LimitVideoTime);
  EditStoreDir->setText(VideoStoreDir);
  // Called directly as well: if no value changed above, no signal fired and the button would keep
  // its disabled start.
  ComboBoxVideoRateSelect();

  // AlignIndex turns any stored code other than 1 or 2 into entry 0.
  ComboBoxImageHorizontal->setCurrentIndex(AlignIndex(WMark_ImageHorAlign));
  ComboBoxImageVertical->setCurrentIndex(AlignIndex(WMark_ImageVerAlign));
  ComboBoxTextHorizontal->setCurrentIndex(AlignIndex(WMark_TextHorAlign));
  ComboBoxTextVertical->setCurrentIndex(AlignIndex(WMark_TextVerAlign));
  SpinEditImageHorizontalMargin->setValue(WMark_ImageHorAlignMargin);
  SpinEditImageVerticalMargin->setValue(WMark_ImageVerAlignMargin);
  SpinEditTextHorizontalMargin->setValue(WMark_TextHorAlignMargin);
  SpinEditTextVerticalMargin->setValue(WMark_TextVerAlignMargin);
  EditWaterMarkImage->setText(WMark_ImageFileName);
  EditWaterMarkText->setText(WMark_TextStr);

  // When WMark_TextFont exists, it is refreshed from the stored description and becomes the text
  // box font. Otherwise the label font is used.
  if (WMark_TextFont) {
    StrToFont(*WMark_TextFont, WMark_TextFontInfo);
    SetTextBoxFont(*WMark_TextFont);
  } else {
    SetTextBoxFont(FLabelFont);
  }

  // Placed after the font is set, because the dialog height follows the text box height.
  PlaceOnScreen();
  // Called directly for the same reason as ComboBoxVideoRateSelect above.
  SpinEditImageHorizontalMarginChange();
  AddLanguageFilesToMenu(ComboBoxLanguages, LanguagesDir);
  PageControl1->setCurrentWidget(TabGeneral);
}

void TFmVideoSettings::SetTextBoxFont(const TFont &font) {
  // The font kept here is the one BtnOkClick saves, the preview draws with and the Default check
  // compares. The fixed height set below (line height + 8, so a 16-pixel line gives 24) is read
  // back as maximumHeight.
  FTextBoxFont = font;
  EditWaterMarkText->setFont(font.Font);
  QPalette pal = EditWaterMarkText->palette();
  // The font's colour becomes the text colour of the edit box.
  pal.setColor(QPalette::Text, font.PaintColor());
  EditWaterMarkText->setPalette(pal);
  // An edit box is as high as its font's line plus its frame.
  EditWaterMarkText->setFixedHeight(QFontMetrics(font.Font).height() + 8);
}

void TFmVideoSettings::PlaceOnScreen() {
  QScreen *screen = ScreenOf(parentWidget());
  // With no screen at all, a 1024x768 area is assumed.
  const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  // maximumHeight equals the fixed height that SetTextBoxFont set.
  const TSettingsPlacement p = VideoSettingsPlacement(EditWaterMarkText->maximumHeight(), area.height());
  // Fixed size, so the user cannot resize the dialog. Its height changes only here and in
  // BtnDefaultWaterMarkClick.
  setFixedSize(VideoSettingsWidth, p.Height);
  const QWidget *owner = parentWidget();
  // The dialog is centred on a visible owner's frame, or else on the screen. Example: an owner
  // centred at x 700 puts the left edge at 700 - VideoSettingsWidth / 2.
  const int centre = owner && owner->isVisible() ? owner->frameGeometry().center().x()
                                                 : area.center().x();
  move(centre - VideoSettingsWidth / 2, area.top() + p.Top);
}

// ---------------------------------------------------------------- language
void TFmVideoSettings::ApplyLanguage(const QStringList &A) {
  // Every key is prefixed with MainWindow\Button\Settings: "\General" looks up
  // "MainWindow\Button\Settings\General" and falls back to the English text.
  auto T = [&A](const char *key, const char *english) {
    return ReadString(A, QStringLiteral("MainWindow\\Button\\Settings") + QLatin1String(key),
                      QLatin1String(english));
  };
  setWindowTitle(T("\\Settings", "Settings"));
  PageControl1->setTabText(PageControl1->indexOf(TabGeneral), T("\\General", "General"));
  LabelFileFormat->setText(T("\\General\\FileFormat", "File Format:"));
  LabelInputFrameRate->setText(T("\\General\\InputFrameRate", "Input Frame Rate:"));
  LabelFPS->setText(T("\\General\\fps", "fps"));
  LabelOutputFrameSize->setText(T("\\General\\OutputFrameSize", "Output Frame Size:"));
  // Only entry 0 of the size list is translated, and BtnOkClick stores index 0 as the fixed
  // "Auto".
  ComboBoxVideoSize->setItemText(0, T("\\General\\Auto", "Auto"));
  LabelLimitSize->setText(T("\\General\\LimitFileSize", "Limit File Size:"));
  LabelLimitTime->setText(T("\\General\\LimitVideoTime", "Limit Video Time:"));
  LabelMB->setText(T("\\General\\MB(0Unlimit)", "MB(0 Unlimit)"));
  LabelMin->setText(T("\\General\\Min(0Unlimit)", "Min(0 Unlimit)"));
  LabelStoreFolder->setText(T("\\General\\StoreFolder", "Store Folder:"));
  LabelVideoCodec->setText(T("\\General\\VideoCodec", "Video Codec:"));
  ComboBoxVideoCodec->setItemText(0, T("\\General\\VideoCodec\\MPEG4", "MPEG-4 (compatible)"));
  ComboBoxVideoCodec->setItemText(1, T("\\General\\VideoCodec\\H264", "H.264 (smaller files)"));
  // Kept for UpdateVideoCodec, which is called next to put the new text into the note.
  NoH264Str = T("\\General\\VideoCodec\\NoH264", "H.264 is not available: the FFmpeg libraries cannot encode it.");
  UpdateVideoCodec();
  BtnChange->setText(T("\\General\\Change", "Change..."));
  // Kept as the folder chooser's title.
  StoreFolderStr = T("\\General\\Change\\PleaseSelectFolder",
                     "Please select a folder where the program should keep your videos.");

  PageControl1->setTabText(PageControl1->indexOf(TabSheetWaterMark), T("\\Watermark", "Watermark"));
  GroupBoxImage->setTitle(T("\\Watermark\\ImageWatermark", "Image Watermark"));
  const QString horizontal = T("\\Watermark\\Horizontal", "Horizontal:");
  const QString vertical = T("\\Watermark\\Vertical", "Vertical:");
  const QString margin = T("\\Watermark\\Margin", "Margin:");
  const QString pixels = T("\\Watermark\\Pixels", "Pixels");
  for (QLabel *l : {LabelImageHorizontal, LabelTextHorizontal}) l->setText(horizontal);
  for (QLabel *l : {LabelImageVertical, LabelTextVertical}) l->setText(vertical);
  for (QLabel *l : {LabelMargin1, LabelMargin2, LabelMargin3, LabelMargin4}) l->setText(margin);
  for (QLabel *l : {LabelPixel1, LabelPixel2, LabelPixel3, LabelPixel4}) l->setText(pixels);
  // The "Center" text is shared by the horizontal and vertical lists.
  const QString center = T("\\Watermark\\Center", "Center");
  const QStringList horTexts = {T("\\Watermark\\Left", "Left"), center, T("\\Watermark\\Right", "Right")};
  const QStringList verTexts = {T("\\Watermark\\Top", "Top"), center, T("\\Watermark\\Bottom", "Bottom")};
  // The alignment lists go back to the stored alignments.
  SetTexts(ComboBoxImageHorizontal, horTexts);
  SetTexts(ComboBoxImageVertical, verTexts);
  ComboBoxImageHorizontal->setCurrentIndex(AlignIndex(WMark_ImageHorAlign));
  ComboBoxImageVertical->setCurrentIndex(AlignIndex(WMark_ImageVerAlign));
  SetTexts(ComboBoxTextHorizontal, horTexts);
  SetTexts(ComboBoxTextVertical, verTexts);
  ComboBoxTextHorizontal->setCurrentIndex(AlignIndex(WMark_TextHorAlign));
  ComboBoxTextVertical->setCurrentIndex(AlignIndex(WMark_TextVerAlign));
  LabelWaterMarkImage->setText(T("\\Watermark\\FileName", "File Name:"));
  BtnBrowse->setText(T("\\Watermark\\Browse", "Browse..."));
  // BtnBrowseClick puts this in front of the *.bmp filter.
  BitmapsStr = T("\\Watermark\\Browse\\Bitmaps", "Bitmaps ");
  ImageFileNotExistsMsg = T("\\Watermark\\TheImageWatermarkFileDoseNotExists",
                            "The image watermark file dose not exists.");
  GroupBoxText->setTitle(T("\\Watermark\\TextWatermark", "Text Watermark"));
  LabelWaterMarkText->setText(T("\\Watermark\\Text", "Text:"));
  BtnFont->setText(T("\\Watermark\\Font", "Font..."));
  BtnPreviewWaterMark->setText(T("\\Watermark\\Preview", "Preview"));

  PageControl1->setTabText(PageControl1->indexOf(TabSheetLanguages), T("\\Languages", "Languages"));
  GroupBoxDisplayLanguage->setTitle(T("\\Languages\\DisplayLanguage", "Display Language:"));
  BtnEdit->setText(T("\\Languages\\EditLanguageFile", "Edit Language File..."));
  BtnApply->setText(T("\\Languages\\Apply", "Apply"));

  // DefaultStr, OkStr and CancelStr are set by LoadLanguage before any target is called, so they
  // are current here.
  for (QPushButton *b : {BtnGeneralDefault, BtnDefaultWaterMark, BtnLanguagesDefault}) b->setText(DefaultStr);
  BtnOk->setText(OkStr);
  BtnCancel->setText(CancelStr);
}

// ---------------------------------------------------------------- General tab
void TFmVideoSettings::UpdateVideoCodec() {
  // WMV files keep their own codec; H.264 needs libx264 in the loaded libraries.
  const bool wmv = ComboBoxFileFormat->currentText() == QLatin1String("WMV");
  // The list is enabled only for a format other than WMV while H.264 is available.
  ComboBoxVideoCodec->setEnabled(!wmv && H264Available);
  LabelCodecNote->setText(NoH264Str);
  LabelCodecNote->setToolTip(H264Why);
  // The note shows whenever H.264 is missing, whatever format is chosen.
  LabelCodecNote->setVisible(!H264Available);
}

void TFmVideoSettings::ComboBoxVideoRateSelect() {
  // The defaults are: first format, MPEG-4, 15 fps, first size, and both limits 0. Any difference
  // enables the button.
  const bool defaults = ComboBoxFileFormat->currentIndex() == 0 && ComboBoxVideoCodec->currentIndex() == 0 &&
                        ComboBoxVideoRate->currentIndex() == DefaultRateIndex &&
                        ComboBoxVideoSize->currentIndex() == 0 && SpinEditLimitSize->value() == 0 &&
                        SpinEditLimitTime->value() == 0;
  BtnGeneralDefault->setEnabled(!defaults);
}

void TFmVideoSettings::BtnGeneralDefaultClick() {
  ComboBoxFileFormat->setCurrentIndex(0);
  ComboBoxVideoCodec->setCurrentIndex(0);
  ComboBoxVideoRate->setCurrentIndex(DefaultRateIndex);
  ComboBoxVideoSize->setCurrentIndex(0);
  SpinEditLimitSize->setValue(0);
  SpinEditLimitTime->setValue(0);
  // Called directly because setters for values that were already default emit nothing. This leaves
  // the button disabled.
  ComboBoxVideoRateSelect();
}

void TFmVideoSettings::BtnChangeClick() {
  QString dir = EditStoreDir->text();
  // The chooser starts at the current folder. On cancel the text stays as it was.
  if (VideoSettingsChoosers().ChooseFolder(this, StoreFolderStr, dir)) EditStoreDir->setText(dir);
}

// ---------------------------------------------------------------- Watermark tab
void TFmVideoSettings::SpinEditImageHorizontalMarginChange() {
  // Any margin above 0, any alignment other than entry 0, any text in either edit, or a font whose
  // FontToStr description differs from the label font's enables the button.
  const bool changed =
      SpinEditImageHorizontalMargin->value() > 0 || SpinEditImageVerticalMargin->value() > 0 ||
      SpinEditTextHorizontalMargin->value() > 0 || SpinEditTextVerticalMargin->value() > 0 ||
      ComboBoxImageHorizontal->currentIndex() != 0 || ComboBoxImageVertical->currentIndex() != 0 ||
      ComboBoxTextHorizontal->currentIndex() != 0 || ComboBoxTextVertical->currentIndex() != 0 ||
      !EditWaterMarkImage->text().isEmpty() || !EditWaterMarkText->text().isEmpty() ||
      FontToStr(FTextBoxFont) != FontToStr(FLabelFont);
  BtnDefaultWaterMark->setEnabled(changed);
}

void TFmVideoSettings::BtnDefaultWaterMarkClick() {
  for (QComboBox *c : {ComboBoxImageHorizontal, ComboBoxImageVertical, ComboBoxTextHorizontal,
                       ComboBoxTextVertical})
    c->setCurrentIndex(0);
  for (QSpinBox *s : {SpinEditImageHorizontalMargin, SpinEditImageVerticalMargin,
                      SpinEditTextHorizontalMargin, SpinEditTextVerticalMargin})
    s->setValue(0);
  EditWaterMarkImage->clear();
  EditWaterMarkText->clear();
  // Resizes with the same plus-409 rule as VideoSettingsPlacement, but without the screen cap and
  // without moving the dialog.
  SetTextBoxFont(FLabelFont);
  setFixedSize(VideoSettingsWidth,
               std::max(VideoSettingsMinHeight, EditWaterMarkText->maximumHeight() + 409));
  // Everything is now default, the font included, so this disables the button.
  SpinEditImageHorizontalMarginChange();
}

void TFmVideoSettings::BtnBrowseClick() {
  const QString name = EditWaterMarkImage->text();
  // Splits at the last '/': "/pics/logo.bmp" gives folder "/pics/" and name "logo.bmp".
  const qsizetype slash = name.lastIndexOf('/');
  const QString folder = slash >= 0 ? name.left(slash + 1) : QString();
  // The folder is passed only when it exists; otherwise the dialog picks its own start.
  const QString startDir = !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
  // The name is preselected only when the full path is an existing file. Without a slash, slash is
  // -1 and mid(0) gives the whole name.
  const QString startName = FileExists(name) ? name.mid(slash + 1) : QString();
  QString file;
  // The filter reads, for example, "Bitmaps (*.bmp)". The field changes only when a file was
  // chosen.
  if (VideoSettingsChoosers().ChoosePicture(this, BitmapsStr + QStringLiteral("(*.bmp)"), startDir,
                                            startName, file))
    EditWaterMarkImage->setText(file);
}

void TFmVideoSettings::BtnFontClick() {
  TFont font = FTextBoxFont;
  // Works on a copy, so cancelling leaves FTextBoxFont unchanged.
  if (!VideoSettingsChoosers().ChooseFont(this, font)) return;
  SetTextBoxFont(font);
  // The text box height may change with the new font, so the dialog is sized and placed again.
  PlaceOnScreen();
  SpinEditImageHorizontalMarginChange();
}

void TFmVideoSettings::WarnImageMissing() {
  Warn(this, ImageFileNotExistsMsg);
  EditWaterMarkImage->setFocus();
}

void TFmVideoSettings::BtnPreviewWaterMarkClick() {
  // Owned by unique_ptr, so the preview is destroyed on every return, the early ones included.
  auto preview = std::make_unique<TFmWatePreview>(this);
  QImage &picture = preview->Picture();
  // The whole picture is filled with dark blue before anything is drawn.
  picture.fill(QColor(0, 0, 128));
  {
    // The painter is ended explicitly before each warning. On the normal path, leaving this scope
    // ends it before the preview is shown.
    QPainter canvas(&picture);
    const QString imageName = EditWaterMarkImage->text();
    // With an empty name no image is drawn; only the text, if any.
    if (!imageName.isEmpty()) {
      if (!FileExists(imageName)) {
        canvas.end();
        WarnImageMissing();
        return;
      }
      QImage bmp;
      // An existing file that does not load as a bitmap gets a fixed English message.
      if (!LoadWaterMarkBitmap(imageName, bmp)) {
        canvas.end();
        Warn(this, QStringLiteral("Bitmap image is not valid."));
        EditWaterMarkImage->setFocus();
        return;
      }
      // Drawn with the current, unsaved control values across the whole preview area.
      DrawWaterMarkImage(canvas, bmp, ComboBoxImageHorizontal->currentIndex(),
                         ComboBoxImageVertical->currentIndex(), SpinEditImageHorizontalMargin->value(),
                         SpinEditImageVerticalMargin->value(), 0, 0, PreviewWidth, PreviewHeight);
    }
    if (!EditWaterMarkText->text().isEmpty()) {
      AWMark_TextWidth = -1;
      AWMark_TextHeight = -1;
      DrawWaterMarkText(canvas, ComboBoxTextHorizontal->currentIndex(),
                        ComboBoxTextVertical->currentIndex(), SpinEditTextHorizontalMargin->value(),
                        SpinEditTextVerticalMargin->value(), EditWaterMarkText->text(), FTextBoxFont,
                        0, 0, PreviewWidth, PreviewHeight);
    }
  }
  // The preview's title is the preview button's translated text.
  preview->setWindowTitle(BtnPreviewWaterMark->text());
  preview->exec();
}

// ---------------------------------------------------------------- OK
void TFmVideoSettings::BtnOkClick() {
  const QString imageName = EditWaterMarkImage->text();
  // Only a non-empty name is checked, since empty means no image watermark. On failure nothing is
  // stored and the dialog stays open on the Watermark tab.
  if (!imageName.isEmpty() && !FileExists(imageName)) {
    Warn(this, ImageFileNotExistsMsg);
    PageControl1->setCurrentWidget(TabSheetWaterMark);
    EditWaterMarkImage->setFocus();
    return;
  }

  // The displayed name is stored, matching the exact-text lookup FormCreate does.
  VideoType = ComboBoxFileFormat->currentText();
  // Without libx264 the list shows MPEG-4 and the stored choice stays as it
  // was (the recording falls back to MPEG-4 until the libraries have it).
  if (H264Available) VideoCodec = ComboBoxVideoCodec->currentIndex() == 1 ? QStringLiteral("h264") : QStringLiteral("mpeg4");
  // Turns the index back into a rate: entry i is MinVideoRate + i.
  VideoRate = ComboBoxVideoRate->currentIndex() + MinVideoRate;
  // The first entry is "Auto" in any language; the settings keep the fixed text.
  VideoSize = ComboBoxVideoSize->currentIndex() == 0 ? QStringLiteral("Auto")
                                                     : ComboBoxVideoSize->currentText();
  LimitVideoSize = SpinEditLimitSize->value();
  LimitVideoTime = SpinEditLimitTime->value();
  VideoStoreDir = EditStoreDir->text();
  // Alignments are stored as list indices 0 to 2, the codes AlignIndex reads back.
  WMark_ImageHorAlign = ComboBoxImageHorizontal->currentIndex();
  WMark_ImageVerAlign = ComboBoxImageVertical->currentIndex();
  WMark_ImageHorAlignMargin = SpinEditImageHorizontalMargin->value();
  WMark_ImageVerAlignMargin = SpinEditImageVerticalMargin->value();
  WMark_ImageFileName = imageName;
  WMark_TextHorAlign = ComboBoxTextHorizontal->currentIndex();
  WMark_TextVerAlign = ComboBoxTextVertical->currentIndex();
  WMark_TextHorAlignMargin = SpinEditTextHorizontalMargin->value();
  WMark_TextVerAlignMargin = SpinEditTextVerticalMargin->value();
  WMark_TextStr = EditWaterMarkText->text();
  // The font is stored as its FontToStr description. WMark_TextFont, when it exists, is rebuilt
  // from that description.
  WMark_TextFontInfo = FontToStr(FTextBoxFont);
  if (WMark_TextFont) StrToFont(*WMark_TextFont, WMark_TextFontInfo);
  // Taken from the hidden languages list, which FormCreate set to CurrentLanguage or to the
  // default entry.
  CurrentLanguage = ComboBoxLanguages->currentText();

  // The settings are saved first. LoadLanguage then gives every registered window, this dialog
  // included, the chosen language's texts.
  SaveVideoCapture();
  LoadLanguage();
  // Accepting makes exec in ShowVideoSettings return, so it reports true.
  done(QDialog::Accepted);
}
