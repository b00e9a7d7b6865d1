/*
 * Holds the eight long-lived windows as global pointers: CreateForms makes them, then connects the
 * main window to the toolbar once all exist; FreeForms deletes them in reverse order and nulls
 * each pointer.
 */
#include "app/Forms.h"

#include "app/UnitMain.h"
#include "app/UnitToolBar.h"
#include "selection/UnitCameraPreview.h"
#include "selection/UnitRecordBorder.h"
#include "selection/UnitRect.h"
#include "selection/UnitSelectArea.h"
#include "selection/UnitSetRect.h"
#include "selection/UnitSetWindow.h"

TFmMain *FmMain = nullptr;
TFmSetRect *FmSetRect = nullptr;
TFmRect *FmRect = nullptr;
TFmToolBar *FmToolBar = nullptr;
TFmRecordBorder *FmRecordBorder = nullptr;
TFmSetWindow *FmSetWindow = nullptr;
TFmSelectArea *FmSelectArea = nullptr;
TFmCameraPreview *FmCameraPreview = nullptr;

void CreateForms() {
  FmMain = new TFmMain();
  FmSetRect = new TFmSetRect();
  FmRect = new TFmRect();
  FmToolBar = new TFmToolBar();
  FmRecordBorder = new TFmRecordBorder();
  FmSetWindow = new TFmSetWindow();
  FmSelectArea = new TFmSelectArea();
  FmCameraPreview = new TFmCameraPreview();
  FmMain->ConnectToolBar();
}

namespace {
template <typename T>
void Free(T *&form) {
  delete form;
  form = nullptr;
}
}  // namespace

void FreeForms() {
  Free(FmCameraPreview);
  Free(FmSelectArea);
  Free(FmSetWindow);
  Free(FmRecordBorder);
  Free(FmToolBar);
  Free(FmRect);
  Free(FmSetRect);
  Free(FmMain);
}
