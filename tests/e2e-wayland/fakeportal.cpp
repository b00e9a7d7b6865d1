// A stand-in for the desktop portal's screen sharing on a private session
// bus, for what the real one on the test desktop cannot be made to do: the
// user cancels the dialog. CreateSession and SelectSources succeed; Start
// answers "cancelled" (response 1). Prints READY once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "PortalCall.h"

namespace {
// Introspection data for the one interface served: three methods and three read-only properties,
// each answered by the handlers below.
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

// Handles every method call. Constructing TPortalCall replies at once with the Request path, and
// Respond then emits that Request's Response signal. CreateSession's results carry a
// session_handle built from the caller's escaped name. SelectSources gets code 0 with empty
// results.
void OnCall(GDBusConnection *bus, const char *sender, const char *, const char *, const char *method,
            GVariant *params, GDBusMethodInvocation *call, void *) {
  const TPortalCall request(bus, sender, params, call);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  guint32 code = 0;
  if (std::string(method) == "CreateSession")
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_string(("/org/freedesktop/portal/desktop/session/" + request.Who + "/s").c_str()));
  else if (std::string(method) == "Start")
    code = 1;  // the user pressed Cancel
  request.Respond(code, &results);
}

GVariant *OnProperty(GDBusConnection *, const char *, const char *, const char *, const char *name, GError **,
                     void *) {
  // version gives 4 and AvailableSourceTypes gives 1. Any other name gets 3, and the only other
  // declared property is AvailableCursorModes.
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
  // There is no set-property handler because every declared property is read-only.
  const GDBusInterfaceVTable vtable = {OnCall, OnProperty, nullptr, {}};
  // The object is registered before the name is requested, so it is already answering by the time
  // READY is printed.
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  // Getting the name prints READY. Losing it, or failing to get it, exits with 1, so a test
  // waiting for READY sees the process end instead.
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection *, const char *, void *) {
                                 printf("READY\n");
                                 fflush(stdout);
                               },
                               [](GDBusConnection *, const char *, void *) { exit(1); }, nullptr, nullptr);
  g_main_loop_run(loop);
}
