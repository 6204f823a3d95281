/*
 * Keeps two tables under one mutex: the owner of each session id, and per window the newest page
 * process that has ended. Ending a page raises that mark and sweeps the owners in one step, and
 * adopting checks the mark first, so a late registration is refused.
 */
#include "shared/page_sessions.hpp"

namespace app_lib {

bool PageSessions::adopt(const nk::fw::PageId& page, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto gone = ended_.find(page.window);
  // With 5 as the mark, processes 4 and 5 are refused and 6 is adopted.
  if (gone != ended_.end() && page.process <= gone->second) return false;
  owners_.insert_or_assign(id, page);
  return true;
}

bool PageSessions::adopt_sole(const nk::fw::PageId& page, const std::string& id) {
  {
    // The lock must be dropped before adopt, which takes the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    owners_.clear();
  }
  return adopt(page, id);
}

void PageSessions::release(const std::string& id) {
  std::lock_guard lock(mutex_);
  owners_.erase(id);
}

std::vector<std::string> PageSessions::end(const nk::fw::PageId& page) {
  std::vector<std::string> ids;
  std::lock_guard lock(mutex_);
  auto [at, fresh] = ended_.try_emplace(page.window, page.process);
  // An older page's end reported late must not lower the mark.
  if (!fresh && at->second < page.process) at->second = page.process;
  for (auto it = owners_.begin(); it != owners_.end();) {
    if (it->second.at_or_before(page)) {
      ids.push_back(it->first);
      it = owners_.erase(it);
    } else {
      ++it;
    }
  }
  return ids;
}

std::size_t PageSessions::size() const {
  std::lock_guard lock(mutex_);
  return owners_.size();
}

}  // namespace app_lib
