// An HLS title into the vault: the variant up to 720 lines with the audio and
// subtitle tracks of its groups, every playlist rewritten to local names,
// every piece fetched four at a time and sealed into one continuous stream
// as it arrives, with the index recording where each piece lies.
//
// At a stop nothing short is sealed: the index keeps only the pieces inside
// whole chunks, and the next attempt continues after them under the same key
// with chunk numbers never used before.
#include "vault/internal.hpp"

#include "m3u8/m3u8.hpp"
#include "runtime/log.hpp"
#include "runtime/loopback.hpp"
#include "runtime/text.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace app_lib::vault {

namespace asio = boost::asio;
namespace http = nk::rt::http;
namespace fs = std::filesystem;

// The event names the download by id, so one event name serves all of them.
void Progress::operator()(std::uint64_t bytes, std::uint64_t total) const {
  vault->emit(kProgressEvent, nlohmann::ordered_json{{"id", id}, {"bytes", bytes}, {"total", total}});
}

namespace {

// Number 7 with "ts" gives 00007.ts. Numbers above 99999 simply grow longer, so names stay
// distinct.
std::string numbered(std::size_t n, std::string_view ext) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%05zu", n);
  return std::string(buf) + "." + std::string(ext);
}

// None covers both an address that does not resolve and one that is not http or https with a host;
// the callers report the two alike.
std::optional<std::string> resolve_fetchable(std::string_view base, std::string_view ref) {
  auto u = m3u8::resolve_url(base, ref);
  if (!u || !fetchable_address(*u)) return std::nullopt;
  return u;
}

// The offset comes first and the length second, the order in which piece_request and fetch_piece
// read a piece's range.
std::optional<std::pair<std::uint64_t, std::uint64_t>> as_pair(const std::optional<m3u8::ByteRange>& r) {
  if (!r) return std::nullopt;
  return std::pair{r->offset, r->length};
}

}  // namespace

namespace {

// The colon belongs to the constant, so a longer tag name that merely begins the same way does not
// match.
constexpr std::string_view kMapTag = "#EXT-X-MAP:";

std::string_view trimmed_line(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\f\v");
  return line.substr(first, last - first + 1);
}

// Each line of the text with its line feed, if it has one.
template <class F>
void each_line(std::string_view text, F&& f) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    // A last line without a line feed is passed on too, so joining all the lines gives back
    // exactly the input.
    end = end == std::string_view::npos ? text.size() : end + 1;
    f(text.substr(at, end - at));
    at = end;
  }
}

// Whether the line is one of the low-latency tags: partial segments, hints
// of the next one, reports of other renditions, the server's blocking
// controls, delta updates. They name addresses beside the whole segments
// (which a saved playlist holds) and ask a player to reload and block on the
// server, so an offline copy without them never reaches the network.
bool is_low_latency_tag(std::string_view t) {
  // A tag must end the line or be followed by a colon. A bare prefix test would drop unrelated
  // tags beginning with "#EXT-X-PART"; for the same reason "#EXT-X-PART-INF" needs its own entry.
  for (std::string_view tag : {"#EXT-X-PART", "#EXT-X-PART-INF", "#EXT-X-PRELOAD-HINT", "#EXT-X-RENDITION-REPORT",
                               "#EXT-X-SERVER-CONTROL", "#EXT-X-SKIP"})
    if (t.starts_with(tag) && (t.size() == tag.size() || t[tag.size()] == ':')) return true;
  return false;
}

// The playlist without its low-latency lines; every other line as it was.
std::string without_low_latency_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_line(text, [&](std::string_view line) {
    if (!is_low_latency_tag(trimmed_line(line))) out.append(line);
  });
  return out;
}

