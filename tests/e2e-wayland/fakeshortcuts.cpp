// A stand-in for the desktop portal's global shortcuts on a private session
// bus (the test desktop's portal has none). CreateSession answers with a
// session; BindShortcuts prints "BIND <id>=<preferred trigger> ..." and
// answers as the first argument says: "bind" (bound, each with its
// preferred trigger), "refuse" (answer 2) or "cancel" (answer 1: the user
// cancelled the desktop's dialog). A line "activate <id>" on the
// standard input emits Activated for that shortcut of the session, a line
// "change <id> <trigger>" emits ShortcutsChanged giving it that trigger; the
// session's Close prints "CLOSED". Prints READY once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PortalCall.h"

namespace {
// Interface 0 is served at the portal's desktop path. Interface 1, Session, is registered by
// CreateSession at each session's path, so that Close reaches OnSessionCall.
const char *Xml =
    "<node><interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='BindShortcuts'><arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.portal.Session'><method name='Close'/></interface></node>";

// Kept global so OnCall can reach the Session interface when it registers a session object.
GDBusNodeInfo *Node = nullptr;
GDBusConnection *Bus = nullptr;
guint32 Refusal = 0;  // the answer to BindShortcuts; 0: bound
// Path of the latest session, overwritten by each CreateSession. While it is empty, the activate
// and change input commands are ignored.
std::string Session;

// The flush lets a parent reading through a pipe see each line at once, since stdout is
// block-buffered when it is not a terminal.
void Say(const std::string &line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

// Every call on a session object is taken as Close, the one method of that interface; it replies
// with no values.
void OnSessionCall(GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *,
                   GDBusMethodInvocation *call, void *) {
  Say("CLOSED");
  g_dbus_method_invocation_return_value(call, nullptr);
}

// Any method other than CreateSession is handled as BindShortcuts, the only other method declared.
void OnCall(GDBusConnection *bus, const char *sender, const char *, const char *, const char *method,
            GVariant *params, GDBusMethodInvocation *call, void *) {
  const TPortalCall request(bus, sender, params, call);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  guint32 code = 0;
  if (std::string(method) == "CreateSession") {
    const char *name = "s";
    // The session's last path element is the caller's session_handle_token, or "s" if it gave
    // none.
    g_variant_lookup(request.Options(), "session_handle_token", "&s", &name);
    Session = "/org/freedesktop/portal/desktop/session/" + request.Who + "/" + name;
    const GDBusInterfaceVTable vtable = {OnSessionCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, Session.c_str(), Node->interfaces[1], &vtable, nullptr, nullptr, nullptr);
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(Session.c_str()));
  } else {
    // Argument 1 is the a(sa{sv}) list of shortcuts to bind.
    GVariant *shortcuts = g_variant_get_child_value(params, 1);
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    std::string line = "BIND";
    GVariantIter it;
    g_variant_iter_init(&it, shortcuts);
    const char *id = nullptr;
    GVariant *props = nullptr;
    // Each id is borrowed from shortcuts, and each props is a new reference that is released at
    // the end of the loop body. For example, ("copy", {preferred_trigger: "CTRL+c"}) adds "
    // copy=CTRL+c" to the BIND line and a bound entry whose trigger_description is "CTRL+c". A
    // missing preferred_trigger gives an empty trigger.
    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
      const char *trigger = "";
      g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
      line += std::string(" ") + id + "=" + trigger;
      GVariantBuilder p;
      g_variant_builder_init(&p, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&p, "{sv}", "trigger_description", g_variant_new_string(trigger));
      // Passing the builder p for the a{sv} member ends it into the new entry.
      g_variant_builder_add(&bound, "(sa{sv})", id, &p);
      g_variant_unref(props);
    }
    g_variant_unref(shortcuts);
    Say(line);
    // When refusing or cancelling, the bound list is dropped and the results stay empty; only the
    // code (2 or 1) tells the caller the outcome.
    if (Refusal) {
      code = Refusal;
      g_variant_builder_clear(&bound);
    } else {
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
    }
  }
  request.Respond(code, &results);
}

GVariant *OnProperty(GDBusConnection *, const char *, const char *, const char *, const char *, GError **, void *) {
  // The only declared property, version, reads as 1.
  return g_variant_new_uint32(1);
}

// Runs when standard input is readable or hung up. Any status but NORMAL, end of input included,
// exits with 0, so closing the pipe ends the process.
gboolean OnInput(GIOChannel *in, GIOCondition, void *) {
  gchar *text = nullptr;
  if (g_io_channel_read_line(in, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) exit(0);
  std::string line = text;
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::string prefix = "activate ";
  if (line.rfind(prefix, 0) == 0 && !Session.empty()) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Broadcast with no destination, the signal carries the session path, the text after "activate
    // " as the shortcut id, a millisecond timestamp from the monotonic clock and empty options.
    g_dbus_connection_emit_signal(Bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                  g_variant_new("(osta{sv})", Session.c_str(),
                                                line.substr(prefix.size()).c_str(), guint64(g_get_monotonic_time() / 1000),
                                                &options),
                                  nullptr);
    // The flush sends the signal before ACTIVATED is printed, so a reader of that line knows the
    // signal has left.
    g_dbus_connection_flush_sync(Bus, nullptr, nullptr);
    Say("ACTIVATED " + line.substr(prefix.size()));
  }
  const std::string change = "change ";
  if (line.rfind(change, 0) == 0 && !Session.empty()) {
    // The id runs to the first space and the trigger is the rest. "change copy CTRL+SHIFT+c" gives
    // id "copy" and trigger "CTRL+SHIFT+c"; a line with no space gives an empty trigger.
    const std::string rest = line.substr(change.size()), id = rest.substr(0, rest.find(' '));
    const std::string trigger = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
    GVariantBuilder props, list;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &props);
    g_dbus_connection_emit_signal(Bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged",
                                  g_variant_new("(oa(sa{sv}))", Session.c_str(), &list), nullptr);
    g_dbus_connection_flush_sync(Bus, nullptr, nullptr);
    Say("CHANGED " + id);
  }
  // Returning TRUE keeps the watch, so later lines are read too.
  return TRUE;
}
}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "bind";
  // With no argument the mode is "bind". Any word other than "refuse" or "cancel" also binds.
  Refusal = mode == "refuse" ? 2 : mode == "cancel" ? 1 : 0;
  GError *e = nullptr;
  Bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!Bus) {
    fprintf(stderr, "fakeshortcuts: %s\n", e->message);
    return 1;
  }
  Node = g_dbus_node_info_new_for_xml(Xml, nullptr);
  const GDBusInterfaceVTable vtable = {OnCall, OnProperty, nullptr, {}};
  g_dbus_connection_register_object(Bus, "/org/freedesktop/portal/desktop", Node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  // Descriptor 0 is standard input, where the activate and change commands arrive.
  GIOChannel *in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), OnInput, nullptr);
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  // READY is printed only after both the object and the input watch are in place. Losing the name
  // exits with 1.
  g_bus_own_name_on_connection(Bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection *, const char *, void *) { Say("READY"); },
                               [](GDBusConnection *, const char *, void *) { exit(1); }, nullptr, nullptr);
  g_main_loop_run(loop);
}
