// Agent work orders: a self-contained brief about one task of a note, written to be pasted
// into an outside AI agent. `collect_note_context` gathers what surrounds a note (its
// project and brain, related notes, open work of the project); `draft_action_prompt` turns
// the note, the task and that context into a WorkOrder and stores its prompt as the task's
// pack text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/action_item.h"
#include "records/note.h"
#include "records/views.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::tasks {

// A note near the one being worked on: its list title and summary preview, and why it is
// near (the link's label, "linked" or "same project").
struct RelatedNote {
  std::string title{};
  std::string summary{};
  std::string reason{};
  bool operator==(const RelatedNote&) const = default;
};

inline constexpr std::size_t kMaxRelatedNotes = 8;
inline constexpr std::size_t kMaxOpenWork = 12;

struct NoteContext {
  std::vector<RelatedNote> related{};          // at most 8
  std::vector<std::string> open_work{};        // at most 12, "{task} - {note title}"
  std::vector<std::string> files{};            // filled by draft_action_prompt only
  std::optional<std::string> project_name{};
  std::optional<std::string> brain_id{};       // never blank when present
};

// The note's project (name and brain), its related notes (linked ones first, then ready
// notes of the same project) and the open tasks of the project's other notes. Only the
// project list's failure is an error; failed note, link and task reads count as empty.
Result<NoteContext> collect_note_context(store::Db& db, const records::NoteDetail& note);

// The note's other open tasks (not done, status not "done", not the task itself, not
// blank), trimmed, at most 8.
std::vector<std::string> other_open_tasks(const std::vector<records::ActionItem>& items, std::string_view task_text);

// The related notes whose title and summary hold at least two of the keywords, at most 2.
std::vector<RelatedNote> relevant_related_notes(const std::vector<RelatedNote>& related,
                                                const std::vector<std::string>& keywords);

// Paths of the brain's file nodes that name at least one keyword, most hits first, then by
// path; distinct, at most 6. A failed read gives none.
std::vector<std::string> brain_file_matches(store::Db& db, const std::string& brain_id,
                                            const std::vector<std::string>& keywords);

// What a work order for a task the note does not hold is: drafted all the same (the page
// drafts whatever task text it is handed), or refused with the task store's "no action
// matching '{}' in note {}" (agents, who name a task by its text and must hear a typo).
enum class UnknownTask { Draft, Refuse };

// The work order of one task of a note. "Pick a task first." for a blank task text (before
// any read); the note lookup's and the project list's errors as they are; for a task the
// note does not hold, see UnknownTask. The prompt is stored as the pack text of the matching
// action items.
Result<records::WorkOrder> draft_action_prompt(store::Db& db, const std::string& note_id, std::string_view task_text,
                                               UnknownTask unknown = UnknownTask::Draft);

inline constexpr const char* kPickATaskFirst = "Pick a task first.";

}  // namespace vorda::tasks
