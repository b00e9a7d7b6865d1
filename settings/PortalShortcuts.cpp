/*
 * Talks to the desktop portal's global shortcuts interface over D-Bus. Bind creates a session with
 * CreateSession and then registers the shortcuts with BindShortcuts. Both go through Request,
 * which sends the call, listens for the Response signal on the request object and, if no answer
 * has come yet, runs a nested event loop until OnResponse quits it or the wait times out. While a
 * session is open, OnActivated and OnShortcutsChanged turn the portal's signals for that session
 * into Activated and TriggersChanged. Close drops those connections and asks the portal to close
 * the session.
 */
#include "settings/PortalShortcuts.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString DesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One shortcut as the portal takes and gives them: (id, properties).
struct TEntry {
  QString Id;
  QVariantMap Properties;
};

}  // namespace

Q_DECLARE_METATYPE(TEntry)

namespace {

// Marshals a TEntry as the (sa{sv}) structure that the portal's shortcut lists are made of;
// operator>> reads the fields back in the same order.
QDBusArgument &operator<<(QDBusArgument &a, const TEntry &e) {
  a.beginStructure();
  a << e.Id << e.Properties;
  a.endStructure();
  return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, TEntry &e) {
  a.beginStructure();
  a >> e.Id >> e.Properties;
  a.endStructure();
  return a;
}

void RegisterTypes() {
  // The static's initializer runs a single time, so the types are registered once per process,
  // before any TEntry list is sent or cast.
  static const bool done = [] {
    qDBusRegisterMetaType<TEntry>();
    qDBusRegisterMetaType<QList<TEntry>>();
    return true;
  }();
  (void)done;
}

QString &BusAddress() {
  // Empty means the session bus; only UsePortalShortcutsBus sets it.
  static QString address;
  return address;
}

// A path or a string, as portals of different ages give handles.
QString PathOf(const QVariant &v) {
  if (v.metaType() == QMetaType::fromType<QDBusObjectPath>()) return v.value<QDBusObjectPath>().path();
  return v.toString();
}

// The desktop answers CreateSession at once; binding may show the user a
// dialog, which gets as long as the screen-sharing dialog does.
constexpr int SessionWaitMs = 30000, BindWaitMs = 600000;

}  // namespace

QDBusConnection PortalShortcutsBus() {
  const QString &address = BusAddress();
  if (address.isEmpty()) return QDBusConnection::sessionBus();
  // The connection is named after its address, so a later call with the same address finds the
  // connection an earlier call opened instead of opening another.
  const QString name = QStringLiteral("kestrova-portal ") + address;
  QDBusConnection bus(name);
  if (bus.isConnected()) return bus;
  return QDBusConnection::connectToBus(address, name);
}

void UsePortalShortcutsBus(const QString &address) { BusAddress() = address; }

