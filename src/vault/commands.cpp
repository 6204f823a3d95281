// The vault's commands: start, list, cancel, hold, remove (and play, in
// playback.cpp), with the registration that puts a download in the queue.
#include "vault/internal.hpp"

#include "framework/emit_to.hpp"
#include "framework/framework.hpp"
#include "runtime/runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace app_lib::vault {

namespace fs = std::filesystem;
using nlohmann::json;

void from(const Json& v, StartSpec& out) {
  decode::Fields f(v, "StartSpec", 4);
  f.req("id", out.id);
  f.req("url", out.url);
  f.opt("userAgent", out.user_agent);
  f.opt("freeBytes", out.free_bytes);
  f.finish();
}

nlohmann::ordered_json to_json(const VaultEntry& e) {
  nlohmann::ordered_json out{{"id", e.id}, {"bytes", e.bytes}, {"total", e.total}, {"complete", e.complete},
                             {"active", e.active}};
  if (e.unreadable) out["unreadable"] = true;
  return out;
}

std::string vault_list_text(const std::vector<VaultEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  return out.dump();
}

namespace {

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

boost::asio::awaitable<json> vault_start(Vault& v, fs::path data_dir, StartSpec spec) {
  const fs::path container = vault_container_path(data_dir, spec.id);
  auto load = [&v, data_dir] { return load_device_key(v, data_dir); };
  const Key32 key = co_await v.runtime().blocking(std::move(load));

  co_await vault_wait_job(v, spec.id);

  VaultJob job;
  {
    std::lock_guard lock(v.jobs_mu);
    if (auto it = v.jobs.find(spec.id); it != v.jobs.end()) {
      // A job that runs goes on and this start is the same request. One that
      // was cancelled and has not left yet would take this request with it:
      // say so rather than answer as if the download had been started.
      if (it->second.cancel->load()) throw VaultError(errors::kStillStopping);
      co_return nullptr;
    }
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    job.total = std::make_shared<std::atomic<std::uint64_t>>(0);
    job.ticket = v.next_ticket.fetch_add(1);
    v.jobs.emplace(spec.id, job);
  }
  const fs::path dir = container.parent_path();
  refresh_download_marker(v, dir);

  DownloadHandles h;
  h.id = spec.id;
  h.spec = std::move(spec);
  h.container = container;
  h.dir = dir;
  h.device_key = key;
  h.job = std::move(job);
  Vault* vp = &v;
  v.runtime().spawn([vp, h = std::move(h)]() mutable { return run_vault_download(*vp, std::move(h)); });
  co_return nullptr;
}

VaultListing list_vault(Vault& v, const fs::path& data_dir) {
  const fs::path dir = vault_dir(data_dir);
  VaultListing listing;
  // Without the key the titles are still listed, as unreadable, so that a
  // damaged or lost key does not hide them and leave their files for ever.
  std::optional<Key32> key;
  try {
    key = load_device_key(v, data_dir);
    listing.key_in_store = entry_exists(dir / "device.key.in-store");
  } catch (const VaultError& e) {
    listing.key_error = e.what();
  }
  refresh_download_marker(v, dir);

  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> live;
  {
    std::lock_guard lock(v.jobs_mu);
    for (const auto& [id, job] : v.jobs) live[id] = {job.bytes->load(), job.total->load()};
  }

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec && listing.key_error && ec == std::errc::no_such_file_or_directory) return listing;
  if (ec) throw VaultError(errors::os_error(ec.value()));
  std::vector<VaultEntry>& out = listing.entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string ext = path.extension().string();
    if (ext == ".idx" || ext == ".src") {
      if (!entry_exists(side_file(path, "pelu"))) ::unlink(path.c_str());
      continue;
    }
    if (ext != ".pelu") continue;
    const std::string id = path.stem().string();
    if (!valid_utf8(id)) continue;
    OpenedContainer opened;
    std::uint64_t size = 0;
    VaultEntry e;
    e.id = id;
    try {
      VaultFile file = VaultFile::open_read(path);
      try {
        size = file.size();
      } catch (const VaultError&) {
      }
      if (!key) throw VaultError(*listing.key_error);
      opened = open_vault_container(file, *key);
    } catch (const VaultError&) {
      // Kept on disk, shown for what it is; only the user removes it.
      e.unreadable = true;
      e.bytes = size;
      out.push_back(std::move(e));
      continue;
    }
    if (auto l = live.find(id); l != live.end()) {
      e.bytes = l->second.first;
      e.total = l->second.second;
      e.active = true;
    } else if (opened.content_length != 0) {
      e.bytes = e.total = opened.content_length;
    } else {
      e.bytes = whole_chunks(size) * kChunkPlain;
    }
    e.complete = opened.content_length != 0;
    out.push_back(std::move(e));
  }
  return listing;
}

