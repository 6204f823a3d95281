#include "safe_fetch/safe_fetch.hpp"

#include "framework/framework.hpp"

namespace app_lib::safe_fetch {

namespace {

boost::asio::awaitable<Json> probe_command(Args& a) {
  auto url = a.get<std::string>("url");
  auto user_agent = a.opt<std::string>("userAgent");
  auto referer = a.opt<std::string>("referer");
  auto timeout_ms = a.get<std::uint64_t>("timeoutMs");
  auto max_bytes = a.get<std::uint64_t>("maxBytes");
  static const ProbeEnv env;
  SafeFetchResponse r = co_await guarded_fetch(env, url, user_agent, referer, timeout_ms, max_bytes);
  // As text, so that the keys keep their order; the first answer of an
  // invocation wins, so the dispatcher's own with the null below is dropped.
  a.invocation().resolve_json_text(to_json(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  co_return nullptr;
}

}  // namespace

Module module() {
  using namespace param;
  Module m{"safe_fetch", "manifest probing"};
  m.commands = {
      async_command("probe_manifest", grant::kSafeFetch,
                    {arg<std::string>("url"), opt<std::string>("userAgent"), opt<std::string>("referer"),
                     arg<std::uint64_t>("timeoutMs"), arg<std::uint64_t>("maxBytes")},
                    probe_command),
  };
  return m;
}

}  // namespace app_lib::safe_fetch
