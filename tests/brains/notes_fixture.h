// Notes written straight into a real database file for the brains tests: the row, and its
// full-text row through the store's own mirror write.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/notes.h"
#include "support/test_env.h"

namespace vorda::testing {

struct NoteSpec {
  std::string id;
  std::string title = "";
  std::string summary = "";
  std::string transcript = "";
  std::string created_at = "2026-01-01T00:00:00+00:00";
  std::string status = "ready";
  int pinned = 0;
  int trashed = 0;
  std::string category = "";
  std::string tags_json = "[]";
  std::string status_message = "";
};

inline void add_note(store::Db& db, const NoteSpec& n) {
  auto r = db.transact([&](store::Conn& c) -> Status {
    c.execute(
        "INSERT INTO notes (id, title, summary, transcript, created_at, status, pinned, trashed, category, tags_json,"
        " status_message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        n.id, n.title, n.summary, n.transcript, n.created_at, n.status, n.pinned, n.trashed, n.category, n.tags_json,
        n.status_message);
    store::replace_note_fts(c, n.id, n.title, n.transcript, n.summary);
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.error();
}

inline void exec_sql(store::Db& db, const std::string& sql) {
  auto r = db.run([&](store::Conn& c) -> Status {
    c.execute_batch(sql);
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.error();
}

// A 768-float vector with `scale` at position `i` and zeros elsewhere.
inline std::vector<float> axis(std::size_t i, float scale = 1.0f) {
  std::vector<float> v(768, 0.0f);
  v[i] = scale;
  return v;
}

inline std::shared_ptr<store::Db> fresh_db(const std::string& hint) {
  auto r = store::open_db(fresh_dir(hint) / "vorda.db");
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : nullptr;
}

}  // namespace vorda::testing
