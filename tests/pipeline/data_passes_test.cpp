// The one-time data passes at start-up, on a real database file.
#include "pipeline/data_passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brains/brain_store.h"
#include "brains/note_links.h"
#include "pipeline/pipeline_fixture.h"
#include "records/action_item.h"
#include "records/nested.h"
#include "rules/cosine.h"
#include "store/note_embeddings.h"
#include "store/settings.h"
#include "store/store_fixture.h"
#include "taskstore/projects.h"

namespace {

using vorda::pipeline::NoteLinkUpkeep;
using vorda::records::ActionItem;
using vorda::records::MindMapNode;
namespace pipeline = vorda::pipeline;
namespace store = vorda::store;

// A task with only its text set; the other fields keep their defaults.
ActionItem task(std::string text) {
  ActionItem a;
  a.text = std::move(text);
  return a;
}

// Each test starts from its own store, fills it through these helpers, runs one pass or the whole
// series, and then reads the rows, the settings and the captured log lines.
class DataPasses : public vorda::testing::StoreTest {
 protected:
  void add(const std::string& id, const std::string& title, const std::string& created_at,
           const std::string& transcript, const std::string& summary, bool pinned = false,
           const std::vector<ActionItem>& items = {}, const std::string& map = "[]", int confidence = 0) {
    // Status and tags are literals in the SQL, so the twelve columns take only ten bound values.
    // The session id is built from the note id, which gives notes with different ids different
    // sessions.
    sql("INSERT INTO notes (id, title, created_at, status, transcript, summary, action_items_json, mind_map_json,"
        " tags_json, mind_map_confidence, session_id, pinned) VALUES (?1, ?2, ?3, 'ready', ?4, ?5, ?6, ?7, '[]', ?8,"
        " ?9, ?10)",
        id, title, created_at, transcript, summary, vorda::records::action_items_to_json(items), map, confidence,
        "sess-" + id, pinned);
    mirror(id, title, transcript, summary);
  }
  // A note vector of 768 floats with the first two components given.
  void embed(const std::string& id, float a, float b) {
    // The other 766 components stay zero, so the cosine between two such vectors depends on a and
    // b alone.
    std::vector<float> v(768, 0.0f);
    v[0] = a;
    v[1] = b;
    ASSERT_TRUE(vorda::store::set_note_embedding(*db, id, v).ok());
  }
  std::string setting(const std::string& key) {
    auto v = store::get_setting(*db, key);
    return v.ok() && v->has_value() ? **v : std::string("<none>");
  }
  // Joins the columns a fold could touch into one string, so a before-and-after comparison covers
  // them together. In SQLite a NULL in any of them would make the whole result NULL.
  std::string row(const std::string& id) {
    return text_of(
        "SELECT title || '|' || trashed || '|' || status_message || '|' || transcript || '|' || action_items_json"
        " || '|' || mind_map_confidence FROM notes WHERE id=?1",
        id);
  }

