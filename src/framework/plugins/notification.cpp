// Desktop notifications through libnotify. On the desktop nothing asks the user
// for permission, so every permission query answers "granted". A notification
// may be scheduled once for a later date; it is shown then if the program is
// still running and it was not cancelled.
#include "framework/plugins/common.hpp"
#include "framework/plugins/errors.hpp"
#include "framework/plugins/plugins.hpp"

#include "runtime/loopback.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <libnotify/notify.h>

#include <ctime>
#include <iomanip>
#include <sstream>

namespace nk::fw::plugins {

namespace {

using detail::Refusal;

struct Note {
  std::int64_t id = 0;
  std::string title, body, icon;
};

struct Pending {
  Note note;
  std::chrono::system_clock::time_point at;
  // Shared between the map entry and the waiting coroutine. Besides waking the sleeper, the
  // pointer's identity tells one scheduling of an id from a later one of the same id.
  std::shared_ptr<rt::loopback::Notify> cancel = std::make_shared<rt::loopback::Notify>();
};

struct NotifyState {
  std::mutex mutex;  // libnotify is not thread-safe; its calls are made under this lock too
  std::string app_name;
  bool initialised = false;
  // Holds one GObject reference per entry, released in close_shown.
  std::map<std::int64_t, NotifyNotification*> shown;
  std::map<std::int64_t, Pending> pending;
  std::int64_t next_id = 1;
};

// Asks the notification server on each call, so it may block; show_now calls it with the state's
// lock held and after notify_init. The returned list and its strings belong to the caller, hence
// the full free.
bool server_has(const char* cap) {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* it = caps; it; it = it->next)
    if (g_strcmp0(static_cast<const char*>(it->data), cap) == 0) found = true;
  g_list_free_full(caps, g_free);
  return found;
}

// Blocking (a session-bus call): runs on the blocking pool.
void show_now(NotifyState& s, const Note& n) {
  std::lock_guard lock(s.mutex);
  // Initialised on first use. A failure leaves the flag false, so the next notification tries
  // again.
  if (!s.initialised) {
    if (!notify_init(s.app_name.c_str())) throw std::runtime_error(std::string(errors::kNoNotificationService));
    s.initialised = true;
  }
  // Servers that read markup in the body would otherwise take a channel name
  // such as "<b>News</b>" as formatting.
  std::string body = n.body;
  if (server_has("body-markup")) {
    char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  const char* icon = n.icon.empty() ? nullptr : n.icon.c_str();
  NotifyNotification* note;
  auto it = s.shown.find(n.id);
  // An id that was shown before updates its existing notification instead of adding a second one.
  if (it != s.shown.end()) {
    note = it->second;
    notify_notification_update(note, n.title.c_str(), body.c_str(), icon);
  } else {
    note = notify_notification_new(n.title.c_str(), body.c_str(), icon);
  }
  GError* err = nullptr;
  if (!notify_notification_show(note, &err)) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    // Only a note created in this call is released on failure; one found in the map is still owned
    // by its entry there.
    if (it == s.shown.end()) g_object_unref(note);
    throw std::runtime_error(errors::notification_failed(text));
  }
  if (it == s.shown.end()) s.shown.emplace(n.id, note);
}

// The only place where entries leave the shown map. Unknown ids are ignored, and an error from the
// close call is dropped, so the entry goes either way.
void close_shown(NotifyState& s, std::int64_t id) {
  std::lock_guard lock(s.mutex);
  auto it = s.shown.find(id);
  if (it == s.shown.end()) return;
  notify_notification_close(it->second, nullptr);
  g_object_unref(it->second);
  s.shown.erase(it);
}

// "2026-12-15T19:20:00.000Z", or milliseconds since the epoch.
std::optional<std::chrono::system_clock::time_point> parse_date(const Json& v) {
  if (v.is_number()) return std::chrono::system_clock::time_point(std::chrono::milliseconds(v.get<std::int64_t>()));
  if (!v.is_string()) return std::nullopt;
  std::tm tm{};
  std::istringstream in(v.get<std::string>());
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) return std::nullopt;
  // timegm reads the fields as UTC whatever the machine's time zone; an explicit offset is taken
  // off further down, and a date without a suffix stays UTC.
  auto t = std::chrono::system_clock::from_time_t(timegm(&tm));
  std::string rest;
  in >> rest;
  if (!rest.empty() && rest[0] == '.') {
    std::size_t i = 1, digits = 0;
    long ms = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
      // Only the first three digits count and shorter fractions are filled with zeros: ".5"
      // becomes 500 ms and ".123456" becomes 123 ms.
      if (digits < 3) ms = ms * 10 + (rest[i] - '0'), ++digits;
      ++i;
    }
    while (digits++ < 3) ms *= 10;
    t += std::chrono::milliseconds(ms);
    rest = rest.substr(i);
  }
  if (!rest.empty() && rest != "Z" && rest != "z") {
    // "+01:00" / "-0530"
    int sign = rest[0] == '-' ? -1 : 1;
    std::string digits;
    for (char c : rest.substr(1))
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    // Exactly four digits are required, so "+01" is refused.
    if ((rest[0] != '+' && rest[0] != '-') || digits.size() != 4) return std::nullopt;
    int minutes = std::stoi(digits.substr(0, 2)) * 60 + std::stoi(digits.substr(2, 2));
    // Local time minus offset gives UTC: 20:20 at "+01:00" becomes 19:20, while "-0530" adds 330
    // minutes.
    t -= std::chrono::minutes(sign * minutes);
  }
  return t;
}

