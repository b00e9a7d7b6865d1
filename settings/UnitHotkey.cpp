#include "settings/UnitHotkey.h"

#include <QComboBox>
#include <QKeySequence>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>
#include <map>
#include <memory>

#include "app/AppInfo.h"
#include "app/Forms.h"
#include "app/UnitMain.h"
#include "app/UnitToolBar.h"
#include "platform/x11/GlobalHotkeys.h"
#include "settings/PortalShortcuts.h"

namespace {

constexpr quint16 scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
constexpr quint32 VK_F1 = 0x70, VK_F12 = 0x7B, VK_F24 = 0x87;

// Key names the hotkeys can carry: F1..F24, digits and letters.
quint16 KeyOfName(const QString &name) {
  if (name.size() == 1) {
    const QChar c = name.at(0).toUpper();
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z')) return c.unicode();
    return 0;
  }
  if (name.size() >= 2 && name.at(0).toUpper() == u'F') {
    bool ok = false;
    const int n = name.mid(1).toInt(&ok);
    if (ok && n >= 1 && n <= 24 && name.mid(1) == QString::number(n)) return VK_F1 + n - 1;
  }
  return 0;
}

// Splits a shortcut code into the virtual key and the MOD_ flags.
void ShortCutToKey(quint16 shortCut, quint32 &vk, quint32 &mods) {
  vk = shortCut & 0xFF;
  mods = 0;
  if (shortCut & scShift) mods |= MOD_SHIFT;
  if (shortCut & scCtrl) mods |= MOD_CONTROL;
  if (shortCut & scAlt) mods |= MOD_ALT;
}

// The claimed hotkeys of every window of the program, and the X11 grabs
// behind them. Presses are read on the main thread and posted to the
// claiming window as TWMHotKey events.
class THotkeyHub : public QObject {
 public:
  // Nullptr when there is no X11 display (nothing can be claimed then).
  static THotkeyHub *Instance() {
    static QPointer<THotkeyHub> hub;
    static bool tried = false;
    if (!hub && !tried && qGuiApp &&
        qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
      tried = true;
      try {
        hub = new THotkeyHub(qGuiApp);
      } catch (const x11::X11Failure &) {
        return nullptr;
      }
    }
    return hub;
  }

  bool Claim(THotkeyHandle handle, quint16 id, quint32 vk, quint32 mods) {
    const unsigned long keysym = x11::KeysymOfVirtualKey(vk);
    if (!keysym || FClaims.count({handle, id})) return false;
    const unsigned mask = x11::ModifierMaskOf(mods);
    const bool granted = FKeys.Grab(keysym, mask) == x11::TGrabResult::Granted;
    if (granted) {
      FClaims[{handle, id}] = TClaim{keysym, mask, vk, mods};
      if (QWidget *w = QWidget::find(handle); w && w == FmMain)
        w->installEventFilter(this);  // installing twice keeps one filter
    }
    ReadSoon();
    return granted;
  }

