/*
 * Answers a question from the best matching notes, either streamed as events or returned in one
 * piece. Both ways retrieve the notes, fold earlier turns into the question text and build the
 * same prompt, which is rebuilt from shrinking material until it fits the local model. A failed or
 * blank completion is replaced by a plain pull of titles and summaries, while a question too long
 * for the context stays an error. The streamed way runs on a detached thread that shares ownership
 * of the app and the store; the blocking way can also answer from the live session while no notes
 * exist.
 */
#include "organizer/ask_notes.h"

#include <algorithm>
#include <exception>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "brains/query_embedder.h"
#include "engines/completions.h"
#include "engines/engine_choice.h"
#include "engines/local_servers.h"
#include "engines/prompt_budget.h"
#include "json/writer.h"
#include "organizer/ask_helpers.h"
#include "organizer/prompt_fit.h"
#include "rules/similarity.h"
#include "runtime/state.h"
#include "store/notes.h"
#include "store/sessions.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::organizer {

namespace {

nlohmann::json citations_json(const std::vector<records::NoteRef>& refs) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& r : refs) a.push_back({{"id", r.id}, {"title", r.title}});
  return a;
}

// Sends "ask-done" once: an answer, or an error when the thread ends without one.
class AskDone {
 public:
  explicit AskDone(std::shared_ptr<runtime::App> app) : app_(std::move(app)) {}
  AskDone(const AskDone&) = delete;
  AskDone& operator=(const AskDone&) = delete;
  // Covers a thread that leaves without having reported; after an answer or an error, sent_ is
  // true and nothing more goes out.
  ~AskDone() {
    if (!sent_) error("The answer stopped before it was finished.");
  }
  void answer(const std::string& text, const std::vector<records::NoteRef>& refs) {
    send({{"answer", text}, {"citations", citations_json(refs)}});
  }
  void error(const std::string& text) { send({{"error", text}}); }

 private:
  void send(const nlohmann::json& payload) {
    if (sent_) return;
    // Set before the emit, so a failed send is not tried again from the destructor. What emit
    // throws must stop here, since an exception leaving a destructor ends the process.
    sent_ = true;
    try {
      app_->emit("ask-done", payload);
    } catch (...) {
      // a failure to send is ignored
    }
  }
  std::shared_ptr<runtime::App> app_;
  bool sent_ = false;
};

// An answer from the model through `send`, its prompt fitted to the local model of `job`: none
// when the model did not answer (then the straight pull answers), the error when the question
// is too long for the model's context.
Result<std::optional<std::string>> fitted_answer(std::string_view job, const PromptBuild& build,
                                                 const std::vector<Shrink>& steps, const PromptSend& send) {
  // Three outcomes leave here: a text, an empty optional, or an error. A blank text counts as no
  // answer and is not logged.
  auto r = complete_fitted(job, static_cast<std::int32_t>(kAskTokens), build, steps, send);
  if (r && !text::is_blank(*r)) return std::optional<std::string>{std::move(*r)};
  if (!r) {
    // Only this error reaches the user, because the length of the question is something they can
    // change. Other errors are logged and turn into the empty optional, which makes the callers
    // use the straight pull.
    if (engines::is_prompt_too_long(r.error())) return std::move(r).take_error();
    log::get("organizer")->warn("ask: the model did not answer: {}", r.error());
  }
  return std::optional<std::string>{};
}

}  // namespace

AskMaterial::AskMaterial(const brains::RetrievedContext& found) : blocks_(found.blocks) {}

std::string AskMaterial::context() const {
  std::string out;
  // Blocks are joined as they stand, best first, with no separator added. SIZE_MAX in either limit
  // means uncut, so before any step runs the whole material is returned.
  for (std::size_t i = 0; i < blocks_.size() && i < notes_; ++i)
    out += i == 0 && first_chars_ < SIZE_MAX ? text::cut_chars(blocks_[0], first_chars_) : blocks_[i];
  return out;
}

std::vector<Shrink> AskMaterial::steps() {
  // Without blocks there is nothing to shrink, and blocks_[0] below would not exist.
  if (blocks_.empty()) return {};
  const std::size_t first = text::char_count(blocks_[0]);
  // The setters write into this object, so the next context() call already gives the smaller text.
  // A copy of the material would not follow them.
  return {{blocks_.size(), 1, [this](std::size_t n) { notes_ = n; }},
          {first, std::min(first, kAskLeastNoteChars),
           [this, first](std::size_t n) { first_chars_ = n >= first ? SIZE_MAX : n; }}};
}

