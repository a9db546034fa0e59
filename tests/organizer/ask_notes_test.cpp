// Asking the notes: the straight pull, the question text, the ask thread's events against a
// real database, a failing local engine and a loopback hosted-service peer.
#include <gtest/gtest.h>

#include <mutex>

#include "engines/cloud_engines.h"
#include "engines/engine_choice.h"
#include "engines/local_servers.h"
#include "organizer/ask_notes.h"
#include "organizer_support.h"
#include "runtime/state.h"
#include "store/db.h"
#include "store/organizer_writes.h"
#include "support/http_peer.h"
#include "util/events.h"

namespace {

namespace vt = vorda::testing;
using namespace vorda::organizer;
using vorda::records::ChatTurn;
using vorda::records::NoteRef;
using nlohmann::json;

TEST(StraightPull, RanksByQuestionWordsAndListsFour) {
  EXPECT_EQ(straight_pull_answer("anything", {}), kStraightPullNoNotes);
  const std::string long_summary(1000, 's');
  std::vector<std::pair<std::string, std::string>> notes = {
      {"Groceries", "milk"},
      {"Budget review", "The BUDGET for launch"},
      {"Hiring", "new roles"},
      {"Launch", "rocketry"},
      {"Misc", long_summary},
  };
  // "Budget review" holds "the", "launch" and "budget", "Launch" holds one word, and the rest hold
  // none and keep their given order. Four notes are listed, so "Misc" falls off the end. Case is
  // ignored, or "Launch" would not rise above "Groceries".
  const std::string a = straight_pull_answer("What about the launch budget?", notes);
  EXPECT_EQ(a, std::string(kStraightPullHeading) +
                   "\n\n\u2022 Budget review\nThe BUDGET for launch\n\n"
                   "\u2022 Launch\nrocketry\n\n"
                   "\u2022 Groceries\nmilk\n\n"
                   "\u2022 Hiring\nnew roles\n\n"
                   "Ask again in a few seconds for a fuller answer.");
  // Words shorter than three bytes count for nothing: the given order stands.
  const std::string b = straight_pull_answer("is it ok", {notes[4], notes[0]});
  // "Misc" stays first as given, and its summary of 1,000 characters is cut to 420.
  EXPECT_NE(b.find("\u2022 Misc\n" + std::string(420, 's') + "\n\n\u2022 Groceries"), std::string::npos);
  // Substrings of longer words count.
  EXPECT_TRUE(straight_pull_answer("rocket", notes).find("\n\n\u2022 Launch\n") != std::string::npos);
  // Notes without a match are still listed, but after those that have one.
  EXPECT_LT(straight_pull_answer("rocket", notes).find("Launch"), straight_pull_answer("rocket", notes).find("Groceries"));
}

TEST(AskQuestionText, EarlierTurnsFoldedIn) {
  EXPECT_EQ(ask_question_text("Q?", std::nullopt), "Q?");
  EXPECT_EQ(ask_question_text("Q?", std::vector<ChatTurn>{}), "Q?");
  // A turn with empty text still counts as earlier chat; only a missing or empty history leaves
  // the question bare.
  EXPECT_EQ(ask_question_text("Q?", std::vector<ChatTurn>{{"user", "", std::nullopt}}),
            "Earlier chat:\nUser: \n\nCurrent question: Q?");
  std::vector<ChatTurn> seven;
  // Even turns are spelled "Assistant" and come out as "User": only the exact lower-case
  // "assistant" is shown as vorda. Of the seven turns the last six are kept, so t0 is gone, and
  // the last text is cut from 500 characters to 400.
  for (int i = 0; i < 7; ++i) seven.push_back({i % 2 ? "assistant" : "Assistant", "t" + std::to_string(i), std::nullopt});
  seven[6].text = std::string(500, 'x');
  EXPECT_EQ(ask_question_text("Q?", seven), "Earlier chat:\nvorda: t1\nUser: t2\nvorda: t3\nUser: t4\nvorda: t5\nUser: " +
                                                std::string(400, 'x') + "\n\nCurrent question: Q?");
  const std::string p = ask_prompt("CTX", "QT");
  // The prompt ends with the assistant's turn opened and not closed, so that what the model writes
  // next is the answer.
  EXPECT_EQ(p,
            "<|im_start|>system\nYou are vorda. Answer ONLY using the provided notes. If unknown, say you don't have that "
            "in the notes.\nBe concise and practical.\n<|im_end|>\n<|im_start|>user\nNOTES:\nCTX\n\nQUESTION: QT\n"
            "<|im_end|>\n<|im_start|>assistant\n");
}

// Gives each test a fresh database with two notes, an app and a sink that records the app's events
// in order. The engines are set up through free functions, not through the app, so their state
// belongs to the whole process and has to be put back after each test.
class AskThread : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::failing_local_engine(2);
    auto opened = vorda::store::open_db(vt::fresh_dir("db") / "vorda.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = *opened;
    app = vorda::runtime::App::create(sink);
    add("n1", "Launch budget", "We agreed the launch budget.");
    add("n2", "Hiring plan", "Two new roles.");
  }
  // Without this, a service address, token or machine set by one test could decide which engine
  // the next one gets.
  void TearDown() override {
    vorda::engines::reset_engine_state();
    vorda::platform::set_machine(nullptr);
  }
  // Dates each note a day after the one before: n1 on the 1st, n2 on the 2nd. The day is built as
  // "0" plus the counter, so it works for at most nine notes. A failed assertion here returns from
  // `add` only, not from `SetUp`; gtest then skips the test body.
  void add(const std::string& id, const std::string& title, const std::string& summary) {
    auto s = vorda::store::upsert_ready_note(*db, id, "", "2026-01-0" + std::to_string(++n) + "T00:00:00+00:00", title,
                                             "Work", summary, "transcript of " + title, {}, {}, {}, 50);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  int n = 0;
  std::shared_ptr<vorda::store::Db> db;
  // Created with the fixture, before `SetUp` runs, because `SetUp` hands it to the app.
  std::shared_ptr<vorda::RecordingEventSink> sink = std::make_shared<vorda::RecordingEventSink>();
  std::shared_ptr<vorda::runtime::App> app;
};

TEST_F(AskThread, RetrievalErrorGivesOneDoneEvent) {
  ContextRetriever broken = [](const std::string&, std::size_t) -> vorda::Result<vorda::brains::RetrievedContext> {
    return vorda::err("The search index could not be read.");
  };
  run_ask_thread(app, db, "budget?", std::nullopt, broken);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ask-done");
  // The whole payload is compared, so a failed search must not add an answer or citations beside
  // the error.
  EXPECT_EQ(events[0].payload, json({{"error", "The search index could not be read."}}));
}

TEST_F(AskThread, UnexpectedFailureStillEndsWithDone) {
  // The body only throws, so the return type has to be written out; a deduced one would be void
  // and would not fit the retriever.
  ContextRetriever throws = [](const std::string&, std::size_t) -> vorda::Result<vorda::brains::RetrievedContext> {
    throw std::runtime_error("boom");
  };
  run_ask_thread(app, db, "budget?", std::nullopt, throws);
  auto events = sink->events();
  // The exception must not leave `run_ask_thread`. Its text ends up in the same single closing
  // event as an ordinary retrieval error.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ask-done");
  EXPECT_EQ(events[0].payload, json({{"error", "boom"}}));
}

// The straight pull answers when the engine fails. It says the brain is waking up only when
// one is on its way (the local engine installed, here one that cannot start); with nothing set
// up it says what is missing, since asking again would not help.
TEST_F(AskThread, EngineFailureAnswersWithTheStraightPull) {
  // The order of the cases matters: the runtime is reset only after the loop, so the case with
  // nothing installed has to come first.
  struct Case {
    bool installed;
    std::string heading, ending;
  } cases[] = {
      {false, kStraightPullNoBrainHeading, vorda::engines::kNoThinkingBrainText},
      {true, kStraightPullHeading, "Ask again in a few seconds for a fuller answer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed);
    // A sink and an app for each case, so that the count of two events below is not spoiled by the
    // case before.
    auto seen = std::make_shared<vorda::RecordingEventSink>();
    auto asking = vorda::runtime::App::create(seen);
    if (c.installed) {
      const auto bin = vt::fresh_dir("bin");
      vorda::engines::start_llm_runtime(bin / "llama-server", bin / "chat.gguf", bin / "embed.gguf");
    }
    std::vector<ChatTurn> history = {{"user", "earlier words", std::nullopt}};
    run_ask_thread(asking, db, "launch budget", history);
    auto events = seen->events();
    // The whole pull arrives as one token event, and the closing event repeats it as the answer.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "ask-token");
    const std::string pulled = events[0].payload.get<std::string>();
    EXPECT_TRUE(pulled.starts_with(c.heading)) << pulled;
    EXPECT_TRUE(pulled.ends_with(c.ending)) << pulled;
    EXPECT_NE(pulled.find("\u2022 Launch budget\nWe agreed the launch budget."), std::string::npos);
    EXPECT_EQ(events[1].name, "ask-done");
    EXPECT_EQ(events[1].payload["answer"], pulled);
    // Checked before indexing, because nlohmann's non-const [] would fill an empty array with null
    // instead of failing. The note n1 comes first since it holds both "launch" and "budget", and
    // n2 holds neither.
    ASSERT_FALSE(events[1].payload["citations"].empty());
    EXPECT_EQ(events[1].payload["citations"][0], json({{"id", "n1"}, {"title", "Launch budget"}}));
  }
  vorda::engines::reset_llm_runtime();
}

TEST_F(AskThread, StreamedAnswerFromTheHostedService) {
  vt::HttpPeer peer;
  std::mutex mu;
  json seen;
  peer.server().Post("/api/account/think", [&](const httplib::Request& req, httplib::Response& res) {
    // The handler runs on a thread of the server while the test reads `seen` on its own, so both
    // take the lock.
    std::lock_guard lock(mu);
    seen = json::parse(req.body);
    res.set_content(R"({"text":"The budget was agreed."})", "application/json");
  });
  peer.start();
  vorda::engines::set_cloud_service_base(peer.url());
  vorda::engines::set_account_token("tok");
  vorda::engines::set_think_jobs(vorda::engines::default_think_jobs());
  run_ask_thread(app, db, "launch budget", std::vector<ChatTurn>{{"assistant", "hi", std::nullopt}});
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, "The budget was agreed.");
  EXPECT_EQ(events[1].payload["answer"], "The budget was agreed.");
  std::lock_guard lock(mu);
  EXPECT_EQ(seen["nPredict"], 500);
  const std::string prompt = seen.dump();
  // `dump` escapes the line breaks again, so the text searched for has a backslash and an "n"
  // where the prompt has a real line break.
  EXPECT_NE(prompt.find("QUESTION: Earlier chat:\\nvorda: hi\\n\\nCurrent question: launch budget"), std::string::npos)
      << prompt;
}

TEST_F(AskThread, OneShotAnswerWithoutNotesNeedsNoEngine) {
  auto empty = vorda::store::open_db(vt::fresh_dir("db") / "vorda.db");
  ASSERT_TRUE(empty.ok());
  // Counts the resolver's calls, to show below that a database without notes is answered before
  // any engine is asked for.
  int resolved = 0;
  EngineResolver resolver = [&]() -> vorda::Result<OrganizeEngine> {
    ++resolved;
    return vorda::err("no engine");
  };
  auto r = ask_notes_once(**empty, "anything", std::nullopt, default_context_retriever(*empty), resolver);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->answer, kNoOrganizedNotesYet);
  EXPECT_TRUE(r->citations.empty());
  EXPECT_EQ(resolved, 0);

  // With notes, an engine that cannot be resolved is the error; one that fails is not.
  EXPECT_EQ(ask_notes_once(*db, "budget", std::nullopt, default_context_retriever(db), resolver).error(), "no engine");
  // No answer is prepared for this runner, so its engine resolves but gives none. The result is
  // still ok and holds the straight pull, unlike the failed resolve above.
  vt::FakeRunner runner;
  EngineResolver fake = [&]() -> vorda::Result<OrganizeEngine> { return runner.engine(); };
  auto a = ask_notes_once(*db, "budget", std::nullopt, default_context_retriever(db), fake);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(a->answer.starts_with(kStraightPullHeading));
  // The citations come from the notes found, not from the engine, so they are there although the
  // engine failed.
  EXPECT_EQ(a->citations.at(0), (NoteRef{"n1", "Launch budget"}));
}

}  // namespace
