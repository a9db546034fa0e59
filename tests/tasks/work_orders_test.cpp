// Work orders drafted from a real database: the note's context, the prompt's sections and
// what is stored back on the task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tasks/store_fixture.h"
#include "store/notes.h"
#include "tasks/work_orders.h"
#include "util/text.h"

namespace {

using namespace vorda;
using namespace vorda::testing::taskstore_fixture;

// Adds no notes of its own; each test writes the ones it needs, since the drafts depend on the
// whole content of the database.
class WorkOrders : public StoreTest {};

TEST_F(WorkOrders, BlankTaskAndMissingNoteAreRefused) {
  // The blank task is refused before the note is looked for.
  auto blank = tasks::draft_action_prompt(*db, "no-such-note", " \t");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Pick a task first.");
  auto missing = tasks::draft_action_prompt(*db, "no-such-note", "Do it");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Note not found.");
}

TEST_F(WorkOrders, ProjectRepoAndMatchingFilesAndOnlyThePackIsStored) {
  add_project("proj::atlas", "Atlas", "repo::atlas");
  ActionItem target = task_item("Fix the invoice export parser", "agent");
  target.owner = "dana";
  // Four words are too few for the instruction test, so this evidence stays out of the prompt and
  // the quotes remain empty.
  target.evidence = "not quoted: too short";
  add_note({.id = "n1", .title = "  Atlas sync ", .items = {target}, .project_id = "proj::atlas"});
  // Files by hits, then path; a blank ref falls back to the label; folders, files without
  // hits, other brains and repeated paths stay out; at most six.
  add_node("repo::atlas", "file::a", "export.rs", "file", "src/export.rs");
  add_node("repo::atlas", "file::b", "invoice_parser.rs", "file", "src/invoice/parser.rs");
  add_node("repo::atlas", "file::c", "readme", "file", "");
  add_node("repo::atlas", "dir::d", "invoice", "dir", "invoice");
  add_node("repo::atlas", "file::e", "invoice_export.rs", "file", "src/billing/invoice_export.rs");
  add_node("repo::atlas", "file::e2", "invoice_export.rs", "file", "src/billing/invoice_export.rs");
  add_node("repo::atlas", "file::f", "parser.rs", "file", "  ");
  add_node("repo::atlas", "file::g", "a_export.rs", "file", "lib/a_export.rs");
  add_node("repo::atlas", "file::h", "z_invoice.rs", "file", "lib/z_invoice.rs");
  add_node("repo::atlas", "file::i", "m_parser.rs", "file", "lib/m_parser.rs");
  add_node("repo::other", "file::x", "invoice_export_parser.rs", "file", "a/invoice_export_parser.rs");

  auto w = tasks::draft_action_prompt(*db, "n1", "  Fix the invoice export parser ");
  ASSERT_TRUE(w.ok()) << w.error();
  // The words that count are "invoice", "export" and "parser". The two files with two hits come
  // first, ordered by path; those with one hit follow, also by path. src/export.rs is the seventh
  // candidate and falls off the list of six. The file in the other brain would have matched three
  // words, so it is absent because of its brain and not its rank.
  EXPECT_EQ(w->prompt,
            "Fix the invoice export parser\n\n"
            "Project: Atlas\n"
            "Note: Atlas sync  (vorda_get_note n1)\n"
            "Repo: repo::atlas\n"
            "Files:\n"
            "- src/billing/invoice_export.rs\n"
            "- src/invoice/parser.rs\n"
            "- lib/a_export.rs\n"
            "- lib/m_parser.rs\n"
            "- lib/z_invoice.rs\n"
            "- parser.rs\n"
            "\n");
  EXPECT_EQ(w->title, "Atlas sync");
  EXPECT_EQ(w->action, "Fix the invoice export parser");
  EXPECT_EQ(w->project_name, std::optional<std::string>("Atlas"));
  EXPECT_TRUE(w->quotes.empty());
  // The text itself is not vague, but without a long enough quote or a stored brief the task still
  // counts as thin.
  EXPECT_TRUE(w->thin);

  auto stored = stored_items("n1");
  ASSERT_EQ(stored.size(), 1u);
  // The expected item is the original with only the pack changed. The whole-item comparison
  // therefore also guards the owner and the evidence, which a careless rewrite of the note's JSON
  // could lose.
  ActionItem expected = target;
  expected.pack = w->prompt;
  EXPECT_EQ(stored[0], expected);

  const std::string first_json = stored_json("n1");
  // Drafting twice gives the same order and the same stored JSON: the pack saved by the first run
  // does not feed into the second.
  auto again = tasks::draft_action_prompt(*db, "n1", "Fix the invoice export parser");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *w);
  EXPECT_EQ(stored_json("n1"), first_json);
}

