/*
 * Combines checks on ids, names and folders with the brain store's row and graph calls. The notes
 * brain's list entry is built here from a live count and its graph comes from the notes, so its id
 * is handled before a lookup among the stored rows. A folder brain is first stored as "indexing"
 * and then handed to a job that shares ownership of the database; the caller gets a row describing
 * the start of that job. Imported graphs need no job: their nodes and links are stored as "ready"
 * within the call.
 */
#include "brains/brain_ops.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "brains/brain_store.h"
#include "brains/notes_graph.h"
#include "rules/similarity.h"
#include "store/settings.h"
#include "util/text.h"
#include "util/time.h"
#include "util/uuid.h"

namespace vorda::brains {

namespace fs = std::filesystem;
using records::BrainRow;
using store::Conn;

namespace {

// The error_code overload makes a missing or unreadable path plain false instead of an exception.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Whether some character of the name lower-cases to an ASCII letter or digit.
bool has_usable_character(const std::string& name) {
  // Goes byte by byte: the bytes of a multi-byte UTF-8 character lie outside ASCII and cannot
  // match by accident. "Q3" passes, "---" does not.
  for (char ch : text::to_lower(name)) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) return true;
  }
  return false;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // Unset and badly encoded values both count as absent, so machine_name goes on to its next
  // source.
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string machine_name() {
  if (auto v = env_text("COMPUTERNAME")) return *v;
  if (auto v = env_text("HOSTNAME")) return *v;
  // The zero fill and the size less one keep a final NUL in place even if gethostname cuts a long
  // name short without ending it.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] && text::is_valid_utf8(host)) return host;
  return "this computer";
}

}  // namespace

Result<std::vector<BrainRow>> list_brains(store::Db& db) {
  auto count = count_ready_notes(db);
  if (!count.ok()) return std::move(count).take_error();
  std::vector<BrainRow> out{BrainRow{kNotesBrainId, "My Notes", "notes", "", "ready", *count}};
  auto rows = list_brain_rows(db);
  if (!rows.ok()) return std::move(rows).take_error();
  out.insert(out.end(), rows->begin(), rows->end());
  return out;
}

Result<records::BrainRow> find_brain(store::Db& db, const std::string& brain_id) {
  auto row = get_brain_row(db, brain_id);
  if (!row.ok()) return std::move(row).take_error();
  // The outer result carries a store error and the inner optional an absent row; past both checks,
  // `**row` is there to be moved out.
  if (!*row) return err(fmt::format("No brain with id \"{}\".", brain_id));
  return std::move(**row);
}

Result<records::BrainGraph> get_brain_graph(store::Db& db, const std::string& brain_id) {
  if (brain_id == kNotesBrainId) return notes_brain_graph(db);
  // Looked up only for the check: load_brain_graph gives an empty graph for an unknown id, which
  // would pass for a brain without nodes.
  if (auto row = find_brain(db, brain_id); !row.ok()) return std::move(row).take_error();
  return load_brain_graph(db, brain_id);
}

Status remove_brain(store::Db& db, const std::string& brain_id) {
  if (brain_id == kNotesBrainId) return err("The built-in notes brain can't be removed.");
  // A DELETE that matches no row still succeeds, so this lookup is what turns an unknown id into
  // an error.
  if (auto row = find_brain(db, brain_id); !row.ok()) return std::move(row).take_error();
  return delete_brain(db, brain_id);
}

IndexJobRunner detached_thread_runner() {
  return [](std::function<void()> job) { start_index_thread(std::move(job)); };
}

