#pragma once
// A range proxy state on a runtime of its own with an event recorder, titles
// built by the EBML writer, and the requests a media element would make.
#include "vod_proxy/internal.hpp"
#include "vod_proxy/origin.hpp"
#include "vod_proxy/titles.hpp"

#include "audio_proxy/support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace nk::test {

// ---- the fixture -------------------------------------------------------------------

class VodProxyTest : public ::testing::Test {
protected:
  void SetUp() override {
    rt = std::make_unique<rt::Runtime>(4, 2);
    if (manual_clock()) {
      clock = std::make_shared<rt::ManualClock>();
      rt->set_clock(clock);
    }
    state = std::make_unique<app_lib::vod_proxy::VodProxyState>(*rt);
    state->set_emitter([this, log = events.emitter()](std::string_view event, const nlohmann::ordered_json& payload) {
      {
        std::lock_guard lock(texts_mu);
        texts.emplace_back(std::string(event), payload.dump());
      }
      log(event, payload);
    });
  }

  void TearDown() override {
    // A transfer still in flight would complete into a runtime that is gone:
    // every probe reports once, so wait for all of them first.
    eventually([&] { return count_of(app_lib::vod_proxy::kTracksEvent) >= registered_.load(); });
    {
      std::lock_guard lock(impl().server_mu);
      impl().server.reset();
    }
    state.reset();
    clock.reset();
    rt->stop();
    // The HTTP engine's thread may still hand a cancelled transfer's last
    // completion to this runtime after the test: keep the stopped runtime's
    // memory, so that late post lands in an idle queue instead of freed memory.
    (void)rt.release();
  }

  virtual bool manual_clock() const { return false; }
  app_lib::vod_proxy::VodProxyState::Impl& impl() { return state->impl(); }

