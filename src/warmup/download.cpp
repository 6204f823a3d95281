// One kind of a job: its steps fetched from one mirror per pass, redirects
// followed by hand, each answer streamed into its staged file.
#include "warmup/errors.hpp"
#include "warmup/internal.hpp"

#include "safe_fetch/safe_fetch.hpp"

#include "runtime/http.hpp"
#include "runtime/log.hpp"
#include "runtime/url.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace app_lib::warmup {

namespace fs = std::filesystem;
namespace http = nk::rt::http;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr int kMaxRedirects = 5;
constexpr auto kProgressEvery = std::chrono::milliseconds(150);
// Longer waits than this are no time-out anyone means, and would overflow
// the timers.
constexpr std::uint64_t kLongestTimeoutMs = 30ull * 24 * 3600 * 1000;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Writes the answer's pieces to the staged file. The client joins what
// curl delivers into pieces of up to 256 KiB, which go to the file as they
// are, without a copy; only small pieces (a slow server's, the first ones of
// an answer) are gathered first, so that each system call still moves a
// good amount.
class StagedWriter {
public:
  StagedWriter() = default;
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;
  ~StagedWriter() { close(); }

  std::error_code create(const fs::path& path) {
    buf_ = std::make_unique<char[]>(kSize);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd_ < 0 ? last_error() : std::error_code();
  }
  std::error_code write(std::string_view data) {
    if (data.size() >= kDirect) {
      // What was gathered goes first, in the same call.
      const std::string_view gathered(buf_.get(), used_);
      used_ = 0;
      return write_all(gathered, data);
    }
    if (used_ + data.size() > kSize) {
      if (auto ec = flush()) return ec;
    }
    std::memcpy(buf_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return {};
  }
  std::error_code flush() {
    const std::size_t n = used_;
    used_ = 0;
    return write_all(std::string_view(buf_.get(), n), {});
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  std::error_code write_all(std::string_view first, std::string_view second) {
    while (!first.empty() || !second.empty()) {
      iovec parts[2];
      int count = 0;
      for (std::string_view part : {first, second}) {
        if (part.empty()) continue;
        parts[count].iov_base = const_cast<char*>(part.data());
        parts[count].iov_len = part.size();
        ++count;
      }
      const ssize_t n = ::writev(fd_, parts, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      auto done = static_cast<std::size_t>(n);
      const std::size_t from_first = std::min(done, first.size());
      first.remove_prefix(from_first);
      second.remove_prefix(done - from_first);
    }
    return {};
  }

  static constexpr std::size_t kSize = 256 * 1024;
  // Pieces at least this large are written straight from the client's memory.
  static constexpr std::size_t kDirect = 64 * 1024;
  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
};

// A Location value is taken only when it is printable text.
bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7e);
  });
}

std::uint64_t content_length(const http::ResponseHead& head) {
  auto v = head.header("content-length");
  if (!v) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  return ec == std::errc() && end == v->data() + v->size() ? n : 0;
}

// The awaitable operators wait for a branch that succeeds; failures are
// carried as values so that they end the race too.
struct Opened {
  std::unique_ptr<http::Stream> stream;
  std::string error;
};

