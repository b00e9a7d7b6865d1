// Global hotkeys on Wayland: the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts). A program names its actions and
// the keys it would like for them; the desktop decides (it may ask the user)
// and tells the program when one of them is pressed. Many desktops offer no
// such interface: Version() is 0 there.
//
// The portal answers each request later, by a Response signal on a request
// object: Bind waits for those answers serving the event loop (the desktop's
// own dialog may be up meanwhile).
//
// Threads: main thread only.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QEventLoop;

// The bus the desktop's portal is reached on: the session bus, unless
// UsePortalShortcutsBus named another (tests put a stand-in portal on a bus of
// their own; an empty address goes back to the session bus).
QDBusConnection PortalShortcutsBus();
void UsePortalShortcutsBus(const QString &address);

class TPortalShortcuts : public QObject {
  Q_OBJECT
 public:
  struct TShortcut {
    QString Id;
    QString Description;       // what the desktop shows the user
    QString PreferredTrigger;  // e.g. "F9", "CTRL+F9"; the desktop may choose another
  };

  // The interface's version on the desktop's portal; 0 when it offers none
  // (or there is no portal or no bus).
  static uint Version();

  explicit TPortalShortcuts(QObject *parent = nullptr);
  ~TPortalShortcuts() override;  // closes the session

  // Creates a session and binds the shortcuts in it. Empty when the desktop
  // bound them; else why not, as a phrase ("the desktop's dialog was
  // cancelled"). Triggers receives the desktop's description of each bound
  // shortcut's keys by id (where it gave one).
  QString Bind(const QList<TShortcut> &shortcuts, QMap<QString, QString> *triggers = nullptr);
  // Ends the session: the desktop lets the keys go.
  void Close();
  bool Bound() const { return !FSession.isEmpty(); }

  // The portal's name for a hotkey name of the lists ("Ctrl+F9" -> "CTRL+F9").
  static QString TriggerOf(const QString &hotkeyName);

 signals:
  // A bound shortcut was pressed.
  void Activated(const QString &id);
  // The user gave shortcuts other keys in the desktop's settings: the
  // desktop's description of each one's keys by id.
  void TriggersChanged(const QMap<QString, QString> &triggers);

 private slots:
  void OnResponse(uint code, const QVariantMap &results);
  void OnActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                   const QVariantMap &options);
  void OnShortcutsChanged(const QDBusMessage &message);

 private:
  // Calls a method whose answer comes by a Response signal and waits for it.
  // Empty, or why the request failed.
  QString Request(const QString &method, QList<QVariant> args, QVariantMap options, int waitMs, uint &code,
                  QVariantMap &results);

  QDBusConnection FBus;
  QString FSession;  // object path of our session; empty when none
  bool FAnswered = false;
  uint FCode = 0;
  QVariantMap FResults;
  QString FRequestPath;
  QEventLoop *FWait = nullptr;  // the wait for a Response, while one runs
};