TEST_F(WorkOrders, ContextTakesEightLinkedNotesBeforeSameProjectNotes) {
  // The third argument is the brain, deliberately made of spaces.
  add_project("proj::p", "Pebble", "   ");
  add_note({.id = "n0", .title = "Hub", .project_id = "proj::p"});
  for (int i = 1; i <= 9; ++i) {
    add_note({.id = "l" + std::to_string(i), .title = "Linked " + std::to_string(i), .summary = "About it."});
  }
  // Shares the project and would qualify as related, but the linked notes already fill the eight
  // places.
  add_note({.id = "s1", .title = "Same", .project_id = "proj::p"});
  // A blank reason is replaced by "linked" in the context.
  add_link("n0", "l1", " ");
  add_link("l2", "n0", "follows");  // either direction
  // The reason "follows" from the earlier link is the one kept, as the check on related[1] shows.
  add_link("n0", "l2", "related");  // the same note again counts once
  add_link("l5", "l6", "related");  // not the note's link
  for (int i = 3; i <= 9; ++i) add_link("n0", "l" + std::to_string(i), "related");

  auto note = store::get_note(*db, "n0");
  ASSERT_TRUE(note.ok());
  auto ctx = tasks::collect_note_context(*db, *note);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  ASSERT_EQ(ctx->related.size(), 8u);
  // The order follows the links as they were added, so of the nine linked notes the last, l9, is
  // the one left out.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ctx->related[i].title, "Linked " + std::to_string(i + 1));
  EXPECT_EQ(ctx->related[0].reason, "linked");
  EXPECT_EQ(ctx->related[1].reason, "follows");
  EXPECT_EQ(ctx->related[0].summary, "About it.");
  EXPECT_EQ(ctx->project_name, std::optional<std::string>("Pebble"));
  EXPECT_EQ(ctx->brain_id, std::nullopt);  // a blank brain is none

  // This text is no item of the note, yet a draft is made. Without a brain there is no repository
  // to search, so both the Repo line and the file list are absent.
  auto w = tasks::draft_action_prompt(*db, "n0", "Write the pebble notes");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->prompt.find("Repo:"), std::string::npos);
  EXPECT_EQ(w->prompt.find("Files:"), std::string::npos);
}

// Open work is gathered from the project's other notes. Of the three tasks in s1 only the first
// qualifies: "Paid" is finished by its flag and "Filed" by its "done" value. The note's own task,
// the trashed note and the note of the other project add nothing.
TEST_F(WorkOrders, ContextAddsReadyProjectNotesAndTheProjectsOpenWork) {
  add_project("proj::p", "Pebble");
  add_note({.id = "n0", .title = "Hub", .items = {task_item("Own task")}, .project_id = "proj::p",
            .created_at = "2026-01-05T00:00:00+00:00"});
  add_note({.id = "s1", .title = "Vendor call", .items = {task_item(" Call the vendor "), task_item("Paid", "", true),
                                                             task_item("Filed", "", false, "done")},
            .project_id = "proj::p", .created_at = "2026-01-04T00:00:00+00:00"});
  add_note({.id = "s2", .title = "Failed", .project_id = "proj::p", .status = "error"});
  add_note({.id = "s3", .title = "Binned", .items = {task_item("Binned task")}, .project_id = "proj::p", .trashed = 1});
  add_note({.id = "o1", .title = "Elsewhere", .items = {task_item("Other project task")}, .project_id = "proj::q"});
  add_link("n0", "s1", "mentions");

  auto note = store::get_note(*db, "n0");
  ASSERT_TRUE(note.ok());
  auto ctx = tasks::collect_note_context(*db, *note);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  ASSERT_EQ(ctx->related.size(), 1u);  // s1 as a link, not again as same project
  EXPECT_EQ(ctx->related[0].reason, "mentions");
  // Each entry is the trimmed task followed by the title of its note, so the reader can tell where
  // the work comes from.
  EXPECT_EQ(ctx->open_work, std::vector<std::string>{"Call the vendor - Vendor call"});

  // The note object read earlier is reused below. The result changes all the same, which shows
  // that links are read from the database on each call. With the link gone, s1 comes back as a
  // note of the same project.
  sql("DELETE FROM note_links");
  ctx = tasks::collect_note_context(*db, *note);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  // Still one entry: s2 has the status "error" and s3 is trashed, so neither is offered although
  // both share the project.
  ASSERT_EQ(ctx->related.size(), 1u);
  EXPECT_EQ(ctx->related[0], (tasks::RelatedNote{"Vendor call", "Processing…", "same project"}));

  // A note without a project: no project lines, links only.
  add_note({.id = "lone", .title = "Lone", .items = {task_item("Anything", "agent")}});
  auto lone = tasks::draft_action_prompt(*db, "lone", "Anything");
  ASSERT_TRUE(lone.ok());
  EXPECT_EQ(lone->prompt, "Anything\n\nNote: Lone  (vorda_get_note lone)\n\n");
  EXPECT_EQ(lone->project_name, std::nullopt);
}

