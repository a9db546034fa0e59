#include "taskstore/action_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "records/action_item.h"
#include "rules/similarity.h"
#include "task_notes_fixture.h"

namespace vorda::taskstore {
namespace {

using tasknotes::NoteSpec;
using tasknotes::task;

class ActionListTest : public tasknotes::TaskNotesTest {
 protected:
  std::vector<BoardTask> list() {
    auto r = list_actions(*db);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : std::vector<BoardTask>{};
  }
  static std::vector<std::string> texts(const std::vector<BoardTask>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c.noteId + ":" + c.text);
    return out;
  }
  void add_project(const std::string& id, const std::string& name, const std::string& aliases_json) {
    sql("INSERT INTO projects (id, name, aliases_json) VALUES ('" + id + "', '" + name + "', '" + aliases_json +
        "')");
  }
};

TEST_F(ActionListTest, OnlyReadyUntrashedNotesThatAreNotDigestsAreListed) {
  EXPECT_TRUE(list().empty());
  add_note({.id = "trashed", .items = {task("Call the plumber")}, .trashed = true});
  add_note({.id = "pending", .items = {task("Call the plumber")}, .status = "pending"});
  add_note({.id = "s1::live-digest", .items = {task("Call the plumber")}});
  EXPECT_TRUE(list().empty());
  add_note({.id = "n1", .items = {task("Call the plumber")}});
  EXPECT_EQ(texts(list()), (std::vector<std::string>{"n1:Call the plumber"}));
}

TEST_F(ActionListTest, OpenNearDuplicatesKeepTheNewestWhileDoneCardsAllStay) {
  const std::string a = "Send the invoice to Dana", b = "send the invoice to Dana today";
  ASSERT_TRUE(rules::near_duplicate_text(a, b));
  add_note({.id = "old", .created_at = "2026-01-01T00:00:00+00:00",
            .items = {task(a), task("Renew the domain", true), task("Book the venue", true)}});
  add_note({.id = "new", .created_at = "2026-02-01T00:00:00+00:00",
            .items = {task(b), task("renew the domain", true), task("Book the venue")}});
  // Open first (newest note first, the older near duplicate dropped), then every done card.
  EXPECT_EQ(texts(list()), (std::vector<std::string>{"new:" + b, "new:Book the venue", "new:renew the domain",
                                                     "old:Renew the domain", "old:Book the venue"}));
}

// The notes come in the query's order (created_at as SQLite orders it, newest first, then
// the order they were stored), although the list sorts them itself.
TEST_F(ActionListTest, NotesComeInTheQuerysOrder) {
  const std::vector<std::string> created = {"2026-01-01T00:00:00+00:00", "2026-01-01", "2026-01-01T00:00:00+00:00",
                                            "2026-01-01T00:00:00+00:00Z", "", "2025-12-31T23:59:59+00:00",
                                            "2026-01-01", "\xc3\xa9t\xc3\xa9", "2026-01-01T00:00:00+00:00"};
  for (std::size_t i = 0; i < created.size(); ++i) {
    add_note({.id = "n" + std::to_string(i), .created_at = created[i], .items = {task("Task " + std::to_string(i), i % 2)}});
  }
  // A text column can still hold a blob, which SQLite orders after every text.
  add_note({.id = "blob", .items = {task("Task of the blob")}});
  sql("UPDATE notes SET created_at=x'2026' WHERE id='blob'");
  auto expected = db->run([](store::Conn& c) -> Result<std::vector<std::string>> {
    return c.query_all(action_notes_query(), [](const store::Row& r) { return r.text(0); });
  });
  ASSERT_TRUE(expected.ok()) << expected.error();
  ASSERT_EQ(expected->front(), "blob");
  std::vector<std::string> open, done;
  for (const auto& card : list()) (card.done ? done : open).push_back(card.noteId);
  std::vector<std::string> want_open, want_done;
  for (const auto& id : *expected) (id == "blob" || std::stoi(id.substr(1)) % 2 == 0 ? want_open : want_done).push_back(id);
  EXPECT_EQ(open, want_open);
  EXPECT_EQ(done, want_done);
}

TEST_F(ActionListTest, WithinOneNoteTheEarlierItemSurvives) {
  add_note({.id = "n", .items = {task("Fix the login page bug"), task("  fix the LOGIN page bug "),
                                 task("Fix the login page bug on staging")}});
  EXPECT_EQ(texts(list()), (std::vector<std::string>{"n:Fix the login page bug"}));
}

TEST_F(ActionListTest, CardsCarryTheItemAndItsEffectiveStatus) {
  auto packed = task("  Deploy the release branch  ", false, " doing ", "agent");
  packed.pack = "Steps to deploy";
  packed.owner = "ann";
  add_note({.id = "n", .items = {packed, task("Call Bob", true, "  "), task("Email Carol", false, ""),
                                 task("Pick a vendor", true, "doing", "Decision")},
            .title = "Weekly"});
  auto cards = list();
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0], (BoardTask{"agent", "n", "Weekly", "", "  Deploy the release branch  ", false, "doing",
                                 "Steps to deploy", "ann"}));
  EXPECT_EQ(cards[1].text, "Email Carol");
  EXPECT_EQ(cards[1].status, "todo");
  EXPECT_EQ(cards[2].text, "Call Bob");
  EXPECT_EQ(cards[2].status, "done");
  EXPECT_EQ(cards[3].status, "doing");  // done flag set: among the done cards
  EXPECT_TRUE(cards[3].done);
  EXPECT_EQ(cards[3].kind, "decision");
}

