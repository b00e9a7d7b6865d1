// A stand-in for a desktop's tray on the test desktop's session bus (which
// has none): owns the StatusNotifierWatcher name, says a host is there and
// takes the registration of items. Nothing is drawn. Prints READY once it
// owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Introspection data for the watcher: two registration methods and three read-only properties.
const char *Xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

// Every call gets an empty reply. Registrations are not kept, so the item list never grows.
void OnCall(GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *,
            GDBusMethodInvocation *call, void *) {
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant *OnProperty(GDBusConnection *, const char *, const char *, const char *, const char *name, GError **,
                     void *) {
  const std::string n = name;
  // The item list is always an empty string array.
  if (n == "RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
  // A host always reads as registered, so items treat the tray as present.
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  // Any other name, which here is only ProtocolVersion, reads as 0.
  return g_variant_new_int32(0);
}
}  // namespace

int main() {
  GError *e = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    fprintf(stderr, "faketray: %s\n", e->message);
    return 1;
  }
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(Xml, nullptr);
  const GDBusInterfaceVTable vtable = {OnCall, OnProperty, nullptr, {}};
  // Served at /StatusNotifierWatcher under the watcher name owned below.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  // Getting the name prints READY; losing it or failing to get it exits with 1.
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection *, const char *, void *) {
                                 printf("READY\n");
                                 fflush(stdout);
                               },
                               [](GDBusConnection *, const char *, void *) { exit(1); }, nullptr, nullptr);
  g_main_loop_run(loop);
}
