// Playing a finished download: vault_play grants a loopback address, and the
// playback server answers it by decrypting the container one chunk at a time
// as the bytes go out, honouring one byte range so that the player can seek.
// A single-file download is one resource ("stream.{ext}"); an HLS download is
// served piece by piece under the local paths of its index, starting with
// "master.m3u8".
#include "vault/internal.hpp"

#include "runtime/log.hpp"
#include "runtime/loopback.hpp"
#include "runtime/text.hpp"
#include "shared/shared.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <sys/stat.h>

#include <cerrno>

#include <deque>

namespace app_lib::vault {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace lb = nk::rt::loopback;
using nlohmann::json;

namespace {

constexpr std::uint64_t kSessionIdleMs = 21'600'000;  // 6 hours
constexpr std::string_view kHlsEntry = "master.m3u8";

struct PlaybackSession {
  fs::path container;
  std::shared_ptr<const HlsIndex> index;  // none for a single-file download
  std::uint64_t last_use = 0;
};

bool idle(const PlaybackSession& s, std::uint64_t now) {
  const std::uint64_t age = now > s.last_use ? now - s.last_use : 0;
  return age > kSessionIdleMs;
}

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// Chunks read and decrypted ahead of the socket, each on its own thread of the
// blocking pool: one core decrypts a little slower than a loopback socket
// takes the bytes, so a single read in flight would leave the socket waiting
// for the cipher. The reads share the answer's one descriptor (each names its
// position). One slot's bytes go out while the others are being read.
constexpr std::size_t kReadAhead = 4;

// The server's chunk buffers, kept from answer to answer: a fresh megabyte
// per answer costs its page faults and zeroing again, as much as reading the
// chunk, and a short range pays it in full. At most one read-ahead's worth is
// kept.
class ChunkBuffers {
public:
  std::unique_ptr<char[]> take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    return std::unique_ptr<char[]>(new char[kChunkSealed]);  // left unset: every read fills what it uses
  }
  void give(std::unique_ptr<char[]> b) {
    std::lock_guard lock(mu_);
    if (free_.size() < kReadAhead) free_.push_back(std::move(b));
  }

private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

}  // namespace

// One running server, owned by the vault's slot and list of serving servers;
// its request handler only borrows it.
class PlaybackServer {
public:
  PlaybackServer(nk::rt::Runtime& r, const Key32& key) : rt(r), device_key(key) {}

  nk::rt::Runtime& rt;
  const Key32 device_key;  // of the vault_play that started it
  std::uint16_t port = 0;
  std::mutex mu;
  std::map<std::string, PlaybackSession> sessions;
  std::shared_ptr<ChunkBuffers> buffers = std::make_shared<ChunkBuffers>();
  std::unique_ptr<lb::Server> server;  // dropping it shuts the server down
};

namespace {

void sweep_idle_sessions(std::map<std::string, PlaybackSession>& sessions, std::uint64_t now) {
  std::erase_if(sessions, [now](const auto& s) { return idle(s.second, now); });
}

// ---- CORS --------------------------------------------------------------------------

void set_header(lb::Headers& h, std::string_view name, std::string value) {
  std::erase_if(h, [name](const auto& kv) { return nk::rt::ascii_iequals(kv.first, name); });
  h.emplace_back(std::string(name), std::move(value));
}

// Every answer varies with the Origin; only the program's own pages get the
// headers that let them read it.
void vault_cors(const lb::Exchange& request, lb::Headers& h) {
  set_header(h, "Vary", "Origin");
  auto origin = request.header("Origin");
  if (!origin || origin->empty() || !visible_ascii(*origin) || !is_page_origin(*origin)) return;
  set_header(h, "Access-Control-Allow-Origin", std::string(*origin));
  set_header(h, "Access-Control-Allow-Methods", "GET, HEAD");
  set_header(h, "Access-Control-Allow-Headers", "Range");
  set_header(h, "Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges");
}

// ---- the route "/{token}/{*rest}" ----------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// None when the decoded bytes are not text.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

struct Route {
  std::string_view token, rest;  // still encoded
};

std::optional<Route> match_route(std::string_view path) {
  if (path.size() < 4 || path.front() != '/') return std::nullopt;
  const auto slash = path.find('/', 1);
  if (slash == std::string_view::npos || slash == 1 || slash + 1 == path.size()) return std::nullopt;
  return Route{path.substr(1, slash - 1), path.substr(slash + 1)};
}

// ---- the body ------------------------------------------------------------------------

// One chunk read: filled on the blocking pool, then rung. Its buffer goes back
// to the server once nothing holds the slot, a read still running included.
struct ChunkSlot {
  ChunkSlot(std::shared_ptr<SharedContainer> f, std::shared_ptr<ChunkBuffers> p)
      : file(std::move(f)), buffers(std::move(p)), buffer(buffers->take()) {}
  ~ChunkSlot() { buffers->give(std::move(buffer)); }
  ChunkSlot(const ChunkSlot&) = delete;
  ChunkSlot& operator=(const ChunkSlot&) = delete;