uint TPortalShortcuts::Version() {
  QDBusConnection bus = PortalShortcutsBus();
  if (!bus.isConnected()) return 0;
  QDBusMessage get = QDBusMessage::createMethodCall(Service, DesktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << Interface << QStringLiteral("version");
  // A portal started on demand may take a few seconds to answer.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
  // The property comes back wrapped in a variant; toUInt gives 0 when the value is not a number.
  return reply.arguments().at(0).value<QDBusVariant>().variant().toUInt();
}

QString TPortalShortcuts::TriggerOf(const QString &hotkeyName) {
  static const std::pair<QString, QString> names[] = {{QStringLiteral("Ctrl+"), QStringLiteral("CTRL+")},
                                                      {QStringLiteral("Alt+"), QStringLiteral("ALT+")},
                                                      {QStringLiteral("Shift+"), QStringLiteral("SHIFT+")}};
  QString rest = hotkeyName, mods;
  // Peels modifier prefixes off the front, in any order and any case, until none matches:
  // "shift+ctrl+F9" gives mods "SHIFT+CTRL+" and rest "F9", so the result is "SHIFT+CTRL+F9".
  for (bool more = true; more;) {
    more = false;
    for (const auto &[prefix, name] : names)
      if (rest.startsWith(prefix, Qt::CaseInsensitive)) {
        mods += name;
        rest = rest.mid(prefix.size());
        more = true;
      }
  }
  return mods + rest;
}

// RegisterTypes runs here, so the entry types are known before Bind sends its first list.
TPortalShortcuts::TPortalShortcuts(QObject *parent) : QObject(parent), FBus(PortalShortcutsBus()) { RegisterTypes(); }

TPortalShortcuts::~TPortalShortcuts() { Close(); }

// Stores the answer for Request, and quitting FWait ends Request's wait early. When no wait is
// running, FAnswered alone records that the answer came, and Request then does not wait.
void TPortalShortcuts::OnResponse(uint code, const QVariantMap &results) {
  FCode = code;
  FResults = results;
  FAnswered = true;
  if (FWait) FWait->quit();
}

void TPortalShortcuts::OnActivated(const QDBusObjectPath &session, const QString &id, qulonglong, const QVariantMap &) {
  // Signals for other sessions on the same bus, or arriving after Close, are ignored.
  if (!FSession.isEmpty() && session.path() == FSession) emit Activated(id);
}

void TPortalShortcuts::OnShortcutsChanged(const QDBusMessage &message) {
  const QList<QVariant> args = message.arguments();
  // The signal is taken as a raw message because its second argument is a list of (id, properties)
  // structures. Messages for another session, or with fewer than two arguments, are ignored.
  if (FSession.isEmpty() || args.size() < 2 || PathOf(args.at(0)) != FSession) return;
  QMap<QString, QString> triggers;
  for (const TEntry &e : qdbus_cast<QList<TEntry>>(args.at(1)))
    triggers.insert(e.Id, e.Properties.value(QStringLiteral("trigger_description")).toString());
  emit TriggersChanged(triggers);
}

QString TPortalShortcuts::Request(const QString &method, QList<QVariant> args, QVariantMap options, int waitMs,
                                  uint &code, QVariantMap &results) {
  static int serial = 0;
  // Each request gets a new token, so a late Response to an earlier request cannot arrive on this
  // request's path.
  const QString token = QStringLiteral("kestrova%1").arg(++serial);
  options.insert(QStringLiteral("handle_token"), token);
  // The answer may come before the call's reply: listen where the portal
  // will put the request before asking.
  QString sender = FBus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  FRequestPath = DesktopPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
  const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
  auto listen = [&](bool on) {
    if (on)
      FBus.connect(Service, FRequestPath, requestInterface, QStringLiteral("Response"), this,
                   SLOT(OnResponse(uint, QVariantMap)));
    else
      FBus.disconnect(Service, FRequestPath, requestInterface, QStringLiteral("Response"), this,
                      SLOT(OnResponse(uint, QVariantMap)));
  };
  FAnswered = false;
  listen(true);
  QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, Interface, method);
  args << QVariant(options);
  call.setArguments(args);
  const QDBusMessage reply = FBus.call(call, QDBus::Block, SessionWaitMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    listen(false);
    return QStringLiteral("the portal refused %1 (%2)").arg(method, reply.errorMessage());
  }
  // An older portal may put the request elsewhere.
  const QString handle = reply.arguments().isEmpty() ? QString() : PathOf(reply.arguments().at(0));
  // If the portal names another path, the listener moves there. An answer already delivered on the
  // predicted path has set FAnswered, and that answer is kept.
  if (!handle.isEmpty() && handle != FRequestPath) {
    listen(false);
    FRequestPath = handle;
    listen(true);
  }
  if (!FAnswered) {
    QEventLoop loop;
    // The timeout uses loop as its context, so a timeout still pending after an early quit does
    // nothing once loop is gone.
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    FWait = &loop;
    loop.exec();
    FWait = nullptr;
  }
  listen(false);
  // waitMs / 1000 is in whole seconds: 600000 gives 600.
  if (!FAnswered) return QStringLiteral("the desktop did not answer %1 within %2 s").arg(method).arg(waitMs / 1000);
  code = FCode;
  results = FResults;
  return {};
}

