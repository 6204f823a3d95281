#include "vault/origin.hpp"

#include "audio_proxy/support.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace nk::test {

struct ScriptedOrigin::Impl {
  mutable std::mutex mu;
  // Shared with the answers being sent, so that a request of a large body
  // costs no copy of it; a change replaces the whole file.
  std::map<std::string, std::shared_ptr<const File>> files;
  std::map<std::string, std::pair<Answer, int>> scripts;
  std::map<std::string, std::pair<std::size_t, int>> cuts;
  std::map<std::string, std::string> redirects;
  std::map<std::string, bool> holds;
  std::map<std::string, std::size_t> counts;
  std::vector<Seen> seen;
  bool ignore_range = false;
  std::chrono::milliseconds latency{0};
  int in_flight = 0, max_in_flight = 0;
  // Not a unique_ptr: its reset clears the pointer before the destructor
  // has joined the answers that still read it.
  std::optional<Upstream> up;

  void serve(UpstreamConn& c, const UpstreamRequest& r);
};

namespace {

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// "bytes=a-" or "bytes=a-b" within size; none otherwise.
std::optional<std::pair<std::size_t, std::size_t>> range_of(const std::string& v, std::size_t size) {
  if (v.rfind("bytes=", 0) != 0) return std::nullopt;
  const auto dash = v.find('-');
  if (dash == std::string::npos || dash == 6) return std::nullopt;
  const std::size_t first = std::stoull(v.substr(6, dash - 6));
  std::size_t last = size - 1;
  if (dash + 1 < v.size()) last = std::min<std::size_t>(std::stoull(v.substr(dash + 1)), size - 1);
  if (first >= size || last < first) return std::nullopt;
  return std::pair{first, last};
}

}  // namespace

void ScriptedOrigin::Impl::serve(UpstreamConn& c, const UpstreamRequest& r) {
  const std::string path = path_of(r.target);
  // A request is in flight until the last byte of its answer goes out. Counted
  // down only once this handler returned, the next request of a client that
  // already has the whole answer could be counted beside it.
  struct Flight {
    Impl& i;
    bool ended = false;
    explicit Flight(Impl& impl) : i(impl) {
      std::lock_guard lock(i.mu);
      i.max_in_flight = std::max(i.max_in_flight, ++i.in_flight);
    }
    void end() {
      if (ended) return;
      ended = true;
      std::lock_guard lock(i.mu);
      --i.in_flight;
    }
    ~Flight() { end(); }
  } flight(*this);

  std::chrono::milliseconds delay;
  std::optional<Answer> scripted;
  std::optional<std::size_t> cut;
  std::optional<std::string> location;
  std::shared_ptr<const File> file;
  bool whole;
  {
    std::lock_guard lock(mu);
    ++counts[path];
    seen.push_back({path, r.header("range"), r.header("user-agent"), r.header("accept-encoding")});
    delay = latency;
    if (auto it = scripts.find(path); it != scripts.end() && it->second.second != 0) {
      scripted = it->second.first;
      if (it->second.second > 0) --it->second.second;
    }
    if (auto it = cuts.find(path); it != cuts.end() && it->second.second != 0) {
      cut = it->second.first;
      if (it->second.second > 0) --it->second.second;
    }
    if (auto it = redirects.find(path); it != redirects.end()) location = it->second;
    if (auto it = files.find(path); it != files.end()) file = it->second;
    whole = ignore_range;
  }
  for (;;) {
    {
      std::lock_guard lock(mu);
      auto it = holds.find(path);
      if (it == holds.end() || !it->second) break;
    }
    if (up->stopping()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  if (scripted) {
    c.reply(scripted->status, scripted->body, scripted->headers);
    return;
  }
  if (location) {
    c.reply(302, "", {{"Location", *location}});
    return;
  }
  if (!file) {
    c.reply(404, "not here");
    return;
  }
  Headers h{{"Content-Type", file->content_type}};
  if (!file->etag.empty()) h.emplace_back("ETag", file->etag);
  if (!file->last_modified.empty()) h.emplace_back("Last-Modified", file->last_modified);
  std::string_view body = file->body;
  int status = 200;
  if (auto asked = r.header("range"); asked && !whole && !body.empty()) {
    auto range = range_of(*asked, body.size());
    if (!range) {
      c.reply(416, "", {{"Content-Range", "bytes */" + std::to_string(body.size())}});
      return;
    }
    status = 206;
    h.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->second) +
                                        "/" + std::to_string(body.size()));
    body = body.substr(range->first, range->second - range->first + 1);
  }
  h.emplace_back("Content-Length", std::to_string(body.size()));
  if (body.empty()) flight.end();  // the head is the whole answer
  if (!c.send_head(status, h)) return;
  if (cut && *cut < body.size()) {
    c.send(body.substr(0, *cut));
    return;  // the connection closes with the body unfinished
  }
  if (body.empty()) return;
  // The last byte goes out on its own: without Nagle's wait for the peer's
  // acknowledgement of the rest.
  const int one = 1;
  ::setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!c.send(body.substr(0, body.size() - 1))) return;
  flight.end();
  c.send(body.substr(body.size() - 1));
}