// Takes the state's lock itself when the options carry no id, so it must not be called with that
// lock held.
Note note_of(NotifyState& s, const Json& options) {
  Note n;
  if (auto id = detail::opt_int(options, "id")) n.id = *id;
  else {
    std::lock_guard lock(s.mutex);
    n.id = s.next_id++;
  }
  n.title = detail::opt_string(options, "title").value_or("");
  n.body = detail::opt_string(options, "body").value_or("");
  n.icon = detail::opt_string(options, "icon").value_or("");
  return n;
}

// An empty result means "show now". The date may sit in {"at": {"date": ...}} or directly in "at";
// a schedule without "at", or with a date that cannot be read, is refused rather than shown at
// once.
std::optional<std::chrono::system_clock::time_point> schedule_of(const Json& options) {
  const Json* schedule = detail::arg(options, "schedule");
  if (!schedule) return std::nullopt;
  const Json* at = detail::arg(*schedule, "at");
  if (!at) throw Refusal(errors::kOnlyOneTimeSchedule);
  const Json* date = at->is_object() ? detail::arg(*at, "date") : at;
  auto when = date ? parse_date(*date) : std::nullopt;
  if (!when) throw Refusal(errors::kBadScheduleDate);
  return when;
}

// Accepts a single "id" as well as a "notifications" list of integers or objects: {"id": 1,
// "notifications": [2, {"id": 3}]} gives 1, 2, 3. List entries of any other form are skipped, and
// duplicates are kept.
std::vector<std::int64_t> ids_of(const Json& args) {
  std::vector<std::int64_t> ids;
  if (auto id = detail::opt_int(args, "id")) ids.push_back(*id);
  if (const Json* list = detail::arg(args, "notifications"); list && list->is_array()) {
    for (const Json& v : *list) {
      if (v.is_number_integer()) ids.push_back(v.get<std::int64_t>());
      else if (v.is_object() && v.contains("id") && v["id"].is_number_integer()) ids.push_back(v["id"].get<std::int64_t>());
    }
  }
  return ids;
}

// Shows the note at once or registers it for later. The schedule is read before anything is
// registered, so a refused date leaves no pending entry. With reply false the caller must answer
// the call itself, as batch does.
void send(const InvocationPtr& inv, const std::shared_ptr<NotifyState>& state, const Json& options, bool reply) {
  Note note = note_of(*state, options);
  auto when = schedule_of(options);
  App& app = inv->app();
  if (!when) {
    detail::spawn_task(inv, [inv, state, note, reply]() -> boost::asio::awaitable<void> {
      co_await inv->app().runtime().blocking([&] { show_now(*state, note); });
      if (reply) inv->resolve(nullptr);
    });
    return;
  }
  Pending p;
  p.note = note;
  p.at = *when;
  auto cancel = p.cancel;
  {
    std::lock_guard lock(state->mutex);
    // Scheduling an id again replaces the earlier one: its sleeper is woken to give up, and the
    // entry is overwritten under the same lock.
    if (auto old = state->pending.find(note.id); old != state->pending.end()) old->second.cancel->notify();
    state->pending[note.id] = p;
  }
  App* a = &app;
  app.runtime().spawn([a, state, note, when = *when, cancel]() -> boost::asio::awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto& clock = a->runtime().clock();
    auto delay = when - clock.wall_now();
    // A date already past skips the wait and is shown straight away.
    if (delay.count() > 0) {
      auto r = co_await (clock.sleep_for(std::chrono::duration_cast<rt::Clock::duration>(delay)) || cancel->wait());
      // Index 1 means the cancel side finished first; whoever signalled it has already dealt with
      // the map entry.
      if (r.index() == 1) co_return;
    }
    {
      std::lock_guard lock(state->mutex);
      auto it = state->pending.find(note.id);
      // The timer can run out just as the id is cancelled or rescheduled. If id 7 was rescheduled,
      // the map now holds another cancel pointer, so this coroutine leaves the new entry alone and
      // shows nothing.
      if (it == state->pending.end() || it->second.cancel != cancel) co_return;
      // Removed before showing, so from here on the cancel command no longer finds it.
      state->pending.erase(it);
    }
    try {
      co_await a->runtime().blocking([&] { show_now(*state, note); });
    } catch (const std::exception&) {
      // Nobody waits for a scheduled notification; a missing service just means no popup.
    }
  });
  // For a scheduled note the answer means it was registered, not that it was shown.
  if (reply) inv->resolve(nullptr);
}

}  // namespace

