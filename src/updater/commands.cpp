/*
 * Checks the feed for a newer version and installs it, as two commands joined by
 * PendingUpdateState. updater_check stores what it finds, and updater_install needs that stored
 * update and clears it after success. Updater errors leave both as CommandError with the module's
 * own text, and the stored update stays as it was. Download progress goes to the pages as events.
 */
#include "updater/errors.hpp"
#include "updater/updater.hpp"

#include "runtime/url.hpp"

namespace app_lib::updater {

namespace fwu = nk::fw::updater;
using nlohmann::json;

std::optional<fwu::Update> PendingUpdateState::pending() const {
  // The lock covers the copy, so the caller gets a whole update even while replace() runs on
  // another thread.
  std::lock_guard lock(mu_);
  return pending_;
}

void PendingUpdateState::replace(std::optional<fwu::Update> update) {
  std::lock_guard lock(mu_);
  pending_ = std::move(update);
}

boost::asio::awaitable<json> updater_check(nk::fw::App& app, PendingUpdateState& state) {
  // The address is checked before anything is built, so a bad one gets its own error and no
  // request is made.
  const auto feed = nk::rt::Url::parse(state.feed_address());
  if (!feed || (feed->scheme() != "http" && feed->scheme() != "https"))
    throw CommandError(std::string(errors::kBadFeedAddress));
  std::optional<fwu::Update> found;
  std::string failure;
  try {
    auto builder = fwu::updater_builder(app);
    builder.endpoints({feed->href()});
    if (state.adjust_builder) state.adjust_builder(builder);
    const fwu::Updater updater = builder.build();
    found = co_await updater.check();
  } catch (const fwu::Error& e) {
    failure = e.what();
  }
  // A failed check leaves what an earlier one found.
  if (!failure.empty()) throw CommandError(errors::failed(failure));
  if (!found) {
    // Nothing newer now: an update found earlier is forgotten.
    state.replace(std::nullopt);
    co_return nullptr;
  }
  // This must come before the move below, which empties the update it reads. Missing notes or a
  // missing "pub_date" become null, so the three keys are there in every answer.
  json info = {{"version", found->version},
               {"notes", found->notes ? json(*found->notes) : json()},
               {"pubDate", found->raw.contains("pub_date") ? found->raw["pub_date"] : json()}};
  state.replace(std::move(found));
  co_return info;
}

boost::asio::awaitable<json> updater_install(nk::fw::App& app, PendingUpdateState& state) {
  // The installation works on its own copy: a check that completes meanwhile
  // does not change it.
  const auto update = state.pending();
  if (!update) throw CommandError(std::string(errors::kNoPending));
  // Both callbacks share this one object, because the byte count and the "Started" mark must carry
  // over from chunk to chunk. Shared ownership keeps it alive as long as either callback exists.
  auto events = std::make_shared<ProgressEvents>([&app](const json& payload) { app.emit(kProgressEvent, payload); });
  fwu::ChunkCallback on_chunk = [events](std::size_t n, std::optional<std::uint64_t> length) {
    events->chunk(n, length);
  };
  std::function<void()> on_finished = [events] { events->finished(); };
  std::string failure;
  try {
    co_await fwu::download_and_install(*update, std::move(on_chunk), std::move(on_finished));
  } catch (const fwu::Error& e) {
    failure = e.what();
  }
  // A failed installation keeps the update for another try.
  if (!failure.empty()) throw CommandError(errors::failed(failure));
  state.replace(std::nullopt);
  co_return nullptr;
}

namespace {

boost::asio::awaitable<Json> check_command(Args& a) {
  // updater_check takes the state by reference, so this handle stays in the coroutine's frame
  // until the check has ended.
  auto state = a.state<PendingUpdateState>();
  co_return co_await updater_check(a.app(), *state);
}

boost::asio::awaitable<Json> install_command(Args& a) {
  auto state = a.state<PendingUpdateState>();
  co_return co_await updater_install(a.app(), *state);
}

}  // namespace

Module module(FeedSource feed) {
  using namespace param;
  Module m{"updater", "the updater"};
  m.commands = {
      async_command("updater_check", grant::kDesktop, {app(), state<PendingUpdateState>()}, check_command),
      async_command("updater_install", grant::kDesktop, {app(), state<PendingUpdateState>()}, install_command),
  };
  // The feed is captured by value because this runs after module() has returned.
  m.manage = [feed](nk::fw::StateRegistry& states) { states.manage(std::make_shared<PendingUpdateState>(feed)); };
  return m;
}

}  // namespace app_lib::updater
