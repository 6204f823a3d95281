#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <cstring>

namespace nk::platform {

namespace {

// One schema for every entry of the program: only our own items match a
// lookup, whatever else the keyring holds under the same attribute names.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.pelutv.app.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct Attributes {
  Attributes(std::string_view service, std::string_view account)
      : service_(service), account_(account), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    // The table borrows the strings; they live as long as this object.
    g_hash_table_insert(table, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table, const_cast<char*>("account"), account_.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  std::string service_, account_;
  GHashTable* table;
};

std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message && *error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
public:
  std::optional<std::string> unavailable() override {
    GError* error = nullptr;
    // Opening a session is the first call that needs the daemon itself: a bus
    // without a Secret Service fails here, not at the first store.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return take_message(error, "no Secret Service");
    g_object_unref(service);
    if (error) g_error_free(error);
    return std::nullopt;
  }

  std::optional<std::string> store(std::string_view service, std::string_view account, std::string_view secret,
                                   std::string_view label) override {
    Attributes attrs(service, account);
    const std::string label_text(label);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                           label_text.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!ok) return take_message(error, "the Secret Service refused the secret");
    if (error) g_error_free(error);
    return std::nullopt;
  }

  SecretLookup lookup(std::string_view service, std::string_view account) override {
    Attributes attrs(service, account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs.table, nullptr, &error);
    SecretLookup out;
    if (error) {
      out.status = SecretLookup::Status::failed;
      out.error = take_message(error, "the Secret Service failed");
      if (value) secret_value_unref(value);
      return out;
    }
    if (!value) return out;  // not found
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    out.status = SecretLookup::Status::found;
    out.secret.assign(bytes, length);
    secret_value_unref(value);
    return out;
  }

  std::optional<std::string> remove(std::string_view service, std::string_view account) override {
    Attributes attrs(service, account);
    GError* error = nullptr;
    // False with no error means there was nothing to delete.
    secret_password_clearv_sync(schema(), attrs.table, nullptr, &error);
    if (error) return take_message(error, "the Secret Service failed");
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace nk::platform
