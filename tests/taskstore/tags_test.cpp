/*
 * Checks how tags are stored and listed: the name, the aliases held as a JSON array, and the
 * embedding held as a blob of 768 little-endian floats. Most tests write through upsert_tag and
 * add_tag_alias and compare both the listed row and the raw columns. Others insert damaged rows
 * with plain SQL, to separate the damage that lists as "no value" from the damage that fails the
 * whole list. The last one adds aliases from two connections at once.
 */
#include "taskstore/tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "store/store_fixture.h"

namespace vorda::taskstore {
namespace {

using Aliases = std::vector<std::string>;

// The values are multiples of 0.25, which a float holds exactly, so vectors can be compared with
// == after a round trip.
std::vector<float> vec(std::size_t n, float start = 0.5f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i) * 0.25f;
  return v;
}

class TagsTest : public vorda::testing::StoreTest {
 protected:
  std::vector<TagRow> tags() {
    auto r = list_tags_with_embeddings(*db);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<TagRow>{};
  }
  // An unknown id is recorded as a failure and gives an empty row, so the calling test goes on to
  // its next check.
  TagRow tag(const std::string& id) {
    for (auto& t : tags())
      if (t.id == id) return t;
    ADD_FAILURE() << "no tag " << id;
    return {};
  }
};

TEST_F(TagsTest, UpsertStoresOnceAndRefreshesOnlyTheEmbedding) {
  ASSERT_TRUE(upsert_tag(*db, "", "nothing", vec(768)).ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM tags"), 0);

  ASSERT_TRUE(upsert_tag(*db, "design", "Design", vec(768)).ok());
  TagRow first = tag("design");
  EXPECT_EQ(first.name, "Design");
  EXPECT_EQ(first.aliases, Aliases{});
  ASSERT_TRUE(first.embedding);
  EXPECT_EQ(*first.embedding, vec(768));
  const std::string created = text_of("SELECT created_at FROM tags WHERE id='design'");
  EXPECT_FALSE(created.empty());
  // Little-endian floats, 4 bytes each.
  EXPECT_EQ(int_of("SELECT length(embedding) FROM tags"), 3072);
  // 0.5f has the bits 0x3F000000; with the lowest byte first that reads 0000003F.
  EXPECT_EQ(text_of("SELECT hex(substr(embedding, 1, 4)) FROM tags"), "0000003F");

  // The alias is added before the second upsert to show that an upsert of a known id keeps
  // aliases, name and creation time. Without a vector, the stored one stays too.
  ASSERT_TRUE(add_tag_alias(*db, "design", "UX").ok());
  ASSERT_TRUE(upsert_tag(*db, "design", "Other name", std::nullopt).ok());
  TagRow kept = tag("design");
  EXPECT_EQ(kept.name, "Design");
  EXPECT_EQ(kept.aliases, Aliases{"UX"});
  EXPECT_EQ(kept.embedding, first.embedding);
  EXPECT_EQ(text_of("SELECT created_at FROM tags WHERE id='design'"), created);

  ASSERT_TRUE(upsert_tag(*db, "design", "Design", vec(768, 2.0f)).ok());
  EXPECT_EQ(tag("design").embedding, vec(768, 2.0f));

  // A vector of another length is stored as given but lists as none.
  ASSERT_TRUE(upsert_tag(*db, "short", "Short", vec(767)).ok());
  EXPECT_EQ(int_of("SELECT length(embedding) FROM tags WHERE id='short'"), 767 * 4);
  EXPECT_FALSE(tag("short").embedding);
  // An empty vector is a given vector too: it replaces the stored one.
  ASSERT_TRUE(upsert_tag(*db, "short", "Short", std::vector<float>{}).ok());
  // The stored value is a blob of length 0 and not NULL, which is why the type is checked along
  // with the length.
  EXPECT_EQ(text_of("SELECT typeof(embedding) || length(embedding) FROM tags WHERE id='short'"), "blob0");
  ASSERT_TRUE(upsert_tag(*db, "none", "None", std::nullopt).ok());
  EXPECT_FALSE(tag("none").embedding);
  EXPECT_EQ(tags().size(), 3u);
}

TEST_F(TagsTest, AliasesAreAddedOnceInAnyCase) {
  ASSERT_TRUE(upsert_tag(*db, "t", "T", std::nullopt).ok());
  // Six calls leave three aliases, and the spelling that came first is the one kept. In the Greek
  // pair the capital sigma at the end of the word has to lower to its final form to match.
  for (const char* a : {"Design", "design", "DESIGN", " Design ", "ΟΔΟΣ", "οδος"}) ASSERT_TRUE(add_tag_alias(*db, "t", a).ok());
  // No trimming: the padded alias is another alias; full lower-casing matches the Greek.
  EXPECT_EQ(tag("t").aliases, (Aliases{"Design", " Design ", "ΟΔΟΣ"}));
  EXPECT_EQ(text_of("SELECT aliases_json FROM tags"), R"(["Design"," Design ","ΟΔΟΣ"])");
  // The name is not an alias.
  ASSERT_TRUE(add_tag_alias(*db, "t", "T").ok());
  EXPECT_EQ(tag("t").aliases.back(), "T");

  // An alias for an unknown tag is no error, and it does not create the tag either.
  ASSERT_TRUE(add_tag_alias(*db, "missing", "x").ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM tags"), 1);
}

TEST_F(TagsTest, UnreadableAliasesListAsNoneAndGiveWayToTheNextAlias) {
  // One element that is not a string, or text after the array, makes the whole list unreadable.
  // The next alias then starts a new list, so the readable "a" in these examples is gone.
  for (const char* stored : {"", "{}", "[1]", "[\"a\"] x", "not json", "[\"a\",null]"}) {
    sql("DELETE FROM tags");
    sql("INSERT INTO tags (id, name, aliases_json) VALUES ('t', 'T', ?1)", std::string(stored));
    EXPECT_EQ(tag("t").aliases, Aliases{}) << stored;
    ASSERT_TRUE(add_tag_alias(*db, "t", "New").ok());
    EXPECT_EQ(text_of("SELECT aliases_json FROM tags"), R"(["New"])") << stored;
  }
  // Blanks around the array are plain JSON whitespace and do no harm.
  sql("UPDATE tags SET aliases_json=?1", std::string(" [\"a\", \"b\"]\n"));
  EXPECT_EQ(tag("t").aliases, (Aliases{"a", "b"}));
}

TEST_F(TagsTest, EmbeddingBlobsOfOtherLengthsListAsNone) {
  struct Case {
    std::size_t bytes;
    bool listed_with_vector;
  };
  // 3072 is 768 times 4 bytes; 3068 and 3076 are one float less and one more.
  for (Case c : {Case{3072, true}, Case{3068, false}, Case{3076, false}, Case{0, false}}) {
    sql("DELETE FROM tags");
    store::Blob blob(c.bytes, 0);
    // The blob of 0 bytes has no room for a float, so nothing is copied into it.
    if (c.bytes >= 4) {
      const float one = 1.0f;
      std::memcpy(blob.data(), &one, 4);  // this machine is little-endian, as the format is
    }
    sql("INSERT INTO tags (id, name, embedding) VALUES ('t', 'T', ?1)", blob);
    TagRow t = tag("t");
    EXPECT_EQ(t.embedding.has_value(), c.listed_with_vector) << c.bytes;
    if (t.embedding) {
      EXPECT_EQ(t.embedding->size(), 768u);
      EXPECT_EQ((*t.embedding)[0], 1.0f);
    }
  }
}

TEST_F(TagsTest, AnUnreadableRowFailsTheWholeList) {
  ASSERT_TRUE(upsert_tag(*db, "good", "Good", std::nullopt).ok());
  struct Case {
    std::string insert;
    std::string error;
  };
  // Here the column has the wrong SQLite type, unlike the unreadable aliases and odd blob lengths
  // above, which have the right type and list as none. The good row stored first shows that the
  // call returns an error and not a partial list. The messages give the column's place in the
  // query: id 0, name 1, aliases_json 2, embedding 3.
  const Case cases[] = {
      {"INSERT INTO tags (id, name, embedding) VALUES ('bad', 'B', 'text')",
       "Invalid column type Text at index: 3, name: embedding"},
      {"INSERT INTO tags (id, name, aliases_json) VALUES ('bad', 'B', x'5b5d')",
       "Invalid column type Blob at index: 2, name: aliases_json"},
      {"INSERT INTO tags (id, name, embedding) VALUES ('bad', 'B', 1.5)",
       "Invalid column type Real at index: 3, name: embedding"},
      {"INSERT INTO tags (id, name) VALUES (NULL, 'B')", "Invalid column type Null at index: 0, name: id"},
      {"INSERT INTO tags (id, name) VALUES ('bad', x'41')", "Invalid column type Blob at index: 1, name: name"},
  };
  for (const auto& c : cases) {
    // IS NOT also matches a NULL id; with <> the comparison would be NULL and the row of the
    // fourth case would stay for the fifth.
    sql("DELETE FROM tags WHERE id IS NOT 'good'");
    sql(c.insert);
    auto r = list_tags_with_embeddings(*db);
    ASSERT_FALSE(r.ok()) << c.insert;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(TagsTest, AliasesFromTwoConnectionsAreAllKept) {
  ASSERT_TRUE(upsert_tag(*db, "t", "T", std::nullopt).ok());
  auto other = store::open_db(path);
  ASSERT_TRUE(other.ok()) << other.error();
  constexpr int kEach = 25;
  // Adding an alias reads the list and writes it back whole, so overlapping calls could lose one.
  // All 50 aliases differ, so the final count shows any loss.
  auto add = [](store::Db& d, const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(add_tag_alias(d, "t", prefix + std::to_string(i)).ok());
  };
  std::thread a([&] { add(*db, "a"); });
  std::thread b([&] { add(**other, "b"); });
  a.join();
  b.join();
  EXPECT_EQ(tag("t").aliases.size(), 2u * kEach);
}

}  // namespace
}  // namespace vorda::taskstore
