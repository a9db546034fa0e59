// Direct SQL on a test's own database: rows set up that no operation writes, values read back
// that an operation stored. Fixtures derive from it and fill `db` in their set-up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "store/db.h"

namespace vorda::testing {

class DbQueries {
 public:
  // Runs one statement.
  template <class... A>
  void sql(const std::string& text, const A&... args) {
    auto r = db->run([&](store::Conn& c) -> Status {
      c.execute(text, args...);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error() << " in " << text;
  }
  // The first column of the one row a query answers, as text.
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

  std::shared_ptr<store::Db> db;
};

}  // namespace vorda::testing
