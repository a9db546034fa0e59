/*
 * Checks the writes that put organized content into notes: filing a new topic, merging a topic
 * into a note, applying a proposal and saving a reprocessed note, plus replacing a session's
 * action items. Each write reads what is stored, combines it with the incoming fields by its own
 * rules and updates the note together with its full-text row, so the tests look at both after each
 * step. They also fix what each write does with trashed notes, dismissed tasks, unreadable columns
 * and unknown ids. The last test runs merges from two connections at once.
 */
#include "store/organizer_writes.h"

#include <thread>

#include "records/note.h"
#include "rules/mind_map.h"
#include "rules/note_merge.h"
#include "store/notes.h"
#include "store/sessions.h"
#include "store_fixture.h"
#include "util/text.h"

namespace {

using vorda::records::ActionItem;
using vorda::records::MindMap;
using vorda::records::NoteProposal;
using vorda::testing::StoreTest;
namespace st = vorda::store;
namespace org = vorda::rules;

ActionItem task(const std::string& text) { return ActionItem{.text = text, .done = false}; }

// Reduces items to their texts, so that comparisons ignore status, owner and the other fields.
std::vector<std::string> texts(const std::vector<ActionItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.text);
  return out;
}

// The stored side of the map merges; it has a child of its own, so a merge that dropped stored
// branches would be noticed.
const MindMap kMap = {{.label = "Plan", .children = {{.label = "Budget"}}}};

class OrganizerWritesTest : public StoreTest {
 protected:
  // Files a topic as a new note through the write under test.
  vorda::Status upsert(const std::string& id, std::int64_t confidence, const std::string& title = "Budget plan",
                       const std::vector<ActionItem>& items = {task("Send the deck")},
                       const std::vector<std::string>& tags = {"money"}) {
    // Session, creation time, summary and transcript are fixed, so a test can recognise the values
    // of the first write after a later one.
    return st::upsert_ready_note(*db, id, "s1", "2026-03-01T10:00:00+00:00", title, "work", "The summary",
                                 "the transcript", items, kMap, tags, confidence);
  }
  // Title comes before category in the write itself but category is near the end here. The
  // defaults are blank, so a test passes only the fields it is about, and the mind map passed is
  // empty.
  vorda::Status merge(const std::string& id, const std::string& title, const std::string& summary,
                      const std::string& transcript, const std::vector<ActionItem>& items = {},
                      const std::vector<std::string>& tags = {}, std::int64_t confidence = 0,
                      const std::string& category = "", const std::string& session = "s2") {
    return st::merge_topic_into_note(*db, id, session, title, category, summary, transcript, items, {}, tags,
                                     confidence);
  }
  // Uses the strict read, so it fails on text that is not valid UTF-8; tests with such bytes
  // compare hex through col instead.
  vorda::records::NoteDetail note(const std::string& id) {
    auto n = st::get_note(*db, id);
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? *n : vorda::records::NoteDetail{};
  }
  // The expression is pasted into the SQL, so several columns can be joined in one call; a NULL
  // among them makes the whole result NULL.
  std::string col(const std::string& id, const std::string& c) {
    return text_of("SELECT CAST(" + c + " AS TEXT) FROM notes WHERE id=?1", id);
  }
  // Reads the full-text copy rather than the note, to show whether the two still agree.
  std::string fts(const std::string& id) {
    return text_of("SELECT title || '|' || transcript || '|' || summary FROM notes_fts WHERE note_id=?1", id);
  }
  std::int64_t fts_rows(const std::string& id) { return int_of("SELECT COUNT(*) FROM notes_fts WHERE note_id=?1", id); }
  // Stores the text as given, so the caller must pass it already trimmed and in lower case.
  void dismiss(const std::string& id, const std::string& norm) {
    sql("INSERT INTO dismissed_actions (note_id, text_norm) VALUES (?1, ?2)", id, norm);
  }
};