ScriptedOrigin::ScriptedOrigin() : impl_(std::make_unique<Impl>()) {
  Impl* i = impl_.get();
  impl_->up.emplace([i](UpstreamConn& c, const UpstreamRequest& r) { i->serve(c, r); });
}

ScriptedOrigin::~ScriptedOrigin() { impl_->up.reset(); }

std::string ScriptedOrigin::url(const std::string& path) const { return impl_->up->url(path); }
std::uint16_t ScriptedOrigin::port() const { return impl_->up->port(); }

void ScriptedOrigin::put(const std::string& path, File f) {
  std::lock_guard lock(impl_->mu);
  impl_->files[path] = std::make_shared<const File>(std::move(f));
}

void ScriptedOrigin::put_tree(const std::string& prefix, const std::string& dir) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    File f;
    f.body = s.str();
    if (e.path().extension() == ".m3u8") f.content_type = "application/vnd.apple.mpegurl";
    put(prefix + "/" + fs::relative(e.path(), dir).string(), std::move(f));
  }
}

void ScriptedOrigin::set_etag(const std::string& path, const std::string& etag) {
  std::lock_guard lock(impl_->mu);
  auto& slot = impl_->files[path];
  File changed = slot ? *slot : File{};
  changed.etag = etag;
  slot = std::make_shared<const File>(std::move(changed));
}

void ScriptedOrigin::script(const std::string& path, Answer a, int times) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[path] = {std::move(a), times};
}

void ScriptedOrigin::cut_after(const std::string& path, std::size_t bytes, int times) {
  std::lock_guard lock(impl_->mu);
  impl_->cuts[path] = {bytes, times};
}

void ScriptedOrigin::ignore_range(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->ignore_range = on;
}

void ScriptedOrigin::hold(const std::string& path, bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->holds[path] = on;
}

void ScriptedOrigin::redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(impl_->mu);
  impl_->redirects[path] = location;
}

void ScriptedOrigin::set_latency(std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mu);
  impl_->latency = d;
}

std::size_t ScriptedOrigin::count(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::size_t ScriptedOrigin::total_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen.size();
}

std::vector<ScriptedOrigin::Seen> ScriptedOrigin::seen() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

int ScriptedOrigin::max_in_flight() const {
  std::lock_guard lock(impl_->mu);
  return impl_->max_in_flight;
}

void ScriptedOrigin::reset_counts() {
  std::lock_guard lock(impl_->mu);
  impl_->counts.clear();
  impl_->seen.clear();
  impl_->max_in_flight = 0;
}

std::uint16_t refused_port() {
  // Bound and never listening: a connection is refused, and no other
  // listener on the machine can take the port while the tests run (a port
  // merely found free could be taken meanwhile, and answer). SO_REUSEADDR
  // lets a test's own late server listen on it after all.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("no port to refuse connections on");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // Kept for the life of the test program.
  return ntohs(a.sin_port);
}

}  // namespace nk::test
