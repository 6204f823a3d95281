// The loopback server under accept failures: out of descriptors (a real
// lowered limit, in a child process) and the other temporary errors (through
// the test seam). Each is followed by normal service once the system has room.
#include "runtime/rt_test_helpers.hpp"
#include "runtime/log.hpp"
#include "runtime/loopback.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace lb = nk::rt::loopback;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using nk::test::wait_until;

namespace {

// A connection to the server with one request sent; -1 when connecting failed.
int send_request(std::uint16_t port, int fd = -1) {
  if (fd < 0) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string req = "GET /text HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes, or what came within `limit`.
std::string read_answer(int fd, std::chrono::milliseconds limit = 5000ms) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool answered_hello(const std::string& answer) {
  return answer.rfind("HTTP/1.1 200", 0) == 0 && answer.size() >= 5 && answer.substr(answer.size() - 5) == "hello";
}

std::unique_ptr<lb::Server> hello_server(nk::rt::Runtime& rt, std::function<int()> fault = {}) {
  lb::Options opt;
  opt.log_tag = "[test]";
  opt.accept_fault = std::move(fault);
  return lb::Server::start(rt, std::move(opt), [](lb::Exchange& ex) -> asio::awaitable<void> {
    co_await ex.respond(200, "hello", {}, "text/plain");
  });
}

std::string log_text(const nk::test::TempDir& dir) { return nk::test::read_file(dir / "l.log"); }

TEST(LoopbackAccept, TemporaryErrorsPauseAndRetry) {
  nk::test::TempDir dir;
  nk::rt::init_logging({.level = nk::rt::Level::Info, .to_stdout = false, .dir = dir.path(), .file_names = {"l"}});
  nk::rt::Runtime rt(2, 1);
  for (int err : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
    // The first three accepts fail; the client waiting meanwhile is served
    // after them, and so is the next one.
    std::atomic<int> left{3};
    auto server = hello_server(rt, [&left, err] { return left.fetch_sub(1) > 0 ? err : 0; });
    EXPECT_TRUE(answered_hello(read_answer(send_request(server->port())))) << std::strerror(err);
    EXPECT_LE(left.load(), 0);
    EXPECT_TRUE(server->running()) << std::strerror(err);
    EXPECT_TRUE(answered_hello(read_answer(send_request(server->port())))) << std::strerror(err);
    server.reset();
  }
  // One line per run of failures, under the runtime's own target.
  const std::string text = log_text(dir);
  for (int err : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
    const std::string line = "[nk::rt::loopback][WARN] [test] accept failed: " + std::string(std::strerror(err)) + "; retrying\n";
    const auto at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("server exited"), std::string::npos) << text;
  nk::rt::shutdown_logging();
}

TEST(LoopbackAccept, ShutdownEndsAPauseAtOnce) {
  nk::rt::Runtime rt(2, 1);
  auto server = hello_server(rt, [] { return ENOBUFS; });
  int fd = send_request(server->port());  // waits in the backlog for ever
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(server->running());
  server->shutdown();
  EXPECT_TRUE(wait_until([&] { return !server->running(); }, 1000ms));
  ::close(fd);
}

int highest_open_fd() {
  int high = 2;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) high = std::max(high, std::atoi(e->d_name));
    ::closedir(d);
  }
  return high;
}