  void Release(THotkeyHandle handle, quint16 id) {
    auto it = FClaims.find({handle, id});
    if (it == FClaims.end()) return;
    FKeys.Ungrab(it->second.Keysym, it->second.Mask);
    FClaims.erase(it);
    ReadSoon();
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == TWMHotKey::EventType() && watched == FmMain) {
      MyHotKey(*static_cast<TWMHotKey *>(event));
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  struct TClaim {
    unsigned long Keysym;
    unsigned Mask;
    quint32 Vk, Mods;
  };

  explicit THotkeyHub(QObject *parent) : QObject(parent) {
    FNotifier = new QSocketNotifier(FKeys.Fd(), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &THotkeyHub::ReadPresses);
  }

  // Xlib may have read events into its queue while it waited for a reply,
  // and the socket then stays quiet: look at the queue once the event loop
  // runs again.
  void ReadSoon() { QMetaObject::invokeMethod(this, &THotkeyHub::ReadPresses, Qt::QueuedConnection); }

  void ReadPresses() {
    for (const auto &press : FKeys.Pending()) {
      for (const auto &[key, claim] : FClaims) {
        if (claim.Keysym != press.Keysym || claim.Mask != press.Modifiers) continue;
        if (QWidget *w = QWidget::find(key.first))
          QCoreApplication::postEvent(w, new TWMHotKey(key.second, claim.Mods | claim.Vk << 16));
      }
    }
  }

  x11::GlobalHotkeys FKeys;
  QSocketNotifier *FNotifier = nullptr;
  std::map<std::pair<THotkeyHandle, quint16>, TClaim> FClaims;
};

QString HotkeyName(quint32 vk, quint32 mods) {
  const QString key = QStringLiteral("F") + QString::number(static_cast<int>(vk) - static_cast<int>(VK_F1) + 1);
  if (mods == MOD_CONTROL) return QStringLiteral("Ctrl+") + key;
  if (mods == MOD_ALT) return QStringLiteral("Alt+") + key;
  if (mods == MOD_SHIFT) return QStringLiteral("Shift+") + key;
  return key;
}

void AddHotkey(THotkeyHandle Handle, QComboBox *AItems) {
  AItems->clear();
  for (quint32 vk = VK_F1; vk <= VK_F12; ++vk) {
    const QString name = QStringLiteral("F") + QString::number(vk - VK_F1 + 1);
    if (CheckHotkeyEnabled(Handle, name)) AItems->addItem(name);
  }
}

}  // namespace

quint32 GetModifiersKey(Qt::KeyboardModifiers ShiftState) {
  quint32 result = 0;
  if (ShiftState & Qt::ShiftModifier) result |= MOD_SHIFT;
  if (ShiftState & Qt::ControlModifier) result |= MOD_CONTROL;
  if (ShiftState & Qt::AltModifier) result |= MOD_ALT;
  return result;
}

quint16 TextToShortCut(const QString &Text) {
  quint16 mods = 0;
  QString rest = Text;
  for (;;) {
    if (rest.startsWith(QLatin1String("Ctrl+"), Qt::CaseInsensitive)) {
      mods |= scCtrl;
      rest = rest.mid(5);
    } else if (rest.startsWith(QLatin1String("Alt+"), Qt::CaseInsensitive)) {
      mods |= scAlt;
      rest = rest.mid(4);
    } else if (rest.startsWith(QLatin1String("Shift+"), Qt::CaseInsensitive)) {
      mods |= scShift;
      rest = rest.mid(6);
    } else {
      break;
    }
  }
  const quint16 key = KeyOfName(rest);
  return key ? static_cast<quint16>(key | mods) : 0;
}

bool MyRegiserHotkey(THotkeyHandle Handle, const QString &HotKeyStr) {
  Q_ASSERT(!qApp || QThread::currentThread() == qApp->thread());
  const quint16 id = TextToShortCut(HotKeyStr);
  if (!id) return false;  // nothing to claim: no key of that name
  THotkeyHub *hub = THotkeyHub::Instance();
  if (!hub) return false;
  quint32 vk = 0, mods = 0;
  ShortCutToKey(id, vk, mods);
  return hub->Claim(Handle, id, vk, mods);
}

void MyUnregisterHotkey(THotkeyHandle Handle, const QString &HotKeyStr) {
  const quint16 id = TextToShortCut(HotKeyStr);
  if (!id) return;
  if (THotkeyHub *hub = THotkeyHub::Instance()) hub->Release(Handle, id);
}

bool CheckHotkeyEnabled(THotkeyHandle Handle, const QString &HotKeyStr) {
  // Released only when this call claimed it: a refused claim must not take
  // away a key the window already holds.
  if (!MyRegiserHotkey(Handle, HotKeyStr)) return false;
  MyUnregisterHotkey(Handle, HotKeyStr);
  return true;
}

void AddHotkeyToList(THotkeyHandle AHandle, QComboBox *AComboBoxPause, QComboBox *AComboBoxStop) {
  AddHotkey(AHandle, AComboBoxPause);
  AddHotkey(AHandle, AComboBoxStop);
  AComboBoxPause->setCurrentIndex(0);
  // With a single entry this leaves the Stop list without a selection.
  AComboBoxStop->setCurrentIndex(AComboBoxStop->count() > 1 ? 1 : -1);
}

void HotkeyPauseChanged(QComboBox *AComboBoxPause, QComboBox *AComboBoxStop) {
  if (AComboBoxPause->currentText() != AComboBoxStop->currentText()) return;
  const int i = AComboBoxStop->currentIndex();
  AComboBoxStop->setCurrentIndex(i < AComboBoxStop->count() - 1 ? i + 1 : 0);
}

void HotkeyStopSelected(QComboBox *AComboBoxPause, QComboBox *AComboBoxStop) {
  if (AComboBoxStop->currentText() != AComboBoxPause->currentText()) return;
  const int i = AComboBoxPause->currentIndex();
  AComboBoxPause->setCurrentIndex(i > 0 ? i - 1 : AComboBoxPause->count() - 1);
}

bool ClaimFullScreenHotkeys(THotkeyHandle ADialogHandle, QComboBox *AComboBoxPause, QComboBox *AComboBoxStop,
                            const QString &RegisterHotkeyMsg, QWidget *Parent) {
  if (!FmMain) return false;
  const THotkeyHandle main = FmMain->winId();
  FmMain->PauseHotkeyStr = AComboBoxPause->currentText();
  FmMain->StopHotkeyStr = AComboBoxStop->currentText();
  bool claimed = MyRegiserHotkey(main, FmMain->PauseHotkeyStr);
  if (claimed && !MyRegiserHotkey(main, FmMain->StopHotkeyStr)) {
    MyUnregisterHotkey(main, FmMain->PauseHotkeyStr);  // nothing stays held
    claimed = false;
  }
  if (claimed) return true;
  QMessageBox box(QMessageBox::Warning, AppInfo::ProductName, RegisterHotkeyMsg, QMessageBox::Ok, Parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  AddHotkeyToList(ADialogHandle, AComboBoxPause, AComboBoxStop);
  return false;
}

QEvent::Type TWMHotKey::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void MyHotKey(const TWMHotKey &Msg) {
  if (!FmMain || !FmToolBar) return;
  const QString name = HotkeyName(Msg.LParam >> 16, Msg.LParam & 0xFFFF);
  if (name.compare(FmMain->PauseHotkeyStr, Qt::CaseInsensitive) == 0) HotkeyPauseResume();
  if (name.compare(FmMain->StopHotkeyStr, Qt::CaseInsensitive) == 0) HotkeyStop();
}

void HotkeyPauseResume() {
  if (!FmToolBar) return;
  if (FmToolBar->SBtnPause->isEnabled())
    FmToolBar->SBtnPause->click();
  else if (FmToolBar->SBtnResume->isEnabled())
    FmToolBar->SBtnResume->click();
}

void HotkeyStop() {
  if (!FmToolBar) return;
  // The Stop key acts whatever the button's state; click() would do
  // nothing on a disabled button, so its click action is run directly.
  if (FmToolBar->SBtnStop->isEnabled())
    FmToolBar->SBtnStop->click();
  else
    emit FmToolBar->SBtnStop->clicked(false);
}

namespace {

// The desktop's binding of the full-screen recording's keys; none when the
// keys are not bound.
QPointer<TPortalShortcuts> &PortalKeys() {
  static QPointer<TPortalShortcuts> keys;
  return keys;
}

void ReleasePortalHotkeys() {
  if (TPortalShortcuts *keys = PortalKeys()) {
    keys->Close();
    // Possibly inside its own Activated signal (Stop ends the recording).
    keys->deleteLater();
    PortalKeys() = nullptr;
  }
}

// The name the tray menu shows for a key the desktop bound: its own
// description where that is a key Qt can show, the chosen name where it told
// none, else nothing (a menu must not show a key that does not act).
QString BoundName(const QString &chosen, const QString &described) {
  if (described.isEmpty()) return chosen;
  const QKeySequence seq = QKeySequence::fromString(described, QKeySequence::PortableText);
  if (seq.count() == 1 && seq[0].key() != Qt::Key_unknown) return seq.toString(QKeySequence::PortableText);
  return {};
}

}  // namespace

void ReleaseMainHotkeys() {
  ReleasePortalHotkeys();
  if (!FmMain) return;
  MyUnregisterHotkey(FmMain->winId(), FmMain->PauseHotkeyStr);
  MyUnregisterHotkey(FmMain->winId(), FmMain->StopHotkeyStr);
}

bool PortalHotkeysOffered() { return TPortalShortcuts::Version() > 0; }

void AddPortalHotkeysToList(QComboBox *AComboBoxPause, QComboBox *AComboBoxStop) {
  for (QComboBox *list : {AComboBoxPause, AComboBoxStop}) {
    list->clear();
    for (quint32 vk = VK_F1; vk <= VK_F12; ++vk) list->addItem(QStringLiteral("F") + QString::number(vk - VK_F1 + 1));
  }
  AComboBoxPause->setCurrentIndex(0);
  AComboBoxStop->setCurrentIndex(1);
}

QString BindPortalHotkeys(const QString &Pause, const QString &Stop) {
  ReleasePortalHotkeys();
  if (!FmMain) return QStringLiteral("the program's windows are gone");
  auto *keys = new TPortalShortcuts(FmMain);
  QMap<QString, QString> triggers;
  const QString failure =
      keys->Bind({{QStringLiteral("pause"), QStringLiteral("Pause/Resume the recording"), TPortalShortcuts::TriggerOf(Pause)},
                  {QStringLiteral("stop"), QStringLiteral("Stop the recording"), TPortalShortcuts::TriggerOf(Stop)}},
                 &triggers);
  if (!failure.isEmpty()) {
    delete keys;
    FmMain->PauseHotkeyStr.clear();
    FmMain->StopHotkeyStr.clear();
    return failure;
  }
  FmMain->PauseHotkeyStr = BoundName(Pause, triggers.value(QStringLiteral("pause")));
  FmMain->StopHotkeyStr = BoundName(Stop, triggers.value(QStringLiteral("stop")));
  QObject::connect(keys, &TPortalShortcuts::Activated, keys, [](const QString &id) {
    if (id == QLatin1String("pause")) HotkeyPauseResume();
    if (id == QLatin1String("stop")) HotkeyStop();
  });
  // The tray menu shows the keys the user gives them later in the desktop's
  // settings.
  QObject::connect(keys, &TPortalShortcuts::TriggersChanged, keys, [](const QMap<QString, QString> &changed) {
    if (!FmMain) return;
    if (changed.contains(QStringLiteral("pause")))
      FmMain->PauseHotkeyStr = BoundName(FmMain->PauseHotkeyStr, changed.value(QStringLiteral("pause")));
    if (changed.contains(QStringLiteral("stop")))
      FmMain->StopHotkeyStr = BoundName(FmMain->StopHotkeyStr, changed.value(QStringLiteral("stop")));
  });
  PortalKeys() = keys;
  return {};
}
