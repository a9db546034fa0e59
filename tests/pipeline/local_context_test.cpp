// Prompts for the local model fitted to its server's context: the fake llama-server counts
// tokens and refuses a prompt beyond its context as the real one does, and reports the
// context it holds (GET /props). The tier's model file decides the context vorda starts it
// with (2,048 tokens for the phone tier, 4,096 for the laptop, 8,192 for the desk).
#include <gtest/gtest.h>

#include <fstream>

#include "brains/note_retrieval.h"
#include "brains/query_embedder.h"
#include "engines/prompt_budget.h"
#include "organize_fixture.h"
#include "organizer/ask_notes.h"
#include "organizer/live_organizer.h"
#include "organizer/note_chat.h"
#include "organizer/organize_pass.h"
#include "organizer/organize_progress.h"
#include "organizer/reprocess.h"
#include "pipeline/organize_session.h"
#include "rules/lenses.h"
#include "store/notes.h"
#include "util/text.h"

namespace fs = std::filesystem;
namespace store = vorda::store;
namespace text = vorda::text;
namespace organizer = vorda::organizer;
namespace engines = vorda::engines;
using nlohmann::json;
using vorda::testing::LogCapture;

namespace local_context_test {

constexpr const char* kPhone = "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf";
constexpr const char* kLaptop = "Qwen2.5-3B-Instruct-Q4_K_M.gguf";
constexpr const char* kDesk = "Qwen2.5-14B-Instruct-Q5_K_M.gguf";

// What the model says on every pass: one topic, filed into one note.
const json kAnswer = {
    {"title", "Office budget"},
    {"summary", "The budget of the office."},
    {"categories", {"planning"}},
    {"action_items", json::array()},
    {"topic_notes",
     {{{"match_note_id", ""},
       {"id_hint", "office-budget"},
       {"title", "Office budget for next year"},
       {"summary", "We talked about the budget of the office."},
       {"tags", {"budget"}}}}}};

// About ten minutes of talk: numbered sentences of about a hundred characters.
std::string long_talk(std::size_t at_least_chars) {
  std::string out;
  for (int k = 1; out.size() < at_least_chars; ++k)
    out += "Point " + std::to_string(k) +
           ": we talked about the budget of the office, and Dana calls the landlord on Tuesday. ";
  return out;
}

// A 180-character summary.
std::string long_summary(int k) {
  std::string s = "Note " + std::to_string(k) + " is about the roof, the gutters and the quotes we asked for";
  while (text::char_count(s) < 180) s += ", and more about the roof";
  return text::cut_chars(s, 180);
}

class LocalContext : public vorda::testing::OrganizeFixture {
 protected:
  void SetUp() override {
    OrganizeFixture::SetUp();
    // No vectors: the catalog is the 24 notes of the recency list, each with a long summary.
    control({{"dataEmpty", true}});
    engines::reset_engine_state();
    engines::set_think_jobs(engines::think_jobs_for_engine("local"));
    vorda::testing::write_file(bin_ / "fake-llama-reply.json", json{{"reply", kAnswer.dump()}}.dump());
  }

  // The tier's model, installed alone; the chat server starts with its context.
  void tier(const std::string& model_file) {
    engines::reset_llm_runtime();
    std::error_code ec;
    fs::remove(chat_model_, ec);
    chat_model_ = vorda::testing::place("models/" + model_file);
    engines::start_llm_runtime(exe_, chat_model_, embed_model_);
  }

  void library(int notes) {
    for (int k = 1; k <= notes; ++k) note("n" + std::to_string(k), "Roof note " + std::to_string(k), long_summary(k));
  }

  // Every completion the server was asked for: the prompt's count, the answer's limit, the context.
  struct Asked {
    std::string prompt;
    int n_prompt, n_predict, n_ctx;
  };
  std::vector<Asked> completions() {
    std::vector<Asked> out;
    for (const json& r : requests("/completion")) {
      const json body = json::parse(r["body"].get<std::string>());
      out.push_back({body["prompt"], r["n_prompt"], body["n_predict"], r["n_ctx"]});
    }
    return out;
  }
  // Every prompt sent fitted its context with the answer's room left.
  void expect_every_prompt_left_the_answer_room(int context) {
    const auto asked = completions();
    ASSERT_FALSE(asked.empty());
    for (const Asked& a : asked) {
      EXPECT_EQ(a.n_ctx, context);
      EXPECT_LE(a.n_prompt + a.n_predict, context);
      EXPECT_GE(context - a.n_prompt, std::max(512, context / 4));
    }
  }
  std::int64_t organized(const std::string& id) {
    return int_of("SELECT transcript_chars_organized FROM sessions WHERE id=?1", id);
  }

