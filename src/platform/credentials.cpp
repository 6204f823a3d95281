#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <mutex>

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

// libsecret shares one connection to the service per process; one call at a
// time keeps its set-up and the D-Bus replies simple to reason about, and
// secrets are read a handful of times per run.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

struct Attributes {
  // No account: every entry of the service matches.
  Attributes(std::string_view service, std::optional<std::string_view> account)
      : service_(service), account_(account.value_or("")), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    // The table borrows the strings; they live as long as this object.
    g_hash_table_insert(table, const_cast<char*>("service"), service_.data());
    if (account) g_hash_table_insert(table, const_cast<char*>("account"), account_.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  std::string service_, account_;
  GHashTable* table;
};

// Whether the failure means that nothing answers for the Secret Service: no
// session bus (none started, or none that can be autolaunched), or a bus on
// which no service owns the name.
bool service_missing(const GError* e) {
  if (e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR) return true;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// Takes the error (freed here) as the failure; the fallback where there is
// none or it says nothing.
StoreFailure take_failure(GError* error, std::string_view fallback) {
  StoreFailure out{std::string(fallback), false};
  if (!error) return out;
  // "GDBus.Error:org.freedesktop....: text" says no more than the text.
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  if (error->message && *error->message) out.message = error->message;
  out.no_service = service_missing(error);
  g_error_free(error);
  return out;
}

class SecretServiceStore final : public CredentialStore {
public:
  StoreResult unavailable() override {
    std::lock_guard lock(store_mutex());
    GError* error = nullptr;
    // Opening a session is the first call that needs the daemon itself: a bus
    // without a Secret Service fails here, not at the first store.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return take_failure(error, "no Secret Service");
    g_object_unref(service);
    if (error) g_error_free(error);
    return std::nullopt;
  }

  StoreResult store(std::string_view service, std::string_view account, std::string_view secret,
                    std::string_view label) override {
    Attributes attrs(service, account);
    const std::string label_text(label);
    std::lock_guard lock(store_mutex());
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                           label_text.c_str(), value, nullptr, &error);
    secret_value_unref(value);  // wipes its copy of the secret
    if (!ok || error) return take_failure(error, "the Secret Service refused the secret");
    return std::nullopt;
  }

  SecretLookup lookup(std::string_view service, std::string_view account) override {
    Attributes attrs(service, account);
    std::lock_guard lock(store_mutex());
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs.table, nullptr, &error);
    SecretLookup out;
    if (error) {
      out.status = SecretLookup::Status::failed;
      out.failure = take_failure(error, "the Secret Service failed");
      if (value) secret_value_unref(value);
      return out;
    }
    if (!value) {
      // Not found, or found locked and left locked: a search that unlocks
      // nothing tells the two apart.
      GError* search_error = nullptr;
      GList* items = secret_password_searchv_sync(schema(), attrs.table, SECRET_SEARCH_NONE, nullptr, &search_error);
      if (search_error) g_error_free(search_error);
      if (items) {
        g_list_free_full(items, g_object_unref);
        out.status = SecretLookup::Status::failed;
        out.failure = StoreFailure{"the keyring is locked", false, true};
      }
      return out;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    out.status = SecretLookup::Status::found;
    out.secret.assign(bytes, length);
    secret_value_unref(value);
    return out;
  }

  SecretRemoval remove(std::string_view service, std::string_view account) override {
    Attributes attrs(service, account);
    std::lock_guard lock(store_mutex());
    return clear(attrs);
  }

  SecretRemoval remove_all(std::string_view service) override {
    Attributes attrs(service, std::nullopt);
    std::lock_guard lock(store_mutex());
    SecretRemoval out;
    // One clear removes every matching item in current libsecret; older ones
    // removed one at a time, so go on until nothing matches (bounded, so a
    // service that keeps answering "removed" cannot hold the thread).
    for (int i = 0; i < 10'000; ++i) {
      SecretRemoval step = clear(attrs);
      if (step.failure) {
        step.removed = step.removed || out.removed;
        return step;
      }
      if (!step.removed) break;
      out.removed = true;
    }
    return out;
  }

private:
  // Under the store's mutex.
  static SecretRemoval clear(const Attributes& attrs) {
    GError* error = nullptr;
    // False with no error means there was nothing to delete.
    const gboolean removed = secret_password_clearv_sync(schema(), attrs.table, nullptr, &error);
    SecretRemoval out;
    if (error) {
      out.failure = take_failure(error, "the Secret Service failed");
      return out;
    }
    out.removed = removed;
    return out;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace nk::platform
