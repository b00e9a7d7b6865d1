// The frame drawn around the region being recorded.
#pragma once

#include <QWidget>

class TFmRecordBorder : public QWidget {
  Q_OBJECT
 public:
  explicit TFmRecordBorder(QWidget *parent = nullptr);
};
