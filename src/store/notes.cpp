#include "store/notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "records/action_item.h"
#include "records/calendar_event.h"
#include "util/text.h"

namespace vorda::store {

using records::NoteDetail;
using records::NoteListItem;

std::vector<std::string> text_list_column(const Row& r, int i) {
  return json::from_text_or<std::vector<std::string>>(r.text(i), {});
}

NoteDetail read_note_detail_row(const Row& r) {
  NoteDetail n;
  n.id = r.text(0);
  n.title = r.text(1);
  n.created_at = r.text(2);
  n.status = r.text(3);
  n.status_message = r.text(4);
  n.duration_secs = r.int64(5);
  n.transcript = r.text(6);
  n.summary = r.text(7);
  n.action_items = records::action_items_for_display(r.text(8));
  if (auto m = records::parse_mind_map_json(r.text(9)); m.ok()) n.mind_map = std::move(m).value();
  n.audio_path = r.text(10);
  n.category = r.text(11);
  n.session_id = r.text(12);
  n.pinned = r.int64(13) != 0;
  n.trashed = r.int64(14) != 0;
  n.tags = text_list_column(r, 15);
  n.mind_map_confidence = r.int64(16);
  n.project_id = r.text(17);
  n.lens = r.text(18);
  if (auto cal = records::parse_calendar_event_json(r.try_text(19).value_or("")); cal.ok()) {
    n.calendar = std::move(cal).value();
  }
  n.kelpwise_note_id = r.try_text(20).value_or("");
  return n;
}

NoteListItem note_list_item_from_row(const Row& r) {
  NoteListItem n;
  n.id = r.text(0);
  n.title = r.text(1);
  n.created_at = r.text(2);
  n.status = r.text(3);
  n.summary_preview = text::cut_chars(r.text(4), kPreviewChars);
  n.duration_secs = r.int64(5);
  n.category = r.text(6);
  n.session_id = r.text(7);
  n.pinned = r.int64(8) != 0;
  n.trashed = r.int64(9) != 0;
  n.tags = text_list_column(r, 10);
  n.mind_map_confidence = r.int64(11);
  n.project_id = r.text(12);
  n.lens = r.text(13);
  return n;
}

std::optional<NoteDetail> find_note(Conn& c, const std::string& id) {
  return c.query_opt(fmt::format("SELECT {}\nFROM notes WHERE id=?1", kNoteDetailColumns), read_note_detail_row, id);
}

Result<NoteDetail> get_note(Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<NoteDetail> {
    auto n = find_note(c, id);
    if (!n) return err("Note not found.");
    return std::move(*n);
  });
}

Result<NoteDetail> view_note(Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<NoteDetail> {
    auto n = c.query_listed_opt(fmt::format("SELECT {}\nFROM notes WHERE id=?1", kNoteDetailColumns), 0,
                                read_note_detail_row, id);
    if (!n) return err("Note not found.");
    return std::move(*n);
  });
}

namespace {

// The preview the note list shows for a note without a summary.
std::string empty_summary_preview(std::string_view status, std::string_view status_message) {
  if (status == "error") return text::cut_chars(status_message, kPreviewChars);
  return "Processing\u2026";
}

// A row of `kNoteListColumns` followed by status_message, as the note list shows it: an
// empty title or summary gets a placeholder.
NoteListItem read_note_list_row(const Row& r) {
  NoteListItem n = note_list_item_from_row(r);
  n.status_message = r.text(14);
  if (n.title.empty()) n.title = kUntitledNote;
  if (n.summary_preview.empty()) n.summary_preview = empty_summary_preview(n.status, n.status_message);
  return n;
}

}  // namespace

namespace {

// The notes of the note list or the trash (?1: trashed) in the list's order: pinned first,
// then newest first, and of notes alike in both the one stored first.
std::string note_list_query(std::string_view columns, std::string_view more_conditions, std::string_view limit,
                            std::string_view source = "notes") {
  return fmt::format(
      "SELECT {}\n"
      "FROM {}\n"
      "WHERE status IN ('ready','error','pending','transcribing','summarizing','embedding','recorded',"
      "'filing','filed')\n"
      "AND trashed = ?1\n"
      "AND {}{}\n"
      "ORDER BY pinned DESC, created_at DESC, rowid{}",
      columns, source, kListedNoteId, more_conditions, limit);
}

}  // namespace

Result<std::vector<NoteListItem>> list_notes(Db& db, bool trashed) {
  return db.run([&](Conn& c) -> Result<std::vector<NoteListItem>> {
    return c.query_listed(note_list_query(std::string(kNoteListColumns) + ", status_message", "", ""), 0,
                          read_note_list_row, static_cast<std::int64_t>(trashed ? 1 : 0));
  });
}

Result<std::int64_t> count_listed_notes(Db& db) {
  return db.run([&](Conn& c) -> Result<std::int64_t> {
    static const std::string sql = [] {
      std::string q = note_list_query("count(*)", "", "", "note_heads");
      q.resize(q.rfind("\nORDER BY"));
      return q;
    }();
    return c.query_int(sql, std::int64_t{0});
  });
}

