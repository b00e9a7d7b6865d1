/*
 * Talks to the desktop's ScreenCast portal over D-Bus to create a session, let the user choose a
 * source and get a PipeWire connection. TScreenCast opens a private session-bus connection and
 * reads the portal's version and offered source and cursor modes up front. Start then runs the
 * CreateSession, SelectSources and Start requests in that order on the same session. Each request
 * returns only a handle; its real answer arrives later as a Response signal, which Request waits
 * for on a private main context. OpenPipeWireRemote must follow a successful Start, because it
 * uses the stored session handle. The session and connection close when the object is destroyed.
 */
#include "platform/portal/ScreenCastPortal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>

#include "platform/MonotonicClock.h"

namespace portal {

namespace {
constexpr const char *Bus = "org.freedesktop.portal.Desktop";
constexpr const char *Path = "/org/freedesktop/portal/desktop";
constexpr const char *Interface = "org.freedesktop.portal.ScreenCast";

// One deleter for each GLib type held in a unique_ptr, each calling that type's own release
// function.
struct TUnref {
  void operator()(GVariant *v) const { g_variant_unref(v); }
  void operator()(GError *e) const { g_error_free(e); }
  void operator()(GObject *o) const { g_object_unref(o); }
  void operator()(GMainContext *c) const { g_main_context_unref(c); }
  void operator()(char *s) const { g_free(s); }
};
using TVariant = std::unique_ptr<GVariant, TUnref>;
using TError = std::unique_ptr<GError, TUnref>;
using TText = std::unique_ptr<char, TUnref>;

// Copies the message out, so the result outlives the GError.
std::string Message(const GError *e) { return e ? e->message : "unknown error"; }

std::atomic<unsigned> TokenCounter{0};
// Handle tokens are made unique per process by the pid and a counter; the counter is atomic, so
// tokens made on different threads never repeat.
std::string NewToken() { return "kestrova" + std::to_string(getpid()) + "_" + std::to_string(++TokenCounter); }

// What a portal request answers through its Response signal.
struct TResponse {
  bool Done = false;
  // A non-success code until a Response sets it; callers also check Done.
  uint32_t Code = 2;
  TVariant Results;
};

// Runs on the private context during Request's loop and stores the answer code and results
// dictionary; Results takes ownership of the dictionary.
void OnResponse(GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *params,
                void *data) {
  auto *r = static_cast<TResponse *>(data);
  GVariant *results = nullptr;
  g_variant_get(params, "(u@a{sv})", &r->Code, &results);
  r->Results.reset(results);
  r->Done = true;
}
}  // namespace

struct TScreenCast::TState {
  // A private connection, released in the destructor.
  GDBusConnection *Bus = nullptr;
  std::unique_ptr<GMainContext, TUnref> Context{g_main_context_new()};
  uint32_t Version = 0, SourceTypes = 0, CursorModes = 0;
  std::string Session, RestoreToken;

  // Closes the portal session first, while the connection still exists, and ignores any failure;
  // then closes and releases the connection.
  ~TState() {
    if (!Bus) return;
    if (!Session.empty()) {
      TVariant r(g_dbus_connection_call_sync(Bus, portal::Bus, Session.c_str(), "org.freedesktop.portal.Session",
                                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                             nullptr));
    }
    g_dbus_connection_close_sync(Bus, nullptr, nullptr);
    g_object_unref(Bus);
  }

  // Reads one ScreenCast property. A missing portal throws, and a value that is not uint32 gives
  // 0.
  uint32_t Property(const char *name) {
    GError *e = nullptr;
    TVariant v(g_dbus_connection_call_sync(Bus, portal::Bus, Path, "org.freedesktop.DBus.Properties", "Get",
                                           g_variant_new("(ss)", Interface, name), G_VARIANT_TYPE("(v)"),
                                           G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e));
    TError err(e);
    if (!v)
      throw TPortalFailure(
          "The desktop portal's screen sharing (org.freedesktop.portal.ScreenCast of xdg-desktop-portal) is not "
          "available on this desktop: " + Message(e));
    GVariant *inner = nullptr;
    g_variant_get(v.get(), "(v)", &inner);
    TVariant hold(inner);
    return g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : 0;
  }

  // The object path the portal gives the request with this token (known in
  // advance, so that the answer is listened for before the call).
  std::string RequestPath(const std::string &token) {
    // The unique name with its leading colon dropped and dots changed to underscores, e.g. ":1.42"
    // becomes "1_42", giving .../request/1_42/<token>.
    std::string sender = g_dbus_connection_get_unique_name(Bus) + 1;
    for (char &c : sender)
      if (c == '.') c = '_';
    return std::string(Path) + "/request/" + sender + "/" + token;
  }