  // As a member it captures from before the test body starts, and each test has its own, so lines
  // from one test don't count in another.
  vorda::testing::LogCapture logs{"pipeline"};
};

TEST_F(DataPasses, EachPassRunsUntilItsExactTargetIsStored) {
  pipeline::run_versioned_passes(*db);
  // The keys and the exact texts the runner must store. A pass whose version is raised needs its
  // new target here as well.
  const std::vector<std::pair<std::string, std::string>> targets{
      {"organize_gave_up_retry_version", "3"}, {"dedupe_pass_version", "4"},
      {"mindmap_dedupe_version", "1"},         {"link_cleanup_version", "1"},
      {"refine_attempts_reset_version", "1"},  {"projects_seed_version", "1"},
      {"action_dedupe_version", "2"}};
  for (const auto& [key, target] : targets) EXPECT_EQ(setting(key), target) << key;
  // With nothing to do, no pass writes a line (a new data folder's start).
  EXPECT_EQ(logs.texts(), std::vector<std::string>{});
  // The baseline for the second start: an equal count afterwards means that no line was added.
  const std::size_t lines = logs.lines().size();

  // A second start runs nothing.
  pipeline::run_versioned_passes(*db);
  EXPECT_EQ(logs.lines().size(), lines);

  // Only the exact text counts as done.
  for (const char* stale : {"3 ", "03", "2", ""}) {
    // "03" would equal 3 as a number and "3 " would after trimming, so running again for both
    // shows that the stored text itself is compared.
    ASSERT_TRUE(store::set_setting(*db, "organize_gave_up_retry_version", stale).ok());
    // The row is replaced in each round because the pass clears its counters. It starts as a
    // session given up after 3 failures, with all 50 characters of its transcript marked as
    // organized.
    sql("INSERT OR REPLACE INTO sessions (id, title, started_at, status, live_transcript, transcript_chars_organized,"
        " organize_gave_up, organize_fails) VALUES ('s1', 't', '2026-01-01T00:00:00+00:00', 'ended', ?1, 50, 1, 3)",
        std::string(50, 'x'));
    pipeline::run_versioned_passes(*db);
    EXPECT_EQ(setting("organize_gave_up_retry_version"), "3") << "'" << stale << "'";
    // All three counters must return to zero, so that the session counts as neither organized nor
    // given up.
    EXPECT_EQ(text_of("SELECT transcript_chars_organized || '|' || organize_gave_up || '|' || organize_fails FROM"
                      " sessions WHERE id='s1'"),
              "0|0|0");
    EXPECT_TRUE(logs.saw("re-queued 1 session(s) the organizer had skipped"));
  }
}

TEST_F(DataPasses, OnlyThePassesThatChangedSomethingWriteTheirLine) {
  // Two duplicate notes with a link and a mind map with twin branches: the note dedupe, the
  // mind-map dedupe and the link cleanup have work; the other passes find none.
  add("keep", "Q3 Budget", "2026-02-01T00:00:00+00:00", "short", "", true);
  add("dup", "q3 budget!", "2026-01-01T00:00:00+00:00", "a longer transcript about the budget", "");
  // Three nodes, of which "Costs" and "costs" are twins under one parent, so the map has something
  // to fold.
  add("messy", "Messy", "2026-01-03T00:00:00+00:00", "t", "", false, {},
      R"([{"label":"Plan","children":[{"label":"Costs","children":[]},{"label":"costs","children":[]}]}])", 64);
  // The link starts at the duplicate. The note dedupe moves it to the surviving note before the
  // cleanup runs, which then finds one row and keeps it: "1 -> 1 rows".
  ASSERT_TRUE(vorda::brains::upsert_note_link(*db, "dup", "messy", "supports", 0.5).ok());
  pipeline::run_versioned_passes(*db);
  std::vector<std::string> pass_lines;
  // Keeps only the closing line of each pass and drops lines about single notes or maps, such as
  // "dedupe: keeping".
  for (const auto& line : logs.texts())
    if (line.find(" complete: ") != std::string::npos) pass_lines.push_back(line);
  // Comparing whole vectors checks the order of the passes too, not just which of them wrote a
  // line.
  EXPECT_EQ(pass_lines, (std::vector<std::string>{"dedupe pass complete: merged 1 duplicate note(s)",
                                                  "mind map dedupe pass complete: normalized 1 map(s)",
                                                  "link cleanup complete: 1 -> 1 rows"}))
      << ::testing::PrintToString(logs.lines());
  // Fragments of the lines the idle passes would write; none of them may appear anywhere in the
  // log.
  for (const char* quiet : {"re-queued", "refine attempts reset", "project seeding", "action dedupe:"})
    EXPECT_FALSE(logs.saw(quiet)) << quiet;
}

TEST_F(DataPasses, AFailedPassIsNotRecordedAndTheNextOneRuns) {
  std::vector<std::string> ran;
  // A made-up key keeps the real passes out of it, so only the runner's own handling of failure
  // and success is tested.
  pipeline::run_versioned_pass(
      *db, "x_version", "1",
      [&](store::Db&) -> vorda::Result<std::optional<std::string>> {
        ran.push_back("x");
        // The runner puts this error text in place of {} in the first message and leaves the
        // version unset, which is what lets the next call run the pass again.
        return vorda::err("disk full");
      },
      {"x pass failed (will retry next launch): {}", "could not record x pass: {}"});
  EXPECT_EQ(setting("x_version"), "<none>");
  EXPECT_TRUE(logs.saw("x pass failed (will retry next launch): disk full"));
  pipeline::run_versioned_pass(
      *db, "x_version", "1",
      [&](store::Db&) -> vorda::Result<std::optional<std::string>> {
        ran.push_back("x again");
        // The returned text is the line the runner logs on success; an empty optional would mean
        // there is nothing to report.
        return std::optional<std::string>{"x done"};
      },
      {"x pass failed (will retry next launch): {}", "could not record x pass: {}"});
  // Both entries must be there: had the failed run been recorded as done, the second call would
  // have been skipped.
  EXPECT_EQ(ran, (std::vector<std::string>{"x", "x again"}));
  EXPECT_EQ(setting("x_version"), "1");
  EXPECT_TRUE(logs.saw("x done"));
}

TEST_F(DataPasses, DuplicatesFoldIntoThePinnedNote) {
  // The pin is all that favors this note: its transcript is shorter and its date later than the
  // duplicate's, and either would otherwise make it lose.
  add("keep", "Q3 Budget", "2026-02-01T00:00:00+00:00", "short", "", true);
  // Brings one task that was dismissed on this note and one that was not, so the merge has to tell
  // them apart.
  add("dup", "q3 budget!", "2026-01-01T00:00:00+00:00", "a much longer transcript about the budget", "Numbers",
      false, {task("Drop this"), task("Fresh work")});
  // The next two notes have titles of their own, so they are left unmerged and serve as the far
  // ends of the links.
  add("other", "Garden planting", "2026-01-05T00:00:00+00:00", "tomatoes", "");
  add("third", "Trip plans", "2026-01-06T00:00:00+00:00", "train", "");
  // The dismissal is stored in normalized form: 'drop this' must match the task "Drop this".
  sql("INSERT INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES ('dup', 'drop this', 'T1')");
  // One link leaves the duplicate and the other points at it, so both the source and the
  // destination column have to be moved.
  ASSERT_TRUE(vorda::brains::upsert_note_link(*db, "dup", "other", "supports", 0.5).ok());
  ASSERT_TRUE(vorda::brains::upsert_note_link(*db, "third", "dup", "related", 0.6).ok());

  auto merged = pipeline::note_dedupe_pass(*db);
  ASSERT_TRUE(merged.ok()) << merged.error();
  // Counts the notes absorbed, not the groups or the survivors.
  EXPECT_EQ(*merged, 1u);
  EXPECT_TRUE(logs.saw("dedupe: keeping 'Q3 Budget' (keep), absorbing 1 duplicate(s)"));
  // The duplicate is moved to the trash, not deleted, and its status message names the note that
  // took it in.
  EXPECT_EQ(text_of("SELECT trashed || '|' || status_message FROM notes WHERE id='dup'"), "1|Merged into Q3 Budget");
  EXPECT_EQ(text_of("SELECT title || '|' || trashed FROM notes WHERE id='keep'"), "Q3 Budget|0");
  // Looks for the duplicate's text anywhere in the result, so the way the two transcripts are
  // joined is left open.
  EXPECT_NE(text_of("SELECT transcript FROM notes WHERE id='keep'").find("a much longer transcript"),
            std::string::npos);
  // The task dismissed on the duplicate stays away; the other one came over.
  const std::string items = text_of("SELECT action_items_json FROM notes WHERE id='keep'");
  EXPECT_EQ(items.find("Drop this"), std::string::npos);
  EXPECT_NE(items.find("Fresh work"), std::string::npos);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM note_links WHERE src_note='dup' OR dst_note='dup'"), 0);
  // Both links survive the move: keep to other, and third to keep.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM note_links WHERE src_note='keep' OR dst_note='keep'"), 2);
  // Run again over its own result: nothing left to fold.
  merged = pipeline::note_dedupe_pass(*db);
  ASSERT_TRUE(merged.ok());
  // The trashed duplicate is still in the table, so a count of 0 shows that notes in the trash are
  // not folded a second time.
  EXPECT_EQ(*merged, 0u);
}

TEST_F(DataPasses, TheSurvivorIsPinnedThenLongerThenOlder) {
  // Only note a can be pinned; b is inserted unpinned in each case.
  struct Case {
    bool a_pinned;
    std::string a_text, a_created;
    std::string b_text, b_created;
    std::string survivor;
  };
  // Each row lets one rule decide. First, a pinned text of 1 character beats an older one of 8.
  // Next, 8 characters beat 1 although the longer note is newer. The last two tie at 4 characters
  // and the older note wins, once as b and once as a, so neither id nor insertion order can
  // explain the result.
  const std::vector<Case> cases{
      {true, "x", "2026-03-01T00:00:00+00:00", "xxxxxxxx", "2026-01-01T00:00:00+00:00", "a"},
      {false, "x", "2026-01-01T00:00:00+00:00", "xxxxxxxx", "2026-03-01T00:00:00+00:00", "b"},
      {false, "xxxx", "2026-03-01T00:00:00+00:00", "yyyy", "2026-01-01T00:00:00+00:00", "b"},
      {false, "xxxx", "2026-01-01T00:00:00+00:00", "yyyy", "2026-03-01T00:00:00+00:00", "a"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Clears the pair from the previous round, whose survivor would otherwise join this round's
    // group.
    sql("DELETE FROM notes");
    add("a", "Weekly sync notes", c.a_created, c.a_text, "", c.a_pinned);
    add("b", "weekly sync notes", c.b_created, c.b_text, "");
    auto merged = pipeline::note_dedupe_pass(*db);
    ASSERT_TRUE(merged.ok()) << merged.error();
    EXPECT_EQ(*merged, 1u) << i;
    // With one of the two notes in the trash, the query returns just the survivor's id.
    EXPECT_EQ(text_of("SELECT id FROM notes WHERE trashed=0"), c.survivor) << i;
  }
}

TEST_F(DataPasses, AFailedFoldChangesNeitherNoteAndStopsThePass) {
  // Both notes carry tasks and transcripts of their own, so a fold that was only half written
  // would show in the snapshots.
  add("keep", "Q3 Budget", "2026-02-01T00:00:00+00:00", "short", "", true, {task("Mine")});
  add("dup", "q3 budget!", "2026-01-01T00:00:00+00:00", "longer transcript here", "Gist", false, {task("Theirs")});
  // Gives the fold a dismissal to carry over, so the check further down can show that none was
  // left behind on the survivor.
  sql("INSERT INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES ('dup', 'gone', 'T1')");
  const std::string keep_before = row("keep");
  const std::string dup_before = row("dup");

  // Starts from the real link handling and replaces just the repoint step, so the fold runs as
  // usual until it reaches that failure.
  NoteLinkUpkeep links = pipeline::note_link_upkeep();
  links.repoint = [](store::Conn&, const std::string&, const std::string&) -> vorda::Status {
    return vorda::err("database is locked");
  };
  auto merged = pipeline::note_dedupe_pass(*db, links);
  ASSERT_FALSE(merged.ok());
  // The error from the replaced step must come back unchanged, since the runner's warning quotes
  // it.
  EXPECT_EQ(merged.error(), "database is locked");
  EXPECT_EQ(row("keep"), keep_before);
  EXPECT_EQ(row("dup"), dup_before);
  // Dismissals are kept in a table of their own, which the row snapshots don't cover, so they are
  // checked separately.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_actions WHERE note_id='keep'"), 0);

  // Through the versioned runner the failure is a warning and the version stays unset.
  sql("DELETE FROM settings");
  pipeline::run_versioned_pass(
      *db, "dedupe_pass_version", "4",
      [&](store::Db& d) -> vorda::Result<std::optional<std::string>> {
        auto n = pipeline::note_dedupe_pass(d, links);
        // Passes the fold's error on to the runner; returning a value here would have the version
        // recorded as done.
        if (!n) return std::move(n).take_error();
        return std::optional<std::string>{};
      },
      {"dedupe pass failed (will retry next launch): {}", "could not record dedupe pass: {}"});
  EXPECT_TRUE(logs.saw("dedupe pass failed (will retry next launch): database is locked"));
  EXPECT_EQ(setting("dedupe_pass_version"), "<none>");
}

TEST_F(DataPasses, MindMapsAreNormalizedOnlyWhenTheyChange) {
  // Three nodes in all: "Budget" and two children that differ only in case.
  const std::string dup_siblings =
      R"([{"label":"Budget","children":[{"label":"Costs","children":[]},{"label":"costs","children":[]}]}])";
  add("messy", "Messy", "2026-01-01T00:00:00+00:00", "t", "", false, {}, dup_siblings, 64);
  add("tidy", "Tidy", "2026-01-02T00:00:00+00:00", "t", "", false, {},
      R"([{"label":"Plan","children":[]}])", 30);
  // Puts the same marker on both notes, so any note the pass writes to can be told by its changed
  // status message.
  sql("UPDATE notes SET status_message='untouched'");
  auto n = pipeline::mind_map_dedupe_pass(*db);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1u);
  // Nodes are counted over the whole tree: Budget, Costs and costs make 3, and folding the twins
  // leaves 2.
  EXPECT_TRUE(logs.saw("mind map dedupe 'Messy': 3 -> 2 nodes"));
  // The first spelling, "Costs", is kept. The confidence stays at 64, and the new status message
  // is built from it.
  EXPECT_EQ(text_of("SELECT mind_map_json || '|' || mind_map_confidence || '|' || status_message FROM notes"
                    " WHERE id='messy'"),
            R"([{"label":"Budget","children":[{"label":"Costs","children":[]}]}]|64|Mind map 64%)");
  // A map with nothing to fold is not written back, so its marker is still there.
  EXPECT_EQ(text_of("SELECT status_message FROM notes WHERE id='tidy'"), "untouched");
}

TEST_F(DataPasses, ProjectsComeFromBrainsAndNotesAreFiled) {
  // Five brains give three projects: the padded "  Atlas " is trimmed, the blank name makes none,
  // and "atlas" counts as the Atlas that already exists.
  ASSERT_TRUE(vorda::brains::insert_brain(*db, "repo::1", "  Atlas ", "repo", "/a", "ready").ok());
  ASSERT_TRUE(vorda::brains::insert_brain(*db, "repo::2", "Atlas Web App", "repo", "/b", "ready").ok());
  ASSERT_TRUE(vorda::brains::insert_brain(*db, "repo::3", "App Server", "repo", "/c", "ready").ok());
  ASSERT_TRUE(vorda::brains::insert_brain(*db, "repo::4", "   ", "repo", "/d", "ready").ok());
  ASSERT_TRUE(vorda::brains::insert_brain(*db, "repo::5", "atlas", "repo", "/e", "ready").ok());

  // Named notes; two notes of "App Server" make its centroid (the first axis).
  add("n1", "App Server deploy", "2026-01-01T00:00:00+00:00", "", "");
  // The name appears only in the summary and in lower case, so matching has to look beyond the
  // title and ignore case.
  add("n2", "Restart", "2026-01-02T00:00:00+00:00", "", "about the app server");
  add("near", "Logs", "2026-01-03T00:00:00+00:00", "", "");
  add("far", "Metrics", "2026-01-04T00:00:00+00:00", "", "");
  // Has no vector and doesn't mention a project, so there is nothing to file it by.
  add("bare", "Alerts", "2026-01-05T00:00:00+00:00", "", "");
  add("owned", "Other", "2026-01-06T00:00:00+00:00", "", "");
  // Already belongs to a project. Its vector lies exactly on the centroid's axis, so only the
  // existing project id keeps it from being filed again.
  sql("UPDATE notes SET project_id='proj::kept' WHERE id='owned'");
  // The two named notes average to (1.5, 0). Cosine ignores length, so any vector along the first
  // axis gives the same results.
  embed("n1", 1.0f, 0.0f);
  embed("n2", 2.0f, 0.0f);
  embed("near", 4.0f, 3.0f);       // cosine 4/5 with the first axis
  embed("far", 3.9995f, 3.0f);     // just below
  embed("owned", 1.0f, 0.0f);
  // Checks the borderline case in the same float arithmetic the rule uses: 3.9995 / sqrt(3.9995² +
  // 3²) is about 0.79996, under the limit of 0.8 but above 0.7999. Without this, rounding could
  // lift "far" onto the limit unnoticed.
  std::vector<float> axis(768, 0.0f), far_v(768, 0.0f);
  axis[0] = 1.5f;
  far_v[0] = 3.9995f;
  far_v[1] = 3.0f;
  ASSERT_LT(vorda::rules::cosine_similarity(far_v, axis), 0.8f);
  ASSERT_GT(vorda::rules::cosine_similarity(far_v, axis), 0.7999f);

  auto counts = pipeline::project_seed_pass(*db);
  ASSERT_TRUE(counts.ok()) << counts.error();
  // Three projects made, two notes filed by name (n1 and n2) and one by its vector (near). With
  // "near" at 4/5, a cosine equal to the limit is enough.
  EXPECT_EQ(*counts, (pipeline::ProjectSeedCounts{3, 2, 1}));

  auto projects = vorda::taskstore::list_projects(*db);
  ASSERT_TRUE(projects.ok());
  ASSERT_EQ(projects->size(), 3u);
  struct Want {
    std::string name, brain;
    std::vector<std::string> aliases;
  };
  // The order matters, since the loop compares by position. "Atlas" must still point to repo::1,
  // which shows that the later "atlas" did not take it over.
  const std::vector<Want> want{{"Atlas", "repo::1", {}}, {"Atlas Web App", "repo::2", {"Atlas"}},
                               {"App Server", "repo::3", {}}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*projects)[i].name, want[i].name);
    EXPECT_EQ((*projects)[i].aliases, want[i].aliases) << want[i].name;
    EXPECT_EQ((*projects)[i].brainId.value_or(""), want[i].brain) << want[i].name;
  }
  // Relies on the order checked above: the third project is "App Server".
  const std::string app = (*projects)[2].id;
  EXPECT_EQ(text_of("SELECT project_id FROM notes WHERE id='n1'"), app);
  EXPECT_EQ(text_of("SELECT project_id FROM notes WHERE id='n2'"), app);
  EXPECT_EQ(text_of("SELECT project_id FROM notes WHERE id='near'"), app);
  // COALESCE turns a missing project into an empty string, so an unfiled note can be compared as
  // text.
  EXPECT_EQ(text_of("SELECT COALESCE(project_id, '') FROM notes WHERE id='far'"), "");
  EXPECT_EQ(text_of("SELECT COALESCE(project_id, '') FROM notes WHERE id='bare'"), "");
  EXPECT_EQ(text_of("SELECT project_id FROM notes WHERE id='owned'"), "proj::kept");

  // Again over its own result: the projects exist and make no new ones, the filed notes
  // stay filed (the grown centroid may take in a note it missed before).
  counts = pipeline::project_seed_pass(*db);
  ASSERT_TRUE(counts.ok());
  // Only these two counts are fixed on a second run. With "near" filed, the plain mean of (1, 0),
  // (2, 0) and (4, 3) is about (2.33, 1), and its cosine with "far" is about 0.97, so "far" may
  // now be filed by its vector.
  EXPECT_EQ(counts->created, 0u);
  EXPECT_EQ(counts->by_name, 0u);
  // Counts the table itself, so a project added without being reported would show here.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM projects"), 3);
  EXPECT_EQ(text_of("SELECT project_id FROM notes WHERE id='near'"), app);
}

}  // namespace
