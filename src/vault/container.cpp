// The container "{id}.pelu": an 84-byte header (magic, version, chunk size,
// content length, the sealed content key) and then chunks of 1 MiB of
// plaintext, each sealed under the content key with its index in the nonce,
// so a chunk moved elsewhere in the file fails its check.
#include "vault/internal.hpp"

#include "runtime/log.hpp"
#include "shared/shared.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>

namespace app_lib::vault {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_errno() { throw VaultError(errors::os_error(errno)); }

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
std::uint64_t get_le(const char* p, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

int open_or_throw(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) fail_errno();
  return fd;
}

}  // namespace

// ---- the file ----------------------------------------------------------------------

VaultFile VaultFile::open_read(const fs::path& path) { return VaultFile(open_or_throw(path, O_RDONLY)); }
VaultFile VaultFile::open_update(const fs::path& path) { return VaultFile(open_or_throw(path, O_RDWR | O_CREAT)); }

VaultFile::~VaultFile() {
  if (fd_ >= 0) ::close(fd_);
}

VaultFile& VaultFile::operator=(VaultFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

std::uint64_t VaultFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail_errno();
  return static_cast<std::uint64_t>(st.st_size);
}

void VaultFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) fail_errno();
}

std::size_t VaultFile::read_up_to(char* out, std::size_t n) {
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) fail_errno();
  const std::size_t got = read_up_to_at(static_cast<std::uint64_t>(at), out, n);
  seek(static_cast<std::uint64_t>(at) + got);
  return got;
}

std::size_t VaultFile::read_up_to_at(std::uint64_t offset, char* out, std::size_t n) const {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail_errno();
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void VaultFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd_, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      fail_errno();
    }
    if (w == 0) throw VaultError(errors::kWriteZero);
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

void VaultFile::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      fail_errno();
    }
    if (w == 0) throw VaultError(errors::kWriteZero);
    bytes.remove_prefix(static_cast<std::size_t>(w));
    offset += static_cast<std::uint64_t>(w);
  }
}

void VaultFile::truncate(std::uint64_t length) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) fail_errno();
}

void VaultFile::sync() {
  if (::fdatasync(fd_) != 0) fail_errno();
}

void VaultFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// ---- the header ----------------------------------------------------------------------

std::string vault_header(const Key32& device_key, const Key32& content_key, const Nonce12& key_nonce) {
  auto wrapped = gcm_seal(device_key, key_nonce,
                          std::string_view(reinterpret_cast<const char*>(content_key.data()), content_key.size()));
  if (!wrapped) throw VaultError(errors::kKeyWrapFailed);
  if (wrapped->size() != 48) throw VaultError(errors::kWrappedKeyLength);
  std::string header;
  header.reserve(kHeaderSize);
  header.append(kMagic);
  put_u32(header, kVersion);
  put_u32(header, static_cast<std::uint32_t>(kChunkPlain));
  put_u64(header, 0);
  header.append(reinterpret_cast<const char*>(key_nonce.data()), key_nonce.size());
  header.append(*wrapped);
  return header;
}

void create_vault_container(VaultFile& file, const Key32& device_key, const Key32& content_key) {
  Nonce12 nonce;
  fill_random(nonce);
  const std::string header = vault_header(device_key, content_key, nonce);
  file.seek(0);
  file.write_all(header);
}

OpenedContainer open_vault_container(VaultFile& file, const Key32& device_key) {
  file.seek(0);
  char h[kHeaderSize];
  std::size_t got = 0;
  try {
    got = file.read_up_to(h, sizeof h);
  } catch (const VaultError&) {
    throw VaultError(errors::kTruncated);
  }
  if (got < kHeaderSize) throw VaultError(errors::kTruncated);
  if (std::string_view(h, 8) != kMagic) throw VaultError(errors::kNotContainer);
  if (get_le(h + 8, 4) != kVersion) throw VaultError(errors::kUnsupportedVersion);
  if (get_le(h + 12, 4) != kChunkPlain) throw VaultError(errors::kUnsupportedChunkSize);
  Nonce12 nonce;
  std::memcpy(nonce.data(), h + 24, nonce.size());
  auto key = gcm_open(device_key, nonce, std::string_view(h + 36, 48));
  if (!key || key->size() != 32) throw VaultError(errors::kCannotUnlock);
  OpenedContainer out;
  std::memcpy(out.content_key.data(), key->data(), 32);
  out.content_length = get_le(h + kContentLengthOffset, 8);
  return out;
}

// ---- chunks ------------------------------------------------------------------------------

void seal_vault_chunk_into(const Key32& content_key, std::uint64_t index, std::string_view plain, std::string& out) {
  if (!gcm_seal_into(content_key, chunk_nonce(index), plain, out)) throw VaultError(errors::kEncryptFailed);
}

std::string seal_vault_chunk(const Key32& content_key, std::uint64_t index, std::string_view plain) {
  std::string out;
  seal_vault_chunk_into(content_key, index, plain, out);
  return out;
}