TEST_F(OrganizerWritesTest, NewTopicNoteIsStoredReady) {
  ASSERT_TRUE(upsert("n", 62).ok());
  auto n = note("n");
  EXPECT_EQ(n.status, "ready");
  EXPECT_EQ(n.status_message, "Organized \u00b7 mind map 62%");
  EXPECT_FALSE(n.pinned);
  EXPECT_FALSE(n.trashed);
  EXPECT_EQ(n.mind_map_confidence, 62);
  EXPECT_EQ(n.created_at, "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(n.session_id, "s1");
  EXPECT_EQ(n.title, "Budget plan");
  EXPECT_EQ(n.category, "work");
  EXPECT_EQ(n.mind_map, kMap);
  EXPECT_EQ(n.tags, std::vector<std::string>{"money"});
  EXPECT_EQ(texts(n.action_items), std::vector<std::string>{"Send the deck"});
  EXPECT_EQ(fts_rows("n"), 1);
  EXPECT_EQ(fts("n"), "Budget plan|the transcript|The summary");

  // Out-of-range confidences are clamped before use, so the column and the message show the same
  // number: 150 becomes 100 in both.
  for (auto [given, stored] : std::vector<std::pair<std::int64_t, std::int64_t>>{{150, 100}, {-3, 0}}) {
    std::string id = "c" + std::to_string(given);
    ASSERT_TRUE(upsert(id, given).ok());
    EXPECT_EQ(col(id, "mind_map_confidence || '|' || status_message"),
              fmt::format("{}|Organized \u00b7 mind map {}%", stored, stored));
  }
}

TEST_F(OrganizerWritesTest, UpsertOverExistingNoteKeepsItsOwnFields) {
  ASSERT_TRUE(upsert("n", 80).ok());
  // Fills the fields an upsert must leave alone, along with an error status and an attempt count
  // that it must reset.
  sql("UPDATE notes SET pinned=1, project_id='p', lens='ideas', chat_json='[]', embedding=x'01',\n"
      "audio_path='/a.wav', duration_secs=7, mindmap_refine_attempts=2, status='error' WHERE id='n'");
  // Passes a different session and creation time, which must both lose to the stored ones.
  ASSERT_TRUE(st::upsert_ready_note(*db, "n", "other-session", "2030-01-01T00:00:00+00:00", "New title", "home",
                                    "New summary", "new transcript", {}, {}, {"x"}, 40)
                  .ok());
  // The column keeps the higher of the old and new confidence, 80 over 40, while the message shows
  // the incoming 40.
  EXPECT_EQ(col("n", "mind_map_confidence || '|' || status_message || '|' || status"),
            "80|Organized \u00b7 mind map 40%|ready");
  EXPECT_EQ(col("n", "created_at || '|' || session_id || '|' || pinned || '|' || project_id || '|' || lens"),
            "2026-03-01T10:00:00+00:00|s1|1|p|ideas");
  // The embedding stays although the text has changed; the attempt count goes back to 0.
  EXPECT_EQ(col("n", "hex(embedding) || '|' || audio_path || '|' || duration_secs || '|' || mindmap_refine_attempts"),
            "01|/a.wav|7|0");
  // Content is replaced, not merged: the empty actions and map overwrite the stored ones.
  EXPECT_EQ(col("n", "title || '|' || category || '|' || action_items_json || '|' || mind_map_json || '|' || tags_json"),
            "New title|home|[]|[]|[\"x\"]");
  EXPECT_EQ(fts_rows("n"), 1);
  EXPECT_EQ(fts("n"), "New title|new transcript|New summary");
}

TEST_F(OrganizerWritesTest, TrashedNoteIsLeftUntouched) {
  ASSERT_TRUE(upsert("n", 50).ok());
  sql("UPDATE notes SET trashed=1, status_message='Trashed' WHERE id='n'");
  const std::string before = col("n", "title || status_message || transcript || summary || mind_map_confidence");
  // For a trashed note both the upsert and the merge report success and write nothing, so a caller
  // cannot tell from the status that the content was dropped.
  ASSERT_TRUE(st::upsert_ready_note(*db, "n", "s9", "2030-01-01T00:00:00+00:00", "T2", "c2", "S2", "X2", {}, {}, {},
                                    90)
                  .ok());
  ASSERT_TRUE(merge("n", "T3", "S3", "more words", {task("Another")}, {"t"}, 99).ok());
  EXPECT_EQ(col("n", "title || status_message || transcript || summary || mind_map_confidence"), before);
  EXPECT_EQ(col("n", "trashed"), "1");
  EXPECT_EQ(fts_rows("n"), 1);
  EXPECT_EQ(fts("n"), "Budget plan|the transcript|The summary");

  // A proposal to a trashed note is refused with an error, unlike the two writes above.
  auto applied = st::apply_proposal_to_note(*db, "n", NoteProposal{.title = "T4"});
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "This note is in the trash.");
  EXPECT_EQ(col("n", "title"), "Budget plan");

  // Reprocessing rewrites a trashed note's content but does not restore it.
  ASSERT_TRUE(st::save_reprocessed_note(*db, "n", "T5", "S5", {}, {}, std::nullopt).ok());
  // The message "Trashed" is overwritten by "Ready" while the flag stays 1, so the flag alone
  // tells whether the note is in the trash.
  EXPECT_EQ(col("n", "title || '|' || trashed || '|' || status || '|' || status_message"), "T5|1|ready|Ready");
}