Result<std::vector<ReadyNoteHead>> list_ready_note_heads(Db& db) {
  return db.run([&](Conn& c) -> Result<std::vector<ReadyNoteHead>> {
    // NOT INDEXED: the rows are read in storage order and SQLite sorts these few columns.
    // Measured on the signals benchmark's library of 100,000 notes: 0.35 s, against 1.2 s for
    // list_notes, whose walk of idx_notes_newest reads each note's pages out of order.
    static const std::string sql = note_list_query("id, title, created_at, pinned, mind_map_confidence",
                                                   "\nAND status='ready'", "", "notes NOT INDEXED");
    return c.query_listed(
        sql, 0,
        [](const Row& r) {
          ReadyNoteHead n;
          n.id = r.text(0);
          n.title = r.text(1);
          if (n.title.empty()) n.title = kUntitledNote;
          n.created_at = r.text(2);
          n.pinned = r.int64(3) != 0;
          n.mind_map_confidence = r.int64(4);
          return n;
        },
        std::int64_t{0});
  });
}

Result<std::vector<std::optional<NoteTitleAndPreview>>> note_titles_and_previews(Db& db,
                                                                                const std::vector<std::string>& ids) {
  return db.run([&](Conn& c) -> Result<std::vector<std::optional<NoteTitleAndPreview>>> {
    // One read for all of them: a read of its own per note took the file's locks again each
    // time, most of a note's time (thousands of notes in the duplicate groups of a large library).
    ReadView view(c);
    // In the order of the ids, which is the order of the index that finds them: its pages are
    // then each read once rather than over and over (the cache holds a few hundred).
    std::vector<std::size_t> order(ids.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
    std::vector<std::optional<NoteTitleAndPreview>> out(ids.size());
    for (const std::size_t at : order) {
      const std::string& id = ids[at];
      out[at] = c.query_listed_opt(
          "SELECT title, summary, status, status_message, id FROM notes WHERE id=?1", 4,
          [](const Row& r) {
            NoteTitleAndPreview n{r.text(0), text::cut_chars(r.text(1), kPreviewChars)};
            if (n.summary_preview.empty()) n.summary_preview = empty_summary_preview(r.text(2), r.text(3));
            return n;
          },
          id);
    }
    return out;
  });
}

Result<std::vector<NoteListItem>> first_listed_notes(Db& db, std::size_t limit) {
  return db.run([&](Conn& c) -> Result<std::vector<NoteListItem>> {
    // The list's order is the order of idx_notes_newest and then rowid: the walk stops after
    // `limit` rows.
    return c.query_listed(note_list_query(std::string(kNoteListColumns) + ", status_message", "", "\nLIMIT ?2"), 0,
                          read_note_list_row, std::int64_t{0}, static_cast<std::int64_t>(limit));
  });
}

Result<std::vector<std::pair<std::string, std::string>>> list_note_titles(Db& db, bool trashed) {
  return db.run([&](Conn& c) -> Result<std::vector<std::pair<std::string, std::string>>> {
    // The notes of the note list from note_heads, which holds these columns without the
    // notes' bulky ones; the caller needs no order: no sort, no index walk.
    static const std::string sql = [] {
      std::string q = note_list_query("id, title", "", "", "note_heads");
      q.resize(q.rfind("\nORDER BY"));
      return q;
    }();
    return c.query_listed(
        sql, 0,
        [](const Row& r) {
          std::string title = r.text(1);
          if (title.empty()) title = kUntitledNote;
          return std::pair{r.text(0), std::move(title)};
        },
        static_cast<std::int64_t>(trashed ? 1 : 0));
  });
}

Result<std::vector<NoteListItem>> newest_ready_notes(Db& db, std::size_t limit,
                                                     const std::optional<std::string>& project_id) {
  return db.run([&](Conn& c) -> Result<std::vector<NoteListItem>> {
    return c.query_listed(note_list_query(std::string(kNoteListColumns) + ", status_message",
                                          "\nAND status='ready' AND (?3 IS NULL OR project_id=?3)", "\nLIMIT ?2"),
                          0, read_note_list_row, std::int64_t{0}, static_cast<std::int64_t>(limit), project_id);
  });
}

Result<std::vector<NoteDetail>> recent_note_details(Db& db, std::size_t count) {
  return db.run([&](Conn& c) -> Result<std::vector<NoteDetail>> {
    return c.query_listed(note_list_query(kNoteDetailColumns, "", "\nLIMIT ?2"), 0, read_note_detail_row,
                          std::int64_t{0}, static_cast<std::int64_t>(count));
  });
}

Result<bool> note_exists(Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<bool> { return c.query_int("SELECT COUNT(1) FROM notes WHERE id=?1", id) > 0; });
}

Result<bool> note_exists_untrashed(Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<bool> {
    return c.query_int("SELECT COUNT(*) FROM notes WHERE id=?1 AND trashed=0", id) > 0;
  });
}