std::string open_vault_chunk(const Key32& content_key, std::uint64_t index, std::string_view sealed) {
  auto plain = gcm_open(content_key, chunk_nonce(index), sealed);
  if (!plain) throw VaultError(errors::kChunkIntegrity);
  return std::move(*plain);
}

std::uint64_t seal_vault_chunks(VaultFile& file, const Key32& content_key, std::uint64_t& next_index,
                                std::string& pending, std::string_view bytes) {
  std::uint64_t sealed = 0;
  // One buffer per writing thread, kept: a download seals chunk after chunk.
  thread_local std::string out;
  const auto seal_one = [&](std::string_view chunk) {
    seal_vault_chunk_into(content_key, next_index, chunk, out);
    file.write_all(out);
    // The disk takes each chunk while the next ones arrive: the flush that
    // makes a finished container durable then waits for the last few only,
    // instead of for the whole file at the end.
    file.start_writeback(kHeaderSize + next_index * kChunkSealed, out.size());
    ++next_index;
    sealed += kChunkPlain;
  };
  // Top up what is pending first; whole chunks of the new bytes are then
  // sealed straight from them, without a copy through the buffer.
  if (!pending.empty()) {
    const std::size_t take = std::min<std::size_t>(bytes.size(), kChunkPlain - pending.size());
    pending.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending.size() < kChunkPlain) return 0;
    seal_one(pending);
    pending.clear();
  }
  while (bytes.size() >= kChunkPlain) {
    seal_one(bytes.substr(0, kChunkPlain));
    bytes.remove_prefix(kChunkPlain);
  }
  pending.append(bytes);
  return sealed;
}

void seal_last_vault_chunk(VaultFile& file, const Key32& content_key, std::uint64_t index, std::string_view pending) {
  if (pending.empty()) return;
  file.write_all(seal_vault_chunk(content_key, index, pending));
}

void finish_vault_container(VaultFile& file, std::uint64_t content_length) {
  // Every chunk reaches the disk before the length that declares them whole.
  file.sync();
  std::string le;
  put_u64(le, content_length);
  file.write_at(kContentLengthOffset, le);
}

namespace {

// A chunk's read and check in parts, shared by the threads that take them.
// A helper that comes after the last part was taken touches nothing but
// this, so the reader may return while helpers are still on their way.
struct SplitRead {
  static constexpr std::size_t kParts = 4;

  const SharedContainer* container = nullptr;
  std::uint64_t offset = 0;  // of the chunk in the file
  char* buffer = nullptr;
  std::size_t size = 0;  // of the ciphertext; the tag follows it
  Key32 key{};
  Nonce12 nonce{};
  std::array<std::size_t, kParts> starts{}, sizes{};
  std::array<GcmPartHash, kParts> hashes{};
  std::atomic<std::size_t> next{0};

  std::mutex mu;
  std::condition_variable finished;
  std::size_t done = 0;
  bool short_read = false, unhashed = false;
  std::string read_error;

  // Takes parts until none is left.
  void take_parts() {
    for (std::size_t i = next.fetch_add(1); i < kParts; i = next.fetch_add(1)) {
      const bool last = i + 1 == kParts;
      const std::size_t want = sizes[i] + (last ? kTagSize : 0);
      std::size_t got = 0;
      std::string error;
      try {
        got = container->file.read_up_to_at(offset + starts[i], buffer + starts[i], want);
      } catch (const VaultError& e) {
        error = e.what();
      }
      const bool hashed = error.empty() && got == want &&
                          gcm_part_hash(key, nonce, std::string_view(buffer + starts[i], sizes[i]), hashes[i]);
      {
        std::lock_guard lock(mu);
        if (!error.empty() && read_error.empty()) read_error = error;
        if (error.empty() && got != want) short_read = true;
        if (error.empty() && got == want && !hashed) unhashed = true;
        ++done;
      }
      finished.notify_all();
    }
  }
};

// The split read of chunk `n`, whose sealed size the file's size tells.
std::size_t read_split(const SharedContainer& container, std::uint64_t n, const Key32& content_key, char* buffer,
                       std::size_t from, std::size_t to, const SpreadJob& spread) {
  const std::uint64_t offset = kHeaderSize + n * kChunkSealed;
  std::uint64_t file_size = 0;
  try {
    file_size = container.file.size();
  } catch (const VaultError& e) {
    throw ChunkReadError(e.what(), false);
  }
  const std::size_t sealed =
      file_size > offset ? static_cast<std::size_t>(std::min<std::uint64_t>(file_size - offset, kChunkSealed)) : 0;
  if (sealed < kTagSize) throw ChunkReadError(errors::kChunkIntegrity, true);
  auto split = std::make_shared<SplitRead>();
  split->container = &container;
  split->offset = offset;
  split->buffer = buffer;
  split->size = sealed - kTagSize;
  split->key = content_key;
  split->nonce = chunk_nonce(n);
  // Whole blocks in every part but the last, which takes what is left.
  const std::size_t part = (split->size / SplitRead::kParts + 15) / 16 * 16;
  for (std::size_t i = 0, at = 0; i < SplitRead::kParts; ++i) {
    split->starts[i] = at;
    split->sizes[i] = i + 1 == SplitRead::kParts ? split->size - at : std::min(part, (split->size - at) / 16 * 16);
    at += split->sizes[i];
  }
  // Parts nobody else took are this thread's; a helper that could not be
  // handed over leaves more of them, never a part half done.
  for (std::size_t i = 1; i < SplitRead::kParts; ++i) {
    try {
      spread([split] { split->take_parts(); });
    } catch (...) {
      break;
    }
  }
  split->take_parts();
  {
    std::unique_lock lock(split->mu);
    split->finished.wait(lock, [&] { return split->done == SplitRead::kParts; });
    if (!split->read_error.empty()) throw ChunkReadError(split->read_error, false);
    if (split->short_read || split->unhashed) throw ChunkReadError(errors::kChunkIntegrity, true);
  }
  const std::size_t plain = split->size;
  to = std::min(to, plain);
  from = std::min(from, to);
  const std::string_view ciphertext(buffer, plain);
  if (!gcm_parts_match(content_key, split->nonce, split->hashes, split->sizes, buffer + plain) ||
      !gcm_decipher_part(content_key, split->nonce, ciphertext, from, to - from, buffer + from))
    throw ChunkReadError(errors::kChunkIntegrity, true);
  return plain;
}

}  // namespace

