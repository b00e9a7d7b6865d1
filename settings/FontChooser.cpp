#include "settings/FontChooser.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
struct TNamedColor {
  const char *Name;
  quint32 Value;  // 0x00BBGGRR
};
constexpr TNamedColor StandardColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080}, {"Green", 0x008000},   {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080}, {"Teal", 0x808000},    {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},    {"Lime", 0x00FF00},    {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},   {"White", 0xFFFFFF},
};

// The font as the screen shows it: what a chooser started with it offers back.
bool SameAsResolved(const TFont &font, const QFont &chosen) {
  const QFontInfo was(font.Font), now(chosen);
  return was.family() == now.family() && was.pointSize() == now.pointSize() &&
         was.bold() == now.bold() && was.italic() == now.italic() &&
         font.Font.underline() == chosen.underline() && font.Font.strikeOut() == chosen.strikeOut();
}
}  // namespace

void TakeChosenFont(TFont &font, const QFont &chosen, quint32 color) {
  QFont f(chosen.family());
  const int points = chosen.pointSize() > 0 ? chosen.pointSize() : qRound(chosen.pointSizeF());
  if (points > 0) f.setPointSize(points);
  f.setBold(chosen.bold());
  f.setItalic(chosen.italic());
  f.setUnderline(chosen.underline());
  f.setStrikeOut(chosen.strikeOut());
  font.Font = f;
  font.Color = color;
  font.SyncFontHints();
}

bool ChooseFontWithColor(QWidget *owner, TFont &font) {
  QDialog dialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  dialog.setObjectName(QStringLiteral("FontDialog1"));
  dialog.setWindowTitle(QFontDialog::tr("Select Font"));

  auto *fonts = new QFontDialog(font.Font, &dialog);
  fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
  fonts->setWindowFlags(Qt::Widget);

  auto *colors = new QComboBox(&dialog);
  colors->setObjectName(QStringLiteral("ComboBoxColor"));
  bool known = false;
  for (const TNamedColor &c : StandardColors) {
    colors->addItem(QLatin1String(c.Name), c.Value);
    known = known || c.Value == font.Color;
  }
  // A system colour (such as the window-text colour of the default font) or
  // any other colour stays on offer as the font's own.
  if (!known)
    colors->insertItem(0, (font.Color & 0xFF000000u) ? QStringLiteral("Default") : QStringLiteral("Custom"),
                       font.Color);
  colors->setCurrentIndex(colors->findData(font.Color));

  auto *colorRow = new QHBoxLayout;
  auto *colorLabel = new QLabel(QStringLiteral("Color:"), &dialog);
  colorLabel->setTextFormat(Qt::PlainText);
  colorRow->addWidget(colorLabel);
  colorRow->addWidget(colors);
  colorRow->addStretch(1);

  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

  auto *column = new QVBoxLayout(&dialog);
  column->addWidget(fonts);
  column->addLayout(colorRow);
  column->addWidget(buttons);

  if (dialog.exec() != QDialog::Accepted) return false;
  const quint32 color = colors->currentData().toUInt();
  // The chooser offers the font the screen resolved, so re-choosing it keeps
  // the font as it was (its stored face may not exist on this system).
  if (SameAsResolved(font, fonts->currentFont())) {
    font.Color = color;
    return true;
  }
  TakeChosenFont(font, fonts->currentFont(), color);
  return true;
}