namespace {

// The mirror row of a note, found through the note's entry in note_fts_rows (the mirror's
// own note id column has no index: finding a row by it reads the whole mirror).
std::optional<std::int64_t> mirror_rowid(Conn& c, const std::string& id) {
  return c.query_opt("SELECT fts_rowid FROM note_fts_rows WHERE note_id=?1", [](const Row& r) { return r.int64(0); },
                     id);
}

// Writes the note's mirror row with the texts `texts` gives (what follows "SELECT ?1, ?2," in
// the row's INSERT, ?1 the row's place and ?2 the note's id; `args` bind ?3 on): in the place of
// its old row when it has one, so its entry in note_fts_rows stays as it is.
template <class... A>
void write_mirror(Conn& c, const std::string& id, std::string_view texts, const A&... args) {
  const std::optional<std::int64_t> rowid = mirror_rowid(c, id);
  if (rowid) c.execute("DELETE FROM notes_fts WHERE rowid=?1", *rowid);
  c.execute(fmt::format("INSERT INTO notes_fts(rowid, note_id, title, transcript, summary) SELECT ?1, ?2, {}", texts),
            rowid, id, args...);
  if (!rowid) c.execute("INSERT INTO note_fts_rows(fts_rowid, note_id) VALUES (?1, ?2)", c.last_insert_rowid(), id);
}

}  // namespace

void replace_note_fts(Conn& c, const std::string& id, const std::string& title, const std::string& transcript,
                      const std::string& summary) {
  write_mirror(c, id, "?3, ?4, ?5", title, transcript, summary);
}

void mirror_stored_note(Conn& c, const std::string& id) {
  if (c.query_int("SELECT count(*) FROM notes WHERE id=?1", id) == 0) return;
  // The texts go from the note's row to the mirror inside SQLite, as they are stored.
  write_mirror(c, id, "title, transcript, summary FROM notes WHERE id=?2 LIMIT 1");
}

void delete_note_fts(Conn& c, const std::string& id) {
  auto rowid = mirror_rowid(c, id);
  if (!rowid) return;
  c.execute("DELETE FROM notes_fts WHERE rowid=?1", *rowid);
  c.execute("DELETE FROM note_fts_rows WHERE fts_rowid=?1", *rowid);
}

Status delete_note_forever(Db& db, const std::string& id) {
  return db.transact([&](Conn& c) -> Status {
    delete_note_fts(c, id);
    c.execute("DELETE FROM notes WHERE id=?1", id);
    return {};
  });
}

namespace {
const char* const kChatQuery = "SELECT COALESCE(chat_json,'[]') FROM notes WHERE id=?1";
}

Result<std::vector<records::ChatTurn>> get_note_chat(Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<std::vector<records::ChatTurn>> {
    std::string stored = c.query_row(kChatQuery, [](const Row& r) { return r.text(0); }, id);
    return records::chat_for_display(stored);
  });
}

Status save_note_chat(Db& db, const std::string& id, const std::vector<records::ChatTurn>& chat) {
  std::size_t skip = chat.size() > kMaxChatTurns ? chat.size() - kMaxChatTurns : 0;
  std::vector<records::ChatTurn> kept(chat.begin() + static_cast<std::ptrdiff_t>(skip), chat.end());
  std::string text = records::chat_turns_to_json(kept);
  return db.transact([&](Conn& c) -> Status {
    auto stored = c.query_opt(kChatQuery, [](const Row& r) { return r.try_text(0); }, id);
    if (!stored) return {};  // no such note: nothing to change
    if (!*stored || !records::parse_chat_json(**stored).ok()) return err(kStoredChatUnreadableText);
    c.execute("UPDATE notes SET chat_json=?2 WHERE id=?1", id, text);
    return {};
  });
}

Result<StoredMindMap> read_stored_mind_map(Conn& c, const std::string& id) {
  auto row = c.query_opt("SELECT mind_map_json, mind_map_confidence FROM notes WHERE id=?1",
                         [](const Row& r) { return std::make_pair(r.text(0), r.int64(1)); }, id);
  if (!row) return err("Note not found.");
  auto map = records::parse_mind_map_json(row->first);
  if (!map) return err(kStoredMindMapUnreadableText);
  return StoredMindMap{std::move(map).value(), row->second};
}

void set_note_mind_map(Conn& c, const std::string& id, const records::MindMap& map, std::int64_t confidence) {
  std::string text = records::mind_map_to_json(map);
  std::int64_t clamped = std::clamp<std::int64_t>(confidence, 0, 100);
  std::string message = fmt::format("Mind map {}%", clamped);
  c.execute(
      "UPDATE notes SET mind_map_json=?2, mind_map_confidence=?3,\n"
      "status_message=?4 WHERE id=?1",
      id, text, clamped, message);
}

Status set_note_mind_map(Db& db, const std::string& id, const records::MindMap& map, std::int64_t confidence) {
  return db.run([&](Conn& c) -> Status {
    set_note_mind_map(c, id, map, confidence);
    return {};
  });
}

}  // namespace vorda::store
