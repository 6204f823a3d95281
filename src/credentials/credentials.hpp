#pragma once
// The credential store of the pages: secrets (the operator session, the
// playback token, playlist passwords) kept in the desktop's Secret Service
// under one fixed service name, one record per key. The pages can store, read
// and delete a record by its key and wipe all of them; they can never list
// what is stored.
#include "platform/credentials.hpp"
#include "shared/module.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace app_lib::credentials {

// The service attribute every record carries; nothing else is ever touched.
inline constexpr std::string_view kService = "com.pelutv.app.credentials";

// Longest key and secret accepted.
inline constexpr std::size_t kMaxKeyLength = 128;
inline constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// Refuses a key that is empty, too long or holds anything but ASCII letters,
// digits and "_", "-", ".", ":" (CommandError with the error text).
void check_key(std::string_view key);

// Blocking calls to the store; each throws CommandError with an "OTHER:"
// text, naming a missing Secret Service as such.
void store_secret(nk::platform::CredentialStore& store, std::string_view key, std::string_view secret);
std::optional<std::string> read_secret(nk::platform::CredentialStore& store, std::string_view key);
// Whether a record was there.
bool delete_secret(nk::platform::CredentialStore& store, std::string_view key);
// Deletes every record of the service.
void clear_secrets(nk::platform::CredentialStore& store);

// The process's store, the desktop's Secret Service, and the same calls on it.
nk::platform::CredentialStore& process_store();
void store_secret(std::string_view key, std::string_view secret);
std::optional<std::string> read_secret(std::string_view key);
bool delete_secret(std::string_view key);
void clear_secrets();

// credential_write, credential_read, credential_delete and credential_clear.
Module module();

}  // namespace app_lib::credentials
