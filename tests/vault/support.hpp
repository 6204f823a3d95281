#pragma once
// Helpers for the vault's tests: a credential store whose answers a test
// scripts, a vault of its own on a runtime of its own, containers written
// through the real writer, and HTTP requests made with curl.
#include "vault/internal.hpp"

#include "runtime/clock.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace nk::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A store in memory; every answer can be turned into a failure.
class ScriptedStore final : public nk::platform::CredentialStore {
public:
  nk::platform::StoreResult unavailable() override {
    std::lock_guard lock(mu);
    return failure(unreachable);
  }
  nk::platform::StoreResult store(std::string_view service, std::string_view account, std::string_view secret,
                                  std::string_view) override {
    std::lock_guard lock(mu);
    ++stores;
    if (on_store) on_store();
    if (refuse_store) return failure(refuse_store);
    entries[{std::string(service), std::string(account)}] = std::string(secret);
    if (garble_next_store) entries[{std::string(service), std::string(account)}][0] ^= 1;
    return std::nullopt;
  }
  nk::platform::SecretLookup lookup(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu);
    ++lookups;
    nk::platform::SecretLookup out;
    if (fail_lookup) {
      out.status = nk::platform::SecretLookup::Status::failed;
      out.failure.message = *fail_lookup;
      return out;
    }
    if (lock_entries && entries.count({std::string(service), std::string(account)})) {
      out.status = nk::platform::SecretLookup::Status::failed;
      out.failure = {"the keyring is locked", false, true};
      return out;
    }
    auto it = entries.find({std::string(service), std::string(account)});
    if (it == entries.end()) return out;
    out.status = nk::platform::SecretLookup::Status::found;
    out.secret = it->second;
    return out;
  }
  nk::platform::SecretRemoval remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu);
    return {entries.erase({std::string(service), std::string(account)}) > 0, std::nullopt};
  }
  nk::platform::SecretRemoval remove_all(std::string_view service) override {
    std::lock_guard lock(mu);
    const auto n = std::erase_if(entries, [&](const auto& e) { return e.first.first == service; });
    return {n > 0, std::nullopt};
  }

  // Entries that exist answer as a locked keyring's do.
  bool lock_entries = false;
  // Called at each store, before it is taken: a test looks at the disk then.
  std::function<void()> on_store;

  std::optional<std::string> secret(const fs::path& vault_dir) {
    std::lock_guard lock(mu);
    auto it = entries.find({std::string(app_lib::vault::kKeyService), vault_dir.string()});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }

  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::optional<std::string> unreachable, refuse_store, fail_lookup;
  bool garble_next_store = false;
  int stores = 0, lookups = 0;

private:
  static nk::platform::StoreResult failure(const std::optional<std::string>& message) {
    if (!message) return std::nullopt;
    return nk::platform::StoreFailure{*message, false};
  }
};

template <class T>
T run_sync(rt::Runtime& rt, boost::asio::awaitable<T> aw, std::chrono::seconds limit = 30s) {
  auto f = boost::asio::co_spawn(rt.io(), std::move(aw), boost::asio::use_future);
  if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish in time");
  return f.get();
}

// The error text of an awaitable command, "" when it succeeded.
template <class T>
std::string failure_of(rt::Runtime& rt, boost::asio::awaitable<T> aw) {
  try {
    run_sync(rt, std::move(aw));
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

template <class F>
std::string failure_of_call(F&& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline app_lib::vault::Key32 key_of(std::uint8_t seed) {
  app_lib::vault::Key32 k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

// Bytes that differ at every position a chunk could start.
inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// A finished container of `plain` under the device key, written through the
// writer the download task uses.
inline void write_container(const fs::path& path, const app_lib::vault::Key32& device_key, std::string_view plain) {
  using namespace app_lib::vault;
  ContainerWriter w = new_vault_container(VaultFile::open_update(path), device_key);
  w.bytes_sealed += seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, plain);
  w.finish();
}

// Each message an emitter was given, in order.
class Events {
public:
  app_lib::vault::Emitter emitter() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mu_);
      texts_.emplace_back(std::string(name), payload.dump());
      all_.emplace_back(std::string(name), nlohmann::json::parse(texts_.back().second));
    };
  }
  std::vector<std::pair<std::string, nlohmann::json>> all() const {
    std::lock_guard lock(mu_);
    return all_;
  }
  // The same as the page gets them: each payload's text, keys in their order.
  std::vector<std::pair<std::string, std::string>> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }
  // The states reported for an id, and its final event's name.
  std::vector<std::string> states(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& [name, p] : all())
      if (p.value("id", "") == id) out.push_back(name == "nk:vault-state" ? p["state"].get<std::string>() : name);
    return out;
  }

private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> all_;
  std::vector<std::pair<std::string, std::string>> texts_;
};

// A vault of its own, on a runtime of its own, with a scripted store; its
// data folder lies in a fresh temporary folder.
class VaultTest : public ::testing::Test {
protected:
  // A job leaves the registry before its last steps (the download marker, its final event),
  // so a registry seen empty does not mean its task has ended: the runtime's threads are
  // joined before the vault and the events those steps reach go.
  ~VaultTest() override { rt.stop(); }

  fs::path data() const { return tmp.path() / "data"; }
  fs::path dir() const { return data() / "vault"; }
  app_lib::vault::Key32 device_key() { return app_lib::vault::load_device_key(*vault, data()); }

  TempDir tmp;
  rt::Runtime rt{2, 2};
  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
  std::unique_ptr<app_lib::vault::Vault> vault = std::make_unique<app_lib::vault::Vault>(rt, store);
  Events events;
};

// ---- HTTP through curl ------------------------------------------------------------

struct CurlReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  int exit_code = 0;  // curl's own
  std::optional<std::string> header(const std::string& lower) const {
    auto it = headers.find(lower);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// Runs curl with the given arguments (already quoted) against `url`.
inline CurlReply curl(const std::string& args, const std::string& url) {
  TempDir t;
  const auto head = t / "head", body = t / "body";
  const std::string cmd = "curl -s -g --max-time 20 -D '" + head.string() + "' -o '" + body.string() + "' " + args +
                          " '" + url + "' 2>/dev/null";
  CurlReply r;
  r.exit_code = WEXITSTATUS(std::system(cmd.c_str()));
  r.body = slurp(body);
  // Of the last head written (after interim answers).
  std::istringstream in(slurp(head));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      r.headers.clear();
      r.status = std::atoi(line.substr(line.find(' ') + 1).c_str());
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    r.headers[name] = value;
  }
  return r;
}

}  // namespace nk::test
