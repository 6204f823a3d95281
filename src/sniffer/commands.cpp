/*
 * Binds the sniffer's commands to the framework: each wrapper reads its arguments from Args by
 * name and hands them to the function that does the work. The coroutine wrappers pass on shared
 * ownership of the state, while the report wrappers lend a reference for one synchronous call. The
 * parameter lists in module() repeat the names and types the wrappers read, so the two must change
 * together.
 */
#include "sniffer/sniffer.hpp"

#include "framework/framework.hpp"

namespace app_lib::sniffer {

namespace {

boost::asio::awaitable<Json> cancel_command(Args& a) {
  auto state = a.state<SnifferState>();
  co_return co_await cancel_sniff(a.app(), state);
}

boost::asio::awaitable<Json> sniff_command(Args& a) {
  auto state = a.state<SnifferState>();
  auto url = a.get<std::string>("url");
  // Passed on as given; sniff_page clamps it, so 500 becomes 1,000 ms.
  auto timeout_ms = a.get<std::uint64_t>("timeoutMs");
  co_return co_await sniff_page(a.app(), state, url, timeout_ms);
}

Json report_command(Args& a) {
  auto state = a.state<SnifferState>();
  auto candidates_json = a.get<std::string>("candidatesJson");
  auto favicon = a.opt<std::string>("favicon");
  // Holds the sniff's random report key, not its count: handle_sniff_report compares it with
  // report_key before it looks at the payload.
  auto generation = a.get<std::uint64_t>("generation");
  return handle_sniff_report(a.app(), *state, candidates_json, favicon, generation);
}

// The key is compared before claim_drm, so a stale report does not use up the sniff's single
// event.
Json drm_command(Args& a) {
  auto state = a.state<SnifferState>();
  return emit_sniff_drm(a.app(), *state, a.get<std::uint64_t>("generation"));
}

}  // namespace

Module module() {
  using namespace param;
  Module m{"sniffer", "page sniffing"};
  m.commands = {
      async_command("cancel_sniff", grant::kDesktop, {app(), state<SnifferState>()}, cancel_command),
      async_command("sniff_page", grant::kDesktop,
                    {app(), state<SnifferState>(), arg<std::string>("url"), arg<std::uint64_t>("timeoutMs")},
                    sniff_command),
      loop_command("sniff_report", grant::kSniffReport,
                   {app(), state<SnifferState>(), arg<std::string>("candidatesJson"), opt<std::string>("favicon"),
                    arg<std::uint64_t>("generation")},
                   report_command),
      loop_command("sniff_report_drm", grant::kSniffReport,
                   {app(), state<SnifferState>(), arg<std::uint64_t>("generation")}, drm_command),
  };
  // The commands share this one instance, and the time-out task finds it again in the registry by
  // its type.
  m.manage = [](nk::fw::StateRegistry& states) { states.manage(std::make_shared<SnifferState>()); };
  return m;
}

}  // namespace app_lib::sniffer
