// Asking the notes: a question answered from the best-matching notes, with those notes as
// citations. The ask prompt and the question text (earlier turns folded in) are shared by
// the streamed answer (the ask thread), the one-shot answer and the MCP tool; when the model
// gives nothing usable, the straight pull answers instead: the best matching titles and
// summaries with a short notice, made without the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brains/note_retrieval.h"
#include "organizer/blocking_completion.h"
#include "organizer/prompt_fit.h"
#include "records/chat.h"
#include "records/views.h"
#include "util/result.h"

namespace vorda::runtime {
class App;
}
namespace vorda::store {
class Db;
}

namespace vorda::organizer {

inline constexpr std::size_t kAskNotes = 5;
inline constexpr std::size_t kAskHistoryChars = 400;
inline constexpr std::size_t kAskLiveTranscriptChars = 8000;
inline constexpr std::size_t kAskExistenceProbe = 8;
inline constexpr std::size_t kStraightPullNotes = 4;
inline constexpr std::size_t kStraightPullSummaryChars = 420;
// The least of the best note a question is asked with on a local model too small for more.
inline constexpr std::size_t kAskLeastNoteChars = 300;

inline constexpr const char* kStraightPullHeading =
    "The thinking brain is waking up, so this is a straight pull from your notes:";
inline constexpr const char* kStraightPullNoNotes =
    "I don't have notes that match that yet. Keep vorda running and ask again in a moment.";
inline constexpr const char* kNoOrganizedNotesYet =
    "No organized notes yet \u2014 keep the live session running and they\u2019ll appear.";
inline constexpr const char* kAskSomethingFirst = "Ask something first.";

inline constexpr const char* kStraightPullNoBrainHeading =
    "No thinking brain is ready, so this is a straight pull from your notes:";

// The answer made without the model from (title, summary) pairs, best matches first. With
// `missing` (what keeps any model from answering: an engine to set up, a sign-in), it says
// so in place of the waking-up heading and the ask-again line, since asking again will not
// help until that is done.
std::string straight_pull_answer(std::string_view question,
                                 const std::vector<std::pair<std::string, std::string>>& notes,
                                 const std::optional<std::string>& missing = std::nullopt);

// The question with the last six earlier turns folded in ("Earlier chat:" ... "Current
// question: "), each turn cut to 400 characters; the question alone without turns.
std::string ask_question_text(std::string_view question, const std::optional<std::vector<records::ChatTurn>>& history);

// The ask prompt with the notes' context text and the question text.
std::string ask_prompt(std::string_view context, std::string_view question_text);

// The retrieved notes as an ask prompt holds them: the best notes' blocks, the first of them
// cut short where a local model's context asks for it. On a model too small for all of them,
// the lowest ranked notes go first, then the end of the best one (its transcript, then its
// summary), down to its first kAskLeastNoteChars characters.
class AskMaterial {
 public:
  explicit AskMaterial(const brains::RetrievedContext& found);
  std::string context() const;
  // The fitting steps; they set what context() holds, so the material outlives them.
  std::vector<Shrink> steps();

 private:
  std::vector<std::string> blocks_;
  std::size_t notes_ = SIZE_MAX;
  std::size_t first_chars_ = SIZE_MAX;
};

// The retrieval a question is answered from (k notes); the real one never fails, the
// parameter lets a caller put another in its place.
using ContextRetriever = std::function<Result<brains::RetrievedContext>(const std::string& question, std::size_t k)>;
ContextRetriever default_context_retriever(std::shared_ptr<store::Db> db);

// The ask thread's body: retrieves, streams the answer from the chat job's engine as
// "ask-token" events and ends with exactly one "ask-done" ({"answer", "citations"}, or
// {"error"} when the retrieval failed or something unexpected went wrong).
void run_ask_thread(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, std::string question,
                    std::optional<std::vector<records::ChatTurn>> history, ContextRetriever retrieve = {});

// Starts `run_ask_thread` on a thread of its own and returns at once.
void spawn_ask_thread(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, std::string question,
                      std::optional<std::vector<records::ChatTurn>> history, ContextRetriever retrieve = {});

// The one-shot answer (the `ask_notes` command): from the live transcript when no note
// exists yet, else from the retrieved notes; one blocking completion through the organize
// job's engine, the straight pull when it fails or answers blank. Errors: a store error,
// or the engine that cannot be resolved.
using EngineResolver = std::function<Result<OrganizeEngine>()>;
Result<records::AskAnswer> ask_notes_once(store::Db& db, const std::string& question,
                                          const std::optional<std::vector<records::ChatTurn>>& history,
                                          const ContextRetriever& retrieve, const EngineResolver& resolve_engine);

}  // namespace vorda::organizer