std::string straight_pull_answer(std::string_view question,
                                 const std::vector<std::pair<std::string, std::string>>& notes,
                                 const std::optional<std::string>& missing) {
  if (notes.empty()) return kStraightPullNoNotes;
  // A set, so a word repeated in the question scores once. Words under three bytes are dropped, as
  // they would be found inside nearly any text.
  std::set<std::string> words;
  for (auto& w : rules::text_words(question)) {
    if (w.size() >= 3) words.insert(std::move(w));
  }
  std::vector<std::pair<std::size_t, std::size_t>> scored;  // (score, index)
  scored.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::string hay = text::to_lower(notes[i].first + " " + notes[i].second);
    std::size_t score = 0;
    // Counts how many of the words occur anywhere in the title or summary, also inside longer
    // words: "car" is found in "carpet". The notes are lower-cased for the comparison, the words
    // are used as text_words gives them.
    for (const auto& w : words) score += hay.find(w) != std::string::npos;
    scored.emplace_back(score, i);
  }
  // Stable, so notes with equal scores keep the retrieval order. Scores 1, 3, 3, 0, 2 give the
  // indexes 1, 2, 4, 0, 3, and the last one falls to the limit of four. Notes scoring 0 are still
  // shown when there is room.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string out = std::string(missing ? kStraightPullNoBrainHeading : kStraightPullHeading) + "\n\n";
  for (std::size_t k = 0; k < scored.size() && k < kStraightPullNotes; ++k) {
    const auto& [title, summary] = notes[scored[k].second];
    out += "\u2022 " + title + "\n" + text::cut_chars(summary, kStraightPullSummaryChars) + "\n\n";
  }
  out += missing ? *missing : std::string("Ask again in a few seconds for a fuller answer.");
  return out;
}

std::string ask_question_text(std::string_view question, const std::optional<std::vector<records::ChatTurn>>& history) {
  if (!history) return std::string(question);
  auto recent = recent_history_turns(*history, kAskHistoryTurns);
  std::string block;
  // The helper returns newest first, so walking it backwards restores the order of the talk. Of 8
  // turns it holds indexes 7 down to 2, and the block lists 2 up to 7.
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    const records::ChatTurn& t = it->get();
    block += fmt::format("{}: {}\n", t.role == "assistant" ? "vorda" : "User", text::cut_chars(t.text, kAskHistoryChars));
  }
  // Holds only when there were no turns: even a turn with empty text leaves its speaker label in
  // the block.
  if (text::is_blank(block)) return std::string(question);
  return fmt::format("Earlier chat:\n{}\nCurrent question: {}", block, question);
}

std::string ask_prompt(std::string_view context, std::string_view question_text) {
  // The prompt ends with the assistant's turn opened, so the model continues with the answer
  // itself. Context and question are passed as arguments, so braces in them are not read as format
  // fields.
  return fmt::format(
      "<|im_start|>system\n"
      "You are vorda. Answer ONLY using the provided notes. If unknown, say you don't have that in the notes.\n"
      "Be concise and practical.\n"
      "<|im_end|>\n"
      "<|im_start|>user\n"
      "NOTES:\n"
      "{}\n"
      "\n"
      "QUESTION: {}\n"
      "<|im_end|>\n"
      "<|im_start|>assistant\n",
      context, question_text);
}

ContextRetriever default_context_retriever(std::shared_ptr<store::Db> db) {
  // The lambda holds its own shared pointer, so the store lives as long as the retriever does.
  return [db](const std::string& question, std::size_t k) -> Result<brains::RetrievedContext> {
    return brains::retrieve_context_notes(*db, question, k, brains::query_embedder());
  };
}

void run_ask_thread(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, std::string question,
                    std::optional<std::vector<records::ChatTurn>> history, ContextRetriever retrieve) {
  // Declared outside the try, so it is still alive in the handlers. Inside, it would be destroyed
  // during unwinding and send its general text before the handler could report the real error.
  AskDone done(app);
  try {
    if (!retrieve) retrieve = default_context_retriever(db);
    auto found = retrieve(question, kAskNotes);
    if (!found) {
      done.error(found.error());
      return;
    }
    const std::string question_text = ask_question_text(question, history);
    engines::spawn_llm_prewarm();
    AskMaterial material(*found);
    // The build lambda reads the material anew on every call, so each prompt reflects the steps
    // applied so far. The question text is fixed and is not shortened by them.
    auto streamed = fitted_answer(
        "chat", [&] { return ask_prompt(material.context(), question_text); }, material.steps(),
        [&app](const std::string& prompt, std::int32_t n_predict) {
          return engines::stream_ask_completion(prompt, n_predict, *app);
        });
    if (!streamed) {
      done.error(streamed.error());
      return;
    }
    std::string answer;
    if (*streamed) {
      answer = std::move(**streamed);
    } else {
      // When nothing is on its way (no engine set up, no sign-in), the pull says so instead
      // of promising a brain that is waking up.
      answer = straight_pull_answer(question, load_cited_notes(*db, found->notes),
                                    engines::missing_thinking_brain("chat"));
      // The pull goes out as a single token event, so a listener that shows tokens as they come
      // has the text too; ask-done then carries it in full.
      app->emit("ask-token", answer);
    }
    // The citations are those of the retrieval, whichever way the answer was made.
    done.answer(answer, found->citations);
  } catch (const std::exception& e) {
    log::get("organizer")->error("ask thread failed: {}", e.what());
    done.error(e.what());
  } catch (...) {
    done.error("The answer stopped before it was finished.");
  }
}