TEST_F(OrganizerWritesTest, FailingFullTextWriteRollsBackTheNote) {
  ASSERT_TRUE(upsert("kept", 50).ok());
  sql("DROP TABLE notes_fts");
  // An ordinary table with the same columns stands in for the full-text one, because SQLite does
  // not allow triggers on virtual tables.
  sql("CREATE TABLE notes_fts (note_id, title, transcript, summary)");
  sql("CREATE TRIGGER fts_broken BEFORE INSERT ON notes_fts BEGIN SELECT RAISE(ABORT, 'full-text write failed'); END");
  auto r = upsert("n", 62);
  ASSERT_FALSE(r.ok());
  // The trigger's message comes through unchanged.
  EXPECT_EQ(r.error(), "full-text write failed");
  // The note and its full-text row are written in one transaction, so a failure in the second
  // removes the first.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE id='n'"), 0);

  // The same holds for a note that already exists: the appended words are rolled back with the
  // failed full-text write.
  auto m = merge("kept", "", "", "appended words");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(col("kept", "transcript"), "the transcript");
}

TEST_F(OrganizerWritesTest, DismissedTaskIsNeverStoredAgain) {
  // The first task matches the dismissal "call bob" only after trimming and lower-casing.
  const std::vector<ActionItem> incoming = {task(" CALL bob "), task("Book the room")};
  using Write = std::function<vorda::Status(const std::string&)>;
  // Every write that can bring in action items is run, each on a note of its own named after the
  // write. A new write of this kind belongs in this list.
  const std::vector<std::pair<std::string, Write>> writes = {
      {"upsert", [&](const std::string& id) { return upsert(id, 50, "T", incoming); }},
      {"merge", [&](const std::string& id) { return merge(id, "", "", "", incoming); }},
      {"proposal",
       [&](const std::string& id) { return st::apply_proposal_to_note(*db, id, NoteProposal{.action_items = incoming}); }},
      {"reprocess",
       [&](const std::string& id) { return st::save_reprocessed_note(*db, id, "T", "S", incoming, {}, std::nullopt); }},
  };
  for (const auto& [name, write] : writes) {
    // The stored note already holds the dismissed task (written before its dismissal).
    ASSERT_TRUE(upsert(name, 50, "T", {task("Call Bob")}).ok());
    // Dismissed after the task was stored, so the write has to filter the stored items as well as
    // the incoming ones.
    dismiss(name, "call bob");
    auto r = write(name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_EQ(texts(note(name).action_items), std::vector<std::string>{"Book the room"}) << name;
  }
  // Another note's dismissal does not count.
  dismiss("elsewhere", "book the room");
  ASSERT_TRUE(upsert("fresh", 50, "T", incoming).ok());
  // With no dismissal for this note both tasks stay, and the text is stored as it came, spaces and
  // capitals included.
  EXPECT_EQ(texts(note("fresh").action_items), (std::vector<std::string>{" CALL bob ", "Book the room"}));
}

TEST_F(OrganizerWritesTest, MergeTopicFieldByField) {
  // The tag keeps its capital when filed by an upsert, which lets the merge below show what
  // happens to a stored tag that matches an incoming one.
  ASSERT_TRUE(upsert("n", 70, "Budget plan", {task("Send the deck")}, {"Alpha"}).ok());
  sql("UPDATE notes SET mindmap_refine_attempts=2 WHERE id='n'");
  // Blank title, category and summary keep the stored ones; the transcript is appended.
  ASSERT_TRUE(merge("n", "  ", " ", "", {task("Book the room")}, {" alpha ", "Beta"}, 40, "", "").ok());
  auto n = note("n");
  EXPECT_EQ(n.title, "Budget plan");
  EXPECT_EQ(n.category, "work");
  EXPECT_EQ(n.summary, "The summary");
  // A blank transcript appends nothing, not even the separator.
  EXPECT_EQ(n.transcript, "the transcript");
  EXPECT_EQ(n.session_id, "");  // the incoming session id, even blank
  // " alpha " matches the stored "Alpha", which keeps its spelling; the new tag "Beta" is added in
  // lower case.
  EXPECT_EQ(n.tags, (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ(texts(n.action_items), (std::vector<std::string>{"Send the deck", "Book the room"}));
  // The higher confidence wins, 70 over 40, and here the message shows the stored result too.
  EXPECT_EQ(n.mind_map_confidence, 70);
  EXPECT_EQ(n.status_message, "Updated \u00b7 mind map 70%");
  EXPECT_EQ(col("n", "mindmap_refine_attempts"), "0");

  // The confidence of 250 is clamped to 100 before it is compared with 70. The transcript is
  // trimmed and joined by a "---" line, and the summary by an empty line.
  ASSERT_TRUE(merge("n", "x", "Extra detail", "  more words  ", {}, {}, 250, "home").ok());
  n = note("n");
  EXPECT_EQ(n.transcript, "the transcript\n\n---\nmore words");
  EXPECT_EQ(n.summary, "The summary\n\nExtra detail");
  EXPECT_EQ(n.category, "home");
  EXPECT_EQ(n.title, "Budget plan");  // clear enough to stay
  EXPECT_EQ(n.mind_map_confidence, 100);
  EXPECT_EQ(n.status_message, "Updated \u00b7 mind map 100%");
  // The full-text row holds the merged texts, not just the incoming ones.
  EXPECT_EQ(fts("n"), "Budget plan|the transcript\n\n---\nmore words|The summary\n\nExtra detail");
  EXPECT_EQ(fts_rows("n"), 1);

  // A transcript already held is not appended again; a vague title gives way.
  sql("UPDATE notes SET title='Meeting' WHERE id='n'");
  // The words are already part of the stored transcript, so running the same merge twice does not
  // double them. The title that replaces "Meeting" is trimmed.
  ASSERT_TRUE(merge("n", " Launch date for Q3 ", "", "more words").ok());
  n = note("n");
  EXPECT_EQ(n.transcript, "the transcript\n\n---\nmore words");
  EXPECT_EQ(n.title, "Launch date for Q3");
}

TEST_F(OrganizerWritesTest, MergedTranscriptIsCappedByCharacters) {
  ASSERT_TRUE(upsert("n", 50).ok());
  std::string big;
  for (int i = 0; i < 6000; ++i) big += "\u00e9";  // 6000 characters, 12000 bytes
  sql("UPDATE notes SET transcript=?1 WHERE id='n'", big);
  // 6000 + 6 separator characters + 5994 = 12000 characters: kept whole.
  ASSERT_TRUE(merge("n", "", "", std::string(5994, 'a')).ok());
  std::string whole = note("n").transcript;
  EXPECT_EQ(vorda::text::char_count(whole), 12000u);
  ASSERT_TRUE(merge("n", "", "", "b").ok());  // 12000 + 6 + 1 characters: cut
  std::string capped = note("n").transcript;
  // Compares with the rule function called directly, so the store must pass it the stored text,
  // the new text and a limit of 12000 unchanged.
  EXPECT_EQ(capped, org::merge_body_capped(whole, "b", 12000));
  // The sum is 11985 characters, which is below the limit, not exactly at it.
  EXPECT_EQ(vorda::text::char_count(capped), 4000u + 5u + 7980u);
}

TEST_F(OrganizerWritesTest, MergeErrorsChangeNothing) {
  auto missing = merge("nobody", "T", "S", "X");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Note not found.");
  // A merge never creates the note it is asked to change.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes"), 0);

  ASSERT_TRUE(upsert("n", 50).ok());
  // Breaks one JSON column at a time. get_note reads such a column as empty, and a merge based on
  // that reading would overwrite the stored text, so the writes refuse instead.
  for (const char* column : {"action_items_json", "mind_map_json", "tags_json"}) {
    sql(std::string("UPDATE notes SET ") + column + "='[{broken' WHERE id='n'");
    const std::string before = col("n", "title || transcript || action_items_json || mind_map_json || tags_json");
    auto m = merge("n", "T", "S", "new words", {task("X")}, {"t"});
    ASSERT_FALSE(m.ok()) << column;
    EXPECT_NE(m.error().find("could not be read"), std::string::npos) << m.error();
    // Refused although it changes the title alone: all three columns must be readable before a
    // proposal is applied.
    auto p = st::apply_proposal_to_note(*db, "n", NoteProposal{.title = "Other"});
    ASSERT_FALSE(p.ok()) << column;
    EXPECT_EQ(col("n", "title || transcript || action_items_json || mind_map_json || tags_json"), before) << column;
    // Mends all three columns, so the next round fails because of its own column only.
    sql("UPDATE notes SET action_items_json='[]', mind_map_json='[]', tags_json='[]' WHERE id='n'");
  }
}

TEST_F(OrganizerWritesTest, ApplyProposal) {
  // Two tasks that differ only in case. The upsert stores both, which gives the merge below
  // something to reduce.
  ASSERT_TRUE(upsert("n", 64, "Budget plan", {task("Send the invoice to Dana"), task("send the invoice to dana")},
                     {"money"})
                  .ok());
  sql("UPDATE notes SET mindmap_refine_attempts=2, session_id='keep' WHERE id='n'");
  // Taken before the proposal, since the expected result is computed from the stored items.
  const auto stored_actions = note("n").action_items;

  // Blank texts are ignored, an absent map is kept as stored, an empty action list re-clusters.
  ASSERT_TRUE(st::apply_proposal_to_note(*db, "n", NoteProposal{.title = "   ", .summary = "  New summary ",
                                                                  .action_items = std::vector<ActionItem>{},
                                                                  .tags = std::vector<std::string>{"Plans"},
                                                                  .category = " home "})
                  .ok());
  auto n = note("n");
  EXPECT_EQ(n.title, "Budget plan");
  EXPECT_EQ(n.summary, "New summary");
  EXPECT_EQ(n.category, "home");
  EXPECT_EQ(n.mind_map, kMap);
  EXPECT_EQ(n.action_items, org::merge_action_items(stored_actions, {}));
  // Even an empty incoming list runs the merge over the stored items, which folds the two
  // near-equal ones together.
  EXPECT_LT(n.action_items.size(), stored_actions.size());
  EXPECT_EQ(n.tags, (std::vector<std::string>{"money", "plans"}));
  EXPECT_EQ(n.status_message, "Updated from chat");
  // Confidence, session and transcript are not part of this proposal and stay; only the attempt
  // count is reset.
  EXPECT_EQ(col("n", "mindmap_refine_attempts || '|' || mind_map_confidence || '|' || session_id || '|' || transcript"),
            "0|64|keep|the transcript");
  EXPECT_EQ(fts("n"), "Budget plan|the transcript|New summary");

  const MindMap more = {{.label = "Plan", .children = {{.label = "Dates"}}}};
  ASSERT_TRUE(st::apply_proposal_to_note(*db, "n", NoteProposal{.title = " Q3 budget ", .mind_map = more}).ok());
  n = note("n");
  EXPECT_EQ(n.title, "Q3 budget");
  // The stored map goes in first and the proposed one second; this expectation follows that order.
  EXPECT_EQ(n.mind_map, org::merge_mind_maps(kMap, more));

  auto missing = st::apply_proposal_to_note(*db, "nobody", NoteProposal{.title = "T"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Note not found.");
}

// Texts another program stored in bytes that are not UTF-8 stay as they are stored, byte for
// byte, in the note and in its full-text row, through a proposal that does not replace them;
// a proposal that does replaces them. A merge, which reads the texts it merges, refuses.
TEST_F(OrganizerWritesTest, AProposalLeavesTheTextsItDoesNotReplaceAsStored) {
  ASSERT_TRUE(upsert("n", 64, "Budget plan", {task("Send the invoice")}, {"money"}).ok());
  // The bytes spell "Bud" and "Sum", each followed by a byte that cannot occur in UTF-8. The cast
  // makes SQLite store them as text, not as blobs.
  sql("UPDATE notes SET title=CAST(x'427564ff' AS TEXT), summary=CAST(x'53756dfe' AS TEXT) WHERE id='n'");
  // This local name hides the texts() helper for the rest of the test. hex() lets the raw bytes be
  // compared without reading them as a string.
  const std::string texts = "hex(title) || ' ' || hex(summary) || ' ' || category";
  const vorda::Status tagged = st::apply_proposal_to_note(*db, "n", NoteProposal{.tags = std::vector<std::string>{"Plans"}});
  ASSERT_TRUE(tagged.ok()) << tagged.error();
  // A write that read the title and wrote it back could have turned ff into U+FFFD; the unchanged
  // hex shows that the bytes were left alone.
  EXPECT_EQ(col("n", texts), "427564FF 53756DFE work");
  EXPECT_EQ(col("n", "tags_json || ' ' || status_message"), "[\"money\",\"plans\"] Updated from chat");
  EXPECT_EQ(text_of("SELECT hex(title) || ' ' || hex(summary) FROM notes_fts WHERE note_id='n'"), "427564FF 53756DFE");
  EXPECT_EQ(fts_rows("n"), 1);

  // Replaces the summary, trimmed to "Sums" (53756D73), and the category, while the unreadable
  // title next to them stays.
  ASSERT_TRUE(st::apply_proposal_to_note(*db, "n", NoteProposal{.summary = " Sums ", .category = "Home"}).ok());
  EXPECT_EQ(col("n", texts), "427564FF 53756D73 Home");
  EXPECT_EQ(text_of("SELECT hex(title) || '|' || transcript || '|' || summary FROM notes_fts WHERE note_id='n'"),
            "427564FF|the transcript|Sums");

  // Fails because of the title, the only unreadable text left in the note.
  auto merged = merge("n", "T", "S", "more words");
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(col("n", texts), "427564FF 53756D73 Home");

  // Once the title is replaced nothing unreadable is left, so the row can be checked with fts()
  // again.
  ASSERT_TRUE(st::apply_proposal_to_note(*db, "n", NoteProposal{.title = "Budget"}).ok());
  EXPECT_EQ(col("n", "title"), "Budget");
  EXPECT_EQ(fts("n"), "Budget|the transcript|Sums");
  EXPECT_EQ(fts_rows("n"), 1);
}

TEST_F(OrganizerWritesTest, SaveReprocessedNote) {
  ASSERT_TRUE(upsert("n", 64).ok());
  // Sets an embedding and an attempt count, to show that reprocessing treats them differently.
  sql("UPDATE notes SET embedding=x'0102', mindmap_refine_attempts=2, status='error' WHERE id='n'");
  // Passing no embedding clears the stored one, as it would no longer fit the new text. The
  // attempt count stays at 2, unlike after an upsert, a merge or a proposal.
  ASSERT_TRUE(st::save_reprocessed_note(*db, "n", "Fresh", "Fresh summary", {task("Do it")}, kMap, std::nullopt).ok());
  EXPECT_EQ(col("n", "title || '|' || summary || '|' || status || '|' || status_message || '|' ||\n"
                     "(embedding IS NULL) || '|' || mindmap_refine_attempts || '|' || transcript"),
            "Fresh|Fresh summary|ready|Ready|1|2|the transcript");
  EXPECT_EQ(fts("n"), "Fresh|the transcript|Fresh summary");
  // A given embedding is stored byte for byte in the same write.
  ASSERT_TRUE(st::save_reprocessed_note(*db, "n", "Fresh", "S", {}, {}, st::Blob{0xAB, 0xCD}).ok());
  EXPECT_EQ(col("n", "hex(embedding)"), "ABCD");

  auto missing = st::save_reprocessed_note(*db, "nobody", "T", "S", {}, {}, std::nullopt);
  ASSERT_FALSE(missing.ok());
  // The wording differs from the "Note not found." of merges and proposals, so code that compares
  // messages must know both.
  EXPECT_EQ(missing.error(), "Query returned no rows");
  // The failed call must not leave a full-text row without a note.
  EXPECT_EQ(fts_rows("nobody"), 0);
}

TEST_F(OrganizerWritesTest, SessionActionItemsAreReplacedWhole) {
  ASSERT_TRUE(st::insert_live_session(*db, "s", "2026-01-01T10:00:00+00:00", "whisper").ok());
  // Carries a status and an owner, so the comparison below covers more than text and done.
  ActionItem a{.text = "Call Bob", .done = false, .status = "doing", .owner = "me"};
  ActionItem b{.text = "Send the deck", .done = true};
  dismiss("s", "call bob");  // sessions take no dismissal filter
  ASSERT_TRUE(st::set_session_action_items(*db, "s", {a, b}).ok());
  auto s = st::get_session(*db, "s");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->action_items, (std::vector<ActionItem>{a, b}));
  // An empty list is a real value that clears the items; it does not mean "no change".
  ASSERT_TRUE(st::set_session_action_items(*db, "s", {}).ok());
  EXPECT_EQ(text_of("SELECT action_items_json FROM sessions WHERE id='s'"), "[]");
  // An unknown session is accepted without an error, and no row is made for it.
  ASSERT_TRUE(st::set_session_action_items(*db, "nobody", {a}).ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sessions"), 1);
}

// Two handles on one file stand for the desktop and the MCP process: merges from both,
// at once, must all end up in the note.
TEST_F(OrganizerWritesTest, ConcurrentMergesFromTwoConnectionsLoseNothing) {
  ASSERT_TRUE(upsert("n", 50).ok());
  // Opens a second connection to the same file, so the two threads compete through SQLite's
  // locking and not through one shared handle.
  auto other = st::open_db(path);
  ASSERT_TRUE(other.ok()) << other.error();
  constexpr int kRounds = 40;
  // Each thread fills its own error list, so no lock is needed; the lists are checked after both
  // threads have ended.
  auto worker = [&](st::Db& handle, const std::string& prefix, std::vector<std::string>& errors) {
    for (int i = 0; i < kRounds; ++i) {
      // The padded number keeps any text from being part of another. Without it "alpha-1" would be
      // found inside "alpha-10", so a merge could skip it as already held and the check below
      // could pass wrongly. All 80 pieces add 40 * 15 + 40 * 14 = 1160 characters with separators,
      // far below the 12000 cap, so nothing is cut.
      auto r = st::merge_topic_into_note(handle, "n", "s", "", "", "", fmt::format("{}-{:03}", prefix, i), {}, {},
                                         {fmt::format("{}{}", prefix, i)}, 0);
      if (!r.ok()) errors.push_back(r.error());
    }
  };
  std::vector<std::string> errors_a, errors_b;
  std::thread a([&] { worker(*db, "alpha", errors_a); });
  std::thread b([&] { worker(**other, "beta", errors_b); });
  // Both threads must have ended before the error lists and the note are read.
  a.join();
  b.join();
  // front() runs only when the expectation fails, which means the list is not empty.
  EXPECT_TRUE(errors_a.empty()) << errors_a.front();
  EXPECT_TRUE(errors_b.empty()) << errors_b.front();
  const std::string transcript = note("n").transcript;
  for (int i = 0; i < kRounds; ++i) {
    // A merge that read the note outside its write transaction could overwrite what the other
    // connection had just added, and one of these texts would be gone.
    EXPECT_NE(transcript.find(fmt::format("alpha-{:03}", i)), std::string::npos) << i;
    EXPECT_NE(transcript.find(fmt::format("beta-{:03}", i)), std::string::npos) << i;
  }
}

}  // namespace
