#pragma once
// What the vault's files share: the container format and its operations, the
// device key, the download index, the job registry with its queue and hold,
// the download task's frame and the playback server. Tests reach these
// directly; the shell sees only vault.hpp.
#include "vault/errors.hpp"
#include "vault/vault.hpp"

#include "platform/credentials.hpp"
#include "safe_fetch/safe_fetch.hpp"
#include "runtime/http.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::vault {

inline constexpr std::string_view kLogTarget = "app_lib::vault";

using Key32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;

// A vault operation that failed; what() is the text the caller reports.
class VaultError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  explicit VaultError(std::string_view text) : std::runtime_error(std::string(text)) {}
};

// ---- the container layout -------------------------------------------------------

inline constexpr std::string_view kMagic = "PELUVLT1";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint64_t kChunkPlain = 1'048'576;
inline constexpr std::uint64_t kTagSize = 16;
inline constexpr std::uint64_t kChunkSealed = kChunkPlain + kTagSize;
inline constexpr std::uint64_t kHeaderSize = 84;
inline constexpr std::uint64_t kContentLengthOffset = 16;

// Whole sealed chunks in a container file of this size (a partial last chunk
// or a torn write does not count).
inline std::uint64_t whole_chunks(std::uint64_t file_size) {
  return file_size > kHeaderSize ? (file_size - kHeaderSize) / kChunkSealed : 0;
}

// ---- places (paths.cpp) ------------------------------------------------------------

// "vault" in the application's data folder, created with its parents.
std::filesystem::path vault_dir(const std::filesystem::path& data_dir);
// 1 to 64 bytes of A-Z, a-z, 0-9, "-" and "_".
bool valid_download_id(std::string_view id);
// "{vault}/{id}.pelu"; the id is checked before anything touches the disk.
std::filesystem::path vault_container_path(const std::filesystem::path& data_dir, std::string_view id);
// Whether the bytes are well-formed UTF-8 (file names shown as ids, decoded
// path parameters).
bool valid_utf8(std::string_view s);
// The length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i);
// Milliseconds since the Unix epoch by the clock's wall time; 0 before 1970.
std::uint64_t wall_ms(const nk::rt::Clock& clock);
// The container's path with its extension replaced ("idx", "src").
std::filesystem::path side_file(const std::filesystem::path& container, std::string_view extension);
// Through a new private file (mode 0600, created exclusively, never through a
// link) beside the path, flushed and renamed over it; the folder is flushed
// as well. Throws VaultError with the system's text; the old file stays
// until the rename.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// ---- AES-256-GCM (cipher.cpp) ----------------------------------------------------------

// The sealed bytes: ciphertext, then the 16-byte tag. No associated data.
std::optional<std::string> gcm_seal(const Key32& key, const Nonce12& nonce, std::string_view plain);
// The plaintext; none when the tag does not match (input shorter than a tag included).
std::optional<std::string> gcm_open(const Key32& key, const Nonce12& nonce, std::string_view sealed);
// The same into buffers the caller keeps from chunk to chunk: no allocation
// per chunk. `out` of gcm_open_to holds the sealed size less the tag, and may
// be the sealed bytes' own buffer.
bool gcm_seal_into(const Key32& key, const Nonce12& nonce, std::string_view plain, std::string& out);
bool gcm_open_to(const Key32& key, const Nonce12& nonce, std::string_view sealed, char* out);
// Checks the tag over all of `sealed` exactly as gcm_open_to does, then
// decrypts only the plaintext bytes [from, from + length) into `out` (which
// may be `sealed.data() + from`). Costs the hash of the whole and the cipher
// of the part: a short range inside a chunk pays about half an open. False,
// with nothing written, when the tag does not match or the part lies outside.
bool gcm_open_part(const Key32& key, const Nonce12& nonce, std::string_view sealed, std::size_t from, std::size_t length,
                   char* out);
