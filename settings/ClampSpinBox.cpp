/*
 * Implements the clamping number field: validate accepts any short run of digits, with a leading
 * minus only when the range goes below zero, so numbers outside the range can be typed, and
 * valueFromText maps the text to the nearest value in range.
 */
#include "settings/ClampSpinBox.h"

#include <QLineEdit>
#include <algorithm>

TClampSpinBox::TClampSpinBox(int minimum, int maximum, int maxChars, QWidget *parent)
    : QSpinBox(parent), FMaxChars(maxChars) {
  setRange(minimum, maximum);
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  lineEdit()->setMaxLength(maxChars);
}

QValidator::State TClampSpinBox::validate(QString &input, int &) const {
  const QString t = input.trimmed();
  // Empty text or a lone minus is a number still being typed, so it is neither accepted nor
  // refused.
  if (t.isEmpty() || t == QLatin1String("-")) return QValidator::Intermediate;
  if (t.size() > FMaxChars) return QValidator::Invalid;
  for (qsizetype i = 0; i < t.size(); ++i)
    if (!t[i].isDigit() && !(i == 0 && t[i] == '-' && minimum() < 0)) return QValidator::Invalid;
  return QValidator::Acceptable;
}

int TClampSpinBox::valueFromText(const QString &text) const {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  if (!ok) {
    // More digits than a 64-bit number holds: the nearest bound is the top
    // one unless the text is negative.
    return text.trimmed().startsWith('-') ? minimum() : maximum();
  }
  // With a range of 0..100, "250" gives 100 and "-7" gives 0.
  return int(std::clamp<qlonglong>(v, minimum(), maximum()));
}
