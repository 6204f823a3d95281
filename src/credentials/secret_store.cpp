// The Secret Service calls, through libsecret's synchronous API. Each call
// runs on the runtime's blocking pool (the commands put it there): libsecret
// waits on D-Bus, which must never stall the event loop or a worker.
#include "credentials/credentials.hpp"
#include "credentials/errors.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace app_lib::credentials {

namespace {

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
// secrets are read a handful of times per page.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Whether the failure means that nothing answers for the Secret Service: no
// session bus (none started, or none that can be autolaunched), or a bus on
// which no service owns the name.
bool service_missing(const GError* e) {
  // No bus to connect to, or none that could be started (autolaunch).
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

[[noreturn]] void fail(std::string_view action, GError* raw) {
  ErrorPtr e(raw);
  if (g_dbus_error_is_remote_error(e.get())) g_dbus_error_strip_remote_error(e.get());
  std::string detail = e->message ? e->message : "unknown error";
  if (service_missing(e.get())) throw CommandError(errors::no_secret_service(detail));
  throw CommandError(errors::store_failed(action, detail));
}

const std::string& service() {
  static const std::string s(kService);
  return s;
}

}  // namespace

void store_secret(std::string_view key, std::string_view secret) {
  check_key(key);
  if (secret.size() > kMaxSecretBytes) throw CommandError(errors::secret_too_large(kMaxSecretBytes));
  const std::string account(key), value(secret);
  // The label is what a keyring manager shows; it names the key, never the secret.
  const std::string label = "Pelu TV: " + account;
  std::lock_guard lock(store_mutex());
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                           &error, "service", service().c_str(), "account", account.c_str(), nullptr);
  if (error) fail("store the secret", error);
  if (!ok) throw CommandError(errors::store_failed("store the secret", "refused"));
}

std::optional<std::string> read_secret(std::string_view key) {
  check_key(key);
  const std::string account(key);
  std::lock_guard lock(store_mutex());
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service().c_str(), "account",
                                             account.c_str(), nullptr);
  if (error) fail("read the secret", error);
  if (!found) return std::nullopt;
  std::string out(found);
  secret_password_free(found);  // wipes the copy before freeing it
  return out;
}

bool delete_secret(std::string_view key) {
  check_key(key);
  const std::string account(key);
  std::lock_guard lock(store_mutex());
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service().c_str(), "account",
                                                account.c_str(), nullptr);
  if (error) fail("delete the secret", error);
  return removed;
}

void clear_secrets() {
  std::lock_guard lock(store_mutex());
  // One clear removes every matching item in current libsecret; older ones
  // removed one at a time, so go on until nothing matches (bounded, so a
  // service that keeps answering "removed" cannot hold the thread).
  for (int i = 0; i < 10'000; ++i) {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service().c_str(), nullptr);
    if (error) fail("delete the secrets", error);
    if (!removed) return;
  }
}

}  // namespace app_lib::credentials
