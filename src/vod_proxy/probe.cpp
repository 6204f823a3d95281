// The track probe: the front of the title by range requests, its track list
// to the page once, and the subtitle map the cue scanner watches.
#include "vod_proxy/internal.hpp"

#include "runtime/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace app_lib::vod_proxy {

namespace asio = boost::asio;
namespace http = nk::rt::http;
namespace mkv = app_lib::matroska;
// The events' and the registration's keys go out in the order written.
using json = nlohmann::ordered_json;

asio::awaitable<std::optional<std::string>> vod_proxy_range_fetch(const UpstreamClient& client,
                                                                  const VodProxySession& session, std::uint64_t start,
                                                                  std::uint64_t end) {
  http::Headers headers;
  headers.emplace_back("Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end));
  if (session.user_agent) headers.emplace_back("User-Agent", *session.user_agent);

  std::unique_ptr<http::Stream> stream;
  try {
    stream = co_await client.get(session.url, std::move(headers));
  } catch (const http::Error&) {
    co_return std::nullopt;
  }
  // A 200 carries the whole file: not what was asked for.
  if (stream->head().status != 206) co_return std::nullopt;

  // An origin that ignores the end of the range cannot make us read the file.
  const std::uint64_t cap = end - start + 1 + kRangeSlack;
  std::string bytes;
  for (;;) {
    if (bytes.size() >= cap) break;
    std::optional<std::string> piece;
    try {
      piece = co_await stream->read();
    } catch (const http::Error&) {
      break;  // what arrived is kept
    }
    if (!piece) break;
    bytes.append(*piece, 0, static_cast<std::size_t>(std::min<std::uint64_t>(piece->size(), cap - bytes.size())));
  }
  co_return bytes;
}

namespace {

// The header from the first 2 MiB, else from the first 8 MiB.
asio::awaitable<std::optional<mkv::MatroskaHeader>> read_front(std::shared_ptr<const UpstreamClient> client,
                                                               SessionPtr session) {
  auto first = co_await vod_proxy_range_fetch(*client, *session, 0, kProbeFirstEnd);
  if (!first) co_return std::nullopt;
  // The answers of the player that begin before the front has passed them use
  // these places of the text tracks' entries.
  auto note_text_entries = [&session](std::string_view front) {
    const auto found = mkv::locate_track_entries(front);
    if (found.complete) session->text_entries.set(text_entry_offsets(found));
  };
  note_text_entries(*first);
  if (auto header = mkv::parse_matroska_header(*first)) co_return header;
  auto second = co_await vod_proxy_range_fetch(*client, *session, kProbeFirstEnd + 1, kProbeSecondEnd);
  if (!second) co_return std::nullopt;
  // Bytes past the first range come again at the start of the second: joined
  // twice they would shift everything after 2 MiB.
  if (first->size() > kProbeFirstEnd + 1) first->resize(kProbeFirstEnd + 1);
  *first += *second;
  note_text_entries(*first);
  co_return mkv::parse_matroska_header(*first);
}

}  // namespace

asio::awaitable<void> probe_vod_tracks(std::shared_ptr<const UpstreamClient> client, SessionPtr session,
                                       std::shared_ptr<const VodEventSink> sink, nk::rt::Clock& clock,
                                       nk::rt::Clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<mkv::MatroskaHeader> header;
  try {
    auto front = read_front(client, session);
    auto timer = clock.sleep_for(limit);
    auto first = co_await (std::move(front) || std::move(timer));
    if (first.index() == 0) {
      header = std::move(std::get<0>(first));
    } else {
      nk::rt::log_info(kLogTarget, "[vod-proxy] track probe gave up after " +
                                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                                       "s");
    }
  } catch (const std::exception& e) {
    nk::rt::log_warn(kLogTarget, std::string("[vod-proxy] track probe failed: ") + e.what());
  }

  TrackProbeResult result;
  json payload;
  payload["sessionId"] = session->token;
  if (header) {
    result.subtitle_tracks = subtitle_track_map(header->tracks);
    result.timestamp_scale = header->timestamp_scale;
    payload["tracks"] = text_track_json(header->tracks);
    payload["audioTracks"] = audio_track_json(header->tracks);
  } else {
    payload["tracks"] = json::array();
    payload["audioTracks"] = json::array();
  }
  session->probe.set(std::move(result));
  // Only after the result is in place, so a page that reacts to the event
  // finds the scanner already watching the tracks it lists.
  sink->emit_vodproxy_tracks(payload);
}

}  // namespace app_lib::vod_proxy
