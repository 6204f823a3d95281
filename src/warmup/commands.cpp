// The module's entries: the commands, the state and its wiring.
#include "warmup/internal.hpp"

#include "runtime/runtime.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::warmup {

namespace {

boost::asio::awaitable<Json> start_command(Args& a) {
  auto state = a.state<WarmupState>();
  auto spec = a.get<WarmupJobSpec>("spec");
  co_return warmup_start(*state, a.app().dirs().data, std::move(spec));
}

Json status_command(Args& a) { return warmup_status(*a.state<WarmupState>()); }

Json cancel_command(Args& a) {
  warmup_cancel(*a.state<WarmupState>(), a.opt<std::string>("jobId"));
  return nullptr;
}

Json ack_command(Args& a) {
  warmup_ack(*a.state<WarmupState>(), a.get<std::string>("jobId"), a.get<WarmupKind>("kind"));
  return nullptr;
}

// The lookup takes the state's lock briefly; the file is read, decoded and
// turned into JSON text off the event-loop thread, so that a catalogue of a
// hundred megabytes does not hold the windows still while it loads.
boost::asio::awaitable<Json> read_staged_command(Args& a) {
  auto state = a.state<WarmupState>();
  const auto path = staged_path(*state, a.get<std::string>("jobId"), a.get<WarmupKind>("kind"),
                                a.get<std::string>("step"));
  auto read = [path] { return read_staged_json(path); };
  std::string text = co_await state->impl().rt.blocking(std::move(read));
  // Already JSON: the answer skips a second pass through the JSON library.
  // The first answer of an invocation wins, so the dispatcher's own answer
  // with the null below is dropped.
  a.invocation().resolve_json_text(std::move(text));
  co_return nullptr;
}

// The same text in pieces of about a megabyte, for the page to put together:
// each answer is small enough for the event-loop thread to hand over without
// holding the windows still, however large the catalogue.
boost::asio::awaitable<Json> read_piece_command(Args& a) {
  auto state = a.state<WarmupState>();
  const auto path = staged_path(*state, a.get<std::string>("jobId"), a.get<WarmupKind>("kind"),
                                a.get<std::string>("step"));
  const auto offset = a.get<std::uint64_t>("offset");
  auto read = [path, offset] { return read_staged_piece_json(path, offset); };
  std::string text = co_await state->impl().rt.blocking(std::move(read));
  a.invocation().resolve_json_text(std::move(text));
  co_return nullptr;
}

// Part of the same text at fixed places, so that the page can ask for the
// next parts before the first has come: one at a time, each answer waited
// for its turn on both ends and the transfer took twice as long.
boost::asio::awaitable<Json> read_part_command(Args& a) {
  auto state = a.state<WarmupState>();
  const auto path = staged_path(*state, a.get<std::string>("jobId"), a.get<WarmupKind>("kind"),
                                a.get<std::string>("step"));
  const auto part = a.get<std::uint64_t>("part");
  auto read = [path, part] { return read_staged_part_json(path, part); };
  std::string text = co_await state->impl().rt.blocking(std::move(read));
  a.invocation().resolve_json_text(std::move(text));
  co_return nullptr;
}

}  // namespace

Module module() {
  using namespace param;
  Module m;
  m.name = "warmup";
  m.what = "warm-up";
  m.commands = {
      loop_command("warmup_ack", grant::kWarmup,
                   {state<WarmupState>(), arg<std::string>("jobId"), arg<WarmupKind>("kind")}, ack_command),
      loop_command("warmup_cancel", grant::kWarmup, {state<WarmupState>(), opt<std::string>("jobId")},
                   cancel_command),
      async_command("warmup_read_staged", grant::kWarmup,
                    {state<WarmupState>(), arg<std::string>("jobId"), arg<WarmupKind>("kind"),
                     arg<std::string>("step")},
                    read_staged_command),
      async_command("warmup_read_staged_piece", grant::kWarmup,
                    {state<WarmupState>(), arg<std::string>("jobId"), arg<WarmupKind>("kind"),
                     arg<std::string>("step"), arg<std::uint64_t>("offset")},
                    read_piece_command),
      async_command("warmup_read_staged_part", grant::kWarmup,
                    {state<WarmupState>(), arg<std::string>("jobId"), arg<WarmupKind>("kind"),
                     arg<std::string>("step"), arg<std::uint64_t>("part")},
                    read_part_command),
      async_command("warmup_start", grant::kWarmup, {app(), state<WarmupState>(), arg<WarmupJobSpec>("spec")},
                    start_command),
      loop_command("warmup_status", grant::kWarmup, {state<WarmupState>()}, status_command),
  };
  m.manage = [](nk::fw::StateRegistry& states) { states.manage(std::make_shared<WarmupState>()); };
  m.wire = [](nk::fw::App& app) {
    auto state = app.states().try_get<WarmupState>();
    if (!state) return;
    state->set_broadcast([&app](std::string_view event, const Json& payload) { app.emit(event, payload); });
  };
  return m;
}

}  // namespace app_lib::warmup
