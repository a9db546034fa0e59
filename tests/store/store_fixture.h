// A fresh database file per test, opened through the real open path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/db.h"
#include "store/notes.h"
#include "support/db_queries.h"
#include "support/test_env.h"

namespace vorda::testing {

class StoreTest : public ::testing::Test, public vorda::testing::DbQueries {
 protected:
  void SetUp() override {
    dir = fresh_dir("store");
    path = dir / "vorda.db";
    auto r = store::open_db(path);
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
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

  std::filesystem::path dir;
  std::filesystem::path path;
};

}  // namespace vorda::testing
