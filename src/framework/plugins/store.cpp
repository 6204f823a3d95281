// The key-value store: named JSON files in the application data folder, one
// object each, held in memory while the program runs and written (two-space
// indented) when a page saves, on auto-save, and at exit for what is unsaved.
#include "framework/plugins/common.hpp"
#include "framework/plugins/errors.hpp"
#include "framework/plugins/plugins.hpp"

#include "runtime/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nk::fw::plugins {

namespace {

namespace fs = std::filesystem;
using detail::Refusal;

// Keeps named JSON objects in memory for pages and writes them to the data folder. A load finds or
// reads a store, records it in the shared name map and gives the page an id; later commands turn
// that id back into the shared store and work on its object under its mutex. The set, delete,
// clear and reset commands then call changed(), which marks the store dirty and may schedule a
// delayed write. Auto-save, the save command and the exit handler write through write_store().
// Where both of a store's mutexes are held, write_mutex is taken first.
struct Store {
  std::mutex mutex;
  // Held across taking the text and renaming the file, so two saves racing on
  // the blocking pool cannot leave the older text on disk.
  std::mutex write_mutex;
  std::string name;
  Json data = Json::object();
  // Fills keys missing from the file at load, and becomes the whole object on reset, or on reload
  // when the file does not exist.
  Json defaults = Json::object();
  // Cleared by write_store() only if no change arrived during the write, and by reload; the exit
  // handler skips stores where it is false.
  bool dirty = false;
  std::optional<std::chrono::milliseconds> auto_save;
  std::uint64_t generation = 0;  // bumped by every change; an auto-save writes only the latest
};

// A page's handle on a store. Several handles (pages, reloads) share one store.
struct StoreHandle final : detail::Resource {
  explicit StoreHandle(std::shared_ptr<Store> s) : store(std::move(s)) {}
  std::shared_ptr<Store> store;
};

// Nothing here removes an entry, so a changed store is still found at exit after its pages are
// gone. A load with createNew replaces the entry, while handles given out earlier keep the store
// they had.
struct StoreState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> by_name;
};

// The name becomes one file directly inside the data folder, so separators and a NUL are refused,
// and so is ".." anywhere, even in "a..b". The set of forbidden characters has an explicit length
// of 3 because its last character is a NUL, which would otherwise end the text early.
void check_name(const std::string& name) {
  bool bad = name.empty() || name.size() > 255 || name == "." || name.find("..") != std::string::npos ||
             name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos;
  if (bad) throw Refusal(errors::bad_store_name(name));
}

fs::path file_of(App& app, const std::string& name) { return app.dirs().data / name; }

// The file's object, none when the file does not exist. Throws Refusal. A
// symbolic link in its place is refused, as the writes refuse it: a link
// planted there must not make the program read another file as its store.
std::optional<Json> read_store_file(const fs::path& path, const std::string& name) {
  // With O_NOFOLLOW a symbolic link makes the open fail with an error other than ENOENT, so it is
  // reported as unreadable and not as a missing file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only a missing file counts as "no store yet". Treating other errors the same way would start
    // an empty store whose next save replaces a file that does exist.
    if (errno == ENOENT) return std::nullopt;
    throw Refusal(errors::store_unreadable(name));
  }
  std::string text;
  struct stat st {};
  // The check looks at the opened descriptor, not the path, so it concerns the very file that is
  // read below.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  // A read may return less than the buffer holds, so the loop goes on until 0 marks the end. An
  // interrupted read is repeated; another error clears ok, which is acted on after the descriptor
  // is closed.
  while (ok) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  if (!ok) throw Refusal(errors::store_unreadable(name));
  // With exceptions turned off, bad JSON comes back as a discarded value. An empty file is such a
  // case and is refused, not read as an empty object.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw Refusal(errors::store_not_json(name));
  if (!parsed.is_object()) throw Refusal(errors::store_not_object(name));
  return parsed;
}

// Text that is not valid UTF-8 gets replacement characters; the default handler would throw and
// one bad string would block the whole save.
std::string store_text(const Json& data) { return data.dump(2, ' ', false, Json::error_handler_t::replace); }

