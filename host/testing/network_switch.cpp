// A GIO network monitor for end-to-end tests: the host's web view reports
// itself offline ("navigator.onLine" false, an "offline" event) while the file
// named by KORVANE_TEST_NETWORK_FILE holds the word "offline", and online
// otherwise. The tests load it with GIO_EXTRA_MODULES and pick it with
// GIO_USE_NETWORK_MONITOR=korvane-test; nothing of it ships with the product.
#include <gio/gio.h>
#include <gmodule.h>

#include <cstring>

namespace {

constexpr const char* kMonitorName = "korvane-test";
// Milliseconds between looks at the file, so a change shows up after about this long at most while
// the main loop is free.
constexpr guint kPollMs = 100;

// Numbering starts at 1 because GObject reserves property id 0.
enum { kPropNetworkAvailable = 1, kPropNetworkMetered, kPropConnectivity };

// The parent must stay the first field: GObject and the casts below treat a pointer to one as a
// pointer to the other.
struct KorvaneTestMonitor {
  GObject parent;
  guint poll;
  bool online;
};

struct KorvaneTestMonitorClass {
  GObjectClass parent;
};

GType monitorType = 0;
// Filled in by classInit; constructed and finalize chain up through it.
gpointer parentClass = nullptr;

// An unset or empty variable and an unreadable file all count as online. The word is searched for
// as a substring, so a trailing newline does no harm.
bool fileSaysOnline() {
  const char* path = g_getenv("KORVANE_TEST_NETWORK_FILE");
  if (path == nullptr || *path == '\0') return true;
  gchar* text = nullptr;
  if (!g_file_get_contents(path, &text, nullptr, nullptr)) return true;
  const bool offline = std::strstr(text, "offline") != nullptr;
  g_free(text);
  return !offline;
}

// Timer callback that compares the file with the stored state and signals only on a change, so a
// steady file causes no traffic.
gboolean poll(gpointer data) {
  auto* self = static_cast<KorvaneTestMonitor*>(data);
  const bool online = fileSaysOnline();
  if (online != self->online) {
    // Stored before the signals go out, because their handlers read the properties back through
    // getProperty.
    self->online = online;
    g_object_notify(G_OBJECT(self), "network-available");
    g_object_notify(G_OBJECT(self), "connectivity");
    g_signal_emit_by_name(self, "network-changed", online ? TRUE : FALSE);
  }
  return G_SOURCE_CONTINUE;
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<KorvaneTestMonitor*>(object);
  switch (id) {
    case kPropNetworkAvailable:
      g_value_set_boolean(value, self->online ? TRUE : FALSE);
      break;
    case kPropNetworkMetered:
      g_value_set_boolean(value, FALSE);
      break;
    case kPropConnectivity:
      g_value_set_enum(value,
                       self->online ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

// Reads the first state without any signal, so the first poll reports only a change made since
// then.
void constructed(GObject* object) {
  G_OBJECT_CLASS(parentClass)->constructed(object);
  auto* self = reinterpret_cast<KorvaneTestMonitor*>(object);
  self->online = fileSaysOnline();
  self->poll = g_timeout_add(kPollMs, poll, self);
}

void finalize(GObject* object) {
  auto* self = reinterpret_cast<KorvaneTestMonitor*>(object);
  // The timer holds a bare pointer to this object and would call poll on freed memory if it were
  // left running.
  if (self->poll != 0) g_source_remove(self->poll);
  G_OBJECT_CLASS(parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer) {
  parentClass = g_type_class_peek_parent(klass);
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->constructed = constructed;
  object->finalize = finalize;
  object->get_property = getProperty;
  // These properties are declared by the GNetworkMonitor interface; overriding them ties each to
  // the id that getProperty switches on.
  g_object_class_override_property(object, kPropNetworkAvailable, "network-available");
  g_object_class_override_property(object, kPropNetworkMetered, "network-metered");
  g_object_class_override_property(object, kPropConnectivity, "connectivity");
}

// Reachability follows the switch only; the sockets find out the rest.
gboolean canReach(GNetworkMonitor* monitor, GSocketConnectable*, GCancellable*, GError** error) {
  if (reinterpret_cast<KorvaneTestMonitor*>(monitor)->online) return TRUE;
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "Network unreachable");
  return FALSE;
}

void canReachAsync(GNetworkMonitor* monitor, GSocketConnectable* connectable,
                   GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  // The answer is known at once, but the GTask hands it to the callback through the main context,
  // as callers of an asynchronous function expect.
  GTask* task = g_task_new(monitor, cancellable, callback, data);
  GError* error = nullptr;
  if (canReach(monitor, connectable, cancellable, &error)) {
    g_task_return_boolean(task, TRUE);
  } else {
    // The task takes ownership of the error, so it is not freed here.
    g_task_return_error(task, error);
  }
  // Drops only this function's reference; the task keeps itself alive until its callback has run.
  g_object_unref(task);
}

gboolean canReachFinish(GNetworkMonitor*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

// There is nothing to set up that can fail, but GNetworkMonitor requires its implementers to be
// GInitable too.
gboolean initableInit(GInitable*, GCancellable*, GError**) { return TRUE; }

void initableInterfaceInit(gpointer iface, gpointer) {
  static_cast<GInitableIface*>(iface)->init = initableInit;
}

void interfaceInit(gpointer iface, gpointer) {
  auto* monitor = static_cast<GNetworkMonitorInterface*>(iface);
  monitor->can_reach = canReach;
  monitor->can_reach_async = canReachAsync;
  monitor->can_reach_finish = canReachFinish;
}

}  // namespace

extern "C" {

// Registers in a fixed order: the type, then GInitable, which GNetworkMonitor has as a
// prerequisite, then GNetworkMonitor, and last the extension, which refers to the finished type.
G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
  const GTypeInfo info = {
      sizeof(KorvaneTestMonitorClass), nullptr, nullptr, classInit, nullptr, nullptr,
      sizeof(KorvaneTestMonitor),      0,       nullptr, nullptr,
  };
  monitorType =
      g_type_module_register_type(G_TYPE_MODULE(module), G_TYPE_OBJECT, "KorvaneTestMonitor", &info,
                                  static_cast<GTypeFlags>(0));
  const GInterfaceInfo initableInterface = {initableInterfaceInit, nullptr, nullptr};
  g_type_module_add_interface(G_TYPE_MODULE(module), monitorType, G_TYPE_INITABLE,
                              &initableInterface);
  const GInterfaceInfo monitorInterface = {interfaceInit, nullptr, nullptr};
  g_type_module_add_interface(G_TYPE_MODULE(module), monitorType, G_TYPE_NETWORK_MONITOR,
                              &monitorInterface);
  g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, monitorType, kMonitorName,
                                 1000);
}

G_MODULE_EXPORT void g_io_module_unload(GIOModule*) {}

G_MODULE_EXPORT char** g_io_module_query() {
  // GIO frees the returned list, so it gets a heap copy of this local array.
  char* names[] = {const_cast<char*>(G_NETWORK_MONITOR_EXTENSION_POINT_NAME), nullptr};
  return g_strdupv(names);
}

}  // extern "C"
