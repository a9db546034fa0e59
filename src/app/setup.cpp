#include "app/setup.h"

#include <thread>

#include "brains/query_embedder.h"
#include "dictation/dictionary.h"
#include "engines/embeddings.h"
#include "engines/engine_layout.h"
#include "mcp/hosts.h"
#include "runtime/data_dir.h"
#include "store/db.h"
#include "store/settings.h"
#include "tasks/duplicate_groups.h"
#include "util/log.h"

namespace vorda::app {
namespace {

Status open_state(runtime::App& app, bool log_to_stderr) {
  if (auto opened = runtime::open_log(log_to_stderr); !opened) return opened;
  auto path = runtime::db_path();
  if (!path) return err(path.error());
  // Engines installed flat into bin/ by an earlier version move into their own folders.
  engines::upgrade_engine_layout();
  auto db = store::open_db(*path);
  if (!db) return err(db.error());
  auto state = std::make_shared<runtime::AppState>();
  state->db = std::move(db).value();
  state->events = app.events();
  app.manage(std::move(state));
  // Searches and folder brains embed through the local embedding server.
  brains::set_query_embedder([](const std::string& text) { return engines::embed_query(text); });
  brains::set_document_embedder([](const std::string& text) { return engines::embed_document(text); });
  return {};
}

// Before the dictionary is read: the temporary files that writes of an earlier process,
// killed in their middle, left in the data folder go.
void prepare_dictionary() {
  if (auto data = runtime::resolve_data_dir(); data.ok()) runtime::remove_write_leftovers(*data);
  if (auto dict = runtime::dictionary_path(); dict.ok()) {
    dictation::init_dictionary(*dict);
  } else {
    log::get("app_lib")->warn("listening dictionary: {}", dict.error());
  }
}

}  // namespace

Status setup_app(runtime::App& app, const SetupHooks& hooks) {
  auto st = open_state(app, true);
  if (!st) return st;
  // The page asks for the signals list as it starts: their duplicate pairs are brought up to
  // date meanwhile.
  tasks::start_duplicate_pairs(app.state()->db);
  // The listening dictionary, start at login and the MCP registration in other tools.
  prepare_dictionary();
  if (hooks.enable_autostart) hooks.enable_autostart();
  // The program that answers `vorda --mcp` is found here, so the thread needs nothing that
  // the process's exit could take away from under it.
  if (auto program = mcp::mcp_server_program()) {
    if (auto registration = mcp::host_registration(*program))
      std::thread([registration = std::move(*registration)] { mcp::register_mcp_hosts(registration); }).detach();
  }
  return {};
}

Status setup_headless(runtime::App& app) {
  auto st = open_state(app, false);
  if (!st) return st;
  prepare_dictionary();
  return {};
}

bool read_flag_setting(store::Db& db, const std::string& key) { return store::read_flag_setting_or_true(db, key); }

}  // namespace vorda::app