QString TPortalShortcuts::Bind(const QList<TShortcut> &shortcuts, QMap<QString, QString> *triggers) {
  Close();
  if (!FBus.isConnected()) return QStringLiteral("there is no session bus (%1)").arg(FBus.lastError().message());
  uint code = 0;
  QVariantMap results;
  static int sessions = 0;  // a new name each time: the desktop may not have closed the last one yet
  QVariantMap sessionOptions{{QStringLiteral("session_handle_token"), QStringLiteral("kestrova%1").arg(++sessions)}};
  if (QString failure = Request(QStringLiteral("CreateSession"), {}, sessionOptions, SessionWaitMs, code, results);
      !failure.isEmpty())
    return failure;
  // Code 0 is success; any other code is reported by its number.
  if (code != 0) return QStringLiteral("the desktop refused a shortcut session (answer %1)").arg(code);
  const QString session = PathOf(results.value(QStringLiteral("session_handle")));
  if (session.isEmpty()) return QStringLiteral("the desktop gave no shortcut session");
  // The session is set before binding, so the Close called on a later failure closes this session
  // too.
  FSession = session;
  FBus.connect(Service, DesktopPath, Interface, QStringLiteral("Activated"), this,
               SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  FBus.connect(Service, DesktopPath, Interface, QStringLiteral("ShortcutsChanged"), this,
               SLOT(OnShortcutsChanged(QDBusMessage)));

  QList<TEntry> entries;
  for (const TShortcut &s : shortcuts) {
    QVariantMap p{{QStringLiteral("description"), s.Description}};
    if (!s.PreferredTrigger.isEmpty()) p.insert(QStringLiteral("preferred_trigger"), s.PreferredTrigger);
    entries.append({s.Id, p});
  }
  // The third argument is the parent window identifier, sent empty; the options map is empty apart
  // from the token that Request adds.
  QString failure = Request(QStringLiteral("BindShortcuts"),
                            {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(entries), QString()},
                            {}, BindWaitMs, code, results);
  // Code 1 is the portal's answer for a cancelled interaction; any other nonzero code counts as a
  // refusal.
  if (failure.isEmpty() && code == 1) failure = QStringLiteral("the desktop's dialog for them was cancelled");
  if (failure.isEmpty() && code != 0) failure = QStringLiteral("the desktop refused them (answer %1)").arg(code);
  // Without a shortcuts entry in the results, the binding is taken as complete and triggers is
  // left untouched.
  if (failure.isEmpty() && results.contains(QStringLiteral("shortcuts"))) {
    // The desktop names what it bound; one left out has no key.
    const auto bound = qdbus_cast<QList<TEntry>>(results.value(QStringLiteral("shortcuts")));
    QStringList missing;
    for (const TShortcut &s : shortcuts) {
      auto it = std::find_if(bound.begin(), bound.end(), [&](const TEntry &e) { return e.Id == s.Id; });
      if (it == bound.end())
        missing << s.Description;
      else if (triggers)
        triggers->insert(s.Id, it->Properties.value(QStringLiteral("trigger_description")).toString());
    }
    // triggers may already hold entries for the shortcuts that were bound, even though this makes
    // the call fail.
    if (!missing.isEmpty()) failure = QStringLiteral("the desktop bound no key for %1").arg(missing.join(QStringLiteral(", ")));
  }
  // On every failure path the call ends without a session: Bind returns either empty with Bound()
  // true, or a reason with Bound() false.
  if (!failure.isEmpty()) Close();
  return failure;
}

void TPortalShortcuts::Close() {
  // Without a session there is nothing to disconnect or close, so a second Close, such as the one
  // in the destructor, does nothing.
  if (FSession.isEmpty()) return;
  FBus.disconnect(Service, DesktopPath, Interface, QStringLiteral("Activated"), this,
                  SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  FBus.disconnect(Service, DesktopPath, Interface, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(OnShortcutsChanged(QDBusMessage)));
  // The close is sent without waiting for a reply, so Close never blocks on the portal.
  FBus.call(QDBusMessage::createMethodCall(Service, FSession, QStringLiteral("org.freedesktop.portal.Session"),
                                           QStringLiteral("Close")),
            QDBus::NoBlock);
  FSession.clear();
}