TEST_F(ActionListTest, ProjectOfACard) {
  add_project("proj::alpha", "Alpha", "[]");
  add_project("proj::beta", "Beta", R"(["bravo team"])");
  add_note({.id = "board::proj::alpha", .created_at = "2026-01-05", .items = {task("Ask the bravo team")},
            .project = "proj::alpha"});
  add_note({.id = "inA", .created_at = "2026-01-04", .items = {task("Email the Bravo Team about chairs"), task("Order chairs")},
            .title = "Beta sync", .project = "proj::alpha"});
  add_note({.id = "titled", .created_at = "2026-01-03", .items = {task("Order tables")}, .title = "Beta planning"});
  add_note({.id = "plain", .created_at = "2026-01-02", .items = {task("Order lamps")}, .title = "Misc"});
  auto cards = list();
  ASSERT_EQ(cards.size(), 5u);
  struct Case {
    std::string text, project;
  } cases[] = {{"Ask the bravo team", "proj::alpha"},        // a board note keeps its own project
               {"Email the Bravo Team about chairs", "proj::beta"},  // the text names another project
               {"Order chairs", "proj::alpha"},              // the note's project
               {"Order tables", "proj::beta"},               // no project: the one the title names
               {"Order lamps", ""}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(cards[i].text, cases[i].text);
    EXPECT_EQ(cards[i].projectId, cases[i].project) << cases[i].text;
  }
}

TEST_F(ActionListTest, BlankDismissedAndUnreadableItemsAreLeftOut) {
  add_note({.id = "a", .created_at = "2026-01-02", .items = {task("   "), task(" Water the Plants  "), task("Feed cat")}});
  add_note({.id = "b", .created_at = "2026-01-01", .items = {task("Water the plants")}});
  add_note_json({.id = "broken", .created_at = "2026-01-03"}, "[{\"text\":\"x\"");
  add_dismissal("a", "water the plants");
  EXPECT_EQ(texts(list()), (std::vector<std::string>{"a:Feed cat", "b:Water the plants"}));
}

// A field of a note that does not read counts as absent (a title that is not UTF-8 holds U+FFFD);
// a note whose id does not read is left out; the other cards are all there.
TEST_F(ActionListTest, AFieldThatDoesNotReadLeavesTheOtherCardsWhole) {
  add_note({.id = "a", .created_at = "2026-01-03", .items = {task("Feed cat")}});
  add_note({.id = "b", .created_at = "2026-01-02", .items = {task("Water plants")}});
  add_note({.id = "c", .created_at = "2026-01-01", .items = {task("Walk dog")}});
  add_note({.id = "lost", .created_at = "2026-01-04", .items = {task("Sell boat")}});
  sql("UPDATE notes SET title=x'00' WHERE id='a'");
  sql("UPDATE notes SET title=CAST(x'4265ff' AS TEXT), project_id=x'70' WHERE id='b'");
  sql("UPDATE notes SET id=CAST(x'6cff' AS TEXT) WHERE id='lost'");
  auto r = list_actions(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(texts(*r), (std::vector<std::string>{"a:Feed cat", "b:Water plants", "c:Walk dog"}));
  EXPECT_EQ((*r)[0].noteTitle, "");
  EXPECT_EQ((*r)[1].noteTitle, "Be\uFFFD");
  EXPECT_EQ((*r)[1].projectId, "");
}

TEST_F(ActionListTest, DatabaseFailuresFailTheWholeList) {
  add_note({.id = "a", .items = {task("Feed cat")}});
  sql("DROP TABLE dismissed_actions");
  auto r = list_actions(*db);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("dismissed_actions"), std::string::npos) << r.error();
}