  nlohmann::json register_ok(const std::string& url, std::optional<std::string> ua = std::string("test-agent")) {
    auto reg = run_sync(*rt, app_lib::vod_proxy::register_vod_proxy(*state, url, std::move(ua)));
    ++registered_;
    return reg;
  }
  std::size_t count_of(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& [name, payload] : events.all()) n += name == event;
    return n;
  }
  std::string register_error(const std::string& url) {
    return error_of(*rt, app_lib::vod_proxy::register_vod_proxy(*state, url, std::nullopt));
  }

  static std::uint16_t port_of(const nlohmann::json& reg) {
    const std::string url = reg["proxyUrl"];
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.find(':', 7) + 1)));
  }
  static std::string path_of(const nlohmann::json& reg) {
    const std::string url = reg["proxyUrl"];
    return url.substr(url.find('/', 7));
  }
  static std::string host_of(const nlohmann::json& reg) { return "127.0.0.1:" + std::to_string(port_of(reg)); }

  // A GET of the proxy address as the media element sends it.
  SimpleResponse get(const nlohmann::json& reg, std::optional<std::string> range = std::nullopt,
                     const std::string& path_suffix = "") {
    std::string extra = range ? "Range: " + *range + "\r\n" : "";
    return raw_get(port_of(reg), path_of(reg) + path_suffix, host_of(reg), extra);
  }
  // A GET with extra header lines; the whole answer.
  static SimpleResponse raw_get(std::uint16_t port, const std::string& path, std::optional<std::string> host,
                                const std::string& extra_headers = "");

  // A title on an origin of its own, registered, with its probe done.
  struct Served {
    std::unique_ptr<RangeOrigin> origin;
    nlohmann::json reg;
    std::string id;
    nlohmann::json tracks;  // the track event's payload; null when none came
  };
  Served serve(std::string bytes, const std::string& path = "/films/title.mkv") {
    Served s;
    s.origin = std::make_unique<RangeOrigin>(std::move(bytes));
    s.reg = register_ok(s.origin->url(path));
    s.id = s.reg["sessionId"];
    if (auto t = wait_tracks(s.id)) s.tracks = *t;
    return s;
  }
  // Until at least n cues went out for the session, and a moment more for
  // any that should not.
  bool wait_cues(const std::string& id, std::size_t n) {
    const bool reached = eventually([&] { return cues_of(id).size() >= n; });
    settle();
    return reached;
  }
  // Time for an event that should not come to show up if it did.
  static void settle() { std::this_thread::sleep_for(100ms); }

  app_lib::vod_proxy::SessionPtr session(const std::string& id) {
    std::lock_guard lock(impl().sessions->mu);
    auto it = impl().sessions->sessions.find(id);
    return it == impl().sessions->sessions.end() ? nullptr : it->second;
  }

  std::vector<nlohmann::json> payloads(std::string_view event, const std::string& id) const {
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : events.all())
      if (name == event && payload.value("sessionId", "") == id) out.push_back(payload);
    return out;
  }
  std::optional<nlohmann::json> wait_tracks(const std::string& id, std::chrono::milliseconds limit = 10s) {
    std::optional<nlohmann::json> got;
    eventually(
        [&] {
          auto all = payloads(app_lib::vod_proxy::kTracksEvent, id);
          if (all.empty()) return false;
          got = all.front();
          return true;
        },
        limit);
    return got;
  }
  // Every cue sent for the session, in the order sent.
  std::vector<mkv::SubtitleCue> cues_of(const std::string& id) const {
    std::vector<mkv::SubtitleCue> out;
    for (const auto& p : payloads(app_lib::vod_proxy::kCuesEvent, id))
      for (const auto& c : p["cues"])
        out.push_back({c["text"], p["trackNumber"], c["startMs"], c["endMs"]});
    return out;
  }

  // Each event's payload as the page gets it: the text, keys in their order.
  std::vector<std::string> texts_of(std::string_view event) {
    std::lock_guard lock(texts_mu);
    std::vector<std::string> out;
    for (const auto& [name, text] : texts)
      if (name == event) out.push_back(text);
    return out;
  }

  EventLog events;
  std::mutex texts_mu;
  std::vector<std::pair<std::string, std::string>> texts;
  std::atomic<std::size_t> registered_{0};
  std::shared_ptr<rt::ManualClock> clock;
  std::unique_ptr<rt::Runtime> rt;
  std::unique_ptr<app_lib::vod_proxy::VodProxyState> state;
};

inline SimpleResponse VodProxyTest::raw_get(std::uint16_t port, const std::string& path,
                                            std::optional<std::string> host, const std::string& extra_headers) {
  // LocalClient writes a fixed head after the target: the extra lines ride
  // in the target, and a harmless X-Ignore header takes the rest of its line.
  LocalClient c(port, "GET", path + " HTTP/1.1\r\n" + (host ? "Host: " + *host + "\r\n" : "") + extra_headers +
                              "X-Ignore:", std::nullopt);
  SimpleResponse r;
  if (!c.read_head()) return r;
  r.status = c.status();
  for (const char* h : {"content-type", "content-length", "content-range", "accept-ranges", "set-cookie",
                        "x-origin-only", "transfer-encoding"})
    if (auto v = c.header(h)) r.headers[h] = *v;
  r.body = c.read_to_end().value_or("");
  return r;
}

// Cues sorted the way the file holds them, for comparing sets of cues.
inline std::vector<mkv::SubtitleCue> by_time(std::vector<mkv::SubtitleCue> cues) {
  std::stable_sort(cues.begin(), cues.end(), [](const auto& a, const auto& b) {
    return std::tie(a.start_ms, a.track_number) < std::tie(b.start_ms, b.track_number);
  });
  return cues;
}

}  // namespace nk::test

namespace app_lib::matroska {
inline void PrintTo(const SubtitleCue& c, std::ostream* os) {
  *os << "{track " << c.track_number << ", " << c.start_ms << "-" << c.end_ms << ", \"" << c.text << "\"}";
}
}  // namespace app_lib::matroska