boost::asio::awaitable<Opened> open_caught(http::Request req) {
  Opened out;
  try {
    out.stream = co_await http::open(std::move(req));
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  co_return out;
}

// What one kind download works with.
struct KindRun {
  JobPtr job;
  WarmupEmitter emitter;
  WarmupClient client;
  std::size_t index = 0;
  WarmupKind kind = WarmupKind::Live;

  KindSlot& slot() const { return *job->kinds[index]; }
  bool cancelled() const { return job->is_cancelled(); }
};

struct StepOutcome {
  std::optional<StagedFile> file;
  std::string error;
};

StepOutcome failed(std::string error) {
  StepOutcome out;
  out.error = std::move(error);
  return out;
}

// Whether a host is one the guard passes: every address it stands for does.
// None when that cannot be told (the resolver failed).
enum class Reach { kPublic, kLocal, kUnknown };

boost::asio::awaitable<Reach> reach_of(const safe_fetch::ProbeEnv& guard, const nk::rt::Url& url) {
  std::string host = url.hostname();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::vector<boost::asio::ip::address> addresses;
  boost::system::error_code ec;
  const auto literal = boost::asio::ip::make_address(host, ec);
  if (!ec) {
    addresses.push_back(literal);
  } else {
    safe_fetch::Resolution found = co_await guard.resolve(host, url.port_or_default().value_or(0));
    if (found.error || found.addresses.empty()) co_return Reach::kUnknown;
    addresses = std::move(found.addresses);
  }
  for (const auto& a : addresses)
    if (!guard.allowed(a)) co_return Reach::kLocal;
  co_return Reach::kPublic;
}

// A public mirror's answer must not send the download into this machine or
// its network (a hostile mirror copying local content into the catalogue). A
// mirror that is itself local, as a LAN server is, may point anywhere.
boost::asio::awaitable<bool> redirect_allowed(const KindRun& run, const nk::rt::Url& from, const nk::rt::Url& to) {
  const safe_fetch::ProbeEnv& guard = *run.client.guard;
  const Reach source = co_await reach_of(guard, from);
  if (source != Reach::kPublic) co_return true;
  const Reach target = co_await reach_of(guard, to);
  co_return target != Reach::kLocal;
}

// Sends the request and follows up to five redirects; the final answer, or
// the failure's text.
boost::asio::awaitable<Opened> open_following(const KindRun& run, const WarmupCandidate& cand) {
  std::string current = cand.url;
  for (int redirects = 0;; ++redirects) {
    http::Request req;
    req.url = current;
    req.connect_timeout = run.client.connect_timeout;
    req.head_timeout = run.client.read_timeout;
    req.clock = run.client.clock;
    if (cand.user_agent) req.headers.emplace_back("User-Agent", *cand.user_agent);
    // Credentials go to the candidate's own origin only, never to wherever a
    // redirect points.
    if (cand.authorization && same_origin(cand.url, current))
      req.headers.emplace_back("Authorization", *cand.authorization);

    auto first = co_await (open_caught(std::move(req)) || run.slot().cancel_wake.wait());
    if (first.index() == 1) {
      Opened out;
      out.error = std::string(errors::kCancelled);
      co_return out;
    }
    Opened opened = std::move(std::get<0>(first));
    if (!opened.stream) {
      opened.error = errors::request_failed(opened.error);
      co_return opened;
    }
    const int status = opened.stream->head().status;
    if (status < 300 || status > 399 || redirects >= kMaxRedirects) co_return opened;
    auto location = opened.stream->head().header("location");
    if (!location || !printable(*location)) co_return opened;
    auto from = nk::rt::Url::parse(current);
    auto next = nk::rt::Url::parse(*location, current);
    if (!next || !from) co_return opened;
    const bool allowed = co_await redirect_allowed(run, *from, *next);
    if (!allowed) {
      Opened refused;
      refused.error = std::string(errors::kRedirectNotPublic);
      co_return refused;
    }
    current = next->href();
  }
}

// Ends the transfer once no data has come for the read time-out, or once the
// job is cancelled, so that a body that stalls is never waited on for longer.
// A timer per read would cost more than the reading itself.
struct BodyWatch {
  std::atomic<nk::rt::Clock::duration::rep> last{0};
  enum Reason { kNone, kTimedOut, kCancelled };
  std::atomic<Reason> reason{kNone};

  void touch(nk::rt::Clock::time_point t) { last = t.time_since_epoch().count(); }
  nk::rt::Clock::time_point last_data() const { return nk::rt::Clock::time_point(nk::rt::Clock::duration(last.load())); }
};

boost::asio::awaitable<void> watch_body(const KindRun& run, http::Stream& stream, BodyWatch& watch) {
  nk::rt::Clock& clock = *run.client.clock;
  for (;;) {
    const auto deadline = watch.last_data() + run.client.read_timeout;
    auto woke = co_await (clock.sleep_until(deadline) || run.slot().cancel_wake.wait());
    if (woke.index() == 1 || run.cancelled()) {
      watch.reason = BodyWatch::kCancelled;
      break;
    }
    if (clock.now() - watch.last_data() >= run.client.read_timeout) {
      watch.reason = BodyWatch::kTimedOut;
      break;
    }
  }
  stream.cancel();
  // The body's loop, its read ended by the cancel, finishes the race.
  nk::rt::loopback::Notify never;
  co_await never.wait();
}

struct Body {
  const WarmupStepSpec& step;
  http::Stream& stream;
  StagedWriter& out;
  std::uint64_t total = 0;
  std::uint64_t cap = 0;
};

// The body into the staged file: the step's failure text, or none.
boost::asio::awaitable<std::optional<std::string>> receive_body(const KindRun& run, Body b, BodyWatch& watch) {
  nk::rt::Clock& clock = *run.client.clock;
  std::uint64_t written = 0;
  auto last_progress = clock.now();
  for (;;) {
    if (run.cancelled()) co_return std::string(errors::kCancelled);
    std::optional<std::string> piece;
    std::string failure;
    try {
      piece = co_await b.stream.read();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty() || watch.reason != BodyWatch::kNone) {
      if (watch.reason == BodyWatch::kTimedOut) co_return std::string(errors::kReadTimeout);
      if (watch.reason == BodyWatch::kCancelled) co_return std::string(errors::kCancelled);
      co_return errors::request_failed(failure);
    }
    if (!piece) break;
    const auto now = clock.now();
    watch.touch(now);
    if (run.cancelled()) co_return std::string(errors::kCancelled);
    if (piece->size() > b.cap - written) co_return errors::too_large(b.cap);
    if (auto ec = b.out.write(*piece)) co_return errors::file_failed(ec.message());
    written += piece->size();
    // Its memory, already faulted in, takes the next bytes of the answer.
    b.stream.recycle(std::move(*piece));
    if (b.step.emit_bytes) {
      run.job->set_kind_bytes(run.index, written, b.total);
      if (now - last_progress >= kProgressEvery) {
        run.emitter.emit_progress(run.job->job_id, run.job->playlist_id, run.kind, written, b.total);
        last_progress = now;
      }
    }
  }
  if (auto ec = b.out.flush()) co_return errors::file_failed(ec.message());
  if (written == 0) co_return std::string(errors::kNoData);
  co_return std::nullopt;
}

boost::asio::awaitable<StepOutcome> fetch_step(const KindRun& run, const WarmupStepSpec& step,
                                               const WarmupCandidate& cand) {
  Opened opened = co_await open_following(run, cand);
  if (!opened.stream) co_return failed(opened.error);
  http::Stream& stream = *opened.stream;
  const int status = stream.head().status;
  if (status < 200 || status > 299) co_return failed(errors::upstream_status(status));
  const std::uint64_t total = content_length(stream.head());
  const std::uint64_t cap = run.job->max_bytes;
  if (total > cap) co_return failed(errors::too_large(cap));

  const fs::path path = run.job->dir / staged_file_name(run.kind, step.name);
  StagedWriter out;
  if (auto ec = out.create(path)) co_return failed(errors::file_failed(ec.message()));

  BodyWatch watch;
  watch.touch(run.client.clock->now());
  auto raced = co_await (receive_body(run, Body{step, stream, out, total, cap}, watch) || watch_body(run, stream, watch));
  std::optional<std::string> failure = std::move(std::get<0>(raced));
  out.close();
  if (failure) {
    // Nothing of a failed step stays behind.
    std::error_code ec;
    fs::remove(path, ec);
    co_return failed(std::move(*failure));
  }
  StepOutcome ok;
  ok.file = StagedFile{step.name, utf8_lossy(path.string())};
  co_return ok;
}

void remove_staged(const std::vector<StagedFile>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    fs::remove(fs::path(f.path), ec);
    if (ec) nk::rt::log_warn(kLogTarget, errors::remove_staged_failed(ec.message()));
  }
}

}  // namespace

