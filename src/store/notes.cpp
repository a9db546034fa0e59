#include "store/notes.h"

namespace vorda::store {

Result<bool> note_exists(Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<bool> { return c.query_int("SELECT COUNT(1) FROM notes WHERE id=?1", id) > 0; });
}

Result<bool> note_exists_untrashed(Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<bool> {
    return c.query_int("SELECT COUNT(*) FROM notes WHERE id=?1 AND trashed=0", id) > 0;
  });
}

void replace_note_fts(Conn& c, const std::string& id, const std::string& title, const std::string& transcript,
                      const std::string& summary) {
  c.execute("DELETE FROM notes_fts WHERE note_id=?1", id);
  c.execute("INSERT INTO notes_fts(note_id, title, transcript, summary) VALUES (?1, ?2, ?3, ?4)", id, title, transcript,
            summary);
}

void delete_note_fts(Conn& c, const std::string& id) { c.execute("DELETE FROM notes_fts WHERE note_id=?1", id); }

Status delete_note_forever(Db& db, const std::string& id) {
  return db.transact([&](Conn& c) -> Status {
    delete_note_fts(c, id);
    c.execute("DELETE FROM notes WHERE id=?1", id);
    return {};
  });
}

}  // namespace vorda::store
