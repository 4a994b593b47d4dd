// A file shown selected in the desktop's file manager, through the file manager interface on
// the session bus (org.freedesktop.FileManager1.ShowItems).
#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/ui/ui.h"

namespace ui {

namespace {

// Sends one ShowItems call without blocking and reports the outcome through done.
// AskFileManagerToShow starts the chain, BusReady makes the call once the connection is there, and
// ShowItemsAnswered ends it. The heap ShowRequest travels as raw callback data, and each callback
// takes it back into a unique_ptr, so it is freed on failure too.
constexpr int ShowItemsTimeoutMs = 10000;  // a file manager started by the bus may take a while

struct ShowRequest {
  std::string uri;
  std::function<void(bool shown)> done;
};

void ShowItemsAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const bool shown = answer != nullptr;
  if (answer) g_variant_unref(answer);
  if (error) g_error_free(error);
  if (request->done) request->done(shown);
}

void BusReady(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (error) g_error_free(error);
  if (!bus) {
    if (request->done) request->done(false);
    return;
  }
  const char* uris[] = {request->uri.c_str(), nullptr};
  // "^as" copies a null-terminated array of C strings, so uris may die with this function. The
  // call consumes the floating variant.
  GVariant* arguments = g_variant_new("(^ass)", uris, "");
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         ShowItemsTimeoutMs, nullptr, ShowItemsAnswered, request.release());
  // The pending call keeps its own reference to the connection.
  g_object_unref(bus);
}

}  // namespace

void AskFileManagerToShow(const std::filesystem::path& file, std::function<void(bool shown)> done) {
  auto request = std::make_unique<ShowRequest>(ShowRequest{FileUri(file), std::move(done)});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, BusReady, request.release());
}

}  // namespace ui
