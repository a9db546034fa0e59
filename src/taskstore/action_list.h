// The action list: every task of the finished notes as one list of board cards, computed
// afresh from the notes' action items, their dismissals and the projects on every call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/views.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::taskstore {

using records::BoardTask;

// The notes whose tasks are listed (ready, untrashed, not live digests), unordered, with what
// orders them: created_at and the rowid. list_actions sorts these rows itself.
// They are read from note_heads, which holds these columns of every note (the note's rowid in
// notes as note_rowid) without its transcript and vector.
inline constexpr const char* kActionNotesScan =
    "SELECT id, title, project_id, action_items_json, created_at, note_rowid FROM note_heads\n"
    "WHERE status='ready' AND trashed=0 AND id NOT LIKE '%::live-digest'";

// The same notes in the list's order: newest first, and of notes made at the same moment the
// one stored first.
inline std::string action_notes_query() {
  return std::string(kActionNotesScan) + "\nORDER BY created_at DESC, note_rowid";
}

inline constexpr const char* kActionProjectsQuery = "SELECT id, name, aliases_json, color, brain_id FROM projects";

// Every project as the action list matches tasks against it, in the order the database
// returns them: a row that cannot be read is left out and a failing step ends the list
// quietly. noteCount is 0 and scope "mine" for every row; an empty brain_id is none.
std::vector<records::ProjectRow> projects_for_action_list(store::Conn& c);

// The open cards (newest note first, each note's items in order) followed by the done
// cards. Blank and dismissed items are left out; of open cards whose texts are near
// duplicates only the first met stays; done cards are all kept. A note whose stored list
// does not read contributes nothing. The notes and dismissals are read as lists read their
// rows (store/db.h): a title that is not UTF-8 holds U+FFFD, one that is not text is empty,
// and only a note whose id does not read is left out. Holds the store lock while the notes
// are read.
Result<std::vector<BoardTask>> list_actions(store::Db& db);

// A card of the action list as visit_actions shows it: the fields of a BoardTask, as slices
// that live until `each` returns.
struct ActionCard {
  std::string_view kind;
  std::string_view noteId;
  std::string_view noteTitle;
  std::string_view projectId;
  std::string_view text;
  bool done = false;
  std::string_view status;
  std::string_view taskPack;
  std::string_view owner;
};

// The cards of list_actions, in its order, each shown to `each` in turn instead of kept: a
// caller that needs a few of them or only counts them holds none of the others. `before`, when
// given, learns the number of cards before the first is shown.
Status visit_actions(store::Db& db, const std::function<void(const ActionCard&)>& each,
                     const std::function<void(std::size_t)>& before = {});

// The task board as read from the store: visit_actions is read_actions, which holds the store
// while it reads, and then visit_read_actions over what it read, which does not.
struct ReadActions;
Result<std::shared_ptr<const ReadActions>> read_actions(store::Db& db);
void visit_read_actions(const ReadActions& actions, const std::function<void(const ActionCard&)>& each,
                        const std::function<void(std::size_t)>& before = {});

// What the action list reads of one stored task.
struct ListedItem {
  std::string_view text;
  bool done = false;
  std::string_view status;
  std::string_view kind;
  std::string_view pack;
  std::string_view owner;
};

// Reads a note's stored task list (`action_items_json`) the quick way, when it has the plain
// form the store writes: a list of objects whose keys are the task's own, each at most once,
// with "text" and "done"; strings without escapes; the list fields empty. True with the items
// in `out` (slices of `json`); false for any other text, which the caller then reads with the
// record reader. Never true for a text that the record reader refuses, and where true the
// items are the record reader's.
bool read_plain_action_items(std::string_view json, std::vector<ListedItem>& out);

// Which texts stay when each is dropped that is a near duplicate of a text kept before it
// (`rules::near_duplicate_text`), walking in order. The answer is what comparing every
// text with every kept one gives, but a text is only compared with kept texts that can share
// enough of its words: those filed under a pair of its words (words ordered rarest first)
// with enough words after the pair in both texts. Words that nearly every text holds come
// last in that order and so never bring candidates, and near duplicates are never kept, so
// the cost grows about with the number of texts rather than with its square, and the memory
// with the kept texts' words.
std::vector<bool> keep_first_near_duplicates(const std::vector<std::string_view>& texts);

}  // namespace vorda::taskstore
