#include "store/organizer_writes.h"

#include "store/sessions.h"
#include "store_fixture.h"

namespace {

using vorda::records::ActionItem;
using vorda::testing::StoreTest;
namespace st = vorda::store;

class OrganizerWritesTest : public StoreTest {};

TEST_F(OrganizerWritesTest, SessionActionItemsAreReplacedWhole) {
  ASSERT_TRUE(st::insert_live_session(*db, "s", "2026-01-01T10:00:00+00:00", "whisper").ok());
  ActionItem a{.text = "Call Bob", .done = false, .status = "doing", .owner = "me"};
  ActionItem b{.text = "Send the deck", .done = true};
  ASSERT_TRUE(st::set_session_action_items(*db, "s", {a, b}).ok());
  auto s = st::get_session(*db, "s");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->action_items, (std::vector<ActionItem>{a, b}));
  EXPECT_EQ(text_of("SELECT action_items_json FROM sessions WHERE id='s'"), vorda::records::action_items_to_json({a, b}));

  ASSERT_TRUE(st::set_session_action_items(*db, "s", {}).ok());
  EXPECT_EQ(text_of("SELECT action_items_json FROM sessions WHERE id='s'"), "[]");

  // An unknown session: success, and no row appears.
  ASSERT_TRUE(st::set_session_action_items(*db, "nobody", {a}).ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sessions"), 1);
}

}  // namespace
