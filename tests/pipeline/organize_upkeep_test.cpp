// Tag filing, similarity links and the embedding backfill against the fake local embedding
// server, with vectors at exact 32-bit cosines.
#include <gtest/gtest.h>

#include "brains/note_links.h"
#include "organize_fixture.h"
#include "organizer/tag_filing.h"
#include "pipeline/similarity_worker.h"
#include "taskstore/tags.h"

namespace brains = vorda::brains;
namespace taskstore = vorda::taskstore;
using vorda::Status;
using vorda::testing::ChatPeer;
using namespace vorda::organizer;
using namespace vorda::pipeline;
using vorda::testing::at_cosine;
using vorda::testing::first_axis;

namespace organize_upkeep_test {

using Upkeep = vorda::testing::OrganizeFixture;
using Names = std::vector<std::string>;

TEST(TagKey, Wordings) {
  // Case folds beyond ASCII, punctuation acts as a space and runs of spaces become one, so "Q3
  // Budget!" and " q3-budget " share a key. Pure punctuation leaves an empty key.
  EXPECT_EQ(tag_key("Q3 Budget!"), "q3 budget");
  EXPECT_EQ(tag_key(" q3-budget "), "q3 budget");
  EXPECT_EQ(tag_key("ÉTÉ  2026"), "été 2026");
  EXPECT_EQ(tag_key("?!"), "");
}

TEST_F(Upkeep, TagsCollapseByKeyAliasWordingAndEmbedding) {
  embed_first_axis_for({"Money", "Cash"});
  // The five wordings lead to one tag: the first spelling becomes the name, two join it by key,
  // and the blank and "?!" have empty keys and are dropped.
  EXPECT_EQ(resolve_tag(*db, {"Budget", " budget ", "BUDGET", "  ", "?!"}), (Names{"Budget"}));
  auto tags = taskstore::list_tags_with_embeddings(*db);
  ASSERT_TRUE(tags.ok());
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ((*tags)[0].id, "budget");
  EXPECT_EQ((*tags)[0].name, "Budget");
  EXPECT_TRUE((*tags)[0].aliases.empty());  // joined by key: no alias
  EXPECT_TRUE((*tags)[0].embedding.has_value());

  ASSERT_TRUE(taskstore::upsert_tag(*db, "finance", "Finance", at_cosine(kTagJoinCosine)).ok());
  // Money sits on the first axis, so Finance lies exactly on the joining limit and Spending one
  // float below it.
  ASSERT_TRUE(taskstore::upsert_tag(*db, "spending", "Spending", at_cosine(std::nextafter(kTagJoinCosine, 0.0f))).ok());
  // At 0.9 the proposal joins and becomes an alias; then the alias alone finds the tag.
  EXPECT_EQ(resolve_tag(*db, {"Money"}), (Names{"Finance"}));
  EXPECT_EQ(resolve_tag(*db, {"MONEY", "finance"}), (Names{"Finance"}));
  tags = taskstore::list_tags_with_embeddings(*db);
  for (const auto& t : *tags) {
    if (t.id == "finance") {
      EXPECT_EQ(t.aliases, (Names{"Money"}));
    }
  }

  // Below 0.9 of everything: a tag of its own.
  ASSERT_TRUE(taskstore::upsert_tag(*db, "finance", "Finance", at_cosine(0.5f)).ok());
  // Cash has the vector Money had, but Finance has just been moved to 0.5 and Spending is still a
  // hair below the limit, so neither takes it. CASH then joins the new tag by key.
  EXPECT_EQ(resolve_tag(*db, {"Cash", "CASH"}), (Names{"Cash"}));
  EXPECT_EQ(taskstore::list_tags_with_embeddings(*db)->size(), 4u);
}

TEST_F(Upkeep, ANoteLinksToItsThreeClosestInTheBand) {
  embed_first_axis_for({"Anchor"});
  // The anchor has no stored vector, so linking has to get one for its text first.
  note("anchor", "Anchor", "The note itself.");
  // n93 is the closest but lies above the band, and n76 is fourth behind the three that are
  // linked.
  const std::vector<std::pair<std::string, float>> others{
      {"n93", 0.93f}, {"n80", 0.8f}, {"n79", 0.79f}, {"n77", 0.77f}, {"n76", 0.76f}};
  for (const auto& [id, c] : others) note(id, "Other " + id, "x", at_cosine(c));
  note("short", "Short vector", "x", std::vector<float>(767, 1.0f));

  ASSERT_TRUE(link_similar_notes(*db, "anchor").ok());
  auto links = brains::get_note_links(*db);
  ASSERT_TRUE(links.ok());
  std::map<std::string, double> linked;
  for (const auto& l : *links) {
    EXPECT_EQ(l.label, "related");
    // Either end of a link may be the anchor, so the other end is used as the key.
    linked[l.src == "anchor" ? l.dst : l.src] = l.strength;
  }
  // The strengths are floats widened to double, so the literals need their f: 0.8f widened is not
  // equal to 0.8.
  EXPECT_EQ(linked, (std::map<std::string, double>{{"n80", 0.8f}, {"n79", 0.79f}, {"n77", 0.77f}}));
  EXPECT_EQ(link_similar_notes(*db, "gone").error(), "Note not found.");
}

TEST_F(Upkeep, TheBackfillEmbedsNotesWithoutAVector) {
  note("a", "First");
  note("b", "Second");
  note("board::inbox", "Board");
  // The board note gets no vector and isn't listed as needing one, so three notes give a count of
  // 2.
  EXPECT_EQ(embedding_backfill_tick(*db), 2u);
  EXPECT_TRUE(store::list_notes_needing_embedding(*db, 8)->empty());
  EXPECT_EQ(embedding_backfill_tick(*db), 0u);
  EXPECT_EQ(note_embedding_text("T", "", {}, "S"), "T\n\n\nS");
  EXPECT_EQ(note_embedding_text("T", "C", {"a", "b"}, "S"), "T\nC\na b\nS");
}

class BrokenEmbedder : public vorda::testing::OrganizeFixture {
 protected:
  void SetUp() override {
    OrganizeFixture::SetUp();
    // This has to be set before the first embedding of the test, because the server reads its
    // settings when it starts.
    control({{"dim", 767}});
  }
};

TEST_F(BrokenEmbedder, FilingGoesOnWithoutVectors) {
  // A tag is still made, without an embedding; the backfill stops at its first failure.
  EXPECT_EQ(resolve_tag(*db, {"Budget"}), (Names{"Budget"}));
  EXPECT_FALSE(taskstore::list_tags_with_embeddings(*db)->at(0).embedding.has_value());
  note("a", "First");
  note("b", "Second");
  EXPECT_EQ(embedding_backfill_tick(*db), 0u);
  EXPECT_EQ(store::list_notes_needing_embedding(*db, 8)->size(), 2u);
}

}  // namespace organize_upkeep_test
