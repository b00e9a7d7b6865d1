/*
 * Runs the Record Area dialog. Four spin boxes for position and size start from the stored Area
 * values and stay in step with the capture rectangle FmRect in both directions. Select Area lets
 * the user drag out an area, on the portal's picture or on the live X11 screen, and the result is
 * written back into the fields. The frame is shown and hidden with the dialog and with the
 * application's active state. On any close, StoreChoices writes the four values back.
 */
#include "selection/UnitRecordAreaTip.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "app/Forms.h"
#include "app/UnitMain.h"
#include "platform/ScreenBackend.h"
#include "selection/PortalAreaSelection.h"
#include "selection/UnitRecordScreen.h"
#include "selection/UnitRect.h"
#include "selection/UnitSetRect.h"
#include "settings/UnitDef.h"

TFmRecordAreaTip::TFmRecordAreaTip(QWidget *owner)
    : TModeDialog(owner, loRecordAreaTip, "FmRecordAreaTip") {
  // The stored size is raised to at least 4 by 3 before it seeds the fields.
  AreaWidth = std::max(AreaWidth, 4);
  AreaHeight = std::max(AreaHeight, 3);

  // Every field accepts values up to 10000, and the lower bound is given per field: 0 for position
  // and 32 for size.
  auto field = [this](const char *name, int min) {
    auto *s = new QSpinBox(this);
    s->setObjectName(QLatin1String(name));
    s->setRange(min, 10000);
    return s;
  };
  // Plain text keeps translated strings from being read as rich text.
  auto label = [this] {
    auto *l = new QLabel(this);
    l->setTextFormat(Qt::PlainText);
    return l;
  };
  LabelLeft = label();
  LabelTop = label();
  LabelWidth = label();
  LabelHeight = label();
  SELeft = field("SELeft", 0);
  SETop = field("SETop", 0);
  SEWidth = field("SEWidth", 32);
  SEHeight = field("SEHeight", 32);
  // The values are set before the valueChanged connections exist, so seeding the fields does not
  // move FmRect.
  SELeft->setValue(AreaLeft);
  SETop->setValue(AreaTop);
  SEWidth->setValue(AreaWidth);
  SEHeight->setValue(AreaHeight);
  BtnSelectArea = new QPushButton(this);
  BtnSelectArea->setObjectName(QStringLiteral("BtnSelectArea"));

  QGridLayout *g = Controls();
  g->addWidget(LabelLeft, 0, 0);
  g->addWidget(SELeft, 0, 1);
  g->addWidget(LabelTop, 0, 2);
  g->addWidget(SETop, 0, 3);
  g->addWidget(LabelWidth, 1, 0);
  g->addWidget(SEWidth, 1, 1);
  g->addWidget(LabelHeight, 1, 2);
  g->addWidget(SEHeight, 1, 3);
  // The button spans all four grid columns.
  g->addWidget(BtnSelectArea, 2, 0, 1, 4);
  // The note is shown only with the portal backend; its text depends on whether the toolbar is
  // hidden during the recording.
  if (ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::Portal) {
    LabelToolbar = new QLabel(this);
    LabelToolbar->setObjectName(QStringLiteral("LabelToolbar"));
    LabelToolbar->setTextFormat(Qt::PlainText);
    LabelToolbar->setWordWrap(true);
    LabelToolbar->setText(
        ToolbarHiddenWhileRecording()
            ? QStringLiteral("This desktop lets no program place the recording toolbar (Wayland): the toolbar is "
                             "hidden while the area is recorded. Pause and Stop are in the tray icon's menu.")
            : QStringLiteral("This desktop lets no program place the recording toolbar (Wayland) and has no tray: "
                             "the toolbar shows where the desktop puts it, also in the recording when that lies "
                             "inside the area."));
    g->addWidget(LabelToolbar, 3, 0, 1, 4);
    // Called once the wrapped note is in the grid, so its height is counted.
    GrowToFit();
  }

  // The capture rectangle follows the fields, and the fields follow a drag
  // of the capture rectangle.
  for (QSpinBox *s : {SELeft, SETop})
    connect(s, &QSpinBox::valueChanged, this, [this] {
      // The two position fields are sent together on every change, so a change to one field passes
      // the current value of the other as well.
      if (FmRect) FmRect->FieldsMoved(SELeft->value(), SETop->value());
    });
  for (QSpinBox *s : {SEWidth, SEHeight})
    connect(s, &QSpinBox::valueChanged, this, [this] {
      if (FmRect) FmRect->FieldsResized(SEWidth->value(), SEHeight->value());
    });
  // The drag link exists only if FmRect exists when the dialog is built. Setting SELeft or SETop
  // fires valueChanged, which calls FieldsMoved back with the dragged position.
  if (FmRect)
    connect(FmRect, &TFmRect::Dragged, this, [this](int left, int top) {
      SELeft->setValue(left);
      SETop->setValue(top);
    });
  connect(BtnSelectArea, &QPushButton::clicked, this, [this] {
    // The area's size is raised to at least 4 by 3, and then the spin box's own minimum of 32 also
    // applies; for example, a width of 2 becomes 4 and is shown as 32.
    auto setFields = [this](const QRect &r) {
      SELeft->setValue(r.left());
      SETop->setValue(r.top());
      SEWidth->setValue(std::max(r.width(), 4));
      SEHeight->setValue(std::max(r.height(), 3));
    };
    // Through the desktop portal the area is dragged out on the shared
    // monitor's picture; on X11 over the live screen.
    if (ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::Portal) {
      // The return value is not needed, because the fields change only through setFields.
      SelectPortalArea(this, setFields);
      return;
    }
    // Without FmSetRect, the button does nothing.
    if (!FmSetRect) return;
    FmSetRect->SelectArea(this, setFields);
  });

  // The frame shows while the program is the active one, unless the settings
  // dialog is up.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // This applies only while the dialog is visible; a hidden dialog leaves the frame alone.
    if (!isVisible() || !FmRect) return;
    if (state == Qt::ApplicationActive) {
      if (!OpenSettingsWindow) FmRect->show();
    } else {
      FmRect->hide();
    }
  });
}

