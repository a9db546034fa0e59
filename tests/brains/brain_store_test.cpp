/*
 * Exercises how brains, their nodes and their links are stored, with a fresh database for each
 * test. A test inserts a brain row, then writes or damages what belongs to it and reads the result
 * back through the row, graph or embedding loaders. Raw SQL sets up what the br:: calls are not
 * used for here: malformed columns, and triggers that abort a write half way. Row counts cover
 * whole tables, so they also show what happened to other brains.
 */
#include "brains/brain_store.h"

#include <gtest/gtest.h>

#include "brains/notes_fixture.h"
#include "rules/embedding_blob.h"

namespace {

namespace br = vorda::brains;
namespace st = vorda::store;
using vorda::records::BrainNode;
using vorda::records::BrainRow;
using vorda::records::NoteLink;
using vorda::testing::axis;
using vorda::testing::exec_sql;

class BrainStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = vorda::testing::fresh_db("brainstore");
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference db
    // without checking it.
    ASSERT_TRUE(db);
  }
  // ASSERT_TRUE returns only from this helper: a refused insert fails the test, but the body goes
  // on.
  void brain(const std::string& id) { ASSERT_TRUE(br::insert_brain(*db, id, "N " + id, "repo", "/src", "indexing").ok()); }
  // The table name is pasted into the SQL, so pass plain literals only. A failed query gives -1,
  // which no real count can equal.
  std::int64_t rows(const std::string& table) {
    auto r = db->run([&](st::Conn& c) -> vorda::Result<std::int64_t> { return c.query_int("SELECT COUNT(*) FROM " + table); });
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : -1;
  }
  std::shared_ptr<st::Db> db;
};

TEST_F(BrainStoreTest, RowsAreListedOldestFirstAndAnUnknownIdIsNone) {
  // Inserted against the order of their ids, so a list sorted by id would fail the checks below.
  brain("repo::b");
  brain("repo::a");
  auto list = br::list_brain_rows(*db);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (BrainRow{"repo::b", "N repo::b", "repo", "/src", "indexing", 0}));
  EXPECT_EQ((*list)[1].id, "repo::a");
  auto none = br::get_brain_row(*db, "nobody");
  // An unknown id is a successful result holding an empty optional, not an error.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  // A second insert of an id is refused rather than merged; the row keeps its first name.
  auto again = br::insert_brain(*db, "repo::a", "other", "drive", "", "ready");
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();
  EXPECT_EQ((*br::get_brain_row(*db, "repo::a"))->name, "N repo::a");
}