Plugin notification() {
  Plugin p;
  p.name = "notification";
  auto state = std::make_shared<NotifyState>();
  // Must run before the first notification, because show_now passes this name to notify_init.
  p.on_init = [state](App& app) { state->app_name = app.context().identity.product_name; };
  auto table = std::make_shared<detail::CommandTable>();
  auto& t = *table;
  auto granted = [](const InvocationPtr& inv) { inv->resolve("granted"); };
  t["is_permission_granted"] = [](const InvocationPtr& inv) { inv->resolve(true); };
  t["request_permission"] = granted;
  t["permission_state"] = granted;
  t["check_permissions"] = [](const InvocationPtr& inv) { inv->resolve(Json{{"display", "granted"}}); };
  auto notify = [state](const InvocationPtr& inv) {
    const Json* o = detail::arg(inv->args(), "options");
    // Options may be nested under "options" or given as the arguments themselves.
    send(inv, state, o && o->is_object() ? *o : inv->args(), true);
  };
  t["notify"] = notify;
  t["show"] = notify;
  t["batch"] = [state](const InvocationPtr& inv) {
    const Json* list = detail::arg(inv->args(), "notifications");
    if (!list || !list->is_array()) throw Refusal(errors::missing_key("notifications"));
    // Entries are handled in order, so if one is refused, those before it have already been
    // started or scheduled.
    for (const Json& n : *list) send(inv, state, n, false);
    inv->resolve(nullptr);
  };
  t["cancel"] = [state](const InvocationPtr& inv) {
    for (auto id : ids_of(inv->args())) {
      std::lock_guard lock(state->mutex);
      if (auto it = state->pending.find(id); it != state->pending.end()) {
        // Waking the sleeper ends its wait early; erasing the entry also stops one whose timer has
        // already run out but which has not yet taken the lock.
        it->second.cancel->notify();
        state->pending.erase(it);
      }
    }
    inv->resolve(nullptr);
  };
  t["get_pending"] = [state](const InvocationPtr& inv) {
    Json out = Json::array();
    std::lock_guard lock(state->mutex);
    for (auto& [id, p] : state->pending) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.at.time_since_epoch()).count();
      // The date goes out as epoch milliseconds in the same nesting that schedule_of accepts, so a
      // page can send it back unchanged.
      out.push_back({{"id", id}, {"title", p.note.title}, {"body", p.note.body}, {"schedule", {{"at", {{"date", ms}}}}}});
    }
    inv->resolve(std::move(out));
  };
  t["get_active"] = [state](const InvocationPtr& inv) {
    Json out = Json::array();
    std::lock_guard lock(state->mutex);
    for (auto& [id, _] : state->shown) out.push_back({{"id", id}});
    inv->resolve(std::move(out));
  };
  t["remove_active"] = [state](const InvocationPtr& inv) {
    auto ids = ids_of(inv->args());
    detail::spawn_task(inv, [inv, state, ids]() -> boost::asio::awaitable<void> {
      // Closing talks to the notification server, so it runs on the blocking pool, and the call is
      // answered once all ids are handled.
      co_await inv->app().runtime().blocking([&] {
        for (auto id : ids) close_shown(*state, id);
      });
      inv->resolve(nullptr);
    });
  };
  // Channels, action types and listeners are mobile notions: accepted, and nothing to do here.
  auto nothing = [](const InvocationPtr& inv) { inv->resolve(nullptr); };
  t["register_action_types"] = nothing;
  t["create_channel"] = nothing;
  t["delete_channel"] = nothing;
  t["list_channels"] = [](const InvocationPtr& inv) { inv->resolve(Json::array()); };
  t["register_listener"] = nothing;
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  return p;
}

}  // namespace nk::fw::plugins
