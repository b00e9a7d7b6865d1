// The full-screen recording's global hotkeys: claiming and releasing a
// function key for a window system-wide, testing which keys are free, the
// two hotkey lists of the full-screen dialog, and the main window's reaction
// to a hotkey.
//
// A hotkey is named as menus show shortcuts ("F9", "Ctrl+F9") and identified
// by its 16-bit shortcut code: the virtual-key code in the low byte, the
// modifiers in the high byte (0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt); F1 is
// 0x70 ... F12 0x7B. The same identifier claims and releases it.
//
// A press of a claimed key is posted to the claiming window as a TWMHotKey
// event and handled on the main thread; for the main window that handling is
// MyHotKey (installed here, the window needs nothing of its own).
//
// Threads: main thread only.
#pragma once

#include <QEvent>
#include <QString>
#include <QtGlobal>

class QComboBox;
class QWidget;

// The window a hotkey belongs to: its native window id (QWidget::winId()).
using THotkeyHandle = quintptr;

constexpr quint32 MOD_ALT = 1, MOD_CONTROL = 2, MOD_SHIFT = 4;

// MOD_ flags of a modifier state (Shift, Ctrl, Alt; others ignored).
quint32 GetModifiersKey(Qt::KeyboardModifiers ShiftState);

// The shortcut code of a hotkey name; 0 for an empty or unknown name.
quint16 TextToShortCut(const QString &Text);

// Claims the hotkey for the window; true when it was granted. A key held by
// another program (or already claimed by this one) is refused, as is an
// empty or unknown name.
bool MyRegiserHotkey(THotkeyHandle Handle, const QString &HotKeyStr);
// Releases the window's claim of the hotkey; harmless when not held.
void MyUnregisterHotkey(THotkeyHandle Handle, const QString &HotKeyStr);
// Whether the hotkey could be claimed now: claims it and releases it again.
// Nothing stays claimed by the test.
bool CheckHotkeyEnabled(THotkeyHandle Handle, const QString &HotKeyStr);

// Fills both lists with the function keys F1..F12 that are free (each list
// with its own test) and selects entry 0 of the Pause list and entry 1 of the
// Stop list.
void AddHotkeyToList(THotkeyHandle AHandle, QComboBox *AComboBoxPause, QComboBox *AComboBoxStop);

// Keeping the two choices different (exact comparison of the displayed
// names). After the Pause choice changed: when it equals the Stop choice, the
// Stop list moves to its next entry (its first after its last).
void HotkeyPauseChanged(QComboBox *AComboBoxPause, QComboBox *AComboBoxStop);
// After the user selected a Stop entry: when it equals the Pause choice, the
// Pause list moves to its previous entry (its last before its first).
void HotkeyStopSelected(QComboBox *AComboBoxPause, QComboBox *AComboBoxStop);

// The full-screen dialog's Start: the main window's PauseHotkeyStr and
// StopHotkeyStr take the two lists' names and both keys are claimed for the
// main window, the Pause key first. When a claim fails (the Pause key is
// released again if the Stop key failed), RegisterHotkeyMsg is shown in a
// warning box over Parent and both lists are filled anew, tested with the
// dialog's window ADialogHandle; the result is then false and the dialog
// stays open. True when both keys are held.
bool ClaimFullScreenHotkeys(THotkeyHandle ADialogHandle, QComboBox *AComboBoxPause, QComboBox *AComboBoxStop,
                            const QString &RegisterHotkeyMsg, QWidget *Parent);

// A hotkey press as posted to the claiming window.
class TWMHotKey : public QEvent {
 public:
  TWMHotKey(quint32 AWParam, quint32 ALParam) : QEvent(EventType()), WParam(AWParam), LParam(ALParam) {}
  static QEvent::Type EventType();
  quint32 WParam;  // the hotkey's identifier
  quint32 LParam;  // MOD_ flags in the low 16 bits, virtual-key code in the high 16 bits
};

// The main window's reaction: the Pause hotkey clicks the toolbar's Pause
// button when it is enabled, else its Resume button when that is enabled
// (HotkeyPauseResume); the Stop hotkey runs the Stop button's click action
// (HotkeyStop).
void MyHotKey(const TWMHotKey &Msg);
void HotkeyPauseResume();
void HotkeyStop();

// Releases the main window's Pause and Stop hotkeys (PauseHotkeyStr,
// StopHotkeyStr), and the desktop's binding of them on Wayland: before the
// full-screen dialog opens and when a full-screen recording ends.
void ReleaseMainHotkeys();

// On Wayland the keys go through the desktop (settings/PortalShortcuts),
// where it offers global shortcuts:
// Whether it does.
bool PortalHotkeysOffered();
// Fills both lists with F1..F12 (which keys are free only the desktop
// knows) and selects entry 0 of the Pause list and entry 1 of the Stop list.
void AddPortalHotkeysToList(QComboBox *AComboBoxPause, QComboBox *AComboBoxStop);
// The full-screen dialog's Start: PauseHotkeyStr and StopHotkeyStr take the
// two lists' names and the desktop is asked to bind them, as the preferred
// keys of Pause/Resume and Stop, for the main window's hotkey reaction. Waits
// for the desktop's answer (serving the event loop). Empty when they are
// bound, else why not (nothing stays bound then).
QString BindPortalHotkeys(const QString &Pause, const QString &Stop);
