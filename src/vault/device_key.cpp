// The device key: 32 bytes per installation that seal every download's
// content key. It lives in the desktop's credential store (service
// "com.pelutv.app.vault", the vault folder as account) once it could be moved
// there, marked by "device.key.in-store"; until then, or where no store runs,
// in "device.key". Loaded once per process and cached.
//
// The rule throughout: never make a new key while an old one may still
// exist somewhere, since every download sealed under the old one would be
// lost with it. A store that cannot be reached while the marker says the key
// is there, a stored key that cannot be read, and a damaged key file all end
// the load with a clear error instead.
#include "vault/internal.hpp"

#include "runtime/log.hpp"
#include "shared/shared.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app_lib::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLabel = "Pelu TV download key";

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The path as text for the store: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t len = utf8_sequence_at(s, i)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

Key32 to_key(std::string_view bytes) {
  Key32 k{};
  std::memcpy(k.data(), bytes.data(), k.size());
  return k;
}

std::string_view key_bytes(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

// Moves a damaged key file out of the way without replacing one set aside
// before: "device.key.damaged", then "device.key.damaged-2", ... The name it
// got, or the system's error text.
std::string set_damaged_file_aside(const fs::path& file) {
  fs::path target = file;
  target.replace_extension("key.damaged");
  for (int n = 1; n <= 100; ++n) {
    const fs::path candidate = n == 1 ? target : fs::path(target.string() + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
      return candidate.filename().string();
    if (errno != EEXIST) throw VaultError(errors::cannot_set_damaged_key_aside(errors::os_error(errno)));
  }
  throw VaultError(errors::cannot_set_damaged_key_aside(errors::os_error(EEXIST)));
}

void write_marker(const fs::path& marker) {
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw VaultError(errors::os_error(errno));
  ::close(fd);
}

// Step by step, the move of a key from the file into the store. Any refusal
// leaves the key in its file, to be offered again in a later run.
void move_into_store(nk::platform::CredentialStore& store, const std::string& account, const Key32& key,
                     const fs::path& file, const fs::path& marker) {
  if (auto refused = store.store(kKeyService, account, key_bytes(key), kLabel)) {
    nk::rt::log_warn(kLogTarget, "[vault] the password store refused the device key (" + refused->message + "); it stays in a file");
    return;
  }
  const StoredKey back = read_stored_device_key(store, account);
  if (!back.key || *back.key != key) return;
  try {
    write_marker(marker);
  } catch (const VaultError&) {
    return;
  }
  ::unlink(file.c_str());
}

// A new key made where a store answers goes straight into it and never
// touches the disk; none when the store refuses it (it then starts in a file).
std::optional<Key32> new_key_in_store(nk::platform::CredentialStore& store, const std::string& account,
                                      const fs::path& marker) {
  Key32 key;
  fill_random(key);
  if (auto refused = store.store(kKeyService, account, key_bytes(key), kLabel)) {
    nk::rt::log_warn(kLogTarget, "[vault] the password store refused a new device key (" + refused->message + "); it starts in a file");
    return std::nullopt;
  }
  const StoredKey back = read_stored_device_key(store, account);
  if (!back.key || *back.key != key) return std::nullopt;
  try {
    write_marker(marker);
  } catch (const VaultError&) {
    // The next load adopts the stored key as it finds no file.
  }
  return key;
}

// The temporaries of whole-file writes (".NAME.<16 hex>.tmp") that a crash
// left in the vault folder: nothing else writes there before the first key
// load of a run, so any found then is dead.
void sweep_write_leftovers(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    constexpr std::size_t kTail = 1 + 16 + 4;  // ".<16 hex>.tmp"
    if (name.size() < 2 + kTail || name[0] != '.' || !name.ends_with(".tmp")) continue;
    const std::string_view hex = std::string_view(name).substr(name.size() - kTail + 1, 16);
    if (name[name.size() - kTail] != '.' || !std::all_of(hex.begin(), hex.end(), ::isxdigit)) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

StoredKey read_stored_device_key(nk::platform::CredentialStore& store, const std::string& account) {
  StoredKey out;
  auto found = store.lookup(kKeyService, account);
  switch (found.status) {
    case nk::platform::SecretLookup::Status::found:
      if (found.secret.size() == 32) out.key = to_key(found.secret);
      else out.error = std::string(errors::kStoredKeyDamaged);
      break;
    case nk::platform::SecretLookup::Status::not_found:
      out.missing = true;
      break;
    case nk::platform::SecretLookup::Status::failed:
      out.error = found.failure.message;
      out.locked = found.failure.locked;
      break;
  }
  ::explicit_bzero(found.secret.data(), found.secret.size());
  return out;
}

Key32 read_device_key_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    struct stat st {};
    char buf[32];
    std::size_t got = 0;
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    // Only a file of exactly 32 bytes is read; any other size is damaged.
    if (!err && st.st_size == 32) {
      while (got < sizeof buf) {
        const ssize_t r = ::read(fd, buf + got, sizeof buf - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) err = errno;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
    }
    ::close(fd);
    if (err) throw VaultError(errors::cannot_read_key(errors::os_error(err)));
    if (got == 32 && st.st_size == 32) {
      Key32 key = to_key(std::string_view(buf, 32));
      ::explicit_bzero(buf, sizeof buf);
      return key;
    }
    nk::rt::log_warn(kLogTarget, "[vault] the device key is damaged; keeping it as device.key.damaged");
    // The bytes may still be the key a user can restore by hand: they are
    // kept, and this load fails once so that the loss is seen. The next load
    // finds no key file and makes a new key.
    throw VaultError(errors::damaged_key_set_aside(set_damaged_file_aside(file)));
  }
  if (errno != ENOENT) throw VaultError(errors::cannot_read_key(errors::os_error(errno)));
  Key32 key;
  fill_random(key);
  try {
    write_file_atomically(file, key_bytes(key));
  } catch (const VaultError& e) {
    throw VaultError(errors::cannot_store_key(e.what()));
  }
  return key;
}

Key32 load_device_key(Vault& v, const fs::path& data_dir) {
  std::lock_guard lock(v.key_mu);
  if (v.device_key) return *v.device_key;

  const fs::path dir = vault_dir(data_dir);
  sweep_write_leftovers(dir);
  const fs::path file = dir / "device.key";
  const fs::path marker = dir / "device.key.in-store";
  const std::string account = lossy_utf8(dir.string());
  auto store = v.credential_store();
  std::optional<std::string> no_store;
  if (!store)
    no_store = "none configured";
  else if (auto why = store->unavailable())
    no_store = std::move(why->message);

  Key32 key;
  if (no_store) {
    // The marker says the key is in the store: a key made now would be
    // thrown away by the next run that reaches the store, and everything
    // downloaded meanwhile with it.
    if (entry_exists(marker)) throw VaultError(errors::store_unavailable(*no_store));
    nk::rt::log_warn(kLogTarget, "[vault] no password store (" + *no_store + "); the device key stays in a file");
    key = read_device_key_file(file);
  } else if (entry_exists(marker)) {
    StoredKey stored = read_stored_device_key(*store, account);
    if (stored.missing) throw VaultError(errors::kKeyGone);
    if (stored.locked) throw VaultError(errors::kStoreLocked);
    if (!stored.key) throw VaultError(errors::store_unavailable(stored.error));
    key = *stored.key;
    ::unlink(file.c_str());
  } else {
    std::optional<Key32> adopted;
    if (!entry_exists(file)) {
      // No file and no marker, yet the store may hold the key (the marker
      // was lost after the file was deleted): adopt it, never overwrite it.
      StoredKey stored = read_stored_device_key(*store, account);
      if (stored.key) {
        adopted = stored.key;
      } else if (stored.locked) {
        throw VaultError(errors::kStoreLocked);
      } else if (!stored.missing && stored.error != errors::kStoredKeyDamaged) {
        throw VaultError(errors::store_unavailable(stored.error));
      }
    }
    if (adopted) {
      key = *adopted;
      try {
        write_marker(marker);
      } catch (const VaultError&) {
        // Found again the same way at the next load.
      }
    } else if (auto made = entry_exists(file) ? std::nullopt : new_key_in_store(*store, account, marker)) {
      key = *made;
    } else {
      key = read_device_key_file(file);
      move_into_store(*store, account, key, file, marker);
    }
  }
  v.device_key = key;
  return key;
}

}  // namespace app_lib::vault
