// One attempt of a download: resume at the last whole sealed chunk with a
// range request, start over (under a new content key) when the answer does
// not continue what is stored, hand playlists to the HLS job, and stream the
// body into sealed chunks. Only whole chunks ever reach the disk before the
// end, so a stop or a failure leaves nothing half-sealed behind.
#include "vault/internal.hpp"

#include "runtime/files.hpp"
#include "runtime/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace app_lib::vault {

namespace asio = boost::asio;
namespace http = nk::rt::http;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Everything stored so far is dropped: the container gets a new header under
// a new content key, so no chunk index is ever sealed twice under one key.
void start_over(ContainerWriter& w, const Key32& device_key) {
  VaultFile file = std::move(w.file);
  file.truncate(0);
  w = new_vault_container(std::move(file), device_key);
  w.file.seek(kHeaderSize);
}

}  // namespace

asio::awaitable<Attempt> download_attempt(Vault& v, DownloadHandles& h) {
  auto& bytes = *h.job.bytes;
  auto& total = *h.job.total;
  if (v.now_ms() < v.hold_deadline.load()) co_return Attempt::paused();
  if (h.spec.user_agent && !usable_user_agent(*h.spec.user_agent))
    co_return Attempt::failed(std::string(errors::kUnusableUserAgent));

  const fs::path idx = side_file(h.container, "idx");
  const fs::path src = side_file(h.container, "src");
  const bool existed = file_exists(h.container);
  ContainerWriter w;
  try {
    VaultFile file;
    try {
      file = VaultFile::open_update(h.container);
    } catch (const VaultError& e) {
      co_return Attempt::failed(errors::cannot_open_download(e.what()));
    }
    if (!existed) {
      ::unlink(idx.c_str());
      ::unlink(src.c_str());
      file.truncate(0);
      w = new_vault_container(std::move(file), h.device_key);
      w.file.seek(kHeaderSize);
    } else {
      const OpenedContainer opened = open_vault_container(file, h.device_key);
      if (opened.content_length != 0) co_return Attempt::done();
      if (auto index = load_hls_index(idx, h.device_key); index && index->complete) {
        std::uint64_t end = 0;
        for (const auto& [path, at] : index->entries) end = std::max(end, at.first + at.second);
        finish_vault_container(file, end);
        co_return Attempt::done();
      }
      w = resume_vault_container(std::move(file), opened.content_key, h.device_key);
      if (!h.carry.empty() && h.carry_at == w.bytes_sealed) w.pending = std::move(h.carry);
      bytes.store(w.next_offset());
    }
  } catch (const VaultError& e) {
    co_return Attempt::failed(e.what());
  }

  h.carry.clear();
  const bool hls_expected = file_exists(idx) || looks_like_hls_url(h.spec.url);
  if (hls_expected) w.pending.clear();
  const std::uint64_t stored = w.next_offset();
  const bool ranged = stored > 0 && !hls_expected;
  http::Request req = vault_request(h.spec.url, h.spec.user_agent);
  if (ranged) req.headers.emplace_back("Range", "bytes=" + std::to_string(stored) + "-");

  const Watch watch = watch_of(v, h);
  Opened opened = co_await open_watched(watch, std::move(req));
  if (opened.stop) co_return Attempt{*opened.stop, {}};
  if (opened.refused) co_return Attempt::failed(*opened.refused);
  if (!opened.stream) co_return Attempt::retry(errors::cannot_reach(opened.error));
  http::Stream& stream = *opened.stream;
  const http::ResponseHead& head = stream.head();
  const int status = head.status;

  if (status < 200 || status > 299) {
    Attempt::Kind stop{};
    auto text = co_await error_text(watch, stream, &stop);
    if (!text) co_return Attempt{stop, {}};
    if (is_account_busy(status, *text)) {
      raise_vault_hold(v, 60);
      co_return Attempt::paused();
    }
    if (is_status_retried(status)) co_return Attempt::retry(answered(status));
    co_return Attempt::failed(answered(status));
  }

  if (is_encoded_answer(head)) co_return Attempt::failed(std::string(errors::kEncodedAnswer));

  try {
    const bool manifest = is_manifest_response(head);
    // A body that starts at byte 0 while chunks are stored: the range was
    // ignored, or withheld because HLS pieces were expected. Appending it
    // would mix two files; start over.
    if (stored > 0 && (!ranged || status != 206) && !(hls_expected && manifest)) {
      nk::rt::log_info(kLogTarget, "[vault] " + h.id + ": the answer starts at the beginning - starting over");
      ::unlink(idx.c_str());
      ::unlink(src.c_str());
      start_over(w, h.device_key);
      bytes.store(0);
    }
    if (status == 206) {
      const auto range = content_range_of(head);
      if (!range || range->first != w.next_offset()) co_return Attempt::retry(errors::kWrongRange);
    }
    const auto length = content_length_of(head);
    if (length) total.store(*length + w.next_offset());

    if (manifest) {
      std::string body;
      for (;;) {
        Read r = co_await read_watched(watch, stream);
        if (r.stop) co_return Attempt{*r.stop, {}};
        if (r.error) co_return Attempt::retry(errors::interrupted(*r.error));
        if (!r.piece) break;
        if (body.size() + r.piece->size() > kMaxPlaylistBytes)
          co_return Attempt::failed(std::string(errors::kTooLarge));
        body += *r.piece;
      }
      std::string text = decode_answer_text(body, head.header("Content-Type"));
      const auto first = text.find_first_not_of(" \t\r\n\f\v");
      if (first == std::string::npos || std::string_view(text).substr(first).rfind("#EXTM3U", 0) != 0)
        co_return Attempt::failed(std::string(errors::kPlaylistNotAFile));
      const std::string base = head.effective_url.empty() ? h.spec.url : head.effective_url;
      opened.stream.reset();
      w.file = VaultFile();  // the job opens the container itself
      co_return co_await vault_download_job(v, h, base, std::move(text));
    }

    if (length && h.spec.free_bytes && *length > *h.spec.free_bytes)
      co_return Attempt::failed(std::string(errors::kDiskFull));

    const std::string stamp = source_stamp(head);
    if (w.next_offset() > 0) {
      auto stored = read_small_file(src);
      if (stored && !source_stamps_match(*stored, stamp)) {
        nk::rt::log_warn(kLogTarget, "[vault] " + h.id +
                                         ": the file changed on the server since this download began - starting over");
        start_over(w, h.device_key);
        ::unlink(src.c_str());
        bytes.store(0);
        co_return Attempt::retry(errors::kFileChanged);
      }
    } else {
      try {
        write_file_atomically(src, stamp);
      } catch (const VaultError&) {
      }
    }

    nk::rt::Clock& clock = v.runtime().clock();
    auto last_report = clock.now();
    std::uint64_t received = 0;
    const Progress progress{&v, h.id};
    // What a stop or a break leaves unsealed stays with the task (never on
    // the disk): the next attempt asks for the bytes after it.
    const auto keep_pending = [&] {
      h.carry = std::move(w.pending);
      h.carry_at = w.bytes_sealed;
    };
    for (;;) {
      Read r = co_await read_watched(watch, stream);
      if (r.stop) {
        keep_pending();
        co_return Attempt{*r.stop, {}};
      }
      if (r.error) {
        keep_pending();
        co_return Attempt::retry(errors::interrupted(*r.error));
      }
      if (!r.piece) break;
      received += r.piece->size();
      w.bytes_sealed += seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, *r.piece);
      stream.recycle(std::move(*r.piece));
      bytes.store(w.next_offset());
      if (clock.now() - last_report >= kTick) {
        last_report = clock.now();
        progress(bytes.load(), total.load());
      }
    }
    if (length && received != *length) {
      keep_pending();
      co_return Attempt::retry(errors::interrupted(errors::kBodyEndedEarly));
    }
    w.finish();
    ::unlink(src.c_str());
    bytes.store(w.bytes_sealed);
    total.store(w.bytes_sealed);
    co_return Attempt::done();
  } catch (const VaultError& e) {
    co_return Attempt::failed(e.what());
  }
}

}  // namespace app_lib::vault