  // Organizes `id` pass after pass, as the organize worker does, until it is read to its end.
  std::vector<std::int64_t> organize_to_the_end(const std::string& id, std::int64_t length) {
    std::vector<std::int64_t> marks;
    for (int pass = 0; pass < 60 && organized(id) < length; ++pass) {
      auto done = vorda::pipeline::organize_session(*app, db, id);
      EXPECT_TRUE(done.ok()) << done.error();
      if (!done.ok()) break;
      marks.push_back(organized(id));
    }
    return marks;
  }

  // Organizes a ten-minute ended session on `model_file` with `notes` in the library.
  void organize_a_long_session(const char* model_file, int notes, int context, const char* prompt_start) {
    tier(model_file);
    library(notes);
    const std::string talk = long_talk(9000);
    session("s1", talk);
    const auto length = static_cast<std::int64_t>(text::char_count(talk));
    LogCapture log("pipeline");
    const auto marks = organize_to_the_end("s1", length);
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.back(), length);
    // Window by window, each ending before a word, none skipped.
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (i) {
        EXPECT_GT(marks[i], marks[i - 1]);
      }
      if (marks[i] < length) {
        EXPECT_EQ(talk[static_cast<std::size_t>(marks[i])], ' ');
      }
    }
    EXPECT_GT(marks.size(), 1u) << "a ten-minute session does not fit one prompt of this context";
    expect_every_prompt_left_the_answer_room(context);
    for (const Asked& a : completions()) EXPECT_TRUE(text::starts_with(a.prompt, prompt_start)) << a.prompt;
    // Every pass filed the topic: the note holds the session's text from its start and its end.
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE id='topic::office-budget'"), 1);
    EXPECT_EQ(completions().size(), marks.size());
    EXPECT_FALSE(log.saw("exceeds the available context size"));
  }
};

TEST_F(LocalContext, APhoneTierSessionOfTenMinutesIsOrganizedWindowByWindow) {
  // The full instructions leave less than 600 tokens of 1,536: the short prompt goes first.
  organize_a_long_session(kPhone, 30, 2048, "<|im_start|>system\nReturn ONLY one JSON object");
}

TEST_F(LocalContext, ALaptopTierSessionWithSixtyNotesIsOrganizedWindowByWindow) {
  organize_a_long_session(kLaptop, 60, 4096, "<|im_start|>system\nYou are vorda's live organizer.");
}

TEST_F(LocalContext, OnTheDeskTierAPromptThatFitsIsSentAsItWasAlwaysBuilt) {
  tier(kDesk);
  organizer::OrganizerPromptInput in;
  in.organize_text = "TALK SHAPE: solo.\nTRANSCRIPT:\n" + long_talk(3000);
  in.prior_summary = "The office.";
  in.prior_actions_json = "[]";
  in.prior_mind_map_json = "[]";
  for (int k = 1; k <= 24; ++k)
    in.catalog.push_back({"n" + std::to_string(k), "Roof note " + std::to_string(k), "Home", long_summary(k), 50});
  in.modes_block = vorda::rules::active_modes_text({"developer"});
  in.lenses_block = vorda::rules::available_lenses_text({"developer"});
  in.projects_block = "(none yet)";
  std::string key = organizer::writing_summary_key();
  auto result = organizer::organize_transcript_window(in, *app, key);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto asked = completions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].prompt, organizer::live_organizer_prompt(in));
  EXPECT_EQ(asked[0].n_predict, organizer::kOrganizeTokens);
  EXPECT_LE(asked[0].n_prompt + asked[0].n_predict, 8192);
}

