// The records of the pages in the platform's credential store: one entry per
// key under the fixed service name. Each call blocks on D-Bus, so the
// commands run it on the runtime's blocking pool.
#include "credentials/credentials.hpp"
#include "credentials/errors.hpp"

namespace app_lib::credentials {

namespace {

[[noreturn]] void fail(std::string_view action, const nk::platform::StoreFailure& f) {
  if (f.no_service) throw CommandError(errors::no_secret_service(f.message));
  throw CommandError(errors::store_failed(action, f.message));
}

}  // namespace

nk::platform::CredentialStore& process_store() {
  static const std::shared_ptr<nk::platform::CredentialStore> store = nk::platform::secret_service_store();
  return *store;
}

void store_secret(nk::platform::CredentialStore& store, std::string_view key, std::string_view secret) {
  check_key(key);
  if (secret.size() > kMaxSecretBytes) throw CommandError(errors::secret_too_large(kMaxSecretBytes));
  // The label is what a keyring manager shows; it names the key, never the secret.
  const std::string label = "Pelu TV: " + std::string(key);
  if (auto failed = store.store(kService, key, secret, label)) fail("store the secret", *failed);
}

std::optional<std::string> read_secret(nk::platform::CredentialStore& store, std::string_view key) {
  check_key(key);
  auto found = store.lookup(kService, key);
  switch (found.status) {
    case nk::platform::SecretLookup::Status::found:
      return std::move(found.secret);
    case nk::platform::SecretLookup::Status::not_found:
      return std::nullopt;
    case nk::platform::SecretLookup::Status::failed:
      break;
  }
  fail("read the secret", found.failure);
}

bool delete_secret(nk::platform::CredentialStore& store, std::string_view key) {
  check_key(key);
  auto removal = store.remove(kService, key);
  if (removal.failure) fail("delete the secret", *removal.failure);
  return removal.removed;
}

void clear_secrets(nk::platform::CredentialStore& store) {
  auto removal = store.remove_all(kService);
  if (removal.failure) fail("delete the secrets", *removal.failure);
}

void store_secret(std::string_view key, std::string_view secret) { store_secret(process_store(), key, secret); }
std::optional<std::string> read_secret(std::string_view key) { return read_secret(process_store(), key); }
bool delete_secret(std::string_view key) { return delete_secret(process_store(), key); }
void clear_secrets() { clear_secrets(process_store()); }

}  // namespace app_lib::credentials
