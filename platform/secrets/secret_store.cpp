#include <libsecret/secret.h>

#include <memory>

#include "platform/secrets/secrets.h"

namespace secrets {

namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.quillvane.Secret", SECRET_SCHEMA_NONE, {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &schema;
}

struct ErrorFreer {
  void operator()(GError* error) const { g_error_free(error); }
};

// No service: no bus to reach, or nobody on it owns the service's name and none could be
// started for it. Everything else came from a service that is there and failed: its own
// errors (a keyring left locked), D-Bus's errors about its objects (the default keyring's,
// after its creation was dismissed), and a service that owns its name but never answers.
bool NoServiceThere(const GError* error) {
  if (error->domain == G_IO_ERROR)
    return !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) &&
           !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_DBUS_ERROR);  // a remote error the service sent
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_IO_ERROR:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

Result FromError(GError* raw) {
  const std::unique_ptr<GError, ErrorFreer> error(raw);
  if (!error) return {};
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return {Status::Cancelled, "cancelled"};
  const Status status = NoServiceThere(error.get()) ? Status::NoService : Status::Failed;
  return {status, error->message ? error->message : "unknown error"};
}

GCancellable* Of(const Cancellation* cancel) {
  return cancel ? static_cast<GCancellable*>(cancel->Handle()) : nullptr;
}

bool CancelledAlready(const Cancellation* cancel) { return cancel && g_cancellable_is_cancelled(Of(cancel)); }

}  // namespace

Cancellation::Cancellation() : handle_(g_cancellable_new()) {}
Cancellation::~Cancellation() { g_object_unref(static_cast<GCancellable*>(handle_)); }
void Cancellation::Cancel() { g_cancellable_cancel(static_cast<GCancellable*>(handle_)); }

Result Store(const std::string& name, const std::string& label, const std::string& secret,
             const Cancellation* cancel) {
  if (CancelledAlready(cancel)) return {Status::Cancelled, "cancelled"};
  GError* error = nullptr;
  secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), Of(cancel), &error,
                             "name", name.c_str(), nullptr);
  return FromError(error);
}

Result Load(const std::string& name, std::string& secret, const Cancellation* cancel) {
  secret.clear();
  if (CancelledAlready(cancel)) return {Status::Cancelled, "cancelled"};
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(Schema(), Of(cancel), &error, "name", name.c_str(), nullptr);
  if (error) return FromError(error);
  if (!found) return {Status::NotFound, "nothing stored"};
  secret = found;
  secret_password_free(found);  // wipes the service's copy
  return {};
}

Result Delete(const std::string& name, const Cancellation* cancel) {
  if (CancelledAlready(cancel)) return {Status::Cancelled, "cancelled"};
  GError* error = nullptr;
  secret_password_clear_sync(Schema(), Of(cancel), &error, "name", name.c_str(), nullptr);
  return FromError(error);
}

}  // namespace secrets