// Copies the text under the store's mutex and does the disk work without it, so pages can go on
// reading and changing the store meanwhile. A failure throws before dirty is touched, so the
// changes still count as unsaved.
void write_store(App& app, Store& s) {
  std::lock_guard writing(s.write_mutex);
  std::string text;
  std::uint64_t gen;
  {
    std::lock_guard lock(s.mutex);
    text = store_text(s.data);
    gen = s.generation;
  }
  fs::path dir = app.dirs().data;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error(errors::file_failed(errors::kCannotCreate, dir.string(), ec.message()));
  detail::write_file_atomic(dir / s.name, text);
  std::lock_guard lock(s.mutex);
  // If the text was taken at generation 5 and a set raised it to 6 during the write, the file
  // lacks that set, so dirty has to stay true.
  if (s.generation == gen) s.dirty = false;
}

// The returned pointer shares ownership, so a task that captured it can finish even if the handle
// is released in the meantime.
std::shared_ptr<Store> store_of(const InvocationPtr& inv) {
  auto h = detail::resources(inv->app()).get<StoreHandle>(detail::require_rid(inv->args()));
  if (!h) throw Refusal(errors::kStoreNotLoaded);
  return h->store;
}

std::string require_key(const InvocationPtr& inv) { return detail::require_string(inv->args(), "key"); }

// True means 100 ms, false or an absent option means no auto-save, and a number is the delay
// itself, cut to whole milliseconds: 250.9 gives 250. Zero is still a delay and so turns auto-save
// on; a negative number is refused.
std::optional<std::chrono::milliseconds> auto_save_option(const Json& options) {
  const Json* v = detail::arg(options, "autoSave");
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? std::optional(std::chrono::milliseconds(100)) : std::nullopt;
  if (v->is_number() && v->get<double>() >= 0) return std::chrono::milliseconds(v->get<std::int64_t>());
  throw Refusal(errors::expected("autoSave", "a boolean or a number of milliseconds"));
}

// After a change: mark it and, when the store saves itself, write once the
// changes have paused for the auto-save delay.
void changed(App& app, const std::shared_ptr<Store>& s) {
  std::optional<std::chrono::milliseconds> delay;
  std::uint64_t gen;
  {
    // Callers must have released the store's mutex before they come here, since a std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard lock(s->mutex);
    s->dirty = true;
    gen = ++s->generation;
    delay = s->auto_save;
  }
  if (!delay) return;
  App* a = &app;
  app.runtime().spawn([a, s, gen, delay]() -> boost::asio::awaitable<void> {
    co_await a->runtime().clock().sleep_for(*delay);
    {
      std::lock_guard lock(s->mutex);
      // With a 100 ms delay, sets at 0, 40 and 80 ms take generations 1, 2 and 3. The wake-ups at
      // 100 and 140 find generation 3 and give up; the one at 180 writes all three changes. A save
      // made during the wait has cleared dirty, so nothing is written twice.
      if (s->generation != gen || !s->dirty) co_return;
    }
    try {
      co_await a->runtime().blocking([a, s] { write_store(*a, *s); });
    } catch (const std::exception& e) {
      // No page waits for this write, so a failure is logged. The store stays dirty, and a later
      // save or the exit handler tries again.
      rt::log_warn(kLogTarget, errors::store_auto_save_failed(s->name, e.what()));
    }
  });
}

