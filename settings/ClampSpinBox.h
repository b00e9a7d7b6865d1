// A number field that takes any whole number typed into it (up to a number of
// characters) and holds it at the nearest end of its range, instead of
// refusing the keystrokes that leave the range.
#pragma once

#include <QSpinBox>

class TClampSpinBox : public QSpinBox {
  Q_OBJECT
 public:
  TClampSpinBox(int minimum, int maximum, int maxChars, QWidget *parent = nullptr);

 protected:
  QValidator::State validate(QString &input, int &pos) const override;
  int valueFromText(const QString &text) const override;

 private:
  int FMaxChars;
};