void spawn_ask_thread(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, std::string question,
                      std::optional<std::vector<records::ChatTurn>> history, ContextRetriever retrieve) {
  // The thread is detached and outlives this call, so it owns everything it uses. The lambda is
  // mutable because its captures are moved on into the body.
  std::thread([app = std::move(app), db = std::move(db), question = std::move(question), history = std::move(history),
               retrieve = std::move(retrieve)]() mutable {
    run_ask_thread(std::move(app), std::move(db), std::move(question), std::move(history), std::move(retrieve));
  }).detach();
}

Result<records::AskAnswer> ask_notes_once(store::Db& db, const std::string& question,
                                          const std::optional<std::vector<records::ChatTurn>>& history,
                                          const ContextRetriever& retrieve, const EngineResolver& resolve_engine) {
  // Only whether the list is empty matters here; the notes read are not used further.
  auto probe = store::recent_note_details(db, kAskExistenceProbe);
  if (!probe) return std::move(probe).take_error();
  auto complete = [&](const OrganizeEngine& engine, const PromptBuild& build, const std::vector<Shrink>& steps) {
    engines::spawn_llm_prewarm();
    return fitted_answer("organize", build, steps, [&engine](const std::string& prompt, std::int32_t n_predict) {
      return llm_complete(engine, prompt, static_cast<std::uint32_t>(n_predict));
    });
  };

  if (probe->empty()) {
    auto live = store::get_live_session(db);
    if (!live) return std::move(live).take_error();
    // Returned before an engine is resolved, so this notice appears even where no engine is set
    // up.
    if (!*live || text::is_blank((*live)->live_transcript))
      return records::AskAnswer{kNoOrganizedNotesYet, {}};
    const records::SessionDetail& s = **live;
    auto engine = resolve_engine();
    if (!engine) return std::move(engine).take_error();
    // Shared by reference between the build lambda and the fitting step; it has to stay in scope
    // until the completion returns.
    std::size_t transcript_chars = kAskLiveTranscriptChars;
    auto build = [&] {
      return ask_prompt(fmt::format("### {}\nSummary: {}\nTranscript: {}\n", s.title, s.summary,
                                    text::cut_chars(s.live_transcript, transcript_chars)),
                        question);
    };
    // The step starts at what is really shown: a transcript of 12000 characters starts at 8000,
    // one of 500 at 500. It may go down to 0, which leaves the title and summary as the material.
    const std::vector<Shrink> steps = {
        {std::min(text::char_count(s.live_transcript), kAskLiveTranscriptChars), 0,
         [&transcript_chars](std::size_t n) { transcript_chars = n; }}};
    records::AskAnswer out;
    auto answer = complete(*engine, build, steps);
    if (!answer) return std::move(answer).take_error();
    out.answer = *answer ? std::move(**answer) : straight_pull_answer(question, {{s.title, s.summary}});
    out.citations.push_back({s.id, s.title});
    return out;
  }

  auto found = retrieve(question, kAskNotes);
  if (!found) return std::move(found).take_error();
  // Read before the completion starts, though needed only if the model gives nothing.
  auto pairs = load_cited_notes(db, found->notes);
  auto engine = resolve_engine();
  if (!engine) return std::move(engine).take_error();
  const std::string question_text = ask_question_text(question, history);
  records::AskAnswer out;
  AskMaterial material(*found);
  auto answer = complete(*engine, [&] { return ask_prompt(material.context(), question_text); }, material.steps());
  if (!answer) return std::move(answer).take_error();
  out.answer = *answer ? std::move(**answer) : straight_pull_answer(question_text, pairs);
  out.citations = found->citations;
  return out;
}

}  // namespace vorda::organizer