// "n[@o]" of a map's BYTERANGE, the offset 0 when omitted.
std::optional<std::pair<std::uint64_t, std::uint64_t>> map_byte_range(const m3u8::AttributeMap& attrs) {
  auto it = attrs.find("BYTERANGE");
  if (it == attrs.end()) return std::nullopt;
  const std::string_view v = it->second;
  // "720@1000" gives the offset 1000 and the length 720, the reverse of the written order. A
  // number that cannot be read makes the whole range count as absent.
  const auto at = v.find('@');
  auto length = nk::rt::parse_plain_unsigned(trimmed_line(v.substr(0, at)));
  if (!length) return std::nullopt;
  if (at == std::string_view::npos) return std::pair{std::uint64_t{0}, *length};
  auto offset = nk::rt::parse_plain_unsigned(trimmed_line(v.substr(at + 1)));
  if (!offset) return std::nullopt;
  return std::pair{*offset, *length};
}

struct MapPieces {
  // Can be shorter than line_names: sections A, B, A give two pieces but three names, the third
  // equal to the first.
  std::vector<VaultPiece> pieces;         // one per distinct section
  std::vector<std::string> line_names;    // the local name of each map line with a URI
  bool ranged = false;
  bool unusable = false;
};

// Every initialisation section the playlist names, in order: a playlist that
// changes its section (a new encoding after a discontinuity) keeps each one,
// and a section named again is kept once.
MapPieces map_pieces(std::string_view base_url, std::string_view text, const std::string& dir) {
  MapPieces out;
  // The key holds the range as well as the address, because one file can contain several sections
  // at different offsets.
  std::map<std::pair<std::string, std::optional<std::pair<std::uint64_t, std::uint64_t>>>, std::string> named;
  each_line(text, [&](std::string_view line) {
    const std::string_view t = trimmed_line(line);
    // each_line cannot be broken off, so after an unusable address the remaining lines are merely
    // skipped.
    if (out.unusable || !t.starts_with(kMapTag)) return;
    const m3u8::AttributeMap attrs = m3u8::parse_attribute_list(t);
    const auto uri = attrs.find("URI");
    // A map without a URI gets no name. name_map_lines skips such lines by the same test, which
    // keeps the k-th line and the k-th name together.
    if (uri == attrs.end()) return;
    auto url = resolve_fetchable(base_url, uri->second);
    if (!url) {
      out.unusable = true;
      return;
    }
    const auto range = map_byte_range(attrs);
    out.ranged = out.ranged || range.has_value();
    // The entry is made with an empty name, which is filled in only when this section is new;
    // otherwise the earlier name is used again.
    auto [it, fresh] = named.try_emplace({*url, range});
    if (fresh) {
      const std::size_t n = out.pieces.size();
      // Numbers count the distinct sections: the first is init.mp4, the second init1.mp4, when
      // both addresses end in mp4.
      it->second = (n == 0 ? std::string("init.") : "init" + std::to_string(n) + ".") + segment_extension(*url);
      out.pieces.push_back({dir + it->second, *url, range});
    }
    out.line_names.push_back(it->second);
  });
  return out;
}

// The k-th map line with a URI names the k-th of the given local names.
std::string name_map_lines(std::string_view text, const std::vector<std::string>& names) {
  std::string out;
  std::size_t k = 0;
  each_line(text, [&](std::string_view line) {
    const std::string_view t = trimmed_line(line);
    // The bound on k leaves a line unchanged, rather than reading past the names, should there be
    // more lines than names.
    if (t.starts_with(kMapTag) && m3u8::parse_attribute_list(t).contains("URI") && k < names.size())
      out += m3u8::replace_uri_attribute(line, names[k++]);
    else
      out.append(line);
  });
  return out;
}

}  // namespace