boost::asio::awaitable<json> vault_remove(Vault& v, fs::path data_dir, std::string id) {
  const fs::path container = vault_container_path(data_dir, id);
  cancel_vault_job(v, id);
  co_await vault_wait_job(v, id);
  ::unlink(side_file(container, "idx").c_str());
  ::unlink(side_file(container, "src").c_str());
  if (::unlink(container.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) throw VaultError(errors::os_error(errno));
  co_return nullptr;
}

namespace {

Json cancel_command(Args& a) {
  cancel_vault_job(Vault::global(), a.get<std::string>("id"));
  return nullptr;
}

Json hold_command(Args& a) {
  vault_hold(Vault::global(), a.get<std::uint64_t>("seconds"));
  return nullptr;
}

// What the last listing found of the device key, for vault_key_status.
struct KeyReport {
  std::mutex mu;
  std::optional<std::string> error;
  bool in_store = false;
  bool known = false;
};
KeyReport& key_report() {
  static KeyReport r;
  return r;
}

VaultListing list_and_report(const fs::path& data_dir) {
  VaultListing listing = list_vault(Vault::global(), data_dir);
  KeyReport& r = key_report();
  std::lock_guard lock(r.mu);
  r.error = listing.key_error;
  r.in_store = listing.key_in_store;
  r.known = true;
  return listing;
}

// The first key load may wait on the credential store (an unlock prompt
// included) and every container's header is read: off the event loop.
boost::asio::awaitable<Json> list_command(Args& a) {
  auto job = [data = a.app().dirs().data] { return vault_list_text(list_and_report(data).entries); };
  // As text, so that each entry's keys keep their order; the first answer of
  // an invocation wins, so the dispatcher's own with the null below is dropped.
  a.invocation().resolve_json_text(co_await nk::rt::Runtime::global().blocking(std::move(job)));
  co_return nullptr;
}

// {keyError, keyInStore} as the last listing found them (one is made when
// none was): the downloads screen shows a key it cannot load, and a key that
// no keyring protects.
boost::asio::awaitable<Json> key_status_command(Args& a) {
  auto job = [data = a.app().dirs().data]() -> Json {
    KeyReport& r = key_report();
    bool known = false;
    {
      std::lock_guard lock(r.mu);
      known = r.known;
    }
    if (!known) (void)list_and_report(data);
    std::lock_guard lock(r.mu);
    return Json{{"keyError", r.error ? Json(*r.error) : Json(nullptr)}, {"keyInStore", r.in_store}};
  };
  co_return co_await nk::rt::Runtime::global().blocking(std::move(job));
}

boost::asio::awaitable<Json> start_command(Args& a) {
  auto spec = a.get<StartSpec>("spec");
  co_return co_await vault_start(Vault::global(), a.app().dirs().data, std::move(spec));
}

boost::asio::awaitable<Json> remove_command(Args& a) {
  auto id = a.get<std::string>("id");
  co_return co_await vault_remove(Vault::global(), a.app().dirs().data, std::move(id));
}

boost::asio::awaitable<Json> play_command(Args& a) {
  auto id = a.get<std::string>("id");
  auto extension = a.get<std::string>("extension");
  co_return co_await vault_play(Vault::global(), a.app().dirs().data, std::move(id), std::move(extension));
}

}  // namespace

Module module() {
  using namespace param;
  Module m{"vault", "the vault"};
  m.commands = {
      loop_command("vault_cancel", grant::kVault, {arg<std::string>("id")}, cancel_command),
      loop_command("vault_hold", grant::kVault, {arg<std::uint64_t>("seconds")}, hold_command),
      async_command("vault_key_status", grant::kVault, {app()}, key_status_command),
      async_command("vault_list", grant::kVault, {app()}, list_command),
      async_command("vault_play", grant::kVault, {app(), arg<std::string>("id"), arg<std::string>("extension")},
                    play_command),
      async_command("vault_remove", grant::kVault, {app(), arg<std::string>("id")}, remove_command),
      async_command("vault_start", grant::kVault, {app(), arg<StartSpec>("spec")}, start_command),
  };
  m.wire = [](nk::fw::App& app) {
    Vault::global().set_emitter([&app](std::string_view event, const nlohmann::ordered_json& payload) {
      nk::fw::emit_to_all(app, event, payload);
    });
  };
  return m;
}

}  // namespace app_lib::vault