TEST_F(LocalContext, APromptTheServerStillRefusesIsSentAgainWithHalfItsMaterial) {
  // The server's tokenizer counts seven tokens of ten: the fitted prompt is too long for it.
  control({{"dataEmpty", true}, {"tokenizeShare", 0.7}});
  tier(kPhone);
  library(30);
  session("s1", long_talk(3000));
  LogCapture log("organizer");
  auto done = vorda::pipeline::organize_session(*app, db, "s1");
  ASSERT_TRUE(done.ok()) << done.error();
  const auto asked = completions();
  ASSERT_GE(asked.size(), 2u);
  ASSERT_LE(asked.size(), 3u);
  EXPECT_GE(asked.front().n_prompt, 2048);
  EXPECT_LT(asked.back().n_prompt, 2048);
  EXPECT_LT(asked.back().prompt.size(), asked.front().prompt.size());
  EXPECT_TRUE(log.saw("sending it with half its material"));
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE id='topic::office-budget'"), 1);
}

TEST_F(LocalContext, AContextTooSmallForTheLeastPromptNamesTheModelAndSavesNothing) {
  // The model caps the context at 700 tokens: the answer's 512 leave too little for any prompt.
  control({{"dataEmpty", true}, {"nCtxTrain", 700}});
  tier(kPhone);
  session("s1", long_talk(2000));
  auto done = vorda::pipeline::organize_session(*app, db, "s1");
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(text::starts_with(done.error(), std::string("This is too long for the local model ") + kPhone +
                                                  ", which holds 700 tokens"))
      << done.error();
  EXPECT_TRUE(completions().empty());
  EXPECT_EQ(organized("s1"), 0);
}

TEST_F(LocalContext, NoteChatAndAQuestionOverLongNotesFitThePhoneTier) {
  tier(kPhone);
  for (int k = 1; k <= 5; ++k) {
    ASSERT_TRUE(store::upsert_ready_note(*db, "long" + std::to_string(k), "", "2026-01-01T00:00:00+00:00",
                                         "Budget note " + std::to_string(k), "", long_summary(k), long_talk(6000), {},
                                         {{"Budget", {}}}, {}, 50)
                    .ok());
  }
  auto note = store::get_note(*db, "long1");
  ASSERT_TRUE(note.ok()) << note.error();
  auto engine = organizer::resolve_organize_engine();
  ASSERT_TRUE(engine.ok()) << engine.error();
  auto chat = organizer::chat_with_note(*engine, *note, {}, "What should we do next about the budget?");
  ASSERT_TRUE(chat.ok()) << chat.error();
  EXPECT_FALSE(chat->reply.empty());

  auto answer = organizer::ask_notes_once(*db, "What did we say about the budget?", std::nullopt,
                                          organizer::default_context_retriever(db), organizer::resolve_organize_engine);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(completions().size(), 2u);
  expect_every_prompt_left_the_answer_room(2048);
  // The question kept its best note; the lowest ranked ones went.
  EXPECT_NE(completions()[1].prompt.find("### " + answer->citations.front().title), std::string::npos);
}

TEST_F(LocalContext, AQuestionTooLongForTheModelGetsTheClearError) {
  tier(kPhone);
  note("n1", "Budget", "The budget of the office.");
  std::string question;
  while (question.size() < 16000) question += "Why did the budget of the office grow so much this year? ";
  auto answer = organizer::ask_notes_once(*db, question, std::nullopt, organizer::default_context_retriever(db),
                                          organizer::resolve_organize_engine);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(engines::is_prompt_too_long(answer.error())) << answer.error();
  EXPECT_NE(answer.error().find(kPhone), std::string::npos);
  EXPECT_TRUE(completions().empty());
}

TEST_F(LocalContext, ReprocessNeverCutsATranscript) {
  tier(kPhone);
  auto engine = organizer::resolve_organize_engine();
  ASSERT_TRUE(engine.ok()) << engine.error();
  auto fits = organizer::reprocess_transcript(*engine, long_talk(1000), true);
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(completions().size(), 1u);
  auto too_long = organizer::reprocess_transcript(*engine, long_talk(9000), true);
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(engines::is_prompt_too_long(too_long.error())) << too_long.error();
  EXPECT_EQ(completions().size(), 1u);
}

}  // namespace local_context_test