TEST_F(ActionListTest, ProjectsAreReadLeniently) {
  sql("INSERT INTO projects (id, name, aliases_json, color, brain_id, scope) VALUES"
      " ('p1', 'One', '[\"uno\", \" \"]', '#fff', '', 'team'),"
      " ('p2', 'Two', '{}', x'00', 'b', 'mine'),"
      " ('p3', 'Three', '[1]', '', 'brain-3', 'mine'),"
      " ('p4', 'Four', '[\"a\"] x', '', '', 'mine')");
  auto projects = db->run([](store::Conn& c) -> Result<std::vector<records::ProjectRow>> {
    return projects_for_action_list(c);
  });
  ASSERT_TRUE(projects.ok()) << projects.error();
  ASSERT_EQ(projects->size(), 3u);
  EXPECT_EQ((*projects)[0], (records::ProjectRow{"p1", "One", {"uno", " "}, "#fff", std::nullopt, 0, "mine"}));
  EXPECT_EQ((*projects)[1], (records::ProjectRow{"p3", "Three", {}, "", "brain-3", 0, "mine"}));
  EXPECT_EQ((*projects)[2].aliases, std::vector<std::string>{});
}

// The indexed walk gives exactly what comparing each text with every kept one gives.
std::vector<bool> keep_by_comparing_all(const std::vector<std::string_view>& texts) {
  std::vector<bool> keep(texts.size(), false);
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    bool dup = false;
    for (auto k : kept) {
      if (rules::near_duplicate_text(k, texts[i])) {
        dup = true;
        break;
      }
    }
    if (!dup) {
      keep[i] = true;
      kept.push_back(texts[i]);
    }
  }
  return keep;
}

TEST(KeepFirstNearDuplicates, AgreesWithComparingEveryPair) {
  const char* words[] = {"fix",  "login", "page",  "bug",    "the", "a",     "to",  "dana", "send", "invoice",
                         "Call", "BOB",   "today", "report", "q3",  "Ünïcode", "é",  "x",    "roofs", "roof"};
  const char* pads[] = {"  ", "\t", "\n ", "\r\v\f", "\u3000"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> owned;
    const std::size_t n = 60 + rng() % 120;
    for (std::size_t i = 0; i < n; ++i) {
      std::string t = rng() % 5 == 0 ? pads[rng() % std::size(pads)] : "";
      const std::size_t len = rng() % 12;
      for (std::size_t w = 0; w < len; ++w) t += std::string(w ? " " : "") + words[rng() % std::size(words)];
      if (rng() % 7 == 0 && !owned.empty()) t = pads[rng() % std::size(pads)] + owned[rng() % owned.size()] + pads[rng() % std::size(pads)];
      owned.push_back(t);
    }
    std::vector<std::string_view> texts(owned.begin(), owned.end());
    auto expected = keep_by_comparing_all(texts);
    ASSERT_EQ(keep_first_near_duplicates(texts), expected) << "seed " << seed;
    ASSERT_NE(std::count(expected.begin(), expected.end(), false), 0) << "seed " << seed;
  }
}

// Texts made as the vocabulary says, about one in four an earlier text with a word dropped,
// added or moved; the walk must keep what comparing each text with every kept one keeps.
struct Vocabulary {
  const char* name;
  std::vector<std::string> everywhere;  // words that nearly every text holds, in this order
  unsigned everywhere_percent;          // how often each of them is in a new text
  std::size_t longest;                  // most words of a new text besides those
  unsigned long_percent;                // new texts of 25 to 40 words besides those
};

