#pragma once
// The credential store of the pages: secrets (the operator session, the
// playback token, playlist passwords) kept in the desktop's Secret Service
// under one fixed service name, one record per key. The pages can store, read
// and delete a record by its key and wipe all of them; they can never list
// what is stored.
#include "platform/credentials.hpp"
#include "shared/module.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

// Where the records of this run are kept: the Secret Service; without one,
// page memory of the backend for this run only; or, when the user chose it,
// memory and a file that only their account can read.
enum class Keeping { keyring, memory, file };
std::string_view keeping_name(Keeping k);

// The records of a run without a Secret Service. The file, when on, holds
// every record as JSON, mode 0600, written whole through a fixed temporary
// name (so a crash leaves at most that one file, replaced by the next write)
// and never read or written through a symbolic link.
class LocalRecords {
public:
  // No file path: memory only, and the file cannot be turned on.
  explicit LocalRecords(std::filesystem::path file = {});
  // Whether the records go to the file; reads it the first time it is on.
  bool file_on();
  // On: writes every record to the file; off: deletes it. Throws
  // CommandError when the file cannot be written or removed.
  void set_file(bool on);
  std::optional<std::string> get(const std::string& key);
  void put(const std::string& key, std::string secret);
  bool erase(const std::string& key);
  void clear();
  // Every record, for a move into a Secret Service that answers again.
  std::map<std::string, std::string> take_all();

private:
  void load_once();
  void save();
  std::filesystem::path file_;
  bool loaded_ = false;
  std::map<std::string, std::string> records_;
};

// The store the pages reach: an adapter over the platform store that is
// also a CredentialStore, so the calls above work unchanged. The first call
// asks whether a Secret Service answers; where none does, every record of the
// run is a local one. A service that answers while records wait in the file
// takes them over, and the file is deleted, so nothing stays in the clear
// where a keyring could hold it.
class PageStore final : public nk::platform::CredentialStore {
public:
  PageStore(std::shared_ptr<nk::platform::CredentialStore> service, std::filesystem::path file);
  Keeping keeping();
  // The user's switch; does nothing while a Secret Service keeps the records.
  Keeping keep_in_file(bool on);

  nk::platform::StoreResult unavailable() override;
  nk::platform::StoreResult store(std::string_view service, std::string_view account, std::string_view secret,
                                  std::string_view label) override;
  nk::platform::SecretLookup lookup(std::string_view service, std::string_view account) override;
  nk::platform::SecretRemoval remove(std::string_view service, std::string_view account) override;
  nk::platform::SecretRemoval remove_all(std::string_view service) override;

private:
  // Under mu_: true when the records are local for this run.
  bool local();
  // Under mu_: a failure that says the service has gone makes the run local.
  bool went_missing(const nk::platform::StoreResult& failure);
  std::mutex mu_;
  std::shared_ptr<nk::platform::CredentialStore> service_;
  LocalRecords records_;
  std::optional<bool> local_;
};

// The process's store: the desktop's Secret Service, or the local records of
// the run; the file lies in the data folder once the module is wired.
PageStore& process_store();
// Set once, before the first call of the run (the module's wiring does it).
void set_records_file(std::filesystem::path file);
// Where the file of the unprotected records lies, in the data folder.
std::filesystem::path records_file(const std::filesystem::path& data_dir);
void store_secret(std::string_view key, std::string_view secret);
std::optional<std::string> read_secret(std::string_view key);
bool delete_secret(std::string_view key);
void clear_secrets();

// credential_write, credential_read, credential_delete, credential_clear,
// credential_status and credential_keep_in_file.
Module module();

}  // namespace app_lib::credentials