// Turns one remote playlist into the pieces to fetch and a local text naming them. Sections come
// first, then keys, then segments, so what a player needs before the media is fetched early. A
// single unusable address gives up the whole playlist, with `error` set and no pieces.
NamedPieces vault_piece_names(std::string_view base_url, std::string_view remote_text, std::string_view folder) {
  NamedPieces out;
  // Parsing and rewriting both use this filtered text; names are assigned by position, so the two
  // must see the same lines.
  const std::string text = without_low_latency_tags(remote_text);
  const m3u8::HlsMediaPlaylist media = m3u8::parse_media_playlist(text);
  const std::string dir = std::string(folder) + "/";
  std::vector<std::string> key_names, segment_names;
  MapPieces maps = map_pieces(base_url, text, dir);
  if (maps.unusable) return NamedPieces{{}, {}, std::string(errors::kInitUnusable)};
  bool ranged = maps.ranged;
  out.pieces = std::move(maps.pieces);
  // Keys are stored as pieces too, so that the rewritten playlist can name them locally.
  for (std::size_t i = 0; i < media.keys.size(); ++i) {
    auto url = resolve_fetchable(base_url, media.keys[i]);
    if (!url) return NamedPieces{{}, {}, std::string(errors::kKeyUnusable)};
    key_names.push_back("k" + std::to_string(i) + ".key");
    out.pieces.push_back({dir + key_names.back(), *url, std::nullopt});
  }
  for (std::size_t i = 0; i < media.segments.size(); ++i) {
    auto url = resolve_fetchable(base_url, media.segments[i]);
    if (!url) return NamedPieces{{}, {}, std::string(errors::kSegmentUnusable)};
    // The name comes from the position in the playlist, so a segment listed twice with different
    // ranges gets two pieces that do not collide.
    segment_names.push_back(numbered(i, segment_extension(*url)));
    // The list of ranges may be shorter than that of the segments; the missing ones count as no
    // range.
    const auto& range = i < media.segment_ranges.size() ? media.segment_ranges[i] : std::nullopt;
    // One range anywhere is enough. Each stored piece holds just its own bytes, so a range left in
    // the text would point into the wrong place.
    ranged = ranged || range.has_value();
    out.pieces.push_back({dir + segment_names.back(), *url, as_pair(range)});
  }
  // The map lines are named here, one name per section; the rewrite names
  // the keys and segments and drops the byte ranges.
  const std::string rewritten = m3u8::rewrite_media_playlist(text, segment_names, std::nullopt, key_names, ranged);
  out.local_text = name_map_lines(rewritten, maps.line_names);
  return out;
}

// Merges the tracks by how far each piece lies within its own group. Groups of four and two pieces
// have the keys 0, 0.25, 0.5, 0.75 and 0, 0.5, which gives v0, a0, v1, v2, a1, v3. All tracks thus
// advance at about the same pace.
std::vector<VaultPiece> order_fetch_list(const std::vector<std::vector<VaultPiece>>& groups) {
  struct Keyed {
    double key;
    // Points into `groups`, which outlives this function's work; the pieces are copied only once
    // their order is known.
    const VaultPiece* piece;
  };
  std::vector<Keyed> all;
  for (const auto& g : groups)
    for (std::size_t i = 0; i < g.size(); ++i)
      all.push_back({static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(g.size(), 1)), &g[i]});
  // Stability settles equal keys: the earlier group goes first, and the pieces of one group keep
  // their order.
  std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<VaultPiece> out;
  out.reserve(all.size());
  for (const auto& k : all) out.push_back(*k.piece);
  return out;
}