  std::shared_ptr<SharedContainer> file;
  std::shared_ptr<ChunkBuffers> buffers;
  std::unique_ptr<char[]> buffer;
  std::uint64_t chunk = 0;
  std::size_t from = 0, to = kChunkPlain;  // the part of its plaintext the answer serves
  std::size_t plain = 0;
  bool failed = false;
  // Read on the caller's own thread (the open's trip to the pool): nothing
  // to wait for, and a wait would cost a trip through the scheduler.
  bool ready = false;
  lb::Notify done;
};

// The body of one 200 or 206 answer: positions of the plain content still to
// send and to read, the slots in the order of their chunks.
struct VaultBodyStream {
  std::uint64_t first = 0;      // the answer's first position
  std::uint64_t next = 0;       // next position to send
  std::uint64_t last = 0;       // inclusive
  std::uint64_t next_read = 0;  // chunk the next free slot reads
  Key32 content_key{};
  std::deque<std::shared_ptr<ChunkSlot>> reading;
};

// Blocking: fills the slot with its chunk. A short part of a chunk (a seek's
// first) is read and checked in parts on the pool's threads.
void fill_chunk_slot(ChunkSlot& slot, const Key32& content_key, const SpreadJob& spread) {
  try {
    slot.plain =
        read_vault_chunk_to(*slot.file, slot.chunk, content_key, slot.buffer.get(), slot.from, slot.to, spread);
  } catch (const std::exception&) {
    slot.failed = true;
  }
}

// The same for a read ahead, which rings the slot once it is filled.
void read_chunk_slot(ChunkSlot& slot, const Key32& content_key, const SpreadJob& spread) {
  fill_chunk_slot(slot, content_key, spread);
  slot.done.notify();
}

SpreadJob pool_spread(nk::rt::Runtime& rt) {
  return [&rt](std::function<void()> job) { rt.post_blocking(std::move(job)); };
}

bool chunks_left_to_read(const VaultBodyStream& body) { return body.next_read * kChunkPlain <= body.last; }

// Which part of chunk `n` the answer [first, last] covers.
void aim_slot(ChunkSlot& slot, std::uint64_t n, std::uint64_t first, std::uint64_t last) {
  const std::uint64_t begin = n * kChunkPlain;
  slot.chunk = n;
  slot.from = first > begin ? static_cast<std::size_t>(first - begin) : 0;
  slot.to = static_cast<std::size_t>(std::min<std::uint64_t>(last + 1 - begin, kChunkPlain));
}

// Starts the read of the next chunk of the range into `slot`, unless the range
// has none left. The job owns what it touches, so an answer that ends while it
// runs leaves it nothing to write into but its own slot.
void start_chunk_read(nk::rt::Runtime& rt, VaultBodyStream& body, std::shared_ptr<ChunkSlot> slot) {
  if (!chunks_left_to_read(body)) return;
  aim_slot(*slot, body.next_read++, body.first, body.last);
  slot->failed = false;
  slot->ready = false;
  rt.post_blocking([slot, key = body.content_key, spread = pool_spread(rt)] { read_chunk_slot(*slot, key, spread); });
  body.reading.push_back(std::move(slot));
}

struct BodyPiece {
  enum class Kind { Data, Error, End } kind = Kind::End;
  std::string_view data;  // in the slot's buffer
  std::shared_ptr<ChunkSlot> slot;
};

// The next chunk's part of the range, once its read has finished. The piece's
// slot is out of the read-ahead until it is handed back.
asio::awaitable<BodyPiece> next_vault_body_piece(VaultBodyStream& body) {
  BodyPiece piece;
  if (body.next > body.last || body.reading.empty()) co_return piece;
  std::shared_ptr<ChunkSlot> slot = std::move(body.reading.front());
  body.reading.pop_front();
  if (!slot->ready) co_await slot->done.wait();
  piece.slot = slot;
  if (slot->failed) {
    body.next = body.last + 1;
    piece.kind = BodyPiece::Kind::Error;
    co_return piece;
  }
  const std::size_t offset = static_cast<std::size_t>(body.next % kChunkPlain);
  // A container holding less than the range needs ends the body early.
  if (slot->plain <= offset) co_return piece;
  const std::uint64_t wanted = body.last - body.next + 1;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, slot->plain - offset));
  piece.kind = BodyPiece::Kind::Data;
  piece.data = std::string_view(slot->buffer.get() + offset, length);
  body.next += length;
  co_return piece;
}