Result<BrainRow> connect_repo_brain(const std::shared_ptr<store::Db>& db, const std::string& name_in,
                                    const std::string& path_in, const DocumentEmbedder& embed,
                                    const IndexJobRunner& run) {
  const std::string name = text::trim(name_in);
  if (name.empty()) return err("Please give the brain a name.");
  fs::path folder = text::trim(path_in);
  std::error_code ec;
  // The brain keeps the whole path: a relative one names a folder only from this process's
  // working folder, while a reindex or a resume may run in another process.
  // A path with a NUL in it names no folder (the system would read it only up to the NUL).
  const bool plain = path_in.find('\0') == std::string::npos;
  if (plain && !folder.empty() && folder.is_relative()) {
    fs::path whole = fs::absolute(folder, ec);
    if (!ec) {
      folder = whole.lexically_normal();
      // A normalised path ending in a slash has no filename, and parent_path takes off just that
      // slash: from "/home/user", "." becomes "/home/user/.", then "/home/user/", then
      // "/home/user". The root "/" has no relative part and stays as it is.
      if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    }
  }
  // A path to a file stands for the folder it is in: "/src/app/main.c" connects "/src/app".
  if (plain && fs::is_regular_file(folder, ec)) folder = folder.parent_path();
  if (!plain || !is_folder(folder))
    return err(fmt::format("Folder not found: {}. Check the path and try again.", folder.string()));
  if (!has_usable_character(name)) return err("That name has no usable characters. Try letters or numbers.");
  // The id comes from the name alone, so two different names with the same slug collide and the
  // second is refused below.
  const std::string id = "repo::" + rules::slugify(name);
  auto existing = get_brain_row(*db, id);
  if (!existing.ok()) return std::move(existing).take_error();
  if (*existing)
    return err(fmt::format("A brain named \"{}\" already exists. Remove it first or pick another name.", name));
  const std::string source = folder.string();
  // Stored before the job is started, because a runner may run the job in place, before `run`
  // returns. A failed insert starts no job.
  if (auto r = insert_brain(*db, id, name, "repo", source, "indexing"); !r.ok()) return std::move(r).take_error();
  const fs::path lock = repo_index_lock_path(*db);
  // Captured by value: the job may outlive this call and its arguments, and the shared pointer
  // keeps the database alive until it is done.
  run([db, id, folder, embed, lock] { run_repo_index_job(db, id, folder, embed, lock); });
  // Put together from the values at hand, not read back, so it says "indexing" with 0 nodes even
  // when the runner has already finished the job.
  return BrainRow{id, name, "repo", source, "indexing", 0};
}

Result<BrainRow> reindex_repo_brain(const std::shared_ptr<store::Db>& db, const std::string& brain_id,
                                    const DocumentEmbedder& embed, const IndexJobRunner& run) {
  const std::string id = text::trim(brain_id);
  if (id.empty()) return err("Pass a brain id from vorda_brains (repo::\u2026).");
  if (id == kNotesBrainId) return err("The notes brain is live. It does not need a reindex.");
  auto row = find_brain(*db, id);
  if (!row.ok()) return std::move(row).take_error();
  if (row->kind != "repo") return err("Only repo brains can be reindexed.");
  if (row->status == "indexing") return err("This brain is already indexing. Poll vorda_brains.");
  const fs::path folder = row->source;
  // The last check before anything is cleared: when the folder is gone, the brain keeps its old
  // graph.
  if (!is_folder(folder)) return err(fmt::format("Folder not found: {}. Reconnect the brain.", folder.string()));
  if (auto r = clear_brain_graph(*db, id); !r.ok()) return std::move(r).take_error();
  if (auto r = set_brain_status(*db, id, "indexing", ""); !r.ok()) return std::move(r).take_error();
  const fs::path lock = repo_index_lock_path(*db);
  run([db, id, folder, embed, lock] { run_repo_index_job(db, id, folder, embed, lock); });
  // The row was read before the clear, so its status and count are brought in line with what is
  // now stored.
  BrainRow out = std::move(*row);
  out.status = "indexing";
  out.node_count = 0;
  return out;
}