namespace {

std::uint64_t saturate(double x) {
  // Written as a negation so that NaN, for which each comparison is false, also gives 0.
  if (!(x > 0)) return 0;
  // Converting a double outside the integer's range is undefined in C++, so large values are
  // caught before the cast.
  if (x >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(x);
}

struct LocalPlaylist {
  std::string path;
  std::string text;
};

// An estimate of 0 means that the size is unknown.
struct Gathered {
  std::vector<LocalPlaylist> playlists;
  std::vector<VaultPiece> pieces;
  std::uint64_t estimate = 0;
};

struct Gathering {
  // Empty when gathering ended early; `ended` then says why and whether another attempt makes
  // sense.
  std::optional<Gathered> result;
  Attempt ended;
};

// Fetches every playlist of the title and prepares the local texts and the fetch list. Nothing is
// written to disk here, so a failure leaves an earlier partial download as it was.
asio::awaitable<Gathering> gather(Vault& v, DownloadHandles& h, const std::string& base, const std::string& text) {
  const Watch watch = watch_of(v, h);
  if (!m3u8::is_master_playlist(text)) {
    NamedPieces named = vault_piece_names(base, text, "v");
    if (!named.error.empty()) co_return Gathering{std::nullopt, Attempt::failed(named.error)};
    Gathered g;
    g.playlists.push_back({"v/index.m3u8", std::move(named.local_text)});
    // A title without a master playlist gets a small one, so master.m3u8 exists for both kinds.
    // HLS requires a BANDWIDTH there; with no real figure at hand, 1 fills the place and the
    // estimate stays 0.
    g.playlists.push_back({"master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv/index.m3u8\n"});
    g.pieces = std::move(named.pieces);
    co_return Gathering{std::move(g), {}};
  }

  const m3u8::HlsMasterPlaylist master = m3u8::parse_master_playlist(text);
  const m3u8::HlsVariant* chosen = m3u8::choose_variant(master.variants, 720);
  if (!chosen) co_return Gathering{std::nullopt, Attempt::failed(std::string(errors::kNoPlayableQuality))};
  nk::rt::log_info(kLogTarget, "[vault] saving the " + chosen->resolution.value_or("unsized") + " variant (" +
                                   std::to_string(chosen->bandwidth) + " b/s, " +
                                   std::to_string(chosen->average_bandwidth.value_or(0)) + " on average)");

  struct Kept {
    std::string folder;
    std::string uri;
  };
  std::vector<Kept> kept;
  // Maps an address as the master playlist spells it to its local path. It serves both to drop
  // repeats and to rewrite the master.
  std::map<std::string, std::string> local_of;
  std::size_t audio = 0, subtitles = 0;
  // Keeps only tracks in the groups the chosen variant refers to. A rendition without an address
  // has no playlist of its own to save, as HLS carries it inside the variant.
  for (const auto& r : master.renditions) {
    // The same playlist named twice is saved once.
    if (!r.uri || local_of.contains(*r.uri)) continue;
    std::string folder;
    if (r.kind == m3u8::HlsRenditionType::Audio && chosen->audio && r.group_id == *chosen->audio)
      folder = "a" + std::to_string(audio++);
    else if (r.kind == m3u8::HlsRenditionType::Subtitles && chosen->subtitles && r.group_id == *chosen->subtitles)
      folder = "s" + std::to_string(subtitles++);
    else
      continue;
    local_of[*r.uri] = folder + "/index.m3u8";
    kept.push_back({folder, *r.uri});
  }

  Gathered g;
  g.playlists.push_back({"master.m3u8", m3u8::rewrite_master_playlist(text, chosen->uri, "v/index.m3u8", local_of)});
  auto variant_url = resolve_fetchable(base, chosen->uri);
  if (!variant_url) co_return Gathering{std::nullopt, Attempt::failed(std::string(errors::kQualityUnusable))};
  Fetched variant = co_await vault_fetch(watch, *variant_url, h.spec.user_agent);
  // The outcome is passed on as it is, so a stop, a pause or a retry keeps its meaning for the
  // job.
  if (variant.outcome.kind != Attempt::Kind::Done) co_return Gathering{std::nullopt, variant.outcome};
  const double duration = m3u8::parse_media_playlist(variant.text).duration;
  // References inside a playlist are relative to that playlist, so its own address is the base and
  // not that of the master.
  NamedPieces named = vault_piece_names(*variant_url, variant.text, "v");
  if (!named.error.empty()) co_return Gathering{std::nullopt, Attempt::failed(named.error)};
  g.playlists.push_back({"v/index.m3u8", std::move(named.local_text)});
  // The variant is the first group, which puts its pieces ahead of the tracks' wherever
  // order_fetch_list finds equal keys.
  std::vector<std::vector<VaultPiece>> groups{std::move(named.pieces)};

  for (const auto& k : kept) {
    auto url = resolve_fetchable(base, k.uri);
    if (!url) co_return Gathering{std::nullopt, Attempt::failed(std::string(errors::kTrackUnusable))};
    Fetched track = co_await vault_fetch(watch, *url, h.spec.user_agent);
    if (track.outcome.kind != Attempt::Kind::Done) co_return Gathering{std::nullopt, track.outcome};
    NamedPieces tn = vault_piece_names(*url, track.text, k.folder);
    if (!tn.error.empty()) co_return Gathering{std::nullopt, Attempt::failed(tn.error)};
    g.playlists.push_back({k.folder + "/index.m3u8", std::move(tn.local_text)});
    groups.push_back(std::move(tn.pieces));
  }

  // The variant's figure is taken to include one audio track, and each further one adds 128 kb/s.
  // With two tracks, 3,000,000 b/s and 3600 s this gives 3,128,000 b/s and 1,407,600,000 bytes.
  // Treating no audio as one keeps the unsigned subtraction from wrapping.
  const double bitrate = static_cast<double>(chosen->average_bandwidth.value_or(chosen->bandwidth)) +
                         128'000.0 * static_cast<double>(std::max<std::size_t>(audio, 1) - 1);
  g.estimate = saturate(duration * bitrate * 0.125);
  g.pieces = order_fetch_list(groups);
  co_return Gathering{std::move(g), {}};
}

// ---- fetching pieces ------------------------------------------------------------------------

struct PieceResult {
  std::string path;
  Attempt outcome;
  // To be used only when the outcome is Done; a broken body may leave part of its bytes here.
  std::string data;
};

// Fetches one piece whole into memory and checks it before handing it over, so that the job
// appends only complete pieces. A success leaves the outcome as it was made.
asio::awaitable<PieceResult> fetch_piece(Watch w, VaultPiece piece, std::optional<std::string> user_agent) {
  PieceResult out{piece.path, {}, {}};
  // A stop may have come since the piece was queued; testing first avoids a request whose answer
  // would be thrown away.
  if (w.stopping()) {
    out.outcome = Attempt{w.stop_kind(), {}};
    co_return out;
  }
  if (piece.range && piece.range->second == 0) co_return out;  // an empty range holds nothing to fetch
  http::Request req = piece_request(piece, user_agent);
  nk::rt::Clock& clock = w.vault->runtime().clock();
  const auto started = clock.now();
  Opened opened = co_await open_watched(w, std::move(req));
  if (opened.stop) {
    out.outcome = Attempt{*opened.stop, {}};
    co_return out;
  }
  if (opened.refused) {
    out.outcome = Attempt::failed(*opened.refused);
    co_return out;
  }
  if (!opened.stream) {
    out.outcome = Attempt::retry(errors::interrupted(opened.error));
    co_return out;
  }
  http::Stream& stream = *opened.stream;
  const int status = stream.head().status;
  if (status < 200 || status > 299) {
    Attempt::Kind stop{};
    auto text = co_await error_text(w, stream, &stop);
    if (!text) {
      out.outcome = Attempt{stop, {}};
    } else if (is_account_busy(status, *text)) {
      // A busy account concerns more than this piece, so the vault as a whole is put on hold and
      // the job pauses instead of failing.
      raise_vault_hold(*w.vault, 60);
      out.outcome = Attempt::paused();
    } else if (status == 403 || status == 404 || status == 410 || is_status_retried(status)) {
      // A segment that is briefly missing or refused is common while a
      // provider rotates its edge servers.
      out.outcome = Attempt::retry(answered(status));
    } else {
      // Other statuses, such as 400, are answers that repeating the same request is not expected
      // to change.
      out.outcome = Attempt::failed(answered(status));
    }
    co_return out;
  }
  if (is_encoded_answer(stream.head())) {
    out.outcome = Attempt::failed(std::string(errors::kEncodedAnswer));
    co_return out;
  }
  for (;;) {
    Read r = co_await read_watched(w, stream);
    if (r.stop) {
      out.outcome = Attempt{*r.stop, {}};
      co_return out;
    }
    if (r.error) {
      out.outcome = Attempt::retry(errors::interrupted(*r.error));
      co_return out;
    }
    if (!r.piece) break;
    out.data += *r.piece;
  }
  // A body that differs from its announced length would be sealed as a whole piece and break
  // playback later, so it is fetched again. Without a usable header this test cannot be made.
  if (auto length = content_length_of(stream.head()); length && *length != out.data.size()) {
    out.outcome = Attempt::retry(errors::interrupted(errors::kBodyEndedEarly));
    out.data.clear();
    co_return out;
  }
  // Recorded before any cutting, so the statistics count the bytes that were really transferred.
  record_segment_stats(clock.now() - started, out.data.size());
  if (piece.range) {
    const auto [offset, length] = *piece.range;
    // A partial answer must start at the requested offset and be exactly as long as requested;
    // anything else would store foreign bytes under this name.
    if (status == 206) {
      auto got = content_range_of(stream.head());
      if (!got || got->first != offset || out.data.size() != length) {
        out.outcome = Attempt::retry(errors::kWrongRange);
        out.data.clear();
      }
    } else if (out.data.size() >= offset + length) {
      // The server ignored the range and sent the file from its start, so the part is cut out
      // here: offset 100 and length 50 need a body of at least 150 bytes.
      out.data = out.data.substr(offset, length);
    } else {
      out.outcome = Attempt::retry(errors::kWrongRange);
      out.data.clear();
    }
  }
  co_return out;
}

// Up to four piece fetches on the job's strand; their results wait here in
// the order they finish.
struct Window {
  struct Slot {
    // Cancels just this fetch. The signal has to stay in place as long as the fetch can run.
    asio::cancellation_signal signal;
    bool done = false;
  };
  // A deque, because the completion handlers hold references to their slots and adding at the end
  // does not move the existing ones. Slots are not removed while the job runs.
  std::deque<Slot> slots;
  std::deque<PieceResult> results;
  nk::rt::loopback::Notify ready;
  std::size_t in_flight = 0;
};

// Ends every fetch still running when the job leaves.
struct WindowCloser {
  // Shares ownership with the handlers, so the window still exists when a cancelled fetch
  // completes after the job has gone.
  std::shared_ptr<Window> w;
  ~WindowCloser() {
    for (auto& s : w->slots)
      if (!s.done) s.signal.emit(asio::cancellation_type::terminal);
  }
};

template <class Executor>
void start_piece(const Executor& ex, const std::shared_ptr<Window>& win, Watch watch, VaultPiece piece,
                 std::optional<std::string> user_agent) {
  Window::Slot& slot = win->slots.emplace_back();
  // Counted before the fetch is spawned, so the filling loop in the job sees it at once and stops
  // at four.
  ++win->in_flight;
  auto finished = [win, &slot](std::exception_ptr e, PieceResult r) {
    slot.done = true;
    --win->in_flight;
    // After an exception `r` carries no path. The retry outcome set here makes the job leave
    // before it would look at one.
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        r.outcome = Attempt::retry(errors::interrupted(x.what()));
      } catch (...) {
        r.outcome = Attempt::retry(errors::interrupted("aborted"));
      }
    }
    // The result is queued before the notification, so the woken job finds it there.
    win->results.push_back(std::move(r));
    win->ready.notify();
  };
  auto fetch = fetch_piece(std::move(watch), std::move(piece), std::move(user_agent));
  // Binding the handler to the same executor keeps it on the job's strand; the counters and queues
  // of the window therefore need no lock.
  asio::co_spawn(ex, std::move(fetch),
                 asio::bind_cancellation_slot(slot.signal.slot(), asio::bind_executor(ex, std::move(finished))));
}

}  // namespace

