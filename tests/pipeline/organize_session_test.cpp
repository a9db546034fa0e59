// Organizing one session end to end: a real database, the fake local embedding server, a
// loopback OpenAI-style chat endpoint as the organize engine, and the events the page gets.
#include <gtest/gtest.h>

#include "organize_fixture.h"
#include "pipeline/organize_session.h"
#include "store/notes.h"
#include "store/settings.h"
#include "taskstore/projects.h"
#include "util/text.h"

namespace store = vorda::store;
namespace text = vorda::text;
namespace taskstore = vorda::taskstore;
namespace brains = vorda::brains;
using vorda::Status;
using vorda::testing::ChatPeer;
using namespace vorda::pipeline;
using vorda::testing::at_cosine;
using nlohmann::json;

namespace organize_session_test {

// The keys for done and total are present even when null, because the tests compare whole payloads
// for equality. work("", "") is the closing event that a pass sends last, whether it succeeds or
// fails.
json work(const std::string& label, const std::string& detail, json done = nullptr, json total = nullptr) {
  return json{{"label", label}, {"detail", detail}, {"done", done}, {"total", total}};
}

// The umlauts take more than one byte in UTF-8, so a count of bytes instead of characters would
// not match text::char_count.
const std::string kTranscript =
    "Wir haben über das Budget gesprochen und über die neue Küche, die Schränke kommen im März.";

class OrganizeSession : public vorda::testing::OrganizeFixture {
 protected:
  // Scripts the model's answer and organizes session `id` once.
  Status pass(const std::string& id, const json& answer) {
    peer.script({ChatPeer::answer({answer.dump()})});
    return organize_session(*app, db, id);
  }
  std::int64_t chars_organized(const std::string& id) {
    return int_of("SELECT transcript_chars_organized FROM sessions WHERE id=?1", id);
  }
};

// Neither topic names a note or an id, so the ids come from the titles, as topic::budget and
// topic::kitchen-remodel. Only Budget brings a mind map, of two nodes; it is filed at 40% and
// Kitchen remodel at 30%.
const json kTwoTopics = {
    {"title", "Weekly sync"},
    {"summary", "Budget and kitchen."},
    {"topic_notes",
     {{{"title", "Budget"},
       {"summary", "Spend less on tools."},
       {"mind_map", {{"label", "Budget"}, {"children", {{{"label", "Tools"}}}}}}},
      {{"title", "Kitchen remodel"}, {"summary", "Order the cabinets."}}}}};

TEST_F(OrganizeSession, TwoTopicsAreFiledWithProgressInOrder) {
  vorda::testing::LogCapture log("pipeline");
  // The two topics sit on different axes, so their cosine is 0 and neither can be filed into the
  // other's note by meaning.
  embed_axes_for({{"Budget", 2}, {"Kitchen", 3}});
  session("s1", kTranscript);
  // The answer streams in pieces, so its titles show while it arrives.
  const std::string answer = kTwoTopics.dump();
  // nlohmann::json dumps object keys in alphabetical order, so each summary comes before its
  // title. The first piece therefore ends after the session title, the second brings the title
  // Budget and the third Kitchen remodel, which gives the streamed progress its order.
  const std::size_t first_cut = answer.find("Spend"), second_cut = answer.find("Order");
  peer.script({ChatPeer::answer({answer.substr(0, first_cut), answer.substr(first_cut, second_cut - first_cut),
                                      answer.substr(second_cut)})});
  int touched = 0;
  // The hook outlives this call and holds a reference to a local, so it is cleared straight after
  // the pass, before a failing ASSERT could leave the test and leave it dangling.
  set_transcript_activity_touch([&touched] { ++touched; });
  auto st = organize_session(*app, db, "s1");
  set_transcript_activity_touch(nullptr);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(touched, 1);

  for (const auto& [id, message] : {std::pair{"topic::budget", "Organized · mind map 40%"},
                                    std::pair{"topic::kitchen-remodel", "Organized · mind map 30%"}}) {
    auto n = store::get_note(*db, id);
    ASSERT_TRUE(n.ok()) << id << ": " << n.error();
    EXPECT_EQ(n->status, "ready");
    EXPECT_EQ(n->status_message, message);
    EXPECT_EQ(n->session_id, "s1");
  }
  EXPECT_EQ(chars_organized("s1"), static_cast<std::int64_t>(text::char_count(kTranscript)));
  EXPECT_EQ(text_of("SELECT title FROM sessions WHERE id='s1'"), "Weekly sync");
  // Both filed notes carry a vector.
  auto missing = store::list_notes_needing_embedding(*db, 8);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  std::vector<std::pair<std::string, json>> seen;
  for (const auto& e : events->events()) seen.emplace_back(e.name, e.payload);
  // The whole list is compared, so an extra or moved event fails the test. Each topic shows up
  // twice under Filing: without numbers as its title streams in, then as 1 of 2 and 2 of 2. The
  // update events come after the last filing and before the closing event.
  const std::vector<std::pair<std::string, json>> expected{
      {"brain-work", work("Writing summary", "")},
      {"brain-work", work("Writing summary", "Weekly sync")},
      {"brain-work", work("Filing", "Budget")},
      {"brain-work", work("Filing", "Kitchen remodel")},
      {"brain-work", work("Filing", "Budget", 1, 2)},
      {"brain-work", work("Filing", "Kitchen remodel", 2, 2)},
      {"session-updated", "s1"},
      {"notes-updated", true},
      {"brain-work", work("", "")}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(log.saw("organized session s1: saved 2 note(s)"));
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string user = peer.requests()[0]["messages"][1]["content"];
  EXPECT_NE(user.find("<speech>\nTALK SHAPE: solo.\nTRANSCRIPT:\n" + kTranscript + "\n</speech>"), std::string::npos);
}

TEST_F(OrganizeSession, AFailedFilingKeepsTheCountSoTheNextPassFilesAgain) {
  embed_axes_for({{"Budget", 2}, {"Kitchen", 3}});
  session("s1", kTranscript);
  note("topic::kitchen-remodel", "Kitchen remodel");
  // Action items that don't parse make filing into this note fail. Budget comes first in the
  // answer, so it is saved before the pass fails.
  sql("UPDATE notes SET action_items_json='[{broken' WHERE id='topic::kitchen-remodel'");

  int touched = 0;
  set_transcript_activity_touch([&touched] { ++touched; });
  auto st = pass("s1", kTwoTopics);
  set_transcript_activity_touch(nullptr);
  EXPECT_EQ(touched, 0);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(store::note_exists_untrashed(*db, "topic::budget").value_or(false));
  // The count has to stay at 0 although one topic was saved: if it moved on, the transcript would
  // pass for organized and the kitchen topic would be lost.
  EXPECT_EQ(chars_organized("s1"), 0);
  EXPECT_EQ(text_of("SELECT action_items_json FROM notes WHERE id='topic::kitchen-remodel'"), "[{broken");
  EXPECT_EQ(events->events().back().name, "brain-work");
  EXPECT_EQ(events->events().back().payload, work("", ""));
  EXPECT_TRUE(events_named("session-updated").empty());

  sql("UPDATE notes SET action_items_json='[]' WHERE id='topic::kitchen-remodel'");
  st = pass("s1", kTwoTopics);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(chars_organized("s1"), static_cast<std::int64_t>(text::char_count(kTranscript)));
  EXPECT_EQ(text_of("SELECT summary FROM notes WHERE id='topic::kitchen-remodel'"), "Order the cabinets.");
  // The retry files Budget a second time into the note it already has, so there are still two
  // topic notes and not three.
  EXPECT_EQ(int_of("SELECT count(*) FROM notes WHERE id LIKE 'topic::%'"), 2);
}

TEST_F(OrganizeSession, AStoredNoteAtTheThresholdTakesTheTopic) {
  embed_first_axis_for({"Budget"});
  session("s1", kTranscript);
  // The title and summary share no wording with the topic, so only the vector can match. at_cosine
  // puts it exactly on the threshold, which shows that the limit itself counts as a duplicate.
  note("n-close", "Quarterly figures", "Numbers.", at_cosine(kSemanticDuplicateCosine));
  auto st = pass("s1", {{"title", "S"}, {"topic_notes", {{{"title", "Budget"}, {"summary", "Spend less."}}}}});
  ASSERT_TRUE(st.ok()) << st.error();
  // The fallback is the value that fails the check, so a lookup error can't pass for a missing
  // note. The checks for a note that must exist fall back to false for the same reason.
  EXPECT_FALSE(store::note_exists_untrashed(*db, "topic::budget").value_or(true));
  EXPECT_EQ(text_of("SELECT session_id FROM notes WHERE id='n-close'"), "s1");
}

TEST_F(OrganizeSession, TargetsThatMustNotTakeTheTopic) {
  embed_first_axis_for({"Budget"});
  session("s1", kTranscript);
  note("n-near", "Quarterly figures", "Numbers.", at_cosine(std::nextafter(kSemanticDuplicateCosine, 0.0f)));
  // This note has the topic's exact title and is also named by the answer, yet being in the trash
  // rules it out.
  note("n-trashed", "Budget");
  sql("UPDATE notes SET trashed=1 WHERE id='n-trashed'");
  note("board::inbox", "Board", "Tasks of the board.");
  // coalesce is needed because in SQL one NULL operand makes the whole || result NULL, and the
  // texts before and after would then no longer show a change.
  const std::string board_before = text_of("SELECT title || '|' || summary || '|' || status_message || '|' || "
                                           "coalesce(session_id,'') || '|' || tags_json FROM notes WHERE id='board::inbox'");

  // Both topics name a target they can't have, so each gets a note of its own, topic::budget and
  // topic::board-review. The second also lists the board as related, to show it is refused as a
  // link target too.
  auto st = pass("s1", {{"title", "S"},
                        {"topic_notes",
                         {{{"match_note_id", "n-trashed"}, {"title", "Budget"}, {"summary", "Spend less."}},
                          {{"match_note_id", "board::inbox"},
                           {"title", "Board review"},
                           {"summary", "Look at the board."},
                           {"related_notes", {{{"note_id", "board::inbox"}}, {{"note_id", "n-near"}}}}}}}});
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(store::note_exists_untrashed(*db, "topic::budget").value_or(false));
  EXPECT_EQ(text_of("SELECT session_id FROM notes WHERE id='n-near'"), "");
  EXPECT_EQ(int_of("SELECT trashed FROM notes WHERE id='n-trashed'"), 1);
  EXPECT_TRUE(store::note_exists_untrashed(*db, "topic::board-review").value_or(false));
  EXPECT_EQ(text_of("SELECT title || '|' || summary || '|' || status_message || '|' || coalesce(session_id,'') || '|' || "
                    "tags_json FROM notes WHERE id='board::inbox'"),
            board_before);
  // The related note is linked at 0.9; the board note is not.
  EXPECT_EQ(int_of("SELECT count(*) FROM note_links WHERE ((src_note='topic::board-review' AND dst_note='n-near') OR "
                   "(src_note='n-near' AND dst_note='topic::board-review')) AND label='related' AND strength=0.9"),
            1);
  EXPECT_EQ(int_of("SELECT count(*) FROM note_links WHERE src_note='board::inbox' OR dst_note='board::inbox'"), 0);
}

TEST_F(OrganizeSession, AnAnswerWithoutTopicsLeavesSessionAndCategoryNotes) {
  // Three axes keep the session note and the two category notes from being taken for one another.
  embed_axes_for({{"Weekly sync", 2}, {"Budget", 3}, {"Roadmap", 4}});
  session("s1", kTranscript);
  auto st = pass("s1", {{"title", "Weekly sync"}, {"summary", ""}, {"categories", {"Budget", "Roadmap"}}});
  ASSERT_TRUE(st.ok()) << st.error();
  auto main_note = store::get_note(*db, "topic::weekly-sync");
  ASSERT_TRUE(main_note.ok()) << main_note.error();
  EXPECT_EQ(main_note->tags, (std::vector<std::string>{"session"}));
  EXPECT_EQ(main_note->category, "Budget");
  EXPECT_TRUE(store::note_exists_untrashed(*db, "topic::budget").value_or(false));
  EXPECT_TRUE(store::note_exists_untrashed(*db, "topic::roadmap").value_or(false));
}

TEST_F(OrganizeSession, ASuggestionOfTwoPassesBecomesAProject) {
  session("s1", kTranscript);
  // Both topics suggest the same name, one with spaces around it. The key is trimmed and
  // lower-cased, and the two topics of one pass add one between them, so the first pass stores 1
  // and not 2. The second pass reaches 2 and creates the project.
  const json answer = {{"title", "S"},
                       {"topic_notes",
                        {{{"title", "Shed plans"}, {"summary", "Build the garden shed."}, {"project_suggestion", "Garden Shed"}},
                         {{"title", "Shed roof"}, {"summary", "Felt."}, {"project_suggestion", " Garden Shed "}}}}};
  ASSERT_TRUE(pass("s1", answer).ok());
  EXPECT_EQ(text_of("SELECT value FROM settings WHERE key='project_suggestion_counts'"), R"({"garden shed":1})");
  EXPECT_FALSE(taskstore::get_project(*db, "proj::garden-shed").value().has_value());
  ASSERT_TRUE(pass("s1", answer).ok());
  auto project = taskstore::get_project(*db, "proj::garden-shed");
  ASSERT_TRUE(project.ok() && project->has_value());
  EXPECT_EQ((*project)->name, "Garden Shed");
  EXPECT_EQ((*project)->aliases, (std::vector<std::string>{"Garden Shed"}));
  EXPECT_EQ((*project)->scope, "mine");
  EXPECT_EQ(text_of("SELECT value FROM settings WHERE key='auto_project_count'"), "1");
  // The topics that mention it are stamped on the next pass.
  ASSERT_TRUE(pass("s1", answer).ok());
  EXPECT_EQ(text_of("SELECT project_id FROM notes WHERE id='topic::shed-plans'"), "proj::garden-shed");
}

TEST_F(OrganizeSession, ABlankTranscriptIsReadWithoutAModelCall) {
  session("s1", " \n\t  ");
  ASSERT_TRUE(pass("s1", kTwoTopics).ok());
  EXPECT_TRUE(peer.requests().empty());
  // Space, newline, tab and two spaces make 5 characters. They are counted as organized although
  // nothing was filed, so the blank text isn't left waiting for the next pass.
  EXPECT_EQ(chars_organized("s1"), 5);
  EXPECT_EQ(events->events().back().payload, work("", ""));
}

TEST_F(OrganizeSession, AMissingEmbeddingModelIsWrittenOnceAndCountedOnceItIsBack) {
  vorda::testing::LogCapture log("pipeline");
  vorda::engines::reset_llm_runtime();  // no embedding server: every pass files by the recency catalog and by wording
  // The four sessions bring the same two topics. The catalog is tried once a pass, 4 times in all,
  // while the lookup by meaning runs only for topics without a note, twice in the first pass.
  for (const char* id : {"s1", "s2", "s3", "s4"}) {
    session(id, kTranscript);
    ASSERT_TRUE(pass(id, kTwoTopics).ok());
  }
  const std::string catalog = "semantic catalog unavailable, using recency catalog: llm_server not initialized";
  const std::string dedupe = "semantic dedupe unavailable, wording match only: llm_server not initialized";
  EXPECT_EQ(log.count(catalog), 1u);
  EXPECT_EQ(log.count(dedupe), 1u);

  vorda::engines::start_llm_runtime(exe_, chat_model_, embed_model_);
  session("s5", kTranscript);
  // A topic no note holds yet is looked up by its meaning again.
  const json shed = {{"title", "Sync"}, {"summary", "S."}, {"topic_notes", {{{"title", "Garden shed"}, {"summary", "Paint it."}}}}};
  ASSERT_TRUE(pass("s5", shed).ok());
  EXPECT_TRUE(log.saw(catalog + " (repeated 4 times)"));
  // The first pass's two new topics were looked up; later passes found their notes by id.
  EXPECT_TRUE(log.saw(dedupe + " (repeated 2 times)"));
  // The closing line begins with the same text as the first one, so the number of lines holding it
  // goes from 1 to 2.
  EXPECT_EQ(log.count(catalog), 2u);
  EXPECT_EQ(log.count(dedupe), 2u);
}

TEST_F(OrganizeSession, ErrorsBeforeTheModelEndThePass) {
  // Even a session that doesn't exist ends with the closing event, so the page isn't left showing
  // work.
  EXPECT_EQ(organize_session(*app, db, "nope").error(), "Session not found.");
  EXPECT_EQ(events->events().back().payload, work("", ""));

  session("s1", kTranscript);
  peer.script({ChatPeer::answer({"no json at all"})});
  auto st = organize_session(*app, db, "s1");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("Organizer JSON unusable (will retry next pass): ")) << st.error();
  EXPECT_EQ(chars_organized("s1"), 0);
  EXPECT_EQ(events->events().back().payload, work("", ""));
}

}  // namespace organize_session_test
