// A fresh database file per test, opened through the real open path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/db.h"
#include "store/notes.h"
#include "support/test_env.h"

namespace vorda::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fresh_dir("store");
    path = dir / "vorda.db";
    auto r = store::open_db(path);
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
  }

  // Runs one statement directly (test set-up that no operation offers).
  template <class... A>
  void sql(const std::string& text, const A&... args) {
    auto r = db->run([&](store::Conn& c) -> Status {
      c.execute(text, args...);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error() << " in " << text;
  }
  // Writes the note's full-text row as the store does.
  void mirror(const std::string& id, const std::string& title, const std::string& transcript,
              const std::string& summary) {
    auto r = db->transact([&](store::Conn& c) -> Status {
      store::replace_note_fts(c, id, title, transcript, summary);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error();
  }
  template <class... A>
  std::string text_of(const std::string& query, const A&... args) {
    auto r = db->run([&](store::Conn& c) -> Result<std::string> {
      return c.query_row(query, [](const store::Row& row) { return row.text(0); }, args...);
    });
    EXPECT_TRUE(r.ok()) << r.error() << " in " << query;
    return r.ok() ? *r : std::string("<error>");
  }
  template <class... A>
  std::int64_t int_of(const std::string& query, const A&... args) {
    auto r = db->run([&](store::Conn& c) -> Result<std::int64_t> { return c.query_int(query, args...); });
    EXPECT_TRUE(r.ok()) << r.error() << " in " << query;
    return r.ok() ? *r : -999;
  }

  std::filesystem::path dir;
  std::filesystem::path path;
  std::shared_ptr<store::Db> db;
};

}  // namespace vorda::testing