// Runs one attempt: gather the playlists, open or restart the container, append the pieces as they
// arrive, then seal and finish. Each early end reports an Attempt, and what has been sealed and
// indexed by then is the starting point of the next one.
asio::awaitable<Attempt> vault_download_job(Vault& v, DownloadHandles& h, std::string base_url,
                                            std::string playlist) {
  auto& bytes = *h.job.bytes;
  auto& total_counter = *h.job.total;
  Gathering gathering = co_await gather(v, h, base_url, playlist);
  if (!gathering.result) {
    // vault_fetch reports a busy account as a failure. It is turned into a pause with a hold here,
    // as fetch_piece does for single pieces.
    if (gathering.ended.kind == Attempt::Kind::Failed && gathering.ended.message == errors::kAccountBusy) {
      raise_vault_hold(v, 60);
      co_return Attempt::paused();
    }
    co_return gathering.ended;
  }
  Gathered& g = *gathering.result;
  const fs::path idx_path = side_file(h.container, "idx");

  // An index that is missing or cannot be loaded counts as empty, which leads to a fresh start
  // below.
  HlsIndex index = load_hls_index(idx_path, h.device_key).value_or(HlsIndex{});
  const std::string package = package_fingerprint(g.pieces);
  // Pieces of two packagings must not be mixed under the same names. Clearing the entries makes
  // `resume` false, so the container is emptied as well.
  if (!index.package.empty() && index.package != package) {
    nk::rt::log_warn(kLogTarget, "[vault] " + h.id + ": the title was repackaged since this download began - starting over");
    index.entries.clear();
  }
  index.package = package;
  index.estimate = g.estimate;
  // Stays false in each index stored before the end, so a partial download is not taken for a
  // whole one.
  index.complete = false;
  total_counter.store(g.estimate);

  ContainerWriter w;
  try {
    // Both halves are needed: without the container the entries point at nothing, and without
    // entries its bytes cannot be attributed to pieces.
    const bool resume = file_exists(h.container) && !index.entries.empty();
    VaultFile file;
    try {
      file = VaultFile::open_update(h.container);
    } catch (const VaultError& e) {
      co_return Attempt::failed(errors::cannot_open_download(e.what()));
    }
    if (resume) {
      const OpenedContainer opened = open_vault_container(file, h.device_key);
      w = resume_vault_container(std::move(file), opened.content_key, h.device_key);
      // The index may have been stored while a piece was still partly pending. Such entries reach
      // past the sealed bytes, and dropping them puts their pieces back in the queue.
      drop_entries_beyond(index.entries, w.bytes_sealed);
    } else {
      index.entries.clear();
      file.truncate(0);
      w = new_vault_container(std::move(file), h.device_key);
      // The chunks begin behind the header, so writing has to start at that offset.
      w.file.seek(kHeaderSize);
    }
    bytes.store(w.bytes_sealed);
    // Only what is still missing needs space. The comparison keeps the unsigned difference from
    // wrapping when more is sealed than was estimated.
    if (auto full = check_vault_free_space(h.spec.free_bytes,
                                           g.estimate > w.bytes_sealed ? g.estimate - w.bytes_sealed : 0))
      co_return Attempt::failed(*full);

    // The playlists go in ahead of the fetched pieces. On a resume those already indexed are kept
    // and not appended twice.
    for (const auto& p : g.playlists)
      if (!index.entries.contains(p.path)) append_vault_piece(w, index, p.path, p.text);
    store_hls_index(idx_path, h.device_key, index);
  } catch (const VaultError& e) {
    co_return Attempt::failed(e.what());
  }

  std::deque<VaultPiece> queue;
  for (const auto& p : g.pieces)
    if (!index.entries.contains(p.path)) queue.push_back(p);
  const std::uint64_t total = g.pieces.size();
  // Includes the pieces of earlier attempts, matching the byte count, which includes them too; the
  // size projection below divides one by the other.
  std::uint64_t done = total - queue.size();

  // What a stop leaves: the index of the pieces inside whole chunks only;
  // the bytes still pending are fetched again by the next attempt.
  const auto leave = [&](Attempt outcome) -> Attempt {
    try {
      drop_entries_beyond(index.entries, w.bytes_sealed);
      store_hls_index(idx_path, h.device_key, index);
    } catch (const VaultError& e) {
      // A stop whose index cannot be stored is reported as a failure, since the next attempt could
      // not build on it as expected.
      return Attempt::failed(e.what());
    }
    bytes.store(w.bytes_sealed);
    return outcome;
  };

  const auto ex = co_await asio::this_coro::executor;
  auto win = std::make_shared<Window>();
  // Its destructor runs on every way out of the loop, so no fetch goes on after the job has
  // returned.
  WindowCloser closer{win};
  const Watch watch = watch_of(v, h);
  const Progress progress{&v, h.id};
  nk::rt::Clock& clock = v.runtime().clock();
  auto last_report = clock.now();
  int since_save = 0;
  // The chunks the stored index covers, and when it was stored in the loop.
  // A chunk sealed since then holds pieces a crash would leave in the file
  // but out of the index (dead space after the resume); the index follows
  // each newly sealed chunk, at most twice a second.
  std::uint64_t saved_chunks = w.next_index;
  std::optional<nk::rt::Clock::time_point> last_save;

  for (;;) {
    while (win->in_flight < 4 && !queue.empty()) {
      start_piece(ex, win, watch, std::move(queue.front()), h.spec.user_agent);
      queue.pop_front();
    }
    // The loop above leaves nothing in flight only when the queue is empty, so this means that all
    // the pieces have been fetched and appended.
    if (win->in_flight == 0 && win->results.empty()) break;
    while (win->results.empty()) co_await win->ready.wait();
    PieceResult r = std::move(win->results.front());
    win->results.pop_front();
    // One piece that did not succeed ends the whole attempt. Results still waiting in the window
    // are dropped and fetched again next time.
    if (r.outcome.kind != Attempt::Kind::Done) co_return leave(r.outcome);
    try {
      // Pieces are appended here alone, one at a time and in the order they finish, so the
      // container sees a single writer although four fetches run.
      append_vault_piece(w, index, r.path, r.data);
    } catch (const VaultError& e) {
      // Returns without `leave`: after a failed write the last index stored on disk stays as it
      // is.
      co_return Attempt::failed(e.what());
    }
    ++done;
    // Tested after the append, so a piece that was already fetched still has its chance to be
    // kept.
    if (h.job.cancel->load()) co_return leave(Attempt::stopped());
    if (v.now_ms() < v.hold_deadline.load()) co_return leave(Attempt::paused());
    bytes.store(w.next_offset());
    const bool sealed_since = w.next_index > saved_chunks && (!last_save || clock.now() - *last_save >= kTick);
    // The count of 50 covers small pieces, which may take long to fill a chunk; storing for either
    // reason restarts it.
    if (++since_save == 50 || sealed_since) {
      since_save = 0;
      saved_chunks = w.next_index;
      last_save = clock.now();
      try {
        store_hls_index(idx_path, h.device_key, index);
      } catch (const VaultError& e) {
        co_return Attempt::failed(e.what());
      }
    }
    if (clock.now() - last_report >= kTick) {
      last_report = clock.now();
      const std::uint64_t now_bytes = w.next_offset();
      std::uint64_t est = g.estimate;
      // Once 20 pieces are in, or all of them if there are fewer, the average piece size replaces
      // the estimate from the bandwidth: 50 of 200 pieces with 100 MB project to 400 MB.
      if (done >= 1 && done >= std::min<std::uint64_t>(total, 20))
        est = saturate(static_cast<double>(total) * (static_cast<double>(now_bytes) / static_cast<double>(done)));
      // The reported total is not allowed below the bytes at hand, so progress cannot pass the
      // end.
      const std::uint64_t reported = std::max(est, now_bytes);
      total_counter.store(reported);
      progress(now_bytes, reported);
    }
  }

  try {
    // The last chunk may be shorter than the others, which is allowed only here, where nothing
    // more will be appended.
    seal_last_vault_chunk(w.file, w.content_key, w.next_index, w.pending);
    w.bytes_sealed += w.pending.size();
    w.pending.clear();
    // The data is flushed before the index calls the download complete; otherwise a crash could
    // leave a complete index beside a container whose end is missing.
    w.file.sync();
    index.complete = true;
    store_hls_index(idx_path, h.device_key, index);
    finish_vault_container(w.file, w.bytes_sealed);
  } catch (const VaultError& e) {
    co_return Attempt::failed(e.what());
  }
  bytes.store(w.bytes_sealed);
  // The exact size replaces the estimate, so both counters end equal.
  total_counter.store(w.bytes_sealed);
  co_return Attempt::done();
}

}  // namespace app_lib::vault