// This is used by MoreClick to bring the frame back after the settings dialog closes.
void TFmRecordAreaTip::ShowFrame() {
  if (FmRect) FmRect->show();
}

void TFmRecordAreaTip::HideFrame() {
  if (FmRect) FmRect->hide();
}

// The frame appears together with the dialog.
void TFmRecordAreaTip::showEvent(QShowEvent *e) {
  TModeDialog::showEvent(e);
  if (FmRect) FmRect->show();
}

// The frame is hidden before the base class handles the hide.
void TFmRecordAreaTip::hideEvent(QHideEvent *e) {
  if (FmRect) FmRect->hide();
  TModeDialog::hideEvent(e);
}

// Called from done(), so the values are stored on Cancel as well as on Start.
void TFmRecordAreaTip::StoreChoices() {
  AreaLeft = SELeft->value();
  AreaTop = SETop->value();
  AreaWidth = SEWidth->value();
  AreaHeight = SEHeight->value();
}

// The caption is taken from the main window's button text when the main window exists, so the two
// always match; otherwise it is read under the same key.
void TFmRecordAreaTip::ApplyLanguage(const QStringList &A) {
  const QString k = QStringLiteral("MainWindow\\Button\\RecordArea");
  ApplyCommonTexts(FmMain ? FmMain->BtnRecordRrea->text() : ReadString(A, k, QStringLiteral("Record Area")));
  LabelLeft->setText(ReadString(A, k + QStringLiteral("\\Left"), QStringLiteral("Left:")));
  LabelTop->setText(ReadString(A, k + QStringLiteral("\\Top"), QStringLiteral("Top:")));
  LabelWidth->setText(ReadString(A, k + QStringLiteral("\\width"), QStringLiteral("Width:")));
  LabelHeight->setText(ReadString(A, k + QStringLiteral("\\Height"), QStringLiteral("Height:")));
  BtnSelectArea->setText(ReadString(A, k + QStringLiteral("\\SelectArea"), QStringLiteral("Select Area")));
}