// keep_by_comparing_all with each text's near-duplicate key worked out once.
std::vector<bool> keep_by_comparing_all_keys(const std::vector<std::string_view>& texts) {
  std::vector<rules::NearDuplicateKey> keys;
  for (auto t : texts) keys.push_back(rules::near_duplicate_key(t));
  std::vector<bool> keep(texts.size(), false);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    bool dup = false;
    for (std::size_t k : kept) {
      if (rules::near_duplicate_keys(keys[k], keys[i])) {
        dup = true;
        break;
      }
    }
    if (!dup) kept.push_back(i), keep[i] = true;
  }
  return keep;
}

void expect_agrees_with_every_pair(const Vocabulary& v, std::size_t count) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed);
    auto word = [&] {
      // Rank r with weight about 1/r over 6,000 words.
      const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
      const auto r = static_cast<std::size_t>(std::exp(u * std::log(6000.0)));
      return "w" + std::to_string(r);
    };
    std::vector<std::vector<std::string>> made;
    std::vector<std::string> owned;
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::string> words;
      if (!made.empty() && rng() % 4 == 0) {
        words = made[rng() % made.size()];
        switch (rng() % 3) {
          case 0:
            if (words.size() > 1) words.erase(words.begin() + static_cast<long>(rng() % words.size()));
            break;
          case 1:
            words.insert(words.begin() + static_cast<long>(rng() % (words.size() + 1)), word());
            break;
          default:
            std::shuffle(words.begin(), words.end(), rng);
        }
      } else {
        for (const auto& w : v.everywhere)
          if (rng() % 100 < v.everywhere_percent) words.push_back(w);
        const bool long_text = v.long_percent > 0 && rng() % 100 < v.long_percent;
        const std::size_t len = long_text ? 25 + rng() % 16 : 1 + rng() % v.longest;
        for (std::size_t w = 0; w < len; ++w) words.push_back(word());
      }
      std::string t;
      for (const auto& w : words) t += (t.empty() ? "" : " ") + w;
      made.push_back(std::move(words));
      owned.push_back(std::move(t));
    }
    std::vector<std::string_view> texts(owned.begin(), owned.end());
    const std::vector<bool> expected = keep_by_comparing_all_keys(texts);
    ASSERT_EQ(keep_first_near_duplicates(texts), expected) << v.name << ", seed " << seed;
    ASSERT_GT(std::count(expected.begin(), expected.end(), false), 200) << v.name << ", seed " << seed;
  }
}

// Many texts over a large vocabulary (a few words frequent, most rare): thousands of distinct
// words and groups of every size. Then the everyday form of tasks, where a few words stand in
// almost every text ("Follow up on ... with Dana"): those words are the most common of every
// text, texts that share only them are no duplicates, and short texts made of them alone are
// duplicates of nearly everything. Then texts long enough to be filed by single words.
TEST(KeepFirstNearDuplicates, AgreesWithComparingEveryPairOverALargeVocabulary) {
  const Vocabulary vocabularies[] = {
      {"zipf", {}, 0, 9, 0},
      {"everyday", {"follow", "up", "dana"}, 97, 4, 0},
      {"everyday, seldom", {"follow", "up", "dana", "soon"}, 60, 3, 0},
      {"long texts", {"follow", "up"}, 90, 6, 15},
  };
  for (const auto& v : vocabularies) ASSERT_NO_FATAL_FAILURE(expect_agrees_with_every_pair(v, 2500));
}

