// A secret service that never answers, or answers every call with "the keyring is locked" (or
// the error named) after a pause: it owns the service's name on the session bus, takes each call in a
// connection filter before anything could reply, writes the call's member name to a file and
// keeps the call unanswered (or fails it later). It then runs the program given after "--"
// on that bus and ends with its exit code.
//
//   silent_secret_service --calls FILE [--fail-after-ms N [--error NAME]] -- PROGRAM ARGUMENTS...
#include <gio/gio.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Service {
  GDBusConnection* bus = nullptr;
  std::string callsFile;
  int failAfterMilliseconds = -1;  // never answers when negative
  std::string error = "org.freedesktop.Secret.Error.IsLocked";
  GMainLoop* loop = nullptr;
  int exitCode = 1;
};

struct HeldCall {
  Service* service;
  GDBusMessage* message;
};

gboolean FailCall(gpointer data) {
  auto* held = static_cast<HeldCall*>(data);
  GDBusMessage* reply =
      g_dbus_message_new_method_error(held->message, held->service->error.c_str(), "The keyring could not be used");
  (void)g_dbus_connection_send_message(held->service->bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(held->message);
  delete held;
  return G_SOURCE_REMOVE;
}

// Runs on GDBus's worker thread: a call taken here is never seen by anything that replies.
GDBusMessage* TakeCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* service = static_cast<Service*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  if (FILE* file = std::fopen(service->callsFile.c_str(), "a")) {
    std::fprintf(file, "%s %s\n", g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "-",
                 g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "-");
    std::fclose(file);
  }
  if (service->failAfterMilliseconds >= 0) {
    GSource* source = g_timeout_source_new(static_cast<guint>(service->failAfterMilliseconds));
    g_source_set_callback(source, FailCall, new HeldCall{service, message}, nullptr);
    g_source_attach(source, nullptr);  // the main loop's context
    g_source_unref(source);
    return nullptr;  // the filter keeps the reference
  }
  g_object_unref(message);  // dropped: the caller waits for an answer that never comes
  return nullptr;
}

void ProgramEnded(GPid pid, gint status, gpointer data) {
  auto* service = static_cast<Service*>(data);
  service->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  g_spawn_close_pid(pid);
  g_main_loop_quit(service->loop);
}

}  // namespace

int main(int argc, char** argv) {
  Service service;
  int program = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) service.callsFile = argv[++i];
    else if (std::strcmp(argv[i], "--fail-after-ms") == 0 && i + 1 < argc) service.failAfterMilliseconds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--error") == 0 && i + 1 < argc) service.error = argv[++i];
    else if (std::strcmp(argv[i], "--") == 0) {
      program = i + 1;
      break;
    }
  }
  if (service.callsFile.empty() || program < 0 || program >= argc) {
    std::fprintf(stderr, "usage: silent_secret_service --calls FILE [--fail-after-ms N [--error NAME]] -- PROGRAM ARGUMENTS...\n");
    return 2;
  }
  GError* error = nullptr;
  service.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!service.bus) {
    std::fprintf(stderr, "silent_secret_service: no session bus: %s\n", error->message);
    return 2;
  }
  g_dbus_connection_add_filter(service.bus, TakeCalls, &service, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(service.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!owned) {
    std::fprintf(stderr, "silent_secret_service: the name was not given: %s\n", error->message);
    return 2;
  }
  g_variant_unref(owned);
  GPid pid;
  if (!g_spawn_async(nullptr, argv + program, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                              G_SPAWN_CHILD_INHERITS_STDIN),
                     nullptr, nullptr, &pid, &error)) {
    std::fprintf(stderr, "silent_secret_service: %s\n", error->message);
    return 2;
  }
  service.loop = g_main_loop_new(nullptr, false);
  g_child_watch_add(pid, ProgramEnded, &service);
  g_main_loop_run(service.loop);
  return service.exitCode;
}
