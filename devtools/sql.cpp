// vorda-dev sql FILE SQL...: another process writing the database FILE, as the desktop
// application or `vorda --mcp` does beside the process under test. Opens it as every vorda
// process does (the schema and its upgrades applied), then runs each SQL argument as one batch
// (one or more statements separated by ";") on that one connection, in order, and answers each
// with a line "ok" or "error: TEXT". Exit status 0 when every batch ran, 1 otherwise, 2 for
// bad usage.
#include <cstdio>
#include <string>

#include "devtools/devtools.h"
#include "store/db.h"

namespace {

int run_sql(vorda::dev::Args args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: vorda-dev sql FILE SQL...\n");
    return 2;
  }
  auto db = vorda::store::open_db(std::string(args[0]));
  if (!db.ok()) {
    std::fprintf(stderr, "vorda-dev sql: %s\n", db.error().c_str());
    return 1;
  }
  int status = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    vorda::Status done = (*db)->run([&](vorda::store::Conn& c) -> vorda::Status {
      c.execute_batch(args[i]);
      return {};
    });
    if (!done.ok()) status = 1;
    const std::string answer = done.ok() ? "ok" : "error: " + done.error();
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
  }
  return status;
}

vorda::dev::Registration sql_registration{"sql", "sql FILE SQL...   run each SQL argument as one batch on the database FILE",
                                          run_sql};

}  // namespace
