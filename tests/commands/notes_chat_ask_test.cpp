// The note chat and ask commands against a loopback hosted-service peer.
#include <chrono>
#include <thread>

#include "engines/local_ai.h"
#include "notes_fixture.h"
#include "organizer/ask_notes.h"
#include "util/input_bounds.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "support/wait.h"

namespace {

using namespace vorda::testing::notecmds;
using vorda::records::ChatTurn;
using nlohmann::json;

// The think peer plays the model: answer() sets its reply, fail() makes it fail, and bodies()
// holds the requests it received, so an empty list proves that no model was asked.
class NoteChat : public NoteCommandsTest {};

std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(NoteChat, ChatTurnsAreStoredAndAProposalIsRead) {
  add_note("n", "Launch", "We launch Friday.");
  EXPECT_EQ(failure("chat_note", {{"id", "n"}, {"message", " \n "}}), "Type something first.");
  EXPECT_EQ(failure("chat_note", {{"id", "zzz"}, {"message", "hi"}}), "Note not found.");

  // The reply is split at the marker line. What comes before it becomes the text, and the JSON
  // after it becomes the proposal, with the fields it does not name answered as null.
  think.answer("Sure.\n---PROPOSAL---\n{\"title\":\"New\"}");
  json turn = success("chat_note", {{"id", "n"}, {"message", "  rename it  "}});
  EXPECT_EQ(turn, json({{"role", "assistant"}, {"text", "Sure."}, {"proposal", {{"title", "New"}, {"summary", nullptr},
                        {"action_items", nullptr}, {"mind_map", nullptr}, {"tags", nullptr}, {"category", nullptr}}}}));
  auto chat = *vorda::store::get_note_chat(*db, "n");
  ASSERT_EQ(chat.size(), 2u);
  // The user's message is stored trimmed, without the spaces it was sent with.
  EXPECT_EQ(chat[0], (ChatTurn{"user", "rename it", std::nullopt}));
  EXPECT_EQ(think.bodies().back()["nPredict"], 900);
  EXPECT_EQ(think.bodies().back()["job"], "organize");

  // A failing model: the straight pull from the note itself, no proposal, both turns kept.
  think.fail();
  json pulled = success("chat_note", {{"id", "n"}, {"message", "when?"}});
  EXPECT_TRUE(pulled["text"].get<std::string>().starts_with(vorda::organizer::kStraightPullHeading));
  EXPECT_NE(pulled["text"].get<std::string>().find("\u2022 Launch\nWe launch Friday."), std::string::npos);
  EXPECT_EQ(pulled["proposal"], json(nullptr));
  // Two turns from the first exchange and two from this one: the fallback answer is stored like a
  // model's. The refused calls at the top added nothing.
  EXPECT_EQ(vorda::store::get_note_chat(*db, "n")->size(), 4u);
  EXPECT_TRUE(events->events().empty());
}

// With nothing that could answer, the failure says what is missing (a sign-in, an engine to
// set up); nothing is stored.
TEST_F(NoteChat, WithNoEngineTheFailureSaysWhatIsMissing) {
  add_note("n", "Launch", "We launch Friday.");
  // Without a token the hosted engine has no sign-in, so the cloud case fails before any request
  // is sent.
  vorda::engines::set_account_token("");
  struct Case {
    const char* engine;
    bool passes_safety_check;
    std::string error;
  } cases[] = {
      {"cloud", true, "Cloud brain isn't ready \u2014 Sign in."},
      {"local", false, vorda::engines::kNotAllowedText},
      {"local", true, vorda::engines::kNoThinkingBrainText},  // nothing installed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + (c.passes_safety_check ? "" : ", refused by the safety check"));
    // The engine choice and the permission are both set again for each case, so no case depends on
    // the one before it.
    vorda::engines::set_think_jobs(vorda::engines::think_jobs_for_engine(c.engine));
    vorda::engines::set_local_ai_allowed(c.passes_safety_check);
    EXPECT_EQ(failure("chat_note", {{"id", "n"}, {"message", "hi"}}), c.error);
  }
  // The permission is set through a free function and not on the fixture, so it is put back before
  // the test ends.
  vorda::engines::set_local_ai_allowed(true);
  EXPECT_TRUE(vorda::store::get_note_chat(*db, "n")->empty());
  EXPECT_TRUE(think.bodies().empty());
}

TEST_F(NoteChat, FortyStoredTurnsStayFortyAndTheModelSeesEight) {
  add_note("n", "Launch", "s");
  std::vector<ChatTurn> chat;
  // Even numbers are the user's turns and odd ones the assistant's, which makes the counts below
  // come out equal.
  for (int i = 0; i < 40; ++i)
    chat.push_back({i % 2 ? "assistant" : "user", "turn " + std::to_string(i), std::nullopt});
  ASSERT_TRUE(vorda::store::save_note_chat(*db, "n", chat).ok());
  think.answer("Fine.");
  success("chat_note", {{"id", "n"}, {"message", "next"}});
  auto stored = *vorda::store::get_note_chat(*db, "n");
  // 40 stored turns plus the new question and answer make 42, so the two oldest go and "turn 2"
  // becomes the first.
  ASSERT_EQ(stored.size(), 40u);
  EXPECT_EQ(stored[0].text, "turn 2");
  EXPECT_EQ(stored[38], (ChatTurn{"user", "next", std::nullopt}));
  EXPECT_EQ(stored[39], (ChatTurn{"assistant", "Fine.", std::nullopt}));
  const std::string prompt = think.bodies().back()["prompt"];
  // Narrows the counting to the chat section, so text elsewhere in the prompt cannot add to it. If
  // the heading were missing, substr would throw and the test would fail.
  const std::string so_far = prompt.substr(prompt.find("CHAT SO FAR:\n"));
  // The last eight old turns are 32 to 39, four from each side. The new message is not one of
  // them.
  EXPECT_EQ(count_of(so_far, "User: turn "), 4u);
  EXPECT_EQ(count_of(so_far, "vorda: turn "), 4u);
  EXPECT_NE(so_far.find("User: turn 32\n"), std::string::npos);
  EXPECT_EQ(so_far.find("turn 31"), std::string::npos);
}

TEST_F(NoteChat, AnUnreadableStoredChatIsLeftAlone) {
  add_note("n", "Launch", "s");
  sql("UPDATE notes SET chat_json = ?1 WHERE id = 'n'", std::string("{not a chat"));
  EXPECT_EQ(success("list_note_chat", {{"id", "n"}}), json::array());
  think.answer("Fine.");
  // Listing shows such a chat as empty, but adding a turn would overwrite the stored text, so
  // chat_note refuses instead.
  EXPECT_EQ(failure("chat_note", {{"id", "n"}, {"message", "hi"}}), vorda::store::kStoredChatUnreadableText);
  // Read with plain SQL, since the point is the exact bytes in the column and not how they parse.
  auto raw = db->run([](vorda::store::Conn& c) -> vorda::Result<std::string> {
    return c.query_row("SELECT chat_json FROM notes WHERE id = 'n'", [](const vorda::store::Row& r) { return r.text(0); });
  });
  EXPECT_EQ(*raw, "{not a chat");
}

TEST_F(NoteChat, ListingCleansStoredRawProposals) {
  add_note("n", "Launch", "s");
  // A turn saved with the model's raw reply, marker included, and no separate proposal.
  ASSERT_TRUE(vorda::store::save_note_chat(*db, "n", {{"assistant", "Ok.\n---PROPOSAL---\n{\"summary\":\"S2\"}", std::nullopt}})
                  .ok());
  json listed = success("list_note_chat", {{"id", "n"}});
  EXPECT_EQ(listed[0]["text"], "Ok.");
  EXPECT_EQ(listed[0]["proposal"]["summary"], "S2");
  // The listing also writes the split turn back, so the stored chat is changed by a read.
  EXPECT_EQ(vorda::store::get_note_chat(*db, "n")->at(0).text, "Ok.");
  // Here an unknown note gives the database's own error text, unlike the "Note not found." of
  // chat_note.
  EXPECT_EQ(failure("list_note_chat", {{"id", "zzz"}}), "Query returned no rows");
}

TEST_F(NoteChat, ApplyingAProposal) {
  add_note("n", "Launch", "s");
  // A blank title and an empty task list both count as no change, so neither can wipe what the
  // note holds.
  EXPECT_EQ(failure("apply_note_proposal", {{"id", "n"}, {"proposal", {{"title", "   "}}}}), "Nothing to save.");
  EXPECT_EQ(failure("apply_note_proposal", {{"id", "n"}, {"proposal", {{"action_items", json::array()}}}}),
            "Nothing to save.");
  json applied = success("apply_note_proposal", {{"id", "n"}, {"proposal", {{"title", " Better "}, {"tags", {"Plan"}}}}});
  EXPECT_EQ(applied["title"], "Better");
  EXPECT_EQ(applied["status_message"], "Updated from chat");
  // Titles are trimmed and tags put in lower case on the way in.
  EXPECT_EQ(applied["tags"], json({"plan"}));
  auto all = events->events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "notes-updated");
  EXPECT_EQ(all[0].payload, json(nullptr));

