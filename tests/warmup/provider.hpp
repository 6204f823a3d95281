#pragma once
// A stand-in IPTV provider for the warm-up tests: a loopback server whose
// paths answer as the test sets them up (status and body, redirects, bodies
// streamed in parts that wait for the test, answers that never come, bodies
// that never end), and that records what every request carried.
#include "runtime/loopback.hpp"
#include "runtime/runtime.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nk::test {

struct Answer {
  int status = 200;
  std::string body;
  rt::loopback::Headers headers;
  // Streamed in these parts instead of `body`; each part after the first
  // waits for release().
  std::vector<std::string> parts;
  bool chunked = false;          // streamed without Content-Length
  bool no_head = false;          // the answer never starts
  bool stall_after = false;      // after the parts the body neither goes on nor ends
  bool endless = false;          // 64 KiB pieces until the client goes
  std::uint64_t filler = 0;      // this many bytes instead of `body`, with Content-Length
};

inline Answer serve(int code, std::string body = "") {
  Answer a;
  a.status = code;
  a.body = std::move(body);
  return a;
}
inline Answer redirect(int code, std::string location) {
  Answer a;
  a.status = code;
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

struct Seen {
  std::string path;
  std::optional<std::string> authorization;
  std::optional<std::string> user_agent;
};

class Provider {
public:
  Provider();
  ~Provider();
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  void route(const std::string& path, Answer answer);
  std::uint16_t port() const;
  std::string url(const std::string& path) const;
  std::vector<Seen> seen() const;
  std::vector<std::string> paths() const;
  // Lets one waiting part go.
  void release();

private:
  struct Shared {
    std::mutex mu;
    std::map<std::string, Answer> routes;
    std::vector<Seen> seen;
    rt::loopback::Notify gate;
    rt::loopback::Notify never;
  };
  rt::Runtime rt_{2, 1};
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unique_ptr<rt::loopback::Server> server_;
};

}  // namespace nk::test
