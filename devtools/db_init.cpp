// vorda-dev db-init FOLDER: opens (creating when missing) the database in FOLDER, which is
// created readable by its owner only, and prints the database file's path.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "devtools/devtools.h"
#include "store/db.h"

namespace {

int run_db_init(vorda::dev::Args args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: vorda-dev db-init FOLDER\n");
    return 2;
  }
  std::filesystem::path folder = args[0];
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "%s\n", ec.message().c_str());
      return 1;
    }
    ::chmod(folder.c_str(), 0700);
  }
  auto path = vorda::store::db_path(folder);
  auto db = vorda::store::open_db(path);
  if (!db.ok()) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}

vorda::dev::Registration db_init_registration{"db-init", "db-init FOLDER", run_db_init};

}  // namespace
