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

// The service's own errors (a keyring left locked among them), and a service that owns its
// name but never answers, are failures of the service; anything else on the way there (no
// bus, nobody owning the service's name) means there is no service.
bool ServiceFailed(const GError* error) {
  if (error->domain == SECRET_ERROR) return true;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
    return true;
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool own = remote && g_str_has_prefix(remote, "org.freedesktop.Secret.Error.");
  g_free(remote);
  return own;
}

Result FromError(GError* raw) {
  const std::unique_ptr<GError, ErrorFreer> error(raw);
  if (!error) return {};
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return {Status::Cancelled, "cancelled"};
  const Status status = ServiceFailed(error.get()) ? Status::Failed : Status::NoService;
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