TEST_F(BrainStoreTest, NodesRoundTripWithTheirOptionalFieldsAndVectors) {
  brain("b");
  BrainNode full{"n2", "Two", "file", "src/x.rs", "3 lines", {"a", "b"}, "rs", 7};
  BrainNode bare{"n1", "One", "dir", std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt};
  BrainNode blank{"n3", "Three", "dir", "", "", {}, "", std::nullopt};
  // Given as n2, n1, n3, so the sorted result below cannot come from the order of insertion.
  ASSERT_TRUE(br::insert_brain_nodes(*db, "b", {{full, axis(0)}, {bare, std::nullopt}, {blank, std::nullopt}}).ok());
  auto g = br::load_brain_graph(*db, "b");
  ASSERT_TRUE(g.ok()) << g.error();
  blank.refId = blank.summary = blank.group = std::nullopt;  // the empty text reads back as absent
  EXPECT_EQ(g->nodes, (std::vector<BrainNode>{bare, full, blank}));  // sorted by id

  // Stored tags that are not an array of texts read as none; vectors of another length as absent.
  exec_sql(*db, "UPDATE brain_nodes SET tags_json='[\"a\"] x' WHERE id='n2'");
  // 3068 bytes are 767 floats, one short of the 768 of a whole vector (3072 bytes); the 4096 bytes
  // given to n3 are 1024 floats, too many.
  exec_sql(*db, "UPDATE brain_nodes SET tags_json='nope', embedding=zeroblob(3068) WHERE id='n1'");
  exec_sql(*db, "UPDATE brain_nodes SET embedding=zeroblob(4096) WHERE id='n3'");
  auto loaded = br::load_brain_nodes_with_embeddings(*db, std::string("b"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->size(), 3u);
  for (const auto& s : *loaded) {
    EXPECT_EQ(s.brain_id, "b");
    EXPECT_TRUE(s.node.tags.empty()) << s.node.id;
    // Only n2 still has the vector it was inserted with; its malformed tags do not cost it the
    // embedding.
    EXPECT_EQ(s.embedding.has_value(), s.node.id == "n2") << s.node.id;
  }
  exec_sql(*db, "UPDATE brain_nodes SET tags_json='[]' WHERE id='n2'");
  // Inserting a stored id again replaces the node, so the vector of n2 goes from axis(0) to
  // axis(3).
  ASSERT_TRUE(br::insert_brain_nodes(*db, "b", {{full, axis(3)}}).ok());
  loaded = br::load_brain_nodes_with_embeddings(*db, std::string("b"));
  for (const auto& s : *loaded)
    if (s.node.id == "n2") {
      EXPECT_EQ(s.embedding, std::optional<std::vector<float>>(axis(3)));
    }
}

TEST_F(BrainStoreTest, BulkWritesKeepTheLaterNodeAndTheFirstLinkAndAreAllOrNothing) {
  brain("b");
  BrainNode first{"n", "first", "file", {}, {}, {}, {}, {}};
  BrainNode second{"n", "second", "file", {}, {}, {}, {}, {}};
  ASSERT_TRUE(br::insert_brain_nodes(*db, "b", {{first, std::nullopt}, {second, std::nullopt}}).ok());
  // The links differ only in their last number: 0.2 stays and 0.9 is dropped, the reverse of the
  // nodes above, where the second label wins.
  ASSERT_TRUE(br::insert_brain_links(*db, "b", {{"n", "m", "x", 0.2}, {"n", "m", "x", 0.9}}).ok());
  // Empty batches succeed and leave the rows already stored alone.
  ASSERT_TRUE(br::insert_brain_nodes(*db, "b", {}).ok());
  ASSERT_TRUE(br::insert_brain_links(*db, "b", {}).ok());
  auto g = br::load_brain_graph(*db, "b");
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g->nodes.size(), 1u);
  EXPECT_EQ(g->nodes[0].label, "second");
  EXPECT_EQ(g->links, (std::vector<NoteLink>{{"n", "m", "x", 0.2}}));

  // A TEMP trigger belongs to the connection that creates it, so it has to be made through the
  // same db handle that does the insert.
  exec_sql(*db, "CREATE TEMP TRIGGER no_bad BEFORE INSERT ON main.brain_nodes WHEN NEW.id='bad' "
                "BEGIN SELECT RAISE(ABORT, 'node refused'); END;");
  BrainNode ok{"ok", "", "", {}, {}, {}, {}, {}}, bad{"bad", "", "", {}, {}, {}, {}, {}};
  // The acceptable node stands before the refused one, so a batch written without a transaction
  // would leave two rows. The count stays at 1, the node "n" from above.
  auto r = br::insert_brain_nodes(*db, "b", {{ok, std::nullopt}, {bad, std::nullopt}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "node refused");
  EXPECT_EQ(rows("brain_nodes"), 1);
}

TEST_F(BrainStoreTest, ClearingAndDeletingTouchOnlyTheirBrain) {
  brain("a");
  brain("b");
  // Both brains get the same node id and the same link, so a clear or delete that matched on those
  // instead of the brain would also empty the other one.
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(br::insert_brain_nodes(*db, id, {{BrainNode{"n", "", "", {}, {}, {}, {}, {}}, std::nullopt}}).ok());
    ASSERT_TRUE(br::insert_brain_links(*db, id, {{"n", "m", "", 0.5}}).ok());
    ASSERT_TRUE(br::set_brain_node_count(*db, id, 5).ok());
    ASSERT_TRUE(br::set_brain_status(*db, id, "ready", "msg").ok());
  }
  // Clearing removes the nodes and links and sets the count from 5 back to 0, but the brain's row
  // and status stay.
  ASSERT_TRUE(br::clear_brain_graph(*db, "a").ok());
  auto a = *br::get_brain_row(*db, "a");
  EXPECT_EQ(a->status, "ready");
  EXPECT_EQ(a->node_count, 0);
  EXPECT_EQ(rows("brain_nodes"), 1);
  EXPECT_EQ(rows("brain_links"), 1);
  ASSERT_TRUE(br::delete_brain(*db, "b").ok());
  EXPECT_EQ(rows("brain_nodes"), 0);
  EXPECT_EQ(rows("brain_links"), 0);
  EXPECT_EQ(rows("brains"), 1);
  // Writes to an id that no brain has succeed and do nothing.
  for (auto r : {br::delete_brain(*db, "zz"), br::clear_brain_graph(*db, "zz"), br::set_brain_status(*db, "zz", "x", ""),
                 br::set_brain_node_count(*db, "zz", 1)})
    EXPECT_TRUE(r.ok());
  auto all = br::load_brain_nodes_with_embeddings(*db, std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
}

TEST_F(BrainStoreTest, ADeleteThatFailsPartWayKeepsTheBrainWhole) {
  brain("a");
  ASSERT_TRUE(br::insert_brain_nodes(*db, "a", {{BrainNode{"n", "", "", {}, {}, {}, {}, {}}, std::nullopt}}).ok());
  ASSERT_TRUE(br::insert_brain_links(*db, "a", {{"n", "m", "", 0.5}}).ok());
  // Refuses the delete of the brain's own row. Nodes and links removed before that point have to
  // come back with the rollback, so both counts must still be 1.
  exec_sql(*db, "CREATE TEMP TRIGGER keep BEFORE DELETE ON main.brains BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  auto r = br::delete_brain(*db, "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "kept");
  EXPECT_EQ(rows("brain_nodes"), 1);
  EXPECT_EQ(rows("brain_links"), 1);
}

}  // namespace
