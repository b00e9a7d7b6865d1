// A call to a stand-in portal that answers through a Request object, as the
// desktop portal's interfaces do: the Request's path (made of the caller's
// unique name and its handle_token) is returned at once, and the answer
// follows as that Request's Response signal.
#pragma once

#include <gio/gio.h>

#include <string>

class TPortalCall {
 public:
  TPortalCall(GDBusConnection *bus, const char *sender, GVariant *params, GDBusMethodInvocation *call)
      : FBus(bus), FSender(sender), FOptions(g_variant_get_child_value(params, g_variant_n_children(params) - 1)) {
    const char *token = "t";
    g_variant_lookup(FOptions, "handle_token", "&s", &token);
    Who = sender + 1;
    for (char &c : Who)
      if (c == '.') c = '_';
    FRequest = "/org/freedesktop/portal/desktop/request/" + Who + "/" + token;
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", FRequest.c_str()));
  }
  ~TPortalCall() { g_variant_unref(FOptions); }
  TPortalCall(const TPortalCall &) = delete;
  TPortalCall &operator=(const TPortalCall &) = delete;

  // The call's options (its last argument, a{sv}).
  GVariant *Options() const { return FOptions; }
  // Sends the answer: code 0 with the results, 1 cancelled by the user, 2 refused.
  void Respond(guint32 code, GVariantBuilder *results) const {
    g_dbus_connection_emit_signal(FBus, FSender.c_str(), FRequest.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(ua{sv})", code, results), nullptr);
  }

  std::string Who;  // the caller's unique name without ':' and with '_' for '.'

 private:
  GDBusConnection *FBus;
  std::string FSender, FRequest;
  GVariant *FOptions;
};
