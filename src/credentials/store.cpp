// The records of the pages in the platform's credential store: one entry per
// key under the fixed service name. Each call blocks on D-Bus, so the
// commands run it on the runtime's blocking pool.
#include "credentials/credentials.hpp"
#include "credentials/errors.hpp"

#include "runtime/log.hpp"

#include <unistd.h>

#include <cstring>

namespace app_lib::credentials {

namespace {

constexpr std::string_view kLogTarget = "app_lib::credentials";

// The no_service flag alone picks the text; the action appears only when a service exists but
// failed.
[[noreturn]] void fail(std::string_view action, const nk::platform::StoreFailure& f) {
  if (f.no_service) throw CommandError(errors::no_secret_service(f.message));
  throw CommandError(errors::store_failed(action, f.message));
}

}  // namespace

std::string_view keeping_name(Keeping k) {
  switch (k) {
    case Keeping::keyring:
      return "keyring";
    case Keeping::memory:
      return "memory";
    case Keeping::file:
      return "file";
  }
  // Reached only by a value outside the enumerators.
  return "memory";
}

PageStore::PageStore(std::shared_ptr<nk::platform::CredentialStore> service, std::filesystem::path file)
    : service_(std::move(service)), records_(std::move(file)) {}

// Decides once whether records stay in this process (true) or go to the keyring (false), and
// caches the answer in local_. The caller must hold mu_. Only a no_service failure selects local
// records; with another failure the keyring stays selected and later calls report their own
// errors.
bool PageStore::local() {
  if (local_) return *local_;
  const auto why = service_->unavailable();
  local_ = why && why->no_service;
  if (*local_) {
    nk::rt::log_warn(kLogTarget, "[credentials] no Secret Service (" + why->message +
                                     "); sign-in records are kept by this run only, unless the user chose the file");
    return true;
  }
  if (records_.file_on()) {
    // Records a run without a keyring left in the file move into the keyring.
    bool moved = true;
    // take_all empties the in-memory records, so after this loop the secrets live in the keyring
    // and, until it is removed, in the file.
    for (auto& [key, secret] : records_.take_all()) {
      const std::string label = "Pelu TV: " + key;
      // A filled result means failure. One refused record is enough to keep the whole file,
      // including records that were already stored.
      if (service_->store(kService, key, secret, label)) moved = false;
      ::explicit_bzero(secret.data(), secret.size());
    }
    if (moved) {
      try {
        // The file goes only after every store succeeded. If it can't be removed, that is merely
        // logged, because the keyring already holds the records and the caller's request can go
        // on.
        records_.set_file(false);
      } catch (const CommandError& e) {
        nk::rt::log_warn(kLogTarget, std::string("[credentials] ") + e.what());
      }
    } else {
      nk::rt::log_warn(kLogTarget, "[credentials] the keyring refused records of the sign-in file; the file stays");
    }
  }
  return false;
}

// Switches to local records when a keyring call fails because no service answers, and tells the
// caller to retry there. Other failures return false and reach the caller unchanged. No method
// here switches back.
bool PageStore::went_missing(const nk::platform::StoreResult& failure) {
  if (!failure || !failure->no_service) return false;
  local_ = true;
  return true;
}

Keeping PageStore::keeping() {
  std::lock_guard lock(mu_);
  if (!local()) return Keeping::keyring;
  return records_.file_on() ? Keeping::file : Keeping::memory;
}

// With a keyring, turning the file off changes nothing and turning it on is refused. Otherwise
// set_file throws on failure, so the returned value describes a change that took effect.
Keeping PageStore::keep_in_file(bool on) {
  std::lock_guard lock(mu_);
  if (!local()) {
    if (on) throw CommandError(std::string(errors::kFileOnlyWithoutKeyring));
    return Keeping::keyring;
  }
  records_.set_file(on);
  return on ? Keeping::file : Keeping::memory;
}

// Reports no failure even without a keyring, since local records take over. Calling local() still
// makes the choice and moves old file records at this point.
nk::platform::StoreResult PageStore::unavailable() {
  std::lock_guard lock(mu_);
  (void)local();
  return std::nullopt;
}

nk::platform::StoreResult PageStore::store(std::string_view service, std::string_view account,
                                           std::string_view secret, std::string_view label) {
  std::lock_guard lock(mu_);
  if (!local()) {
    auto failed = service_->store(service, account, secret, label);
    // Success and ordinary failures return here; a service that has just gone missing falls
    // through, so this same secret is kept locally instead of being lost.
    if (!went_missing(failed)) return failed;
  }
  // Local records are keyed by account alone; service and label are not kept.
  records_.put(std::string(account), std::string(secret));
  return std::nullopt;
}

nk::platform::SecretLookup PageStore::lookup(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (!local()) {
    auto found = service_->lookup(service, account);
    // The status is tested first because found.failure is a plain StoreFailure, which converts to
    // a filled StoreResult even when the lookup did not fail.
    if (found.status != nk::platform::SecretLookup::Status::failed || !went_missing(found.failure)) return found;
  }
  nk::platform::SecretLookup out;
  if (auto secret = records_.get(std::string(account))) {
    out.status = nk::platform::SecretLookup::Status::found;
    out.secret = std::move(*secret);
  }
  // With no matching record, out keeps the status it was constructed with.
  return out;
}

nk::platform::SecretRemoval PageStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (!local()) {
    auto removal = service_->remove(service, account);
    if (!went_missing(removal.failure)) return removal;
  }
  return {records_.erase(std::string(account)), std::nullopt};
}

nk::platform::SecretRemoval PageStore::remove_all(std::string_view service) {
  std::lock_guard lock(mu_);
  if (!local()) {
    auto removal = service_->remove_all(service);
    if (!went_missing(removal.failure)) return removal;
  }
  // Clears every local record whatever the service name. If the file is on, it is rewritten as an
  // empty object rather than removed, so the user's choice of file survives.
  records_.clear();
  return {};
}

namespace {
std::filesystem::path& configured_file() {
  static std::filesystem::path file;
  return file;
}
}  // namespace

// Must run before the first process_store() call, which copies the path into the store; a later
// change has no effect on it.
void set_records_file(std::filesystem::path file) { configured_file() = std::move(file); }

std::filesystem::path records_file(const std::filesystem::path& data_dir) {
  return data_dir / "sign-in-unprotected.json";
}

// Built on first use. If no path was configured, the file is empty and local records stay in
// memory only.
PageStore& process_store() {
  static PageStore store(nk::platform::secret_service_store(), configured_file());
  return store;
}

void store_secret(nk::platform::CredentialStore& store, std::string_view key, std::string_view secret) {
  check_key(key);
  // A secret of exactly kMaxSecretBytes is accepted. Both checks come before the store is touched.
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
  // Only a failed lookup gets here, and fail never returns, so no value is needed after it.
  fail("read the secret", found.failure);
}

// A key without an entry is not an error: the result is then whatever removed says, and only a
// filled failure throws.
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
