// A stand-in for the desktop portal's screen sharing on a private session
// bus, for what the real one on the test desktop cannot be made to do: the
// user cancels the dialog. CreateSession and SelectSources succeed; Start
// answers "cancelled" (response 1). Prints READY once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {
const char *Xml =
    "<node><interface name='org.freedesktop.portal.ScreenCast'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='SelectSources'><arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<method name='Start'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<property name='version' type='u' access='read'/>"
    "<property name='AvailableSourceTypes' type='u' access='read'/>"
    "<property name='AvailableCursorModes' type='u' access='read'/>"
    "</interface></node>";

void OnCall(GDBusConnection *bus, const char *sender, const char *, const char *, const char *method,
            GVariant *params, GDBusMethodInvocation *call, void *) {
  GVariant *options = g_variant_get_child_value(params, g_variant_n_children(params) - 1);
  const char *token = "t";
  g_variant_lookup(options, "handle_token", "&s", &token);
  std::string who = sender + 1;
  for (char &c : who)
    if (c == '.') c = '_';
  const std::string request = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
  g_dbus_method_invocation_return_value(call, g_variant_new("(o)", request.c_str()));
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  guint32 code = 0;
  if (std::string(method) == "CreateSession")
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_string(("/org/freedesktop/portal/desktop/session/" + who + "/s").c_str()));
  else if (std::string(method) == "Start")
    code = 1;  // the user pressed Cancel
  g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", code, &results), nullptr);
  g_variant_unref(options);
}

GVariant *OnProperty(GDBusConnection *, const char *, const char *, const char *, const char *name, GError **,
                     void *) {
  return g_variant_new_uint32(std::string(name) == "version" ? 4 : std::string(name) == "AvailableSourceTypes" ? 1 : 3);
}
}  // namespace

int main() {
  GError *e = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    fprintf(stderr, "fakeportal: %s\n", e->message);
    return 1;
  }
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(Xml, nullptr);
  const GDBusInterfaceVTable vtable = {OnCall, OnProperty, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection *, const char *, void *) {
                                 printf("READY\n");
                                 fflush(stdout);
                               },
                               [](GDBusConnection *, const char *, void *) { exit(1); }, nullptr, nullptr);
  g_main_loop_run(loop);
}