  ASSERT_TRUE(vorda::store::set_note_trashed(*db, "n", true).ok());
  EXPECT_EQ(failure("apply_note_proposal", {{"id", "n"}, {"proposal", {{"title", "X"}}}}), "This note is in the trash.");
  EXPECT_EQ(note("n").title, "Better");
  // Still the one event from the successful apply: the refused one neither changed the note nor
  // announced anything.
  EXPECT_EQ(events->events().size(), 1u);
}

class Ask : public NoteCommandsTest {};

TEST_F(Ask, NoNotesAndNoLiveTranscript) {
  // The think jobs are marked as damaged, yet the command succeeds, because with no notes it gives
  // a fixed answer that needs no model.
  vorda::engines::set_think_jobs(vorda::engines::default_think_jobs(), /*damaged=*/true);
  json a = success("ask_notes", {{"question", "anything?"}});
  EXPECT_EQ(a, json({{"answer", "No organized notes yet \u2014 keep the live session running and they\u2019ll appear."},
                     {"citations", json::array()}}));
}

TEST_F(Ask, FailingCompletionGivesTheStraightPullWithCitations) {
  add_note("n1", "Launch budget", "The budget is set.");
  think.fail();
  json a = success("ask_notes", {{"question", "launch budget"}});
  EXPECT_TRUE(a["answer"].get<std::string>().starts_with(vorda::organizer::kStraightPullHeading));
  // The citations name the note even though the model failed.
  EXPECT_EQ(a["citations"], json({{{"id", "n1"}, {"title", "Launch budget"}}}));
  // An ask requests at most 500 where the note chat requests 900. The failed request is recorded
  // too, so it can be inspected here.
  EXPECT_EQ(think.bodies().back()["nPredict"], 500);
}

