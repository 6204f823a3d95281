#pragma once
// Updates of the program: `updater_check` asks the update feed through the
// framework's updater plugin and remembers what it offers; `updater_install`
// downloads the remembered update with "nk:updater-progress" events, has it
// verified and installed. The feed address is built in, stored scrambled, and
// read afresh at every check.
#include "framework/plugins/updater.hpp"
#include "shared/module.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::updater {

inline constexpr std::string_view kProgressEvent = "nk:updater-progress";
// Bytes between two "Progress" events at the least.
inline constexpr std::uint64_t kProgressStep = 262'144;

// The feed's address as text ("" when the stored bytes do not decode).
using FeedSource = std::function<std::string()>;

class PendingUpdateState {
public:
  explicit PendingUpdateState(FeedSource feed) : feed_(std::move(feed)) {}

  std::string feed_address() const { return feed_ ? feed_() : std::string(); }
  std::optional<nk::fw::updater::Update> pending() const;
  void replace(std::optional<nk::fw::updater::Update> update);

  // Lets tests point the updater at their own program file and relaunch.
  std::function<void(nk::fw::updater::UpdaterBuilder&)> adjust_builder;

private:
  FeedSource feed_;
  mutable std::mutex mu_;
  std::optional<nk::fw::updater::Update> pending_;
};

// The counters of one installation's progress events: "Started" with the
// first chunk, "Progress" whenever kProgressStep bytes have come since the
// last one, "Finished" after the last chunk.
class ProgressEvents {
public:
  using Emit = std::function<void(const nlohmann::json& payload)>;
  explicit ProgressEvents(Emit emit) : emit_(std::move(emit)) {}
  void chunk(std::uint64_t bytes, std::optional<std::uint64_t> content_length);
  void finished();

private:
  Emit emit_;
  bool started_ = false;
  std::uint64_t accumulated_ = 0;
};

// {version, notes, pubDate} or null.
boost::asio::awaitable<nlohmann::json> updater_check(nk::fw::App& app, PendingUpdateState& state);
// null once installed (the relaunch then ends the program).
boost::asio::awaitable<nlohmann::json> updater_install(nk::fw::App& app, PendingUpdateState& state);

Module module(FeedSource feed);

}  // namespace app_lib::updater

namespace app_lib {
using updater::PendingUpdateState;
}
