#pragma once
// The system's credential store: small secrets (keys, tokens) kept by the
// desktop session under a service name and an account, outside our own files.
// On Linux that is the Secret Service (gnome-keyring, KWallet) over D-Bus; a
// session without one has no store at all, and callers keep their secret
// elsewhere (or refuse) when unavailable() says so.
//
// Every call blocks for a D-Bus round trip or two: keep them off the event
// loop where that matters. Secrets are bytes, not text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nk::platform {

struct SecretLookup {
  enum class Status { found, not_found, failed };
  Status status = Status::not_found;
  std::string secret;  // found: the bytes as stored
  std::string error;   // failed: the store's description
};

class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  // None when the store can be reached; otherwise why not (no session bus, no
  // Secret Service running), in the store's own words.
  virtual std::optional<std::string> unavailable() = 0;
  // Keeps the secret under (service, account), replacing one stored there
  // before. The label is what the desktop's keyring manager shows. None on
  // success, else the store's description of the failure.
  virtual std::optional<std::string> store(std::string_view service, std::string_view account,
                                           std::string_view secret, std::string_view label) = 0;
  virtual SecretLookup lookup(std::string_view service, std::string_view account) = 0;
  // Deletes the entry; one that does not exist counts as removed.
  virtual std::optional<std::string> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service through libsecret. Entries carry the attributes
// "service" and "account", so `secret-tool lookup service S account A` finds
// them too.
std::shared_ptr<CredentialStore> secret_service_store();

}  // namespace nk::platform