// Lists in which every text has several distinct words: a key word too near a text's end to
// leave room for the shared words that texts of the list's sizes need is neither filed under
// nor looked up, and the answer stays that of comparing every pair, for texts filed by pairs
// of words and by single words alike. Later texts repeat earlier ones with a word changed or
// the words moved, never with fewer distinct words.
TEST(KeepFirstNearDuplicates, AgreesWithComparingEveryPairWhenEveryTextHasSeveralWords) {
  struct Shape {
    const char* name;
    std::size_t fewest, most;  // words of a new text besides "follow up"
  };
  const Shape shapes[] = {{"three to five words", 1, 3}, {"five to eight words", 3, 6}, {"long texts", 24, 30}};
  for (const auto& shape : shapes) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      std::mt19937 rng(seed);
      auto word = [&] {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        return "w" + std::to_string(static_cast<std::size_t>(std::exp(u * std::log(6000.0))));
      };
      auto fresh_word = [&](const std::vector<std::string>& words) {
        for (;;) {
          std::string w = word();
          if (std::find(words.begin(), words.end(), w) == words.end()) return w;
        }
      };
      std::vector<std::vector<std::string>> made;
      std::vector<std::string> owned;
      for (std::size_t i = 0; i < 2000; ++i) {
        std::vector<std::string> words;
        if (!made.empty() && rng() % 3 == 0) {
          words = made[rng() % made.size()];
          if (rng() % 2) {
            words[rng() % words.size()] = fresh_word(words);
          } else {
            std::shuffle(words.begin(), words.end(), rng);
          }
        } else {
          words = {"follow", "up"};
          const std::size_t len = shape.fewest + rng() % (shape.most - shape.fewest + 1);
          while (words.size() < 2 + len) words.push_back(fresh_word(words));
        }
        std::string t;
        for (const auto& w : words) t += (t.empty() ? "" : " ") + w;
        made.push_back(std::move(words));
        owned.push_back(std::move(t));
      }
      std::vector<std::string_view> texts(owned.begin(), owned.end());
      const auto expected = keep_by_comparing_all_keys(texts);
      ASSERT_EQ(keep_first_near_duplicates(texts), expected) << shape.name << ", seed " << seed;
      ASSERT_GT(std::count(expected.begin(), expected.end(), false), 100) << shape.name << ", seed " << seed;
    }
  }
}

// The quick reader of stored task lists against the record reader: where it answers, it
// answers what the record reader reads; a text the record reader refuses it never takes.
void expect_plain_read_agrees(const std::string& json, bool& taken) {
  std::vector<ListedItem> plain;
  taken = read_plain_action_items(json, plain);
  if (!taken) return;
  auto full = records::parse_action_items_json(json);
  ASSERT_TRUE(full.ok()) << "taken but refused (" << full.error() << "): " << json;
  ASSERT_EQ(plain.size(), full->size()) << json;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto& want = (*full)[i];
    EXPECT_EQ(plain[i].text, want.text) << json;
    EXPECT_EQ(plain[i].done, want.done) << json;
    EXPECT_EQ(plain[i].status, want.status) << json;
    EXPECT_EQ(plain[i].kind, want.kind) << json;
    EXPECT_EQ(plain[i].pack, want.pack) << json;
    EXPECT_EQ(plain[i].owner, want.owner) << json;
  }
}

TEST(PlainActionItems, TakesWhatTheStoreWritesAndAgreesWithTheRecordReader) {
  const char* texts[] = {"Fix the login page", "", " ", "Call Bob \"today\"", "Ünïcode tâsk", "line\nbreak",
                         "tab\there", "a/b", "emoji \xF0\x9F\x98\x80", "back\\slash"};
  const std::string alphabet = " \t\n\r\"\\{}[]:,01-.eEtrufalsn\x80\xC3\xA9xu";
  std::size_t taken_count = 0, refused_count = 0, fallback_count = 0;
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    std::mt19937 rng(seed);
    std::vector<records::ActionItem> items(rng() % 4);
    bool plain_strings = true;
    for (auto& item : items) {
      auto pick = [&] {
        std::string t = texts[rng() % std::size(texts)];
        if (t.find_first_of("\"\\\n\t") != std::string::npos) plain_strings = false;
        return t;
      };
      item.text = pick();
      item.done = rng() % 2;
      if (rng() % 2) item.status = pick();
      if (rng() % 3 == 0) item.kind = pick();
      if (rng() % 3 == 0) item.pack = pick();
      if (rng() % 3 == 0) item.owner = pick();
      if (rng() % 4 == 0) item.evidence = pick();
      if (rng() % 8 == 0) item.checklist.push_back({"step", false}), plain_strings = false;
      if (rng() % 8 == 0) item.pack_do.push_back("do"), plain_strings = false;
    }
    std::string json = records::action_items_to_json(items);
    bool taken = false;
    // The store's own writing is taken whenever it has no escapes and no filled list.
    ASSERT_NO_FATAL_FAILURE(expect_plain_read_agrees(json, taken));
    EXPECT_EQ(taken, plain_strings) << json;
    // Damaged, reordered, repeated, spaced and retyped forms.
    for (int m = 0; m < 8; ++m) {
      std::string bent = json;
      const std::size_t edits = 1 + rng() % 3;
      for (std::size_t e = 0; e < edits && !bent.empty(); ++e) {
        const std::size_t at = rng() % (bent.size() + 1);
        switch (rng() % 6) {
          case 0:
            if (at < bent.size()) bent.erase(at, 1);
            break;
          case 1:
            bent.insert(at, 1, alphabet[rng() % alphabet.size()]);
            break;
          case 2:
            if (at < bent.size()) bent[at] = alphabet[rng() % alphabet.size()];
            break;
          case 3: {  // a member repeated or moved
            const std::size_t from = bent.find(",\"", rng() % bent.size());
            if (from == std::string::npos) break;
            const std::size_t to = bent.find_first_of(",}", from + 1);
            if (to == std::string::npos) break;
            const std::string member = bent.substr(from, to - from);
            if (rng() % 2) bent.erase(from, to - from);
            const std::size_t put = bent.find('}', rng() % bent.size());
            if (put != std::string::npos) bent.insert(put, member);
            break;
          }
          case 4:
            bent.insert(at, std::string(1 + rng() % 2, " \n\t\r"[rng() % 4]));
            break;
          case 5: {  // a value of another type
            static const char* values[] = {"null", "1", "[]", "{}", "\"x\"", "true", "[\"a\"]", "[1]"};
            const std::size_t colon = bent.find(':', at);
            if (colon == std::string::npos) break;
            const std::size_t end = bent.find_first_of(",}", colon);
            if (end == std::string::npos) break;
            bent.replace(colon + 1, end - colon - 1, values[rng() % std::size(values)]);
            break;
          }
        }
      }
      ASSERT_NO_FATAL_FAILURE(expect_plain_read_agrees(bent, taken));
      if (taken) {
        ++taken_count;
      } else if (records::parse_action_items_json(bent).ok()) {
        ++fallback_count;
      } else {
        ++refused_count;
      }
    }
  }
  // Every way out was met many times.
  EXPECT_GT(taken_count, 1000u);
  EXPECT_GT(fallback_count, 1000u);
  EXPECT_GT(refused_count, 1000u);
}

