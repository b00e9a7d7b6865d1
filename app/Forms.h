// The program's long-lived windows, one instance each, created at start in
// this order and kept for the whole run.
#pragma once

class TFmMain;
class TFmSetRect;
class TFmRect;
class TFmToolBar;
class TFmRecordBorder;
class TFmSetWindow;
class TFmSelectArea;
class TFmCameraPreview;

extern TFmMain *FmMain;
extern TFmSetRect *FmSetRect;
extern TFmRect *FmRect;
extern TFmToolBar *FmToolBar;
extern TFmRecordBorder *FmRecordBorder;
extern TFmSetWindow *FmSetWindow;
extern TFmSelectArea *FmSelectArea;
extern TFmCameraPreview *FmCameraPreview;

// Creates the eight windows; the main window is the first. None is shown.
void CreateForms();
// Frees them in the reverse order (end of the program, and between tests).
void FreeForms();