// Hits are counted over title and summary together. "Invoice run" has "invoice" in its title and
// "vendor" in its summary, which makes two; "Invoice only" has one and is left out.
TEST_F(WorkOrders, RelatedSectionNeedsTwoKeywordHits) {
  add_note({.id = "n1", .title = "Billing", .items = {task_item("Send the invoice to the vendor", "agent")}});
  add_note({.id = "r1", .title = "Invoice run", .summary = "The vendor wants it monthly."});
  add_note({.id = "r2", .title = "Invoice only", .summary = "Nothing else here."});
  // The weaker note is linked first, so it cannot be missing merely because it came later.
  add_link("n1", "r2");
  add_link("n1", "r1");
  auto w = tasks::draft_action_prompt(*db, "n1", "Send the invoice to the vendor");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_NE(w->prompt.find("\n\nRelated:\n- Invoice run - The vendor wants it monthly.\n\n"), std::string::npos)
      << w->prompt;
  EXPECT_EQ(w->prompt.find("Invoice only"), std::string::npos);
}

TEST_F(WorkOrders, SectionsOfAHumanTaskWithBriefChecklistAndFreedom) {
  ActionItem target = task_item("Ship the vendor report", "human");
  target.pack_focus = "  The report is in Dana's inbox ";
  // Each line becomes one point. Leading dashes and "Not this:" labels are stripped, even when
  // repeated, and the carriage return goes too: "-- keep the API\r" ends up as "keep the API".
  target.pack_freedom = "- Not this: no new tables\n-- keep the API\r\nNot this:Not this: leave Billing alone\n\n";
  // The list is not empty, but its steps are blank, so the prompt gets no "Do:" section.
  target.pack_do = {"", "  "};
  target.checklist = {{"Draft", true}, {" Send ", false}};
  target.brief = {{" Who? ", " Dana "}, {"When?", "  "}};
  add_note({.id = "n1",
            .title = "Vendor sync",
            .items = {task_item("Keep the API"), target, task_item("Book the room"), task_item("Old thing", "", true),
                      task_item("Filed", "", false, "done"), task_item("  ship the VENDOR report ")}});
  auto w = tasks::draft_action_prompt(*db, "n1", "Ship the vendor report");
  ASSERT_TRUE(w.ok()) << w.error();
  // The other open tasks of the note are added under "Not this". "Keep the API" is dropped because
  // the freedom text already says it in another case, the two finished tasks are skipped, and so
  // is the last item, which is this same task in other letters. That leaves "Book the room".
  EXPECT_EQ(w->prompt,
            "Ship the vendor report\n\n"
            "Person work.\n\n"
            "Done when: The report is in Dana's inbox\n\n"
            "Clarified:\n- Who?: Dana\n\n"
            "Checklist:\n- [x] Draft\n- [ ] Send\n\n"
            "Note: Vendor sync  (vorda_get_note n1)\n"
            "\n"
            "Not this:\n- no new tables\n- keep the API\n- leave Billing alone\n- Book the room\n\n");
  EXPECT_FALSE(w->thin);  // a brief is stored
  EXPECT_EQ(w->focus, "The report is in Dana's inbox");
  // The returned freedom is the stored text with its ends trimmed; dashes and labels are stripped
  // for the prompt only. The brief below is likewise returned as stored, including the pair with a
  // blank answer that the prompt leaves out.
  EXPECT_EQ(w->freedom, text::trim(target.pack_freedom));
  EXPECT_EQ(w->brief, target.brief);
}