TEST(PlainActionItems, Cases) {
  struct Case {
    const char* json;
    bool taken;
  };
  const Case cases[] = {
      {"[]", true},
      {" \n[ ]\t", true},
      {R"([{"text":"a","done":true}])", true},
      {R"([{"done":false,"owner":"ann","text":"a"}])", true},  // any order
      {R"([{"text":"a","done":true,"brief":[],"checklist":[],"pack_do":[]}])", true},
      {R"([{"text":"a"}])", false},                           // "done" missing: refused
      {R"([{"text":"a","done":true,"text":"b"}])", false},    // repeated: refused
      {R"([{"text":"a","done":true,"extra":1}])", false},     // unknown key: the record reader skips it
      {R"([{"text":"a\u0062","done":true}])", false},        // escape: the record reader decodes it
      {R"([{"text":"a","done":true,"pack_do":["x"]}])", false},
      {R"([["a",true]])", false},                              // the positional form
      {R"([{"text":"a","done":true},])", false},
      {R"([{"text":"a","done":true}] x)", false},
      {R"([{"text":"a","done":1}])", false},
      {"[{\"text\":\"\xC3\",\"done\":true}]", false},          // not UTF-8: refused
      {"[{\"text\":\"\xC3\xA9\",\"done\":true}]", true},
      {"", false},
  };
  for (const auto& c : cases) {
    bool taken = false;
    ASSERT_NO_FATAL_FAILURE(expect_plain_read_agrees(c.json, taken));
    EXPECT_EQ(taken, c.taken) << c.json;
  }
}

TEST_F(ActionListTest, TasksOutsideThePlainFormAreListedAsThePlainOnes) {
  // Escaped text and a filled checklist go through the record reader; the cards are the same.
  add_note_json({.id = "a", .created_at = "2026-01-02"},
                R"([{"text":"Call \"Bob\"","done":false,"checklist":[{"text":"dial","done":false}],"owner":"ann"}])");
  add_note_json({.id = "b", .created_at = "2026-01-01"}, R"([{"text":"Feed cat","done":true,"status":" doing "}])");
  const auto cards = list();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].text, "Call \"Bob\"");
  EXPECT_EQ(cards[0].owner, "ann");
  EXPECT_EQ(cards[0].status, "todo");
  EXPECT_EQ(cards[1].text, "Feed cat");
  EXPECT_EQ(cards[1].status, "doing");
  EXPECT_TRUE(cards[1].done);
}

}  // namespace
}  // namespace vorda::taskstore
