/*
 * Checks recent_history_turns, which picks up to a given number of turns from the end of a history
 * and returns references to them, newest first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "organizer/ask_helpers.h"

namespace {

std::vector<int> values(const std::vector<std::reference_wrapper<const int>>& refs) {
  std::vector<int> out;
  for (const int& r : refs) out.push_back(r);
  return out;
}

TEST(RecentHistoryTurns, TheNewestTurnsComeFirst) {
  std::vector<int> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(values(vorda::organizer::recent_history_turns(ten, 6)), (std::vector<int>{10, 9, 8, 7, 6, 5}));
  // The temporary history lives until the full expression ends, so values() can still copy its
  // turns.
  EXPECT_EQ(values(vorda::organizer::recent_history_turns(std::vector<int>{1, 2}, 8)), (std::vector<int>{2, 1}));
  EXPECT_TRUE(vorda::organizer::recent_history_turns(std::vector<int>{}, 6).empty());
  EXPECT_TRUE(vorda::organizer::recent_history_turns(ten, 0).empty());
  // The result refers to the history's own turns.
  auto refs = vorda::organizer::recent_history_turns(ten, 1);
  // Equal addresses prove that nothing was copied; equal values would not.
  EXPECT_EQ(&refs[0].get(), &ten.back());
}

}  // namespace
