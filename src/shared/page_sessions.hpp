#pragma once
// Which page registered which session of a module, so that a page whose
// process ended (a crash, or a page the window ended for not answering) leaves
// nothing running behind it: no ffmpeg, no upstream connection, no loopback
// address. The page that loads next registers its own sessions afresh.
#include "framework/framework.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace app_lib {

class PageSessions {
public:
  // Notes that `page` registered session `id`. False when that page has
  // already ended (its registration was under way as its process went): the
  // caller then ends the session itself, at once.
  [[nodiscard]] bool adopt(const nk::fw::PageId& page, const std::string& id);
  // The same for a module that runs one session at a time (a registration
  // stops the one before): the sessions noted earlier are forgotten.
  [[nodiscard]] bool adopt_sole(const nk::fw::PageId& page, const std::string& id);
  // The session ended by other means (unregistered, replaced); unknown ids are no error.
  void release(const std::string& id);
  // The page ended: the sessions it and the earlier pages of its window
  // registered, taken out of the table, for the caller to end. Later adopt
  // calls of those pages answer false.
  std::vector<std::string> end(const nk::fw::PageId& page);

  std::size_t size() const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, nk::fw::PageId> owners_;  // by session id
  std::map<std::string, std::uint64_t, std::less<>> ended_;  // window -> newest ended page process
};

// The page-end step of a module whose state `S` keeps a PageSessions
// (`page_sessions()`) and ends one session by id with `End` (which must not
// wait): every session of the ended page is ended.
template <class S, void (*End)(S&, const std::string&)>
void end_sessions_of_page(nk::fw::App& app, const nk::fw::PageEnd& ended) {
  auto state = app.states().try_get<S>();
  if (!state) return;
  for (const std::string& id : state->page_sessions().end(ended.page)) End(*state, id);
}

}  // namespace app_lib
