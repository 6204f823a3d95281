#pragma once
// The system's credential store: small secrets (keys, tokens) kept by the
// desktop session under a service name and an account, outside our own files.
// On Linux that is the Secret Service (gnome-keyring, KWallet) over D-Bus; a
// session without one has no store at all, and callers keep their secret
// elsewhere (or refuse) when unavailable() says so.
//
// Every call blocks for a D-Bus round trip or two: keep them off the event
// loop where that matters. Secrets are bytes, not text. The store can be
// asked for an entry by its name, never for the list of what it holds.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nk::platform {

// Why a call failed, in the store's own words.
struct StoreFailure {
  std::string message;
  // Nothing answers for the Secret Service: no session bus (none running,
  // none that could be started) or no service owning its name on the bus,
  // as opposed to a service that answered with an error.
  bool no_service = false;
  // The entry is there but the keyring holding it is locked (and the unlock
  // prompt was dismissed or could not be shown).
  bool locked = false;
  bool operator==(const StoreFailure&) const = default;
};

// None: the call did what it was asked.
using StoreResult = std::optional<StoreFailure>;

struct SecretLookup {
  enum class Status { found, not_found, failed };
  Status status = Status::not_found;
  std::string secret;     // found: the bytes as stored
  StoreFailure failure;   // failed
};

struct SecretRemoval {
  bool removed = false;  // at least one entry was there
  StoreResult failure;
};

class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  // None when the store can be reached; otherwise why not.
  virtual StoreResult unavailable() = 0;
  // Keeps the secret under (service, account), replacing one stored there
  // before. The label is what the desktop's keyring manager shows.
  virtual StoreResult store(std::string_view service, std::string_view account, std::string_view secret,
                            std::string_view label) = 0;
  virtual SecretLookup lookup(std::string_view service, std::string_view account) = 0;
  // Deletes the entry; one that does not exist is no failure.
  virtual SecretRemoval remove(std::string_view service, std::string_view account) = 0;
  // Deletes every entry of the service, whatever its account.
  virtual SecretRemoval remove_all(std::string_view service) = 0;
};

// The Secret Service through libsecret, under the program's own schema, so
// that entries of other programs never match even under the same attribute
// values. Entries carry the attributes "service" and "account", so
// `secret-tool lookup service S account A` finds them too. Calls of the
// process go to the service one at a time.
std::shared_ptr<CredentialStore> secret_service_store();

}  // namespace nk::platform
