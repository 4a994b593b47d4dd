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

// A failure of the service itself is its own; anything on the way there (no bus, nobody
// owning the service's name) means there is no service.
Result FromError(GError* raw) {
  const std::unique_ptr<GError, ErrorFreer> error(raw);
  if (!error) return {};
  const Status status = error->domain == SECRET_ERROR ? Status::Failed : Status::NoService;
  return {status, error->message ? error->message : "unknown error"};
}

}  // namespace

Result Store(const std::string& name, const std::string& label, const std::string& secret) {
  GError* error = nullptr;
  secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                             "name", name.c_str(), nullptr);
  return FromError(error);
}

Result Load(const std::string& name, std::string& secret) {
  secret.clear();
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "name", name.c_str(), nullptr);
  if (error) return FromError(error);
  if (!found) return {Status::NotFound, "nothing stored"};
  secret = found;
  secret_password_free(found);  // wipes the service's copy
  return {};
}

Result Delete(const std::string& name) {
  GError* error = nullptr;
  secret_password_clear_sync(Schema(), nullptr, &error, "name", name.c_str(), nullptr);
  return FromError(error);
}

}  // namespace secrets
