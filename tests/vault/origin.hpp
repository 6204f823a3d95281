#pragma once
// A scriptable origin for the download tests: files served with ranges,
// ETags and Last-Modified, and the faults a real server shows: a range
// ignored, a body cut short, scripted answers (busy accounts, errors, a
// wrong Content-Range), a head that never comes, redirects, added latency.
// It counts requests per path and the most it had in flight at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nk::test {

class ScriptedOrigin {
public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct File {
    std::string body;
    std::string content_type = "application/octet-stream";
    std::string etag;
    std::string last_modified;
  };
  struct Answer {
    int status = 200;
    std::string body;
    Headers headers;  // Content-Length is added
  };
  struct Seen {
    std::string path;
    std::optional<std::string> range;
    std::optional<std::string> user_agent;
    std::optional<std::string> accept_encoding;
  };

  ScriptedOrigin();
  ~ScriptedOrigin();
  ScriptedOrigin(const ScriptedOrigin&) = delete;
  ScriptedOrigin& operator=(const ScriptedOrigin&) = delete;

  std::string url(const std::string& path) const;
  std::uint16_t port() const;

  void put(const std::string& path, File f);
  // Every file under `dir`, at "{prefix}/{relative path}".
  void put_tree(const std::string& prefix, const std::string& dir);
  void set_etag(const std::string& path, const std::string& etag);
  // The next `times` requests of the path get this answer instead (-1: all).
  void script(const std::string& path, Answer a, int times = 1);
  // The next `times` answers of the path stop after `bytes` body bytes.
  void cut_after(const std::string& path, std::size_t bytes, int times = 1);
  void ignore_range(bool on);
  // Answers of the path wait (no head) while held.
  void hold(const std::string& path, bool on);
  void redirect(const std::string& path, const std::string& location);
  void set_latency(std::chrono::milliseconds d);

  std::size_t count(const std::string& path) const;
  std::size_t total_requests() const;
  std::vector<Seen> seen() const;
  int max_in_flight() const;
  void reset_counts();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t refused_port();

}  // namespace nk::test