// In a process of its own: its descriptor limit is lowered until the server
// cannot accept, then descriptors are freed again. Empty when all went well.
std::string out_of_descriptors() {
  nk::test::TempDir dir;
  nk::rt::init_logging({.level = nk::rt::Level::Info, .to_stdout = false, .dir = dir.path(), .file_names = {"l"}});
  // Opened now: once the limit bites, reading the log must not need a descriptor.
  const int log_fd = ::open((dir / "l.log").c_str(), O_RDONLY | O_CLOEXEC);
  auto log_text = [log_fd] {
    std::string all;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(log_fd, buf, sizeof buf, at);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  };
  nk::rt::Runtime rt(2, 1);
  auto server = hello_server(rt);
  if (!answered_hello(read_answer(send_request(server->port())))) return "no answer before the limit";

  // The clients' sockets exist before the limit bites; then every descriptor
  // left is taken.
  std::vector<int> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 16);
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return std::string("setrlimit: ") + std::strerror(errno);
  std::vector<int> spare;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spare.push_back(fd);
  if (errno != EMFILE) return std::string("filling: ") + std::strerror(errno);

  for (int& c : clients) {
    c = send_request(server->port(), c);
    if (c < 0) return "connect failed";
  }
  const bool failed = wait_until([&] { return log_text().find("accept failed: Too many open files") != std::string::npos; });
  if (!failed) return "the accept never failed: " + log_text();
  std::this_thread::sleep_for(300ms);  // a few pauses and retries
  if (!server->running()) return "the server stopped: " + log_text();

  for (int fd : spare) ::close(fd);
  for (int c : clients)
    if (!answered_hello(read_answer(c))) return "a waiting client got no answer: " + log_text();
  if (!answered_hello(read_answer(send_request(server->port())))) return "no answer afterwards";
  if (log_text().find("server exited") != std::string::npos) return "server exited: " + log_text();
  server.reset();
  rt.stop();
  nk::rt::shutdown_logging();
  ::close(log_fd);
  return "";
}

TEST(LoopbackAccept, OutOfDescriptorsServesAgainOnceTheyAreFree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = out_of_descriptors();
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// A streamed answer whose first pieces go out with its head: the bytes on the
// wire are exactly those of a head written alone followed by the same pieces,
// chunked or length-delimited, with nothing lost, doubled or reordered.
TEST(LoopbackStream, PiecesSentWithTheHeadArriveInOrder) {
  nk::rt::Runtime rt(2, 1);
  struct Case {
    const char* name;
    bool with_length;
    std::vector<std::string> first;  // sent with the head
    std::vector<std::string> later;  // written afterwards
  };
  const std::vector<Case> cases = {
      {"chunked, head alone", false, {}, {"abc", "defg"}},
      {"chunked, two pieces with the head", false, {"abc", "", "de"}, {"fg"}},
      {"length, head alone", true, {}, {"abcdefg"}},
      {"length, everything with the head", true, {"abcd", "efg"}, {}},
      {"length, a large piece with the head", true, {std::string(300000, 'x')}, {"y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (const auto& p : c.first) body += p;
    for (const auto& p : c.later) body += p;
    auto server = lb::Server::start(rt, lb::Options(), [&](lb::Exchange& ex) -> asio::awaitable<void> {
      lb::Headers headers;
      headers.emplace_back("X-Kind", "test");
      if (c.with_length) headers.emplace_back("Content-Length", std::to_string(body.size()));
      const std::vector<std::string_view> first(c.first.begin(), c.first.end());
      if (!co_await ex.start_stream(200, std::move(headers), first)) co_return;
      for (const auto& p : c.later)
        if (!co_await ex.write(p)) co_return;
      co_await ex.finish();
    });
    const std::string answer = read_answer(send_request(server->port()));
    const auto head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string head = answer.substr(0, head_end + 4);
    std::string wire = answer.substr(head_end + 4), got;
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("X-Kind: test\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Transfer-Encoding: chunked") == std::string::npos, c.with_length) << head;
    if (c.with_length) {
      got = wire;
    } else {
      // Chunk by chunk, up to the last (empty) one.
      for (;;) {
        const auto eol = wire.find("\r\n");
        ASSERT_NE(eol, std::string::npos);
        const std::size_t n = std::stoul(wire.substr(0, eol), nullptr, 16);
        if (n == 0) break;
        ASSERT_GE(wire.size(), eol + 2 + n + 2);
        got += wire.substr(eol + 2, n);
        EXPECT_EQ(wire.substr(eol + 2 + n, 2), "\r\n");
        wire.erase(0, eol + 2 + n + 2);
      }
    }
    EXPECT_TRUE(got == body) << got.size() << " bytes against " << body.size();
  }
}