TEST_F(Ask, TheLastSixTurnsCount) {
  add_note("n1", "Launch budget", "The budget is set.");
  think.answer("It is set.");
  // Of h0 to h9 only h4 to h9 reach the prompt. The last role is "Assistant" with a capital, which
  // is not recognized, so that turn is labelled User. Its text is 2 + 500 = 502 characters long
  // and is cut to 400: "h9" and 398 of the x's.
  json history = json::array();
  for (int i = 0; i < 10; ++i)
    history.push_back({{"role", i == 9 ? "Assistant" : (i % 2 ? "assistant" : "user")},
                       {"text", "h" + std::to_string(i) + (i == 9 ? std::string(500, 'x') : "")}});
  json a = success("ask_notes", {{"question", "budget?"}, {"history", history}});
  EXPECT_EQ(a["answer"], "It is set.");
  const std::string prompt = think.bodies().back()["prompt"];
  EXPECT_NE(prompt.find("QUESTION: Earlier chat:\nUser: h4\nvorda: h5\nUser: h6\nvorda: h7\nUser: h8\nUser: h9" +
                        std::string(398, 'x') + "\n\nCurrent question: budget?\n"),
            std::string::npos)
      << prompt;
  EXPECT_EQ(prompt.find("h3"), std::string::npos);
}

// A search or a question past its bound fails at once with a clear error: no search runs
// and nothing is asked of a model. The page's search once failed after 10 s on such a query
// with SQLite's "LIKE or GLOB pattern too complex".
TEST_F(Ask, QueriesAndQuestionsPastTheirBoundAreRefused) {
  add_note("n1", "Launch budget", "The budget is set.");
  think.answer("It is set.");
  std::string huge;  // 512 KB, 256,000 words
  // 256,000 letters and 255,999 spaces between them make the 511,999 bytes quoted in the errors.
  for (int i = 0; i < 256000; ++i) huge += i ? " a" : "a";
  // A single word one byte over the limit, so the bound is shown to count bytes and not words.
  const std::string long_word(16 * 1024 + 1, 'b');
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"search_notes", {{"query", huge}}, "The query is too long: 511999 bytes (at most 16384)."},
      {"search_notes", {{"query", long_word}}, "The query is too long: 16385 bytes (at most 16384)."},
      {"ask_notes", {{"question", huge}}, "The question is too long: 511999 bytes (at most 16384)."},
      {"ask_notes_streaming", {{"question", long_word}}, "The question is too long: 16385 bytes (at most 16384)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(failure(c.command, c.args), c.error);
  }
  // Checked after all the cases: the streaming command also refused directly, without a request to
  // the model or an event.
  EXPECT_TRUE(think.bodies().empty());
  EXPECT_EQ(events->events().size(), 0u);
}

