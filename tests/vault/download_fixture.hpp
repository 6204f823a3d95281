#pragma once
// A vault whose downloads run for real against loopback origins, on a manual
// clock: tests see the events, step the clock through delays and holds, and
// read back what the container holds.
#include "vault/origin.hpp"
#include "vault/support.hpp"

#include <algorithm>

namespace nk::test {

class DownloadTest : public VaultTest {
protected:
  void SetUp() override {
    rt.set_clock(clock);
    vault->set_emitter(events.emitter());
  }
  void TearDown() override {
    for (const auto& id : registered()) app_lib::vault::cancel_vault_job(*vault, id);
    EXPECT_TRUE(eventually([&] {
      if (clock->pending_waits() > 0) clock->advance(500ms);
      return registered().empty();
    }));
  }

  std::vector<std::string> registered() {
    std::vector<std::string> out;
    std::lock_guard lock(vault->jobs_mu);
    for (const auto& [id, _] : vault->jobs) out.push_back(id);
    return out;
  }

  std::uint64_t job_bytes(const std::string& id) {
    std::lock_guard lock(vault->jobs_mu);
    auto it = vault->jobs.find(id);
    return it == vault->jobs.end() ? 0 : it->second.bytes->load();
  }

  void start(const std::string& id, const std::string& url, std::optional<std::string> ua = std::nullopt,
             std::optional<std::uint64_t> free_bytes = std::nullopt) {
    app_lib::vault::StartSpec spec;
    spec.id = id;
    spec.url = url;
    spec.user_agent = std::move(ua);
    spec.free_bytes = free_bytes;
    ASSERT_EQ(failure_of(rt, app_lib::vault::vault_start(*vault, data(), spec)), "");
  }

  // State words and final event names of a download, progress left out.
  std::vector<std::string> states(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& [name, p] : events.all()) {
      if (p.value("id", "") != id || name == "nk:vault-progress") continue;
      out.push_back(name == "nk:vault-state" ? p["state"].get<std::string>() : name);
    }
    return out;
  }
  std::size_t count_of(const std::string& id, const std::string& word) const {
    const auto s = states(id);
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), word));
  }
  bool wait_count(const std::string& id, const std::string& word, std::size_t n) {
    return eventually([&] { return count_of(id, word) >= n; });
  }
  bool wait_state(const std::string& id, const std::string& word) { return wait_count(id, word, 1); }

  std::optional<std::pair<std::string, nlohmann::json>> final_of(const std::string& id) const {
    for (const auto& [name, p] : events.all()) {
      if (p.value("id", "") != id) continue;
      if (name == "nk:vault-done" || name == "nk:vault-error" || (name == "nk:vault-state" && p["state"] == "stopped"))
        return std::pair{name, p};
    }
    return std::nullopt;
  }
  bool final_seen(const std::string& id) const { return final_of(id).has_value(); }
  std::pair<std::string, nlohmann::json> final_event(const std::string& id) const {
    return final_of(id).value_or(std::pair<std::string, nlohmann::json>{});
  }
  bool wait_final(const std::string& id, std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return final_seen(id); }, limit);
  }
  // Moving the clock on whenever the download waits on it.
  bool wait_final_advancing(const std::string& id) {
    return eventually(
        [&] {
          if (final_seen(id)) return true;
          if (clock->pending_waits() > 0) clock->advance(500ms);
          return final_seen(id);
        },
        30s);
  }
  bool wait_parked() {
    return eventually([&] { return clock->pending_waits() > 0; });
  }
  // Steps through a retry delay; the milliseconds it lasted.
  int pass_delay(const std::string& id) {
    const std::size_t before = count_of(id, "downloading");
    int ms = 0;
    while (count_of(id, "downloading") == before && ms < 600'000) {
      if (!wait_parked()) break;
      if (count_of(id, "downloading") != before) break;
      clock->advance(500ms);
      ms += 500;
      eventually([&] { return clock->pending_waits() > 0 || count_of(id, "downloading") != before; }, 2s);
    }
    return ms;
  }

  app_lib::vault::Key32 content_key_of(const std::string& id) {
    auto f = app_lib::vault::VaultFile::open_read(dir() / (id + ".pelu"));
    return app_lib::vault::open_vault_container(f, device_key()).content_key;
  }
  // The whole plaintext of a finished container.
  std::string plaintext_of(const std::string& id) { return plaintext_range(id, 0, UINT64_MAX); }
  std::string plaintext_range(const std::string& id, std::uint64_t offset, std::uint64_t length) {
    using namespace app_lib::vault;
    auto f = VaultFile::open_read(dir() / (id + ".pelu"));
    const OpenedContainer opened = open_vault_container(f, device_key());
    if (opened.content_length == 0) return "(unfinished)";
    SharedContainer c(std::move(f));
    std::string out;
    const std::uint64_t end = std::min(opened.content_length, length == UINT64_MAX ? UINT64_MAX : offset + length);
    for (std::uint64_t n = offset / kChunkPlain; n * kChunkPlain < end; ++n) {
      const std::string chunk = read_vault_chunk(c, n, opened.content_key);
      const std::uint64_t at = n * kChunkPlain;
      const std::uint64_t from = std::max(offset, at) - at;
      const std::uint64_t to = std::min<std::uint64_t>(end - at, chunk.size());
      out += chunk.substr(from, to - from);
    }
    return out;
  }

  static std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  }

  std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
  ScriptedOrigin origin;
};

}  // namespace nk::test