WarmupClient build_warmup_client(std::uint64_t timeout_ms, nk::rt::Clock& clock,
                                 std::shared_ptr<const safe_fetch::ProbeEnv> guard) {
  const auto ms = std::chrono::milliseconds(std::min(timeout_ms, kLongestTimeoutMs));
  WarmupClient c;
  // The head's wait counts from the request's start, so a mirror that accepts
  // the connection and then says nothing fails after one time-out too.
  c.connect_timeout = std::max(ms, std::chrono::milliseconds(1));
  c.read_timeout = ms;
  c.clock = &clock;
  c.guard = guard ? std::move(guard) : std::make_shared<const safe_fetch::ProbeEnv>();
  return c;
}

boost::asio::awaitable<void> warmup_kind_task(JobPtr job, WarmupEmitter emitter, WarmupClient client,
                                              std::size_t index, WarmupKindSpec spec) {
  KindRun run{job, emitter, client, index, spec.kind};
  job->set_kind_state(index, "downloading");

  std::size_t passes = 0;
  for (const auto& step : spec.steps) passes = std::max(passes, step.candidates.size());

  std::optional<std::vector<StagedFile>> outcome;
  std::uint32_t winner = 0;
  std::optional<std::string> last_failure;
  for (std::size_t v = 0; v < passes && !outcome; ++v) {
    if (run.cancelled()) co_return;
    std::vector<StagedFile> files;
    std::optional<std::uint32_t> pass_winner;
    bool complete = true, abandoned = false;
    for (const auto& step : spec.steps) {
      if (v >= step.candidates.size()) {
        // A step without a mirror for this pass ends every pass; what this
        // pass stored stays in the job directory, listed nowhere.
        abandoned = true;
        break;
      }
      const WarmupCandidate& cand = step.candidates[v];
      if (!pass_winner) pass_winner = cand.mirror_index;
      StepOutcome r = co_await fetch_step(run, step, cand);
      if (r.file) {
        files.push_back(std::move(*r.file));
        continue;
      }
      remove_staged(files);
      if (run.cancelled()) co_return;
      last_failure = std::move(r.error);
      complete = false;
      break;
    }
    if (abandoned) break;
    if (complete) {
      outcome = std::move(files);
      winner = pass_winner.value_or(0);
    }
  }

  if (run.cancelled()) co_return;
  if (outcome) {
    job->set_kind_done(index, winner, *outcome);
    emitter.emit_kind_done(job->job_id, job->playlist_id, spec.kind, winner, *outcome);
    co_return;
  }
  const std::string error = last_failure.value_or(std::string(errors::kNoCandidates));
  job->set_kind_error(index, error);
  emitter.emit_kind_error(job->job_id, job->playlist_id, spec.kind, error);
}

// ---- names and origins ------------------------------------------------------------------------

std::string slugify_step(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    if (ch >= 'A' && ch <= 'Z') out += static_cast<char>(ch - 'A' + 'a');
    else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) out += ch;
    else if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) out += '-';  // one per character, not per byte
  }
  return out;
}

std::string staged_file_name(WarmupKind kind, std::string_view step) {
  return std::string(kind_text(kind)) + "-" + slugify_step(step) + ".dat";
}

bool same_origin(std::string_view a, std::string_view b) {
  auto ua = nk::rt::Url::parse(a);
  auto ub = nk::rt::Url::parse(b);
  if (!ua || !ub) return false;
  if (ua->scheme() != ub->scheme() || ua->has_host() != ub->has_host()) return false;
  if (ua->has_host() && ua->hostname() != ub->hostname()) return false;
  return ua->port_or_default() == ub->port_or_default();
}

}  // namespace app_lib::warmup