  // Calls a method whose options carry handle_token and waits for the
  // request's Response (timeoutSeconds; the user's dialog may take long).
  TResponse Request(const char *method, GVariant *args, const std::string &token, int timeoutSeconds) {
    TResponse r;
    const std::string path = RequestPath(token);
    // Making the context thread-default before subscribing makes OnResponse run on it, and only
    // while this thread iterates it.
    g_main_context_push_thread_default(Context.get());
    // Subscribing before the call means a quick answer is not lost. With NO_MATCH_RULE no match
    // rule is sent to the bus; the subscription only filters what reaches this connection.
    const guint sub = g_dbus_connection_signal_subscribe(Bus, portal::Bus, "org.freedesktop.portal.Request",
                                                         "Response", path.c_str(), nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, OnResponse, &r, nullptr);
    GError *e = nullptr;
    TVariant ret(g_dbus_connection_call_sync(Bus, portal::Bus, Path, Interface, method, args, G_VARIANT_TYPE("(o)"),
                                             G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &e));
    TError err(e);
    if (ret) {
      const char *handle = nullptr;
      g_variant_get(ret.get(), "(&o)", &handle);
      // The returned handle is not used; the path was already known from the token.
      const int64_t end = MonotonicMicroseconds() + int64_t(timeoutSeconds) * 1000000;
      while (!r.Done && MonotonicMicroseconds() < end) {
        // Wakes for the answer; the bounded wait notices the deadline.
        GSource *tick = g_timeout_source_new(100);
        // A 100 ms timer that does nothing bounds each blocking iteration, so the deadline is
        // checked even when no signal comes.
        g_source_set_callback(tick, [](void *) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, Context.get());
        g_main_context_iteration(Context.get(), TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
      }
    }
    // Unsubscribing before returning matters, because the handler holds a pointer to the local r.
    g_dbus_connection_signal_unsubscribe(Bus, sub);
    g_main_context_pop_thread_default(Context.get());
    if (!ret) throw TPortalFailure(std::string("The desktop portal refused ") + method + ": " + Message(e));
    if (!r.Done)
      throw TPortalFailure(std::string("The desktop portal did not answer ") + method + " within " +
                           std::to_string(timeoutSeconds) + " s");
    return r;
  }
};

// The connection and the three property reads happen here, so a desktop without the portal fails
// at construction.
TScreenCast::TScreenCast() : FState(std::make_unique<TState>()) {
  GError *e = nullptr;
  TText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  if (!address) {
    TError err(e);
    throw TPortalFailure("No D-Bus session bus, so no desktop portal for screen sharing: " + Message(e));
  }
  // A connection of our own: leaving it ends the portal session too.
  FState->Bus = g_dbus_connection_new_for_address_sync(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (!FState->Bus) {
    TError err(e);
    throw TPortalFailure("Could not connect to the D-Bus session bus (" + std::string(address.get()) +
                         "), so no desktop portal for screen sharing: " + Message(e));
  }
  // Makes sure a closed connection never ends the process.
  g_dbus_connection_set_exit_on_close(FState->Bus, FALSE);
  FState->Version = FState->Property("version");
  FState->SourceTypes = FState->Property("AvailableSourceTypes");
  FState->CursorModes = FState->Property("AvailableCursorModes");
}

TScreenCast::~TScreenCast() = default;

uint32_t TScreenCast::Version() const { return FState->Version; }
uint32_t TScreenCast::SourceTypes() const { return FState->SourceTypes; }
uint32_t TScreenCast::CursorModes() const { return FState->CursorModes; }
const std::string &TScreenCast::RestoreToken() const { return FState->RestoreToken; }

TScreenCastStream TScreenCast::Start(const TScreenCastRequest &request) {
  TState &s = *FState;
  // Fails before any dialog when the wanted source type is not offered.
  if (!(s.SourceTypes & request.Type))
    throw TPortalFailure(request.Type == stWindow
                             ? "This desktop's screen sharing offers whole screens only, not single windows"
                             : "This desktop's screen sharing offers no whole screens");
  // CreateSession
  std::string token = NewToken();
  GVariantBuilder o;
  g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The session gets its own token, separate from the request's token.
  g_variant_builder_add(&o, "{sv}", "session_handle_token", g_variant_new_string(NewToken().c_str()));
  TResponse r = s.Request("CreateSession", g_variant_new("(a{sv})", &o), token, 30);
  // The handle comes as a string (older portals) or an object path.
  TVariant session(r.Code == 0 ? g_variant_lookup_value(r.Results.get(), "session_handle", nullptr) : nullptr);
  if (!session || !(g_variant_is_of_type(session.get(), G_VARIANT_TYPE_STRING) ||
                    g_variant_is_of_type(session.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    throw TPortalFailure("The desktop portal could not create a screen sharing session (answer " +
                         std::to_string(r.Code) + ")");
  // g_variant_get_string accepts both string and object-path values.
  s.Session = g_variant_get_string(session.get(), nullptr);

  // SelectSources: one monitor or window; the cursor in the picture when
  // asked for and offered; the choice kept for next time (version 4).
  token = NewToken();
  g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&o, "{sv}", "types", g_variant_new_uint32(request.Type));
  g_variant_builder_add(&o, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  // Cursor modes exist from portal version 2. Embedded is chosen when asked for and offered;
  // otherwise hidden when offered; otherwise embedded. For example, a desktop offering hidden only
  // gets hidden even when the cursor is asked for.
  if (s.Version >= 2 && s.CursorModes) {
    const uint32_t cursor = request.Cursor && (s.CursorModes & cmEmbedded) ? cmEmbedded
                            : (s.CursorModes & cmHidden)                   ? cmHidden
                                                                           : cmEmbedded;
    g_variant_builder_add(&o, "{sv}", "cursor_mode", g_variant_new_uint32(cursor));
  }
  // Persisting and restoring the choice exist from version 4 only.
  if (s.Version >= 4) {
    g_variant_builder_add(&o, "{sv}", "persist_mode", g_variant_new_uint32(2));  // until revoked
    if (!request.RestoreToken.empty())
      g_variant_builder_add(&o, "{sv}", "restore_token", g_variant_new_string(request.RestoreToken.c_str()));
  }
  r = s.Request("SelectSources", g_variant_new("(oa{sv})", s.Session.c_str(), &o), token, 30);
  // Code 1 means the user cancelled, reported as a separate exception type so callers can tell it
  // apart from failures.
  if (r.Code == 1) throw TPortalCancelled("Screen sharing was cancelled");
  if (r.Code != 0) throw TPortalFailure("The desktop portal refused the choice of sources (answer " +
                                        std::to_string(r.Code) + ")");

  // Start: the desktop's dialog, where the user picks (or nothing is asked
  // when the earlier choice is restored).
  token = NewToken();
  g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The empty string is the parent-window argument. The 600 s limit gives the user time in the
  // dialog.
  r = s.Request("Start", g_variant_new("(osa{sv})", s.Session.c_str(), "", &o), token, 600);
  if (r.Code == 1) throw TPortalCancelled("Screen sharing was cancelled");
  if (r.Code != 0)
    throw TPortalFailure("The desktop portal could not start screen sharing (answer " + std::to_string(r.Code) + ")");
  TVariant streams(g_variant_lookup_value(r.Results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams || g_variant_n_children(streams.get()) == 0)
    throw TPortalFailure("The desktop portal started screen sharing without a stream");
  TScreenCastStream result;
  GVariant *props = nullptr;
  // Only the first stream is used; multiple was set to false in SelectSources.
  g_variant_get_child(streams.get(), 0, "(u@a{sv})", &result.Node, &props);
  TVariant holdProps(props);
  // Position and size stay at the struct's defaults when the portal omits them.
  g_variant_lookup(props, "position", "(ii)", &result.X, &result.Y);
  g_variant_lookup(props, "size", "(ii)", &result.Width, &result.Height);
  const char *restore = nullptr;
  // A new token replaces the stored one only when the answer carries one.
  if (g_variant_lookup(r.Results.get(), "restore_token", "&s", &restore) && restore) s.RestoreToken = restore;
  return result;
}

int TScreenCast::OpenPipeWireRemote() {
  TState &s = *FState;
  GUnixFDList *fds = nullptr;
  GError *e = nullptr;
  // The descriptor travels in an out-of-band fd list; the reply's "(h)" holds only its index in
  // that list.
  TVariant ret(g_dbus_connection_call_with_unix_fd_list_sync(
      s.Bus, Bus, Path, Interface, "OpenPipeWireRemote", g_variant_new("(oa{sv})", s.Session.c_str(), nullptr),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &fds, nullptr, &e));
  TError err(e);
  if (!ret) throw TPortalFailure("The desktop portal gave no PipeWire connection: " + Message(e));
  std::unique_ptr<GObject, TUnref> holdFds(G_OBJECT(fds));
  gint32 index = -1;
  g_variant_get(ret.get(), "(h)", &index);
  GError *e2 = nullptr;
  // g_unix_fd_list_get returns a duplicate that the caller owns, so the list can be released while
  // the returned fd stays open for the caller to hand on.
  const int fd = fds ? g_unix_fd_list_get(fds, index, &e2) : -1;
  TError err2(e2);
  if (fd < 0) throw TPortalFailure("The desktop portal gave no PipeWire connection: " + Message(e2));
  return fd;
}

}  // namespace portal
