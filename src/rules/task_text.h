// Text analysis of spoken tasks behind the agent work orders and the catch-up questions:
// keywords, sentences, the spoken-instruction test, thin task texts and the grounding of a
// task in its note. All pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/action_item.h"
#include "records/note.h"
#include "rules/task_kind.h"

namespace vorda::rules {

// Runs of ASCII letters and digits (lower-cased) of at least 4 bytes that are not stop words,
// distinct, in order of first occurrence.
std::vector<std::string> task_keywords(std::string_view text);

// How many of the keywords occur in the text (A–Z lower-cased), each counted once.
std::size_t keyword_hits(std::string_view text, const std::vector<std::string>& keywords);

// Sentences ending after '.', '!' or '?' that white space or the text's end follows (a decimal
// point ends none), trimmed, each of at least 20 characters; the whole trimmed text when none is
// kept and it is not empty.
std::vector<std::string_view> split_sentences(std::string_view text);

// Whether a transcript sentence reads like a spoken instruction worth quoting.
bool sounds_like_instruction(std::string_view sentence);

// Vague wording, or no quote of 40 or more characters.
bool is_thin_task_text(std::string_view task_text, const std::vector<std::string>& quotes);

// Stitched transcript windows ("\n---\n" between them) joined again without their repeats.
std::string merge_transcript_segments(std::string_view transcript);

// The task's grounding in its note: a short why from the summary and up to three quotes.
struct TaskGrounding {
  std::string why;
  std::vector<std::string> quotes;
};

// The first action item whose trimmed, fully lower-cased text equals the task text's.
const records::ActionItem* find_action_item(const std::vector<records::ActionItem>& items, std::string_view task_text);

// The matching item's pack focus and freedom, trimmed; two empty texts without a match.
std::pair<std::string, std::string> stored_focus_and_freedom(const std::vector<records::ActionItem>& items,
                                                             std::string_view task_text);

// A copy of the matching item's brief, or an empty list.
std::vector<records::CatchupAnswer> stored_brief(const std::vector<records::ActionItem>& items,
                                                 std::string_view task_text);

// The kind of the task within its note: its stored kind, else inferred from its text and the
// note's title.
ActionKind task_kind_in_note(const records::NoteDetail& note, std::string_view task_text);

TaskGrounding task_grounding(const records::NoteDetail& note, std::string_view task_text);

// Steps of the instruction test, exposed for the work orders and the tests.
bool has_narration_phrase(std::string_view lower);
bool is_hypothetical_something(std::string_view lower);
bool brackets_balance(std::string_view text, char open, char close);
bool has_concrete_detail(std::string_view text, std::string_view lower);
bool has_placement_phrase(std::string_view lower);
bool has_question_mark(std::string_view text);

}  // namespace vorda::rules
