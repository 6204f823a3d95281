// The watcher's reports: checked against the current sniff, capped, and
// passed on as events.
#include "sniffer/errors.hpp"
#include "sniffer/sniffer.hpp"

#include "framework/framework.hpp"

namespace app_lib::sniffer {

Json handle_sniff_report(nk::fw::App& app, SnifferState& state, const std::string& candidates_json,
                         const std::optional<std::string>& favicon, std::uint64_t generation) {
  // A report of another sniff (or a forged one) changes nothing and never
  // fails, whatever it holds.
  const auto sniff = state.current();
  if (!sniff.report_key || *sniff.report_key != generation) return nullptr;
  if (candidates_json.size() > kMaxReportBytes) throw CommandError(std::string(errors::kPayloadTooLarge));
  if (favicon) {
    auto icon = trim_white_space(*favicon);
    if (!icon.empty() && icon.size() <= kMaxFieldBytes) state.set_favicon(std::string(icon));
  }
  auto parsed = parse_candidates(candidates_json);
  if (auto* why = std::get_if<std::string>(&parsed)) throw CommandError(errors::bad_report(*why));
  auto to_send = candidates_to_send(std::move(std::get<std::vector<SniffedCandidate>>(parsed)));
  to_send.resize(state.claim_candidates(to_send.size()));
  for (auto& c : to_send) {
    app.emit(kCandidateEvent, Json{{"referer", c.referer ? Json(*c.referer) : Json(nullptr)},
                                   {"url", c.url},
                                   {"userAgent", c.user_agent ? Json(*c.user_agent) : Json(nullptr)}});
  }
  return nullptr;
}

Json emit_sniff_drm(nk::fw::App& app, SnifferState& state, std::uint64_t generation) {
  const auto sniff = state.current();
  if (sniff.report_key && *sniff.report_key == generation && state.claim_drm()) app.emit(kDrmEvent, nullptr);
  return nullptr;
}

}  // namespace app_lib::sniffer
