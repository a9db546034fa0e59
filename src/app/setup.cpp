#include "app/setup.h"

#include "app/data_dir.h"
#include "util/log.h"

namespace vorda::app {

Status setup_headless(App& app) {
  (void)app;
  if (auto logs = log_dir()) log::init(*logs, false);
  auto db = db_path();
  if (!db) return err(db.error());
  return {};
}

}  // namespace vorda::app