// ---- serving ---------------------------------------------------------------------------

struct OpenedFile {
  std::shared_ptr<SharedContainer> file;
  OpenedContainer header;
  bool gone = false;
  bool busy = false;    // the file is there but cannot be opened now (no descriptor left, ...)
  std::string refusal;  // the header check's text
  // Of a finished container: the resource's size, the (first, last) its
  // answer serves (none: the Range cannot be satisfied), and the chunk where
  // the body starts, already read, unless the answer has no body.
  std::uint64_t size = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  std::shared_ptr<ChunkSlot> first_read;
};

// What a request needs of the file before its head can go out.
struct ServingRequest {
  fs::path container;
  Key32 device_key{};
  std::optional<std::uint64_t> index_size;  // the entry's, in an HLS download
  std::uint64_t offset = 0;                 // the entry's start in the plaintext
  std::optional<std::string> range;         // the Range header, when usable as text
  bool with_body = true;                    // not for HEAD
  std::shared_ptr<ChunkBuffers> buffers;
  SpreadJob spread;
};

OpenedFile open_for_serving(const fs::path& container, const Key32& device_key) {
  OpenedFile o;
  VaultFile f;
  try {
    f = VaultFile::open_read(container);
  } catch (const VaultError&) {
    // Removed meanwhile, for instance; a file that is still there failed to
    // open for want of a resource, which is not "gone".
    struct stat st {};
    if (::stat(container.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
      o.busy = true;
    else
      o.gone = true;
    return o;
  }
  try {
    o.header = open_vault_container(f, device_key);
  } catch (const VaultError& e) {
    o.refusal = e.what();
    return o;
  }
  // Held open for the whole answer, so that a title removed while it plays
  // is read to the end of its answer as it was.
  o.file = std::make_shared<SharedContainer>(std::move(f));
  return o;
}

// Blocking. The first chunk is read in the same trip to the blocking pool
// as the open: a short range then waits for the pool once.
OpenedFile open_and_read_first(const ServingRequest& r) {
  OpenedFile o = open_for_serving(r.container, r.device_key);
  if (!o.file || o.header.content_length == 0) return o;
  o.size = r.index_size.value_or(o.header.content_length);
  if (o.size == 0) return o;
  o.range = r.range ? parse_byte_range(*r.range, o.size) : std::pair<std::uint64_t, std::uint64_t>{0, o.size - 1};
  if (!o.range || !r.with_body) return o;
  o.first_read = std::make_shared<ChunkSlot>(o.file, r.buffers);
  const std::uint64_t first = r.offset + o.range->first, last = r.offset + o.range->second;
  aim_slot(*o.first_read, first / kChunkPlain, first, last);
  fill_chunk_slot(*o.first_read, o.header.content_key, r.spread);
  o.first_read->ready = true;
  return o;
}

asio::awaitable<void> text_answer(lb::Exchange& ex, int status, std::string_view text) {
  co_await ex.respond(status, std::string(text));
}

// The Host header was checked by the loopback server before this runs.
asio::awaitable<void> serve_vault_file(std::shared_ptr<PlaybackServer> s, lb::Exchange& ex) {
  if (!s) co_return;
  auto route = match_route(ex.path());
  if (!route) co_return;  // the server's own 404
  auto token = percent_decode(route->token);
  auto rest = percent_decode(route->rest);
  if (!token || !rest) {
    co_await ex.respond(400, "", {}, "");
    co_return;
  }

  fs::path container;
  std::shared_ptr<const HlsIndex> index;
  bool known = false;
  {
    const std::uint64_t now = wall_ms(s->rt.clock());
    std::lock_guard lock(s->mu);
    if (auto it = s->sessions.find(*token); it != s->sessions.end()) {
      if (idle(it->second, now)) {
        s->sessions.erase(it);
      } else {
        it->second.last_use = now;
        container = it->second.container;
        index = it->second.index;
        known = true;
      }
    }
  }
  if (!known) {
    co_await text_answer(ex, 404, errors::kUnknownSession);
    co_return;
  }

  std::uint64_t offset = 0, size = 0;
  if (index) {
    auto entry = index->entries.find(*rest);
    if (entry == index->entries.end()) {
      co_await text_answer(ex, 404, errors::kNotInDownload);
      co_return;
    }
    offset = entry->second.first;
    size = entry->second.second;
  }

  ServingRequest request;
  request.container = container;
  request.device_key = s->device_key;
  if (index) request.index_size = size;
  request.offset = offset;
  request.with_body = ex.method() != "HEAD";
  request.buffers = s->buffers;
  request.spread = pool_spread(s->rt);
  if (auto range = ex.header("Range"); range && visible_ascii(*range)) request.range = std::string(*range);
  auto open = [request = std::move(request)] { return open_and_read_first(request); };
  OpenedFile opened = co_await s->rt.blocking(std::move(open));
  if (opened.busy) {
    lb::Headers h;
    h.emplace_back("Retry-After", "1");
    co_await ex.respond(503, std::string(errors::kBusy), std::move(h));
    co_return;
  }
  if (opened.gone) {
    co_await text_answer(ex, 404, errors::kGone);
    co_return;
  }
  if (!opened.file) {
    co_await text_answer(ex, 403, opened.refusal);
    co_return;
  }
  if (opened.header.content_length == 0) {
    co_await text_answer(ex, 404, errors::kStillDownloading);
    co_return;
  }
  size = opened.size;
  if (size == 0) {
    co_await ex.respond(204, "", {}, "");
    co_return;
  }
  if (!opened.range) {
    lb::Headers h;
    h.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    co_await ex.respond(416, "", std::move(h), "");
    co_return;
  }
  const std::uint64_t first = opened.range->first, last = opened.range->second;

  const int status = first == 0 && last == size - 1 ? 200 : 206;
  lb::Headers headers;
  headers.emplace_back("Content-Type", std::string(vault_mime_type(*rest)));
  headers.emplace_back("Accept-Ranges", "bytes");
  headers.emplace_back("Content-Length", std::to_string(last - first + 1));
  headers.emplace_back("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  // HEAD gets the same head and no body: no chunk is read for it.
  if (!opened.first_read) {
    co_await ex.start_stream(status, std::move(headers));
    co_return;
  }

  VaultBodyStream body;
  body.first = offset + first;
  body.next = offset + first;
  body.last = offset + last;
  body.next_read = opened.first_read->chunk + 1;
  body.content_key = opened.header.content_key;
  body.reading.push_back(std::move(opened.first_read));
  // A short range touches one chunk or two: it takes no more slots.
  for (std::size_t i = 1; i < kReadAhead && chunks_left_to_read(body); ++i)
    start_chunk_read(s->rt, body, std::make_shared<ChunkSlot>(opened.file, s->buffers));
  // The head waits for the first piece and leaves with it in one write: a
  // short range is then one send and one wake-up of the client.
  BodyPiece piece = co_await next_vault_body_piece(body);
  std::string_view first_piece[] = {piece.data};
  const bool open_stream = co_await ex.start_stream(status, std::move(headers), first_piece);
  // An error breaks the answer off: the client gets fewer bytes than the
  // Content-Length it was promised, and the connection closes.
  while (open_stream && piece.kind == BodyPiece::Kind::Data) {
    start_chunk_read(s->rt, body, std::move(piece.slot));
    piece = co_await next_vault_body_piece(body);
    if (piece.kind != BodyPiece::Kind::Data) break;
    const bool sent = co_await ex.write(piece.data);
    if (!sent) break;
  }
  // Reads still running finish into their own slots.
}

// ---- the server slot ----------------------------------------------------------------------

std::shared_ptr<PlaybackServer> start_playback_server(Vault& v, const Key32& device_key) {
  auto s = std::make_shared<PlaybackServer>(v.runtime(), device_key);
  lb::Options opt;
  opt.log_target = std::string(kLogTarget);
  opt.log_tag = "[vault] playback";  // "[vault] playback server exited: ..."
  opt.methods = {"GET", "HEAD"};
  opt.cors_on_refusal = false;
  opt.preflight_bare = true;
  opt.answer_layer = vault_cors;
  opt.send_buffer = 2 * kChunkPlain;
  std::weak_ptr<PlaybackServer> weak = s;
  try {
    s->server = lb::Server::start(v.runtime(), std::move(opt),
                                  [weak](lb::Exchange& ex) { return serve_vault_file(weak.lock(), ex); });
  } catch (const boost::system::system_error& e) {
    throw VaultError(errors::cannot_start_playback(e.code().message()));
  }
  s->port = s->server->port();
  return s;
}

// Whether something accepts connections on the port within a second.
asio::awaitable<bool> answers(nk::rt::Runtime& rt, std::uint16_t port) {
  using namespace asio::experimental::awaitable_operators;
  asio::ip::tcp::socket socket(rt.executor());
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  auto connect = socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  auto limit = rt.clock().sleep_for(std::chrono::seconds(1));
  auto first = co_await (std::move(connect) || std::move(limit));
  co_return first.index() == 0 && !ec;
}

asio::awaitable<std::shared_ptr<PlaybackServer>> running_server(Vault& v, const Key32& device_key) {
  std::shared_ptr<PlaybackServer> current;
  {
    std::lock_guard lock(v.server_mu);
    current = v.server;
  }
  if (current) {
    const bool alive = co_await answers(v.runtime(), current->port);
    if (alive) co_return current;
    nk::rt::log_warn(kLogTarget, "[vault] the playback server stopped answering; starting another");
  }
  auto fresh = start_playback_server(v, device_key);
  std::lock_guard lock(v.server_mu);
  v.server = fresh;
  std::erase_if(v.serving, [](const auto& s) { return !s->server->running(); });
  v.serving.push_back(fresh);
  co_return fresh;
}

// ---- vault_play ------------------------------------------------------------------------------

struct Prepared {
  fs::path container;
  Key32 device_key{};
  std::shared_ptr<const HlsIndex> index;
};

// An HLS download begins its plaintext with its master playlist.
bool starts_as_playlist(std::string_view plain) {
  while (!plain.empty() && (plain.front() == ' ' || (plain.front() >= '\t' && plain.front() <= '\r')))
    plain.remove_prefix(1);
  return plain.substr(0, 7) == "#EXTM3U";
}

Prepared prepare_playback(Vault& v, const fs::path& data_dir, const std::string& id) {
  Prepared p;
  p.container = vault_container_path(data_dir, id);
  struct stat st {};
  if (::stat(p.container.c_str(), &st) != 0) throw VaultError(errors::kNotOnDevice);
  p.device_key = load_device_key(v, data_dir);
  VaultFile file = VaultFile::open_read(p.container);
  const OpenedContainer opened = open_vault_container(file, p.device_key);
  const fs::path index_path = side_file(p.container, "idx");
  if (auto index = load_hls_index(index_path, p.device_key)) {
    if (!index->complete) throw VaultError(errors::kNotFinished);
    p.index = std::make_shared<const HlsIndex>(std::move(*index));
    return p;
  }
  // Without its index an HLS download is a heap of playlists and segments
  // back to back: served as one file it would play as garbage, if at all.
  if (::lstat(index_path.c_str(), &st) == 0) throw VaultError(errors::kIndexUnusable);
  if (opened.content_length != 0) {
    SharedContainer shared(std::move(file));
    try {
      if (starts_as_playlist(read_vault_chunk(shared, 0, opened.content_key))) throw VaultError(errors::kIndexUnusable);
    } catch (const ChunkReadError&) {
      // Its requests will tell: this is no reason to refuse the address.
    }
  }
  return p;
}

}  // namespace

asio::awaitable<json> vault_play(Vault& v, fs::path data_dir, std::string id, std::string extension) {
  auto prepare = [&v, data_dir, id] { return prepare_playback(v, data_dir, id); };
  Prepared p = co_await v.runtime().blocking(std::move(prepare));
  auto server = co_await running_server(v, p.device_key);

  std::array<std::uint8_t, 16> raw;
  fill_random(raw);
  std::string token;
  hex_lower(std::span<const std::uint8_t>(raw), token);
  const std::uint64_t now = v.now_ms();
  {
    std::lock_guard lock(server->mu);
    sweep_idle_sessions(server->sessions, now);
    server->sessions[token] = PlaybackSession{p.container, p.index, now};
  }

  bool plain = !extension.empty();
  for (char c : extension)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) plain = false;
  const std::string path = p.index ? std::string(kHlsEntry) : "stream." + (plain ? extension : std::string("mp4"));
  co_return json{{"url", "http://127.0.0.1:" + std::to_string(server->port) + "/" + token + "/" + path}};
}

void stop_playback_server(Vault& v) {
  std::lock_guard lock(v.server_mu);
  if (v.server) v.server->server->shutdown();
}

}  // namespace app_lib::vault
