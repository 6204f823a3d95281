// Which page registered which session, and what a page's end hands back.
#include "shared/page_sessions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using app_lib::PageSessions;
using nk::fw::PageId;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PageSessions, APageEndHandsBackWhatItAndTheEarlierPagesOfItsWindowRegistered) {
  PageSessions table;
  ASSERT_TRUE(table.adopt({"main", 0}, "old"));
  ASSERT_TRUE(table.adopt({"main", 1}, "a"));
  ASSERT_TRUE(table.adopt({"main", 1}, "b"));
  ASSERT_TRUE(table.adopt({"main", 2}, "next"));
  ASSERT_TRUE(table.adopt({"sniffer", 0}, "other"));

  EXPECT_EQ(sorted(table.end({"main", 1})), (std::vector<std::string>{"a", "b", "old"}));
  // Handed back once: the caller ends them.
  EXPECT_TRUE(table.end({"main", 1}).empty());
  EXPECT_EQ(table.size(), 2u);  // the next page's and the other window's stay
  EXPECT_EQ(table.end({"sniffer", 0}), std::vector<std::string>{"other"});
  EXPECT_EQ(table.end({"main", 2}), std::vector<std::string>{"next"});
}

TEST(PageSessions, ARegistrationThatFinishesAfterItsPageEndedIsRefused) {
  struct Case {
    const char* what;
    PageId page;
    bool adopted;
  };
  const Case cases[] = {
      {"the ended page", {"main", 3}, false},
      {"an earlier page of that window", {"main", 1}, false},
      {"the page loaded after it", {"main", 4}, true},
      {"another window's page", {"sniffer", 0}, true},
  };
  for (const Case& c : cases) {
    PageSessions table;
    (void)table.end({"main", 3});
    EXPECT_EQ(table.adopt(c.page, "late"), c.adopted) << c.what;
    EXPECT_EQ(table.size(), c.adopted ? 1u : 0u) << c.what;
  }
  // An earlier end does not undo a later one.
  PageSessions table;
  (void)table.end({"main", 3});
  (void)table.end({"main", 1});
  EXPECT_FALSE(table.adopt({"main", 2}, "late"));
}

TEST(PageSessions, ReleasedAndReplacedSessionsAreNotHandedBack) {
  PageSessions table;
  ASSERT_TRUE(table.adopt({"main", 0}, "a"));
  ASSERT_TRUE(table.adopt({"main", 0}, "b"));
  table.release("a");
  table.release("unknown");
  EXPECT_EQ(table.end({"main", 0}), std::vector<std::string>{"b"});

  // One session at a time: a registration stopped the one before.
  ASSERT_TRUE(table.adopt_sole({"main", 1}, "first"));
  ASSERT_TRUE(table.adopt_sole({"main", 1}, "second"));
  EXPECT_EQ(table.size(), 1u);
  EXPECT_FALSE(table.adopt_sole({"main", 0}, "late"));
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
