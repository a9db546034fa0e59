// Notes: reads, the note and trash lists, existence, deletion, the chat, and the
// full-text mirror that every whole-note write keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/chat.h"
#include "records/nested.h"
#include "records/note.h"
#include "records/views.h"
#include "store/db.h"

namespace vorda::store {

inline constexpr std::size_t kPreviewChars = 140;
inline constexpr std::size_t kMaxChatTurns = 40;

// The columns of a whole note, in the order `read_note_detail_row` reads them.
inline constexpr const char* kNoteDetailColumns =
    "id, title, created_at, status, status_message, duration_secs,\n"
    "transcript, summary, action_items_json, mind_map_json, audio_path,\n"
    "category, session_id, pinned, trashed, tags_json, mind_map_confidence,\n"
    "project_id, lens, calendar_json, kelpwise_note_id";

// A column holding a JSON array of texts (white space around it allowed); any other text,
// the empty text included, gives the empty list. The column itself must be TEXT.
std::vector<std::string> text_list_column(const Row& r, int i);

// The columns of a note as lists and search hits show it, in the order
// `note_list_item_from_row` reads them.
inline constexpr const char* kNoteListColumns =
    "id, title, created_at, status, summary, duration_secs, category, session_id,\n"
    "pinned, trashed, tags_json, mind_map_confidence, project_id, lens";

// A row of `kNoteListColumns`: texts as stored (no placeholder for an empty title), the
// summary's first 140 characters as its preview, flags true when not 0, tags from the JSON
// text list, an empty status message. A column of another type fails a strict row; a listed
// row (store/db.h) reads it as absent.
records::NoteListItem note_list_item_from_row(const Row& r);

// A row of `kNoteDetailColumns` as a note. Plain columns must have their type (else the
// column-type error); unreadable JSON gives empty lists and no calendar event.
records::NoteDetail read_note_detail_row(const Row& r);

// "Note not found." for an unknown id. Read strictly: a field that does not read as its type
// fails the read, so a note read to be changed and written back never loses what it holds.
Result<records::NoteDetail> get_note(Db& db, const std::string& id);
// The same read for showing the note (the page's note, an answer after an edit, a note cited
// or quoted): read as lists read their rows (store/db.h), a field that does not read counts as
// absent and text that is not UTF-8 holds U+FFFD. Never to be written back.
Result<records::NoteDetail> view_note(Db& db, const std::string& id);
// The same on the connection whose lock the caller holds; none for an unknown id.
std::optional<records::NoteDetail> find_note(Conn& c, const std::string& id);

// What the note list shows of a note whose title is empty.
inline constexpr const char* kUntitledNote = "Untitled note";
// The condition on a note's id that the note list adds: no live digests, no board notes.
inline constexpr const char* kListedNoteId = "id NOT LIKE '%::live-digest' AND id NOT LIKE 'board::%'";

// The lists of notes below read their rows listed (store/db.h): a field that does not read
// as its type counts as absent (text that is not UTF-8 holds U+FFFD), and only a note whose
// id does not read is left out; the rest of the list is whole.
//
// The note list (trashed = false) or the trash (true): notes of a known status, without
// digest and board notes, pinned first, then newest first.
Result<std::vector<records::NoteListItem>> list_notes(Db& db, bool trashed);
// The first `limit` notes of the note list (not the trash), the same items in the same order
// as the start of list_notes; only those rows are read. The page's first screenful of a large
// library, read before the whole list.
Result<std::vector<records::NoteListItem>> first_listed_notes(Db& db, std::size_t limit);
// The ids and titles of the note list (trashed = false) or the trash, as list_notes shows
// them ("Untitled note" for an empty title), in no particular order; only those columns are read.
Result<std::vector<std::pair<std::string, std::string>>> list_note_titles(Db& db, bool trashed);

// How many notes the note list (not the trash) holds, whether their rows read or not.
Result<std::int64_t> count_listed_notes(Db& db);

// A ready note of the note list as the signals list reads it: its title as the list shows it
// ("Untitled note" for an empty one), the rest as stored.
struct ReadyNoteHead {
  std::string id;
  std::string title;
  std::string created_at;
  bool pinned = false;
  std::int64_t mind_map_confidence = 0;
};
// The ready notes of the note list (not the trash) in its order, with these columns alone
// read: the rows of list_notes whose status is ready. The table is read in storage order and
// the rows sorted after, rather than walked in the list's order through its index, which
// visits the bulky rows out of order.
Result<std::vector<ReadyNoteHead>> list_ready_note_heads(Db& db);
// A note's title as stored and the summary preview the note list shows for it.
struct NoteTitleAndPreview {
  std::string title;
  std::string summary_preview;
};
// Those of the given notes, in the order of the ids; an id no longer stored has none.
Result<std::vector<std::optional<NoteTitleAndPreview>>> note_titles_and_previews(Db& db,
                                                                                const std::vector<std::string>& ids);

// The first `limit` ready notes of the note list (of the project when one is given), as the
// list shows them; only those rows are read.
Result<std::vector<records::NoteListItem>> newest_ready_notes(Db& db, std::size_t limit,
                                                              const std::optional<std::string>& project_id);

// The first `count` notes of the list, each read whole; only those rows are read.
Result<std::vector<records::NoteDetail>> recent_note_details(Db& db, std::size_t count);

Result<bool> note_exists(Db& db, const std::string& id);
Result<bool> note_exists_untrashed(Db& db, const std::string& id);

// Deletes the note and its full-text row, in one transaction.
Status delete_note_forever(Db& db, const std::string& id);

// The note's chat; a stored chat that does not read gives the empty chat. An unknown id
// fails with "Query returned no rows".
Result<std::vector<records::ChatTurn>> get_note_chat(Db& db, const std::string& id);
// Replaces the note's chat with the last 40 turns of `chat`. A stored chat that does not
// read is never replaced: the save fails and changes nothing.
Status save_note_chat(Db& db, const std::string& id, const std::vector<records::ChatTurn>& chat);

// Replaces the mind map; the confidence is clamped to 0..100 and the status message
// becomes "Mind map {confidence}%".
Status set_note_mind_map(Db& db, const std::string& id, const records::MindMap& map, std::int64_t confidence);
// The note's stored mind map, read strictly, and its confidence, on the connection whose
// lock the caller holds: "Note not found." for an unknown id, kStoredMindMapUnreadableText
// when the stored map does not read (so that it is never written over).
struct StoredMindMap {
  records::MindMap map;
  std::int64_t confidence = 0;
};
inline constexpr const char* kStoredMindMapUnreadableText =
    "The note's stored mind map could not be read, so the note was left as it is.";
Result<StoredMindMap> read_stored_mind_map(Conn& c, const std::string& id);
// The same on the connection whose lock the caller holds.
void set_note_mind_map(Conn& c, const std::string& id, const records::MindMap& map, std::int64_t confidence);

// The full-text mirror: after a write that stores a note's title, transcript or summary
// as a whole, on the same connection and in the same transaction, the note's one
// full-text row is replaced by these values. The row is found through note_fts_rows
// (note id -> the mirror's rowid), which these two functions keep in step in the same
// transaction; every write of the mirror goes through them.
void replace_note_fts(Conn& c, const std::string& id, const std::string& title, const std::string& transcript,
                      const std::string& summary);
// The same with the note's title, transcript and summary as they are stored (copied by SQLite,
// never read), for a write that left some of them as they were; nothing for an unknown id.
void mirror_stored_note(Conn& c, const std::string& id);
// Removes the note's full-text row (before the note itself is deleted).
void delete_note_fts(Conn& c, const std::string& id);

inline constexpr const char* kStoredChatUnreadableText =
    "The note's stored chat could not be read, so it was left as it is.";

}  // namespace vorda::store