detail::CommandTable store_commands(std::shared_ptr<StoreState> state) {
  detail::CommandTable t;

  t["load"] = [state](const InvocationPtr& inv) {
    std::string name = detail::require_string(inv->args(), "path");
    check_name(name);
    const Json* options_ptr = detail::arg(inv->args(), "options");
    Json options = options_ptr && options_ptr->is_object() ? *options_ptr : Json::object();
    Json defaults = Json::object();
    if (const Json* d = detail::arg(options, "defaults")) {
      if (!d->is_object()) throw Refusal(errors::expected("defaults", "an object"));
      defaults = *d;
    }
    auto auto_save = auto_save_option(options);
    bool create_new = detail::opt_bool(options, "createNew").value_or(false);
    bool override_defaults = detail::opt_bool(options, "overrideDefaults").value_or(false);

    detail::spawn_task(inv, [inv, state, name, defaults, auto_save, create_new,
                             override_defaults]() -> boost::asio::awaitable<void> {
      App& app = inv->app();
      std::shared_ptr<Store> s;
      {
        std::lock_guard lock(state->mutex);
        // The map's mutex is held just for the lookup, never across the file read below, which
        // suspends this task.
        if (auto it = state->by_name.find(name); it != state->by_name.end()) s = it->second;
      }
      if (s && !create_new) {
        // Already in memory: the page shares what other pages see, unsaved
        // changes included.
        std::lock_guard lock(s->mutex);
        // New defaults do not fill in missing keys of a store already in memory; they take effect
        // at the next reset, or at a reload without a file. Without a delay in the options the
        // store keeps the one it had.
        if (override_defaults) s->defaults = defaults;
        if (auto_save) s->auto_save = auto_save;
      } else {
        std::optional<Json> on_disk;
        // With createNew the file is not even read; it stays as it is until the new store is
        // written.
        if (!create_new) on_disk = co_await app.runtime().blocking([&] { return read_store_file(file_of(app, name), name); });
        auto fresh = std::make_shared<Store>();
        fresh->name = name;
        fresh->defaults = defaults;
        fresh->auto_save = auto_save;
        fresh->data = on_disk.value_or(Json::object());
        // Only missing keys are filled: a file with a=1 and defaults a=0, b=2 give a=1, b=2. A
        // stored null counts as present. The store is not marked dirty by this, so the defaults
        // alone cause no write.
        for (auto& [k, v] : defaults.items())
          if (!fresh->data.contains(k)) fresh->data[k] = v;
        std::lock_guard lock(state->mutex);
        // Two pages may both have found no entry and read the file. The first to arrive here
        // inserts its store and the second drops its own copy, so both share one object.
        auto [it, inserted] = state->by_name.try_emplace(name, fresh);
        if (!inserted && !create_new) s = it->second;  // another page loaded it meanwhile
        else it->second = s = fresh;
      }
      // Each load adds a new id under the calling window's label, even when the store itself is
      // shared.
      std::uint64_t rid = detail::resources(app).add(inv->window_label(), std::make_shared<StoreHandle>(s));
      inv->resolve(rid);
    });
  };

  // Looks only in memory and never reads the file; a store that is not loaded gives null, not an
  // error.
  t["get_store"] = [state](const InvocationPtr& inv) {
    std::string name = detail::require_string(inv->args(), "path");
    check_name(name);
    std::shared_ptr<Store> s;
    {
      std::lock_guard lock(state->mutex);
      if (auto it = state->by_name.find(name); it != state->by_name.end()) s = it->second;
    }
    if (!s) {
      inv->resolve(nullptr);
      return;
    }
    inv->resolve(detail::resources(inv->app()).add(inv->window_label(), std::make_shared<StoreHandle>(s)));
  };

  t["get"] = [](const InvocationPtr& inv) {
    auto s = store_of(inv);
    std::string key = require_key(inv);
    std::lock_guard lock(s->mutex);
    auto it = s->data.find(key);
    // [value, exists]: a stored null is not the same as a missing key.
    inv->resolve(it == s->data.end() ? Json::array({nullptr, false}) : Json::array({*it, true}));
  };

  t["set"] = [](const InvocationPtr& inv) {
    auto s = store_of(inv);
    std::string key = require_key(inv);
    const Json& args = inv->args();
    // A call without a value stores null, and get then answers [null, true].
    Json value = args.contains("value") ? args["value"] : Json();
    {
      // The inner block frees the mutex before changed() locks it again.
      std::lock_guard lock(s->mutex);
      s->data[key] = std::move(value);
    }
    changed(inv->app(), s);
    inv->resolve(nullptr);
  };

  t["has"] = [](const InvocationPtr& inv) {
    auto s = store_of(inv);
    std::string key = require_key(inv);
    std::lock_guard lock(s->mutex);
    inv->resolve(s->data.contains(key));
  };

  t["delete"] = [](const InvocationPtr& inv) {
    auto s = store_of(inv);
    std::string key = require_key(inv);
    bool existed;
    {
      std::lock_guard lock(s->mutex);
      existed = s->data.erase(key) > 0;
    }
    // Deleting a missing key changes nothing, so it neither marks the store dirty nor restarts the
    // auto-save delay.
    if (existed) changed(inv->app(), s);
    inv->resolve(existed);
  };

  // One body serves keys, values and entries, so the lists come in the same order and match by
  // index as long as the store does not change between calls.
  auto listing = [](const char* what) {
    return [what = std::string(what)](const InvocationPtr& inv) {
      auto s = store_of(inv);
      Json out = Json::array();
      std::lock_guard lock(s->mutex);
      for (auto& [k, v] : s->data.items()) {
        if (what == "keys") out.push_back(k);
        else if (what == "values") out.push_back(v);
        else out.push_back(Json::array({k, v}));
      }
      inv->resolve(std::move(out));
    };
  };
  t["keys"] = listing("keys");
  t["values"] = listing("values");
  t["entries"] = listing("entries");

  t["length"] = [](const InvocationPtr& inv) {
    auto s = store_of(inv);
    std::lock_guard lock(s->mutex);
    inv->resolve(s->data.size());
  };

  t["clear"] = [](const InvocationPtr& inv) {
    auto s = store_of(inv);
    {
      std::lock_guard lock(s->mutex);
      s->data = Json::object();
    }
    changed(inv->app(), s);
    inv->resolve(nullptr);
  };

  t["reset"] = [](const InvocationPtr& inv) {
    auto s = store_of(inv);
    {
      std::lock_guard lock(s->mutex);
      // Keys that the defaults lack disappear; the defaults are copied and stay available for the
      // next reset.
      s->data = s->defaults;
    }
    changed(inv->app(), s);
    inv->resolve(nullptr);
  };

  // Writes even when nothing is dirty, and answers only once write_store() has returned.
  t["save"] = [](const InvocationPtr& inv) {
    auto s = store_of(inv);
    detail::spawn_task(inv, [inv, s]() -> boost::asio::awaitable<void> {
      App& app = inv->app();
      co_await app.runtime().blocking([&] { write_store(app, *s); });
      inv->resolve(nullptr);
    });
  };

  // Discards unsaved changes. The file's object is taken as it stands, without filling in defaults
  // as load does.
  t["reload"] = [](const InvocationPtr& inv) {
    auto s = store_of(inv);
    detail::spawn_task(inv, [inv, s]() -> boost::asio::awaitable<void> {
      App& app = inv->app();
      auto on_disk = co_await app.runtime().blocking([&] { return read_store_file(file_of(app, s->name), s->name); });
      std::lock_guard lock(s->mutex);
      s->data = on_disk.value_or(s->defaults);
      s->dirty = false;
      // Raising the generation makes an auto-save still waiting for an earlier change give up, and
      // keeps a write in progress from clearing dirty on behalf of newer data.
      ++s->generation;
      inv->resolve(nullptr);
    });
  };

  return t;
}

}  // namespace

Plugin store() {
  Plugin p;
  p.name = "store";
  auto state = std::make_shared<StoreState>();
  auto table = std::make_shared<detail::CommandTable>(store_commands(state));
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  p.on_window_created = [](App& app, Window& w) { detail::watch_window_resources(app, w); };
  p.on_run_event = [state](App& app, RunEvent& ev) {
    if (ev.kind != RunEventKind::Exit) return;
    // What a page changed and never saved is not lost with the process.
    std::vector<std::shared_ptr<Store>> stores;
    {
      // The pointers are copied out so that the map's mutex is not held during the disk writes.
      std::lock_guard lock(state->mutex);
      for (auto& [_, s] : state->by_name) stores.push_back(s);
    }
    for (auto& s : stores) {
      bool dirty;
      {
        std::lock_guard lock(s->mutex);
        dirty = s->dirty;
      }
      if (!dirty) continue;
      // The write runs directly in the handler, so it is done before the handler returns. Catching
      // per store lets the remaining ones be saved after one fails.
      try {
        write_store(app, *s);
      } catch (const std::exception& e) {
        rt::log_warn(kLogTarget, errors::store_exit_save_failed(s->name, e.what()));
      }
    }
  };
  return p;
}

}  // namespace nk::fw::plugins