std::size_t read_vault_chunk_to(const SharedContainer& container, std::uint64_t n, const Key32& content_key,
                                char* buffer, std::size_t from, std::size_t to, const SpreadJob& spread) {
  // Opening all of it costs a little less than checking all and deciphering
  // nearly all: the part pays off when a good share is left out.
  const auto worth_a_part = [](std::size_t from, std::size_t to, std::size_t plain) {
    to = std::min(to, plain);
    from = std::min(from, to);
    return to - from <= plain - plain / 4;
  };
  // Judged against a whole chunk: only the last one is shorter, and a short
  // part of it is still worth reading in parts.
  if (spread && worth_a_part(from, to, kChunkPlain)) return read_split(container, n, content_key, buffer, from, to, spread);
  std::size_t got = 0;
  try {
    got = container.file.read_up_to_at(kHeaderSize + n * kChunkSealed, buffer, kChunkSealed);
  } catch (const VaultError& e) {
    throw ChunkReadError(e.what(), false);
  }
  const std::string_view sealed(buffer, got);
  const std::size_t plain = got >= kTagSize ? got - kTagSize : 0;
  to = std::min(to, plain);
  from = std::min(from, to);
  const bool whole = !worth_a_part(from, to, plain);
  const bool opened = whole ? gcm_open_to(content_key, chunk_nonce(n), sealed, buffer)
                            : gcm_open_part(content_key, chunk_nonce(n), sealed, from, to - from, buffer + from);
  if (!opened) throw ChunkReadError(errors::kChunkIntegrity, true);
  return plain;
}

std::string read_vault_chunk(SharedContainer& container, std::uint64_t n, const Key32& content_key) {
  std::string buffer(kChunkSealed, '\0');
  buffer.resize(read_vault_chunk_to(container, n, content_key, buffer.data()));
  return buffer;
}

// ---- the writer ------------------------------------------------------------------------------

void ContainerWriter::finish() {
  seal_last_vault_chunk(file, content_key, next_index, pending);
  bytes_sealed += pending.size();
  pending.clear();
  finish_vault_container(file, bytes_sealed);
}

ContainerWriter new_vault_container(VaultFile file, const Key32& device_key) {
  ContainerWriter w;
  w.file = std::move(file);
  fill_random(w.content_key);
  create_vault_container(w.file, device_key, w.content_key);
  w.pending.reserve(kChunkPlain);
  return w;
}

ContainerWriter resume_vault_container(VaultFile file, const Key32& content_key, const Key32& device_key) {
  const std::uint64_t k = whole_chunks(file.size());
  const std::uint64_t end = kHeaderSize + k * kChunkSealed;
  if (file.size() > end) {
    // Bytes after the whole chunks were sealed under chunk k's nonce (a last
    // chunk whose finish failed, a torn write). Sealing chunk k again under
    // this key would use its nonce a second time for other bytes: start over
    // under a new key instead.
    nk::rt::log_warn(kLogTarget, "[vault] a partly written chunk ends the container - starting over under a new key");
    file.truncate(0);
    ContainerWriter fresh = new_vault_container(std::move(file), device_key);
    fresh.file.seek(kHeaderSize);
    return fresh;
  }
  ContainerWriter w;
  w.file = std::move(file);
  w.content_key = content_key;
  w.file.seek(end);
  w.next_index = k;
  w.bytes_sealed = k * kChunkPlain;
  w.pending.reserve(kChunkPlain);
  return w;
}

}  // namespace app_lib::vault