Result<BrainRow> save_imported_brain(store::Db& db, const std::string& id_in, const std::string& name_in,
                                     const std::string& kind, const std::string& source,
                                     const std::vector<records::BrainNode>& nodes,
                                     const std::vector<records::NoteLink>& links) {
  const std::string id = text::trim(id_in);
  if (id.empty() || id == kNotesBrainId) return err("That brain id is reserved.");
  std::string name = text::trim(name_in);
  if (name.empty()) name = id;
  // The existence check, the writes and the read-back share one transaction, hence the `_on` calls
  // on `c`; the versions taking a Db would each go through the database on their own.
  auto saved = db.transact([&](Conn& c) -> Result<std::optional<BrainRow>> {
    const bool exists = c.query_int("SELECT COUNT(*) FROM brains WHERE id=?1", id) > 0;
    if (!exists) {
      c.execute(
          "INSERT INTO brains (id, name, kind, source, status, created_at)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          id, name, kind, source, "ready", timefmt::now_rfc3339());
    } else {
      // The old graph goes first: inserting over it would replace nodes that recur but leave
      // behind those the new import no longer has.
      clear_brain_graph_on(c, id);
    }
    if (!nodes.empty()) {
      std::vector<NodeWithVector> plain;
      plain.reserve(nodes.size());
      // Imported nodes are stored without an embedding.
      for (const auto& n : nodes) plain.emplace_back(n, std::nullopt);
      insert_brain_nodes_on(c, id, plain);
    }
    if (!links.empty()) insert_brain_links_on(c, id, links);
    set_brain_status_on(c, id, "ready", "");
    // Has to follow the clear, which sets the count to 0.
    set_brain_node_count_on(c, id, static_cast<std::int64_t>(nodes.size()));
    // Read back because an existing brain keeps its stored name, kind and source, which can differ
    // from the arguments.
    return c.query_opt("SELECT id, name, kind, source, status, node_count FROM brains WHERE id=?1",
                       [](const store::Row& r) {
                         return BrainRow{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.int64(5)};
                       },
                       id);
  });
  if (!saved.ok()) return std::move(saved).take_error();
  if (!*saved) return err(fmt::format("{} brain was not saved.", kind));
  return **saved;
}

Result<BrainRow> upsert_drive_brain(store::Db& db, const std::string& name_in,
                                    const std::vector<records::BrainNode>& nodes,
                                    const std::vector<records::NoteLink>& links) {
  std::string name = text::trim(name_in);
  if (name.empty()) name = "Google Drive";
  // The fixed id means there is one Drive brain: a later import replaces its graph, and the name
  // counts only when the row is first made.
  return save_imported_brain(db, "drive::google", name, "drive", "google", nodes, links);
}

Result<BrainRow> save_github_brain(store::Db& db, const std::string& name_in, const std::string& repo_in,
                                   const std::vector<records::BrainNode>& nodes,
                                   const std::vector<records::NoteLink>& links) {
  const std::string repo = text::trim(repo_in);
  // A slash is all that is asked for. "team/tools" gets the id "github::team/tools", so importing
  // the same repo again replaces that brain's graph.
  if (repo.find('/') == std::string::npos) return err("Pass owner/repo.");
  std::string name = text::trim(name_in);
  if (name.empty()) name = repo;
  return save_imported_brain(db, "github::" + repo, name, "github", repo, nodes, links);
}

Result<records::FileCatalog> list_local_file_catalog(store::Db& db) {
  records::FileCatalog out;
  auto stored = store::get_setting(db, "machine_id");
  if (!stored.ok()) return std::move(stored).take_error();
  if (*stored && !text::is_blank(**stored)) {
    out.machine_id = **stored;
  } else {
    // A blank stored id counts as none. The new one must be saved before it is handed out, or the
    // next call would make a different one.
    out.machine_id = uuid_v4();
    if (auto r = store::set_setting(db, "machine_id", out.machine_id); !r.ok()) return std::move(r).take_error();
  }
  out.machine_name = machine_name();
  auto rows = list_brain_rows(db);
  if (!rows.ok()) return std::move(rows).take_error();
  for (const auto& row : *rows) {
    if (row.kind != "repo") continue;
    // The folder's own entry precedes its files and is listed even when the folder is not on disk.
    out.files.push_back(records::CatalogFile{row.source, "dir", "", 0, row.id});
    const fs::path folder = row.source;
    if (is_folder(folder)) {
      const WalkResult walk = walk_repo_folder(folder);
      std::string base = row.source;
      if (base.empty() || base.back() != '/') base += '/';
      std::size_t taken = 0;
      for (const auto& f : walk.files) {
        // The entries for folders count towards the total but not towards this limit. With three
        // brains of 300 files each, the first adds 1 + 200 entries, the second 1 + 198 to reach
        // 400, and the third is left out.
        if (taken == kCatalogFilesPerBrain) break;
        ++taken;
        records::CatalogFile entry{base + f.rel, "file", "", 0, row.id};
        struct stat st {};
        // A file that can't be read here, such as one deleted since the walk, stays listed with
        // size 0 and no time. The time is in whole seconds since 1970; an earlier one is left
        // empty.
        if (::stat(f.full.c_str(), &st) == 0) {
          entry.size = static_cast<std::uint64_t>(st.st_size);
          if (st.st_mtim.tv_sec >= 0) entry.mtime = std::to_string(st.st_mtim.tv_sec);
        }
        out.files.push_back(std::move(entry));
        if (out.files.size() >= kCatalogEntries) break;
      }
    }
    // The break above leaves only the file loop; this one ends the loop over the brains, and also
    // covers a total reached by a folder entry alone.
    if (out.files.size() >= kCatalogEntries) break;
  }
  return out;
}

}  // namespace vorda::brains