// Prose of `words` words, about six bytes each, as a long question runs.
std::string prose(std::size_t words) {
  static const char* const kWords[] = {"The",  "launch", "budget",   "was",  "agreed", "after", "the",
                                       "venue", "team",  "reviewed", "every", "quote",  "twice", "so"};
  std::string out;
  // The word list repeats from its start, so the same count gives the same text each time.
  for (std::size_t i = 0; i < words; ++i) out += (i ? " " : "") + std::string(kWords[i % std::size(kWords)]);
  return out;
}

// Every query and question within 16,384 bytes is answered, however many words it holds: a
// long question is a few pages of prose, thousands of words.
TEST_F(Ask, LongQueriesAndQuestionsWithinTheBoundAreAnswered) {
  add_note("n1", "Launch budget", "The budget is set.");
  std::string letters;  // 8,000 one-letter words in 16,384 bytes: the gaps are one or two spaces
  // 8,000 letters and 7,999 single spaces are 15,999 bytes. Doubling the first 385 gaps brings
  // that to exactly 16,384, the largest size accepted.
  for (std::size_t i = 0; i < 8000; ++i) {
    if (i) letters += i <= 385 ? "  " : " ";
    letters += static_cast<char>('a' + i % 26);
  }
  ASSERT_EQ(letters.size(), vorda::bounds::kQueryBytes);
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"6 KB, 1,121 words", prose(1121)},
      {"15 KB, 2,845 words", prose(2845)},
      {"8,000 one-letter words", letters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.text.size(), vorda::bounds::kQueryBytes);
    const json hits = success("search_notes", {{"query", c.text}});
    ASSERT_TRUE(hits.is_array());
    // The prose contains "launch" and "budget" and must find the note. For the one-letter words
    // only a list is required, whatever it holds.
    if (c.text != letters) {
      ASSERT_EQ(hits.size(), 1u);
      EXPECT_EQ(hits[0]["id"], "n1");
    }
    think.answer("It is set.");
    EXPECT_EQ(success("ask_notes", {{"question", c.text}})["answer"], "It is set.");
    const std::string prompt = think.bodies().back()["prompt"];
    // The question reaches the model whole, without being shortened, unlike the turns of an
    // earlier chat.
    EXPECT_NE(prompt.find(c.text), std::string::npos);
  }
  // The streamed answer takes the long question as well.
  think.answer("Streamed answer.");
  EXPECT_EQ(success("ask_notes_streaming", {{"question", prose(2845)}}), json(nullptr));
  // The command answers null at once and the reply follows as events, so the test waits for the
  // closing one before looking.
  vorda::testing::wait_until([&] { return events->count("ask-done") > 0; });
  EXPECT_EQ(events->events().back().payload["answer"], "Streamed answer.");
}

TEST_F(Ask, StreamingSendsPiecesThenOneDone) {
  add_note("n1", "Launch budget", "The budget is set.");
  // A blank question fails in the command's own answer, before any streaming starts.
  EXPECT_EQ(failure("ask_notes_streaming", {{"question", "   "}}), "Ask something first.");
  think.answer("Streamed answer.");
  EXPECT_EQ(success("ask_notes_streaming", {{"question", " budget "}}), json(nullptr));
  vorda::testing::wait_until([&] { return events->count("ask-done") > 0; });
  auto all = events->events();
  // The peer's reply arrives as one piece, so there is one token event and then the done event.
  // The first carries the bare text; the second repeats the full answer and adds the citations.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "ask-token");
  EXPECT_EQ(all[0].payload, "Streamed answer.");
  EXPECT_EQ(all[1].name, "ask-done");
  EXPECT_EQ(all[1].payload, json({{"answer", "Streamed answer."}, {"citations", {{{"id", "n1"}, {"title", "Launch budget"}}}}}));
  // The streamed ask runs as the "chat" job, whereas chat_note is sent as "organize".
  EXPECT_EQ(think.bodies().back()["job"], "chat");
}

}  // namespace
