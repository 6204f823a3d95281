/*
 * Each builder joins a fixed prefix to the message unchanged, so callers must strip the probed
 * address first, as map_fetch_error does.
 */
#include "safe_fetch/errors.hpp"

namespace app_lib::safe_fetch::errors {

std::string bad_url(std::string_view m) { return "OTHER:" + std::string(m); }
std::string dns_worker_failed(std::string_view m) { return "OTHER:dns worker failed: " + std::string(m); }
std::string dns_failed(std::string_view m) { return "OTHER:dns resolution failed: " + std::string(m); }
// Chosen by map_fetch_error for Kind::Timeout alone: "slow" becomes "TIMEOUT:slow", where
// request_failed gives "OTHER:slow".
std::string request_timed_out(std::string_view m) { return "TIMEOUT:" + std::string(m); }
std::string request_failed(std::string_view m) { return "OTHER:" + std::string(m); }
std::string request_failed_record(std::string_view m) { return "[safe-fetch] request failed: " + std::string(m); }

}  // namespace app_lib::safe_fetch::errors
