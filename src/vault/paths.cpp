// Where the vault's files lie, and the atomic replacement of small files (the
// device key, the index).
#include "vault/internal.hpp"

#include "runtime/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::vault {

namespace fs = std::filesystem;

// Builds the paths of the vault's files and creates the vault folder on demand, so asking for a
// container's path already touches the disk. Ids are checked before they become file names, and
// side files take their names from the container's. Failures in the folder and write steps surface
// as VaultError.
bool file_exists(const fs::path& p) {
  struct stat st {};
  // Follows symlinks, so a dangling link counts as absent, as does a path that cannot be examined.
  return ::stat(p.c_str(), &st) == 0;
}

fs::path vault_dir(const fs::path& data_dir) {
  if (data_dir.empty()) throw VaultError(errors::no_app_data_dir(errors::kNoDataDirKnown));
  fs::path dir = data_dir / "vault";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw VaultError(errors::os_error(ec.value()));
  return dir;
}

// With neither '.' nor '/' allowed, an id cannot climb out of the vault folder.
bool valid_download_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

fs::path vault_container_path(const fs::path& data_dir, std::string_view id) {
  if (!valid_download_id(id)) throw VaultError(errors::kInvalidId);
  return vault_dir(data_dir) / (std::string(id) + ".pelu");
}

// Returns the sequence's byte length, or 0 if malformed or cut short; `i` must lie inside `s`.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // The mask drops the lead byte's length bits: E2 82 AC starts as 2, then becomes 0x82 and
  // finally 0x20AC.
  std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms and surrogates are not text.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_sequence_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::uint64_t wall_ms(const nk::rt::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  // A clock set before 1970 would wrap to a huge unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

fs::path side_file(const fs::path& container, std::string_view extension) {
  fs::path p = container;
  // Swaps the last extension, adding the dot if needed: "a.pelu" with "idx" gives "a.idx".
  p.replace_extension(std::string(extension));
  return p;
}

void write_file_atomically(const fs::path& path, std::string_view bytes) {
  if (auto failure = nk::rt::write_file_atomic(path, bytes, 0600)) throw VaultError(errors::os_error(failure->code.value()));
  // The rename is only durable once the folder's entry is: best effort.
  if (path.has_parent_path()) {
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }
}

}  // namespace app_lib::vault
