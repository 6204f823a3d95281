/*
 * Keeps what the sniff runs share: the report key and generation, the budget of candidates and the
 * one DRM report, and the page's icon. begin() opens a run and refills the budget, the claim
 * functions spend it, and cancel() drops the key and moves the generation on. The run and the icon
 * have a mutex each, while lock() suspends a coroutine until the Guard before it is destroyed.
 */
#include "sniffer/sniffer.hpp"

#include "runtime/runtime.hpp"
#include "shared/shared.hpp"

#include <algorithm>

namespace app_lib::sniffer {

SnifferState::SnifferState(nk::rt::Clock* clock) : clock_(clock) {
  // One stored wake-up is the lock's one permit.
  permit_.notify();
}

SnifferState::Guard::~Guard() {
  if (s_) s_->permit_.notify();
}

boost::asio::awaitable<SnifferState::Guard> SnifferState::lock() {
  co_await permit_.wait();
  co_return Guard(this);
}

SnifferState::Sniff SnifferState::current() const {
  std::lock_guard lock(sniff_mu_);
  return sniff_;
}

std::uint64_t SnifferState::begin(std::uint64_t report_key) {
  std::lock_guard lock(sniff_mu_);
  sniff_.report_key = report_key;
  candidates_sent_ = 0;
  drm_sent_ = false;
  return ++sniff_.generation;
}

std::size_t SnifferState::claim_candidates(std::size_t wanted) {
  std::lock_guard lock(sniff_mu_);
  // The sum never passes the limit, so the subtraction cannot wrap: with 3 left, a claim of 5 gets
  // 3 and the next gets 0.
  const std::size_t granted = std::min(wanted, kMaxSniffCandidates - candidates_sent_);
  candidates_sent_ += granted;
  return granted;
}

bool SnifferState::claim_drm() {
  std::lock_guard lock(sniff_mu_);
  return !std::exchange(drm_sent_, true);
}

void SnifferState::cancel() {
  std::lock_guard lock(sniff_mu_);
  ++sniff_.generation;
  sniff_.report_key.reset();
}

void SnifferState::set_favicon(std::optional<std::string> favicon) {
  std::lock_guard lock(favicon_mu_);
  favicon_ = std::move(favicon);
}

std::optional<std::string> SnifferState::favicon() const {
  std::lock_guard lock(favicon_mu_);
  return favicon_;
}

nk::rt::Clock& SnifferState::clock() const { return clock_ ? *clock_ : nk::rt::Runtime::global().clock(); }

std::uint64_t draw_report_key() {
  // The watcher script holds the key as a JavaScript number, which is exact for integers up to
  // 2^53 - 1.
  constexpr std::uint64_t kMask = (std::uint64_t(1) << 53) - 1;
  for (;;) {
    // 14 hex digits are 56 bits of the secure generator.
    std::uint64_t key = std::stoull(random_token().substr(0, 14), nullptr, 16) & kMask;
    if (key != 0) return key;
  }
}

}  // namespace app_lib::sniffer
