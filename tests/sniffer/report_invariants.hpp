#pragma once
// What must hold for any report text the sniffer window sends, whatever its
// bytes: the fuzz target aborts on a failure, and the seed corpus runs as a test.
#include "sniffer/sniffer.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace nk::test {

inline std::string report_invariant_failure(std::string_view data) {
  namespace sn = app_lib::sniffer;
  auto parsed = sn::parse_candidates(data);
  const bool well_formed = nlohmann::json::accept(data);
  if (auto* why = std::get_if<std::string>(&parsed)) {
    if (why->empty()) return "a refusal without a description";
    return "";
  }
  // Accepted: it is JSON, an array of as many objects, each with its url.
  auto& candidates = std::get<std::vector<sn::SniffedCandidate>>(parsed);
  if (!well_formed) return "accepted text that is not JSON";
  auto dom = nlohmann::json::parse(data);
  if (!dom.is_array() || dom.size() != candidates.size()) return "the candidates do not match the array";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& element = dom[i];
    if (!element.is_object() || !element.contains("url") || element["url"] != candidates[i].url)
      return "candidate " + std::to_string(i) + " does not match its element";
  }
  // What a report sends keeps every limit.
  auto sent = sn::candidates_to_send(candidates);
  if (sent.size() > sn::kMaxCandidates) return "more than 100 candidates sent";
  for (const auto& c : sent) {
    if (c.url.size() > sn::kMaxFieldBytes || sn::trim_white_space(c.url).empty()) return "a url beyond the limits sent";
    if ((c.user_agent && c.user_agent->size() > sn::kMaxFieldBytes) ||
        (c.referer && c.referer->size() > sn::kMaxFieldBytes))
      return "a field beyond the limits sent";
    auto trimmed = sn::trim_white_space(c.url);
    if (sn::trim_white_space(trimmed) != trimmed) return "trimming is not stable";
  }
  return "";
}

}  // namespace nk::test