// The same check split into parts that several threads may hash at once:
// each part of the ciphertext (in order; all but the last a whole number of
// 16-byte blocks) gets its gcm_part_hash, and gcm_parts_match tells whether
// they make `tag` (kTagSize bytes) for the whole, exactly as gcm_open_to's
// check would. Then gcm_decipher_part deciphers the plaintext bytes
// [from, from + length) of the ciphertext (the sealed bytes less the tag)
// into `out`, which may be `ciphertext.data() + from`.
using GcmPartHash = std::array<std::uint8_t, 16>;
bool gcm_part_hash(const Key32& key, const Nonce12& nonce, std::string_view part, GcmPartHash& out);
bool gcm_parts_match(const Key32& key, const Nonce12& nonce, std::span<const GcmPartHash> hashes,
                     std::span<const std::size_t> sizes, const char* tag);
bool gcm_decipher_part(const Key32& key, const Nonce12& nonce, std::string_view ciphertext, std::size_t from,
                       std::size_t length, char* out);
// Four zero bytes, then the index as 64-bit little-endian.
Nonce12 chunk_nonce(std::uint64_t index);

// ---- the container file (container.cpp) --------------------------------------------------

// An open container file. Every failure throws VaultError with the system's text.
class VaultFile {
public:
  VaultFile() = default;
  static VaultFile open_read(const std::filesystem::path& path);
  // For reading and writing, created when missing (mode 0600).
  static VaultFile open_update(const std::filesystem::path& path);
  ~VaultFile();
  VaultFile(VaultFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  VaultFile& operator=(VaultFile&& o) noexcept;
  VaultFile(const VaultFile&) = delete;
  VaultFile& operator=(const VaultFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t size() const;
  void seek(std::uint64_t offset);
  // Reads until `n` bytes are in or the file ends; the count read.
  std::size_t read_up_to(char* out, std::size_t n);
  // The same from `offset`, leaving the file's position alone: threads may
  // read one descriptor at once.
  std::size_t read_up_to_at(std::uint64_t offset, char* out, std::size_t n) const;
  // Every byte, at the current position ("failed to write whole buffer" when
  // the system takes none).
  void write_all(std::string_view bytes);
  void write_at(std::uint64_t offset, std::string_view bytes);
  void truncate(std::uint64_t length);
  void sync();
  // Starts writing these bytes to the disk without waiting for it, so that a
  // later sync() finds little left to do. Advisory: a failure here shows in
  // that sync().
  void start_writeback(std::uint64_t offset, std::uint64_t length);

private:
  explicit VaultFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct OpenedContainer {
  Key32 content_key{};
  std::uint64_t content_length = 0;  // 0 while unfinished
};

// The 84-byte header of a new container: content length 0, the content key
// sealed under the device key with the key nonce.
std::string vault_header(const Key32& device_key, const Key32& content_key, const Nonce12& key_nonce);
// Writes the 84-byte header at offset 0 (content length 0, a fresh key nonce,
// the content key sealed under the device key). Does not shorten the file.
void create_vault_container(VaultFile& file, const Key32& device_key, const Key32& content_key);
// Checks the header and unwraps the content key; the file is then at offset 84.
OpenedContainer open_vault_container(VaultFile& file, const Key32& device_key);

std::string seal_vault_chunk(const Key32& content_key, std::uint64_t index, std::string_view plain);
// The same into a buffer used again for every chunk.
void seal_vault_chunk_into(const Key32& content_key, std::uint64_t index, std::string_view plain, std::string& out);
// Throws VaultError("chunk failed its integrity check").
std::string open_vault_chunk(const Key32& content_key, std::uint64_t index, std::string_view sealed);

// Appends to the pending buffer and seals every whole chunk in it at the
// file's position; returns the plaintext bytes sealed by this call.
std::uint64_t seal_vault_chunks(VaultFile& file, const Key32& content_key, std::uint64_t& next_index,
                                std::string& pending, std::string_view bytes);
// Seals the pending bytes (when there are any) as chunk `index`; neither the
// index nor the buffer changes.
void seal_last_vault_chunk(VaultFile& file, const Key32& content_key, std::uint64_t index, std::string_view pending);
// Flushes every chunk to disk, then writes the content length.
void finish_vault_container(VaultFile& file, std::uint64_t content_length);

// A container file shared by the chunk reads of one reply; each read says
// its own position, so they run side by side on the one descriptor.
struct SharedContainer {
  explicit SharedContainer(VaultFile f) : file(std::move(f)) {}
  VaultFile file;
};

// A chunk that could not be read back: the system's error, or (invalid data)
// a chunk that failed its check, also one at or beyond the end of the file.
class ChunkReadError : public VaultError {
public:
  ChunkReadError(std::string_view text, bool invalid) : VaultError(text), invalid_data(invalid) {}
  bool invalid_data;
};
// Chunk n's plaintext; blocking (the playback server runs it on the blocking pool).
std::string read_vault_chunk(SharedContainer& container, std::uint64_t n, const Key32& content_key);
// The same into a buffer of kChunkSealed bytes that is used again for every
// chunk (no allocation per chunk): one read, opened in place, the plaintext
// in its first bytes; returns the chunk's plaintext size. The whole chunk is
// always checked; of its plaintext only the bytes [from, to) are certain to
// be deciphered (each at its own position), so that a short range pays for
// the part it serves.
//
// With `spread` (which hands a job to another thread, the blocking pool's),
// a chunk read for a short part of it is read and checked in parts that
// whoever is free takes, this thread included: a seek then waits for a
// share of the chunk's read and hash instead of all of it. This thread never
// waits for a part nobody has begun, so a pool whose every thread is in
// such a read still finishes them all.
using SpreadJob = std::function<void(std::function<void()>)>;
std::size_t read_vault_chunk_to(const SharedContainer& container, std::uint64_t n, const Key32& content_key,
                                char* buffer, std::size_t from = 0, std::size_t to = kChunkPlain,
                                const SpreadJob& spread = {});

// What the one writer of a container keeps while it fills it.
struct ContainerWriter {
  VaultFile file;
  Key32 content_key{};
  std::uint64_t next_index = 0;
  std::string pending;  // fewer than one chunk between calls
  std::uint64_t bytes_sealed = 0;

  // The plaintext offset of the next byte appended.
  std::uint64_t next_offset() const { return bytes_sealed + pending.size(); }
  // Seals what is pending as the last chunk and records the length: the
  // container is finished.
  void finish();
};
// A fresh container in `file` (already empty): a new content key, the header.
ContainerWriter new_vault_container(VaultFile file, const Key32& device_key);
// An unfinished container reopened and positioned after its whole sealed
// chunks. One with bytes after them (sealed under the next chunk's nonce)
// starts over: cut to a new header under a new content key, nothing kept.
ContainerWriter resume_vault_container(VaultFile file, const Key32& content_key, const Key32& device_key);

// ---- the download index (index.cpp) ------------------------------------------------------

struct HlsIndex {
  // Local path ("master.m3u8", "v/00001.ts") to (offset, length) in the plaintext.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> entries;
  std::uint64_t estimate = 0;
  bool complete = false;
  std::string package;  // 16 hex digits, or empty

  bool operator==(const HlsIndex&) const = default;
};

// The JSON that is sealed (keys in their fixed order, no spaces), and its
// lenient reader: none for anything it refuses.
std::string hls_index_json(const HlsIndex& index);
std::optional<HlsIndex> read_hls_index_json(std::string_view text);

void store_hls_index(const std::filesystem::path& path, const Key32& device_key, const HlsIndex& index);
// None for a missing, short, foreign, damaged or unreadable file.
std::optional<HlsIndex> load_hls_index(const std::filesystem::path& path, const Key32& device_key);

// One piece of an HLS download: where it is kept and where it comes from.
struct VaultPiece {
  std::string path;  // local path, as the stored playlists name it
  std::string url;   // absolute address
  // (offset, length) of the piece inside the resource at `url`, for
  // playlists that cut one file into byte ranges.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
};
// FNV-1a 64 over each address's normalised path and a line feed: new access
// tokens keep it, new, fewer or reordered paths change it.
std::string package_fingerprint(const std::vector<VaultPiece>& pieces);
// Removes every entry that ends beyond `limit` plaintext bytes.
void drop_entries_beyond(std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& entries,
                         std::uint64_t limit);
// Appends a piece to the container and records where it lies.
void append_vault_piece(ContainerWriter& writer, HlsIndex& index, const std::string& local_path,
                        std::string_view bytes);

// ---- the registry, queue and hold (jobs.cpp) ---------------------------------------------

struct VaultJob {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes;
  std::shared_ptr<std::atomic<std::uint64_t>> total;
  std::uint64_t ticket = 0;
  // Kept in the registry's entry only, under its mutex: whether the job holds
  // the one turn, and whether it gave the turn up while its server is away.
  bool running = false;
  bool offline = false;
};

// Events go out as the page reads them: their keys in their records' order.
using Emitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// What a download task hands to its transfer, and keeps after its job has
// left the registry.
struct DownloadHandles {
  StartSpec spec;
  std::filesystem::path container;
  std::filesystem::path dir;
  Key32 device_key{};
  std::string id;
  VaultJob job;
  // The bytes after the last whole chunk that an attempt of a single file
  // received but did not seal, and the plaintext offset they start at: the
  // next attempt of this task asks for what follows them, so an origin that
  // cuts every answer short of a chunk still completes the file.
  std::string carry;
  std::uint64_t carry_at = 0;
};

// How a transfer ended.
struct TransferOutcome {
  enum class Kind { Done, Cancelled, Failed };
  Kind kind = Kind::Done;
  std::string message;  // Failed
  std::string reason;   // Failed: "disk", "network", "unavailable" or "other"
};

// The part of a download task between its turn and its end: fetching and
// sealing. Tests give their own; the build's is download_transfer.
using Transfer = std::function<boost::asio::awaitable<TransferOutcome>(class Vault&, DownloadHandles&)>;

class PlaybackServer;

class Vault {
public:
  Vault(nk::rt::Runtime& rt, std::shared_ptr<nk::platform::CredentialStore> store);
  ~Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // The process's: the global runtime and the Secret Service. Never destroyed.
  static Vault& global();

  nk::rt::Runtime& runtime() const { return rt_; }
  std::shared_ptr<nk::platform::CredentialStore> credential_store() const;
  void set_credential_store(std::shared_ptr<nk::platform::CredentialStore> store);
  void set_emitter(Emitter emitter);
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  void set_transfer(Transfer transfer);
  Transfer transfer() const;
  // How a host that is not the download's own is looked up before anything
  // connects to it: the system's resolver, or a test's.
  void set_resolver(app_lib::safe_fetch::Resolver resolver);
  app_lib::safe_fetch::Resolver resolver() const;

  // Milliseconds since the Unix epoch on the runtime's clock; 0 before 1970.
  std::uint64_t now_ms() const;

  // ---- the registry ----
  std::mutex jobs_mu;
  std::map<std::string, VaultJob> jobs;
  std::atomic<std::uint64_t> next_ticket{0};
  std::atomic<std::uint64_t> hold_deadline{0};

  // ---- the device-key cache: held through the whole first load ----
  std::mutex key_mu;
  std::optional<Key32> device_key;

  // ---- the playback servers: the current one, and every one still
  // serving (a replaced server goes on answering the addresses it gave) ----
  std::mutex server_mu;
  std::shared_ptr<PlaybackServer> server;
  std::vector<std::shared_ptr<PlaybackServer>> serving;

private:
  nk::rt::Runtime& rt_;
  mutable std::mutex config_mu_;
  std::shared_ptr<nk::platform::CredentialStore> store_;
  Emitter emitter_;
  Transfer transfer_;
  app_lib::safe_fetch::Resolver resolver_;
};

// The registry and its tests.
void cancel_vault_job(Vault& v, std::string_view id);
// Whether the job may run: no other job holds the turn, and its ticket is the
// lowest of the jobs that are not offline (its own offline mark aside).
bool is_vault_turn(Vault& v, std::uint64_t ticket);
// The same, and when it holds the turn is taken (the job is no longer offline).
bool take_vault_turn(Vault& v, std::string_view id, std::uint64_t ticket);
// Gives up the turn: a job whose server stays away (offline) lets the next
// job run; once its server answers it stands in line again at its ticket.
void mark_vault_offline(Vault& v, std::string_view id, std::uint64_t ticket, bool offline);
void vault_hold(Vault& v, std::uint64_t seconds);
void raise_vault_hold(Vault& v, std::uint64_t seconds);
// "DISK_FULL" when the free space is known and below what remains to fetch.
std::optional<std::string> check_vault_free_space(std::optional<std::uint64_t> free_bytes, std::uint64_t remaining);
// Creates or deletes the "downloading" marker to match the registry.
void refresh_download_marker(Vault& v, const std::filesystem::path& dir);
// Waits (50 ms steps, 2 s at most) while a cancelled job of this id is still registered.
boost::asio::awaitable<void> vault_wait_job(Vault& v, std::string id);

// ---- the device key (device_key.cpp) ------------------------------------------------------

inline constexpr std::string_view kKeyService = "com.pelutv.app.vault";

// The 32-byte device key, loaded once per Vault and cached. Blocking.
Key32 load_device_key(Vault& v, const std::filesystem::path& data_dir);
Key32 read_device_key_file(const std::filesystem::path& file);
struct StoredKey {
  std::optional<Key32> key;    // found and 32 bytes
  bool missing = false;        // the entry does not exist
  bool locked = false;         // the keyring holding it is locked
  std::string error;           // otherwise
};
StoredKey read_stored_device_key(nk::platform::CredentialStore& store, const std::string& account);

// ---- the download task (download.cpp) ------------------------------------------------------

// The task vault_start spawns: waits for its turn, runs the transfer, leaves
// the registry, refreshes the marker and sends its final event.
boost::asio::awaitable<void> run_vault_download(Vault& v, DownloadHandles h);
// While a hold is in force: reports "paused", tests again every 500 ms and
// reports "downloading" once it has passed. False when the job was cancelled.
boost::asio::awaitable<bool> wait_out_hold(Vault& v, DownloadHandles& h);
// "{scheme}://{host}" of an address, "?" when it has none; for log lines.
std::string address_origin(std::string_view url);

// ---- fetching and judging answers (fetch.cpp) -------------------------------------------------

// 408 and every 5xx: the server may answer better later.
bool is_status_retried(int status);
// "the server answered {status}".
std::string answered(int status);
// Whether a provider's answer says the account has no connection left.
bool is_account_busy(int status, std::string_view text);
// A body as UTF-8: a byte-order mark first, then the Content-Type's charset
// (UTF-8, UTF-16LE/BE, ISO-8859-1, and through iconv every other charset
// it knows, windows-1252 and koi8-r among them; an unknown one as UTF-8).
std::string decode_answer_text(std::string_view bytes, std::optional<std::string_view> content_type);
// "disk", "network", "unavailable" or "other" for a final failure text.
std::string classify_failure(std::string_view message);
bool looks_like_hls_url(std::string_view url);
bool is_manifest_response(const nk::rt::http::ResponseHead& head);
// "{size}|{etag}|{last-modified}" of an answer.
std::string source_stamp(const nk::rt::http::ResponseHead& head);
// Fields empty on either side agree. A stamp stored with the size last is
// read in that order.
bool source_stamps_match(std::string_view stored, std::string_view fresh);
std::string segment_extension(std::string_view url);
// A user agent that may go into a header: no control character (C0 but the
// horizontal tab, DEL), so it can never end its header line or start another.
bool usable_user_agent(std::string_view ua);
// Only http and https addresses are fetched.
bool fetchable_address(std::string_view url);
// The (first, length) a 206 answer says it carries; none when unreadable.
std::optional<std::pair<std::uint64_t, std::uint64_t>> content_range_of(const nk::rt::http::ResponseHead& head);
std::optional<std::uint64_t> content_length_of(const nk::rt::http::ResponseHead& head);

// How one attempt, one playlist fetch or one piece ended.
struct Attempt {
  enum class Kind { Done, Stopped, Paused, Failed };
  Kind kind = Kind::Done;
  std::string message;  // Failed: "RETRY:" in front when it is retried
  static Attempt done() { return {}; }
  static Attempt stopped() { return {Kind::Stopped, {}}; }
  static Attempt paused() { return {Kind::Paused, {}}; }
  static Attempt failed(std::string m) { return {Kind::Failed, std::move(m)}; }
  static Attempt retry(std::string_view m) { return {Kind::Failed, "RETRY:" + std::string(m)}; }
};

inline constexpr auto kTick = std::chrono::milliseconds(500);
inline constexpr auto kReadTimeout = std::chrono::seconds(30);
inline constexpr auto kConnectTimeout = std::chrono::seconds(15);
inline constexpr std::size_t kMaxPlaylistBytes = 16 * 1024 * 1024;

// What a wait on the network watches every 500 ms: the job's cancel flag,
// the hold, and (when given) how long the wait has been idle. It also knows
// the download's own host: every other host a request reaches (a piece, a
// track, a redirect) must be a public address.
struct Watch {
  Vault* vault = nullptr;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::string own_host;
  bool stopping() const;
  Attempt::Kind stop_kind() const;  // Stopped when cancelled, else Paused
};
Watch watch_of(Vault& v, const DownloadHandles& h);
// Returns when a tick finds the job cancelled or held (Stopped or Paused),
// or when `idle` has passed (Failed); never otherwise.
boost::asio::awaitable<Attempt::Kind> watch_wait(Watch w, std::optional<nk::rt::Clock::duration> idle);

// A wait on the network raced against the watch. `stop` is set when the
// job was cancelled or held; `error` holds the client's text when it failed
// (read_watched: also when the server went silent for 30 s). open_watched
// follows redirects itself, at most ten; `refused` is the final failure of a
// request that must not be sent (a host that is not public, a redirect too
// many or to an address that cannot be fetched).
struct Opened {
  std::unique_ptr<nk::rt::http::Stream> stream;
  std::optional<Attempt::Kind> stop;
  std::string error;
  std::optional<std::string> refused;
};
inline constexpr int kMaxRedirects = 10;
boost::asio::awaitable<Opened> open_watched(Watch w, nk::rt::http::Request req);
struct Read {
  std::optional<std::string> piece;  // none at the end of the body
  std::optional<Attempt::Kind> stop;
  std::optional<std::string> error;
};
boost::asio::awaitable<Read> read_watched(Watch w, nk::rt::http::Stream& stream);
// An error answer's body as text (at most 64 KiB of it); empty when it
// cannot be read. None when the watch stopped the read (`stop` set).
boost::asio::awaitable<std::optional<std::string>> error_text(Watch w, nk::rt::http::Stream& stream,
                                                              Attempt::Kind* stop);

// Whether an answer carries a content coding (gzip, br, ...) though every
// request asks for "identity": its bytes are not the file's and are never
// stored as the title.
bool is_encoded_answer(const nk::rt::http::ResponseHead& head);
// A request of the single-file path or of a playlist.
nk::rt::http::Request vault_request(const std::string& url, const std::optional<std::string>& user_agent);
// The request of one HLS piece (its byte range, when it has one): HTTP/1.1
// only, so that each of the pieces in flight has a connection of its own
// rather than being a stream of one shared HTTP/2 connection.
nk::rt::http::Request piece_request(const VaultPiece& piece, const std::optional<std::string>& user_agent);
// A playlist's text, or why not (busy account: paused, the hold raised).
struct Fetched {
  Attempt outcome;
  std::string text;
};
boost::asio::awaitable<Fetched> vault_fetch(Watch w, std::string url, std::optional<std::string> user_agent);
void record_segment_stats(nk::rt::Clock::duration elapsed, std::uint64_t bytes);

// ---- the HLS job (hls.cpp) ----------------------------------------------------------------------

struct NamedPieces {
  std::string local_text;
  std::vector<VaultPiece> pieces;
  std::string error;  // set when a piece has no usable address
};
NamedPieces vault_piece_names(std::string_view base_url, std::string_view text, std::string_view folder);
std::vector<VaultPiece> order_fetch_list(const std::vector<std::vector<VaultPiece>>& groups);

struct Progress {
  Vault* vault = nullptr;
  std::string id;
  void operator()(std::uint64_t bytes, std::uint64_t total) const;
};

boost::asio::awaitable<Attempt> vault_download_job(Vault& v, DownloadHandles& h, std::string base_url,
                                                   std::string playlist);

// ---- the single-file attempt and the retry loop (attempt.cpp, download.cpp) --------------------

boost::asio::awaitable<Attempt> download_attempt(Vault& v, DownloadHandles& h);
// The transfer of this build: attempts, pauses, retries with growing delays.
boost::asio::awaitable<TransferOutcome> download_transfer(Vault& v, DownloadHandles& h);

// ---- the commands (commands.cpp) -------------------------------------------------------------

struct VaultEntry {
  std::string id;
  // The container cannot be opened with the device key of this run (or no
  // key could be loaded): listed so that the user can remove it.
  bool unreadable = false;
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  bool complete = false;
  bool active = false;
};
nlohmann::ordered_json to_json(const VaultEntry& e);
// The answer of `vault_list` as JSON text, each entry's keys in their order.
std::string vault_list_text(const std::vector<VaultEntry>& entries);

boost::asio::awaitable<nlohmann::json> vault_start(Vault& v, std::filesystem::path data_dir, StartSpec spec);
struct VaultListing {
  std::vector<VaultEntry> entries;
  std::optional<std::string> key_error;  // the device key could not be loaded
  bool key_in_store = false;             // the key lives in the credential store
};
// Never throws for the key: its failure is the listing's key_error.
VaultListing list_vault(Vault& v, const std::filesystem::path& data_dir);
boost::asio::awaitable<nlohmann::json> vault_remove(Vault& v, std::filesystem::path data_dir, std::string id);

// ---- playback (playback.cpp, range.cpp) ------------------------------------------------------------

// The origins of the program's own pages: the only ones CORS answers.
bool is_page_origin(std::string_view origin);
// (first, last) of one byte range of a resource of `size` (at least 1)
// bytes; none when the value is unusable (a list of ranges included).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view value, std::uint64_t size);
std::string_view vault_mime_type(std::string_view path);

// {url}: a loopback address for a download.
boost::asio::awaitable<nlohmann::json> vault_play(Vault& v, std::filesystem::path data_dir, std::string id,
                                                   std::string extension);
// Whether anything exists at the path (a dangling link counts as not).
bool file_exists(const std::filesystem::path& p);

// Stops the current playback server as if it had died (tests).
void stop_playback_server(Vault& v);

}  // namespace app_lib::vault