// No focus is stored, so "Done when" falls back to the reason found in the summary. Blank steps
// are removed before numbering, which makes "Write it" number 2 and not 3.
TEST_F(WorkOrders, DecisionStepsAndGrounding) {
  ActionItem target = task_item("Send the invoice to Dana", "decision");
  target.pack_do = {" Look ", " ", "Write it"};
  add_note({.id = "n1",
            .title = "",
            .items = {target},
            .summary = "Short one. Dana needs the invoice before the audit starts.",
            .transcript = "Hello there everyone, welcome back. We should send the invoice to Dana on Friday."});
  auto w = tasks::draft_action_prompt(*db, "n1", "Send the invoice to Dana");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->prompt,
            "Send the invoice to Dana\n\n"
            "Still a decision.\n\n"
            "Done when: Dana needs the invoice before the audit starts.\n\n"
            "They said:\n> We should send the invoice to Dana on Friday.\n\n"
            "Note: Untitled note  (vorda_get_note n1)\n"
            "\n"
            "Do:\n1. Look\n2. Write it\n");
  EXPECT_EQ(w->title, "Untitled note");
  EXPECT_EQ(w->why, "Dana needs the invoice before the audit starts.");
  EXPECT_EQ(w->quotes, std::vector<std::string>{"We should send the invoice to Dana on Friday."});
  // The quote has 45 characters, above the 40 that a task needs to stop being thin, so no brief is
  // required here.
  EXPECT_FALSE(w->thin);
}

// Follows the decimal rule from the sentence splitter through to the finished prompt. If the point
// in 3.6 ended a sentence, "A porch beam of 3." would be 18 characters long and be dropped, and
// the reason would lose its measurement.
TEST_F(WorkOrders, NumbersWithADecimalPointStayInTheirSentence) {
  add_note({.id = "n1",
            .title = "Porch",
            .items = {task_item("Size the porch beam")},
            .summary = "Nothing else came up today. A porch beam of 3.6 m is needed; engineer to size it.",
            .transcript = "So the span is 4.25 metres and the porch beam has to carry the snow load too."});
  auto w = tasks::draft_action_prompt(*db, "n1", "Size the porch beam");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->why, "A porch beam of 3.6 m is needed; engineer to size it.");
  EXPECT_EQ(w->quotes, std::vector<std::string>{"So the span is 4.25 metres and the porch beam has to carry the snow load too."});
  EXPECT_NE(w->prompt.find("\nDone when: A porch beam of 3.6 m is needed; engineer to size it.\n"), std::string::npos)
      << w->prompt;
}

// A task typed by hand needs no item in the note. With no item to hold the pack, the stored JSON
// has to stay the same to the letter, and the note's real task is listed as work to keep out of.
TEST_F(WorkOrders, UnmatchedTaskStillGetsAWorkOrderAndNothingIsStored) {
  add_note({.id = "n1", .title = "T", .items = {task_item("Real task")}});
  const std::string before = stored_json("n1");
  auto w = tasks::draft_action_prompt(*db, "n1", "Call Dana about the roof");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->action, "Call Dana about the roof");
  EXPECT_EQ(stored_json("n1"), before);
  EXPECT_NE(w->prompt.find("Not this:\n- Real task\n"), std::string::npos) << w->prompt;
}

// A failed project query ends the draft with an error rather than giving an order that silently
// lacks its project. The pack must still be empty afterwards, so nothing may be stored before the
// context has been collected.
TEST_F(WorkOrders, ProjectListFailureEndsTheDraft) {
  add_note({.id = "n1", .title = "T", .items = {task_item("Task")}, .project_id = "proj::x"});
  // The table is dropped after the note is added, so the note itself can still be read and the
  // failure comes from the project query.
  sql("DROP TABLE projects");
  auto w = tasks::draft_action_prompt(*db, "n1", "Task");
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().find("projects"), std::string::npos) << w.error();
  EXPECT_EQ(stored_items("n1")[0].pack, "");
}

}  // namespace
