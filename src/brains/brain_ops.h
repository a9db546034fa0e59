// The brain operations behind the page's brain commands and the MCP brain tools: the list
// of brains (the notes brain first), one brain's graph, removing a brain, connecting and
// re-indexing a folder brain, saving an imported graph (Google Drive, GitHub), and the local
// file catalog of the folder brains.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brains/repo_indexer.h"
#include "records/graph.h"
#include "records/views.h"
#include "store/db.h"

namespace vorda::brains {

inline constexpr std::size_t kCatalogFilesPerBrain = 200;
inline constexpr std::size_t kCatalogEntries = 400;

Result<std::vector<records::BrainRow>> list_brains(store::Db& db);
// The stored brain of that id (used exactly), or the store's error, or "No brain with id "{}"."
Result<records::BrainRow> find_brain(store::Db& db, const std::string& brain_id);
// The id as passed ("notes" is the notes brain).
Result<records::BrainGraph> get_brain_graph(store::Db& db, const std::string& brain_id);
Status remove_brain(store::Db& db, const std::string& brain_id);

// Where index jobs run: a counted thread of their own by default (start_index_thread);
// tests may run them in place.
using IndexJobRunner = std::function<void(std::function<void()> job)>;
IndexJobRunner detached_thread_runner();

// Adds the folder brain "repo::{slug}" as "indexing" and starts its index job.
Result<records::BrainRow> connect_repo_brain(const std::shared_ptr<store::Db>& db, const std::string& name,
                                             const std::string& path, const DocumentEmbedder& embed,
                                             const IndexJobRunner& run = detached_thread_runner());
// Clears the folder brain's graph, sets "indexing" and starts its index job.
Result<records::BrainRow> reindex_repo_brain(const std::shared_ptr<store::Db>& db, const std::string& brain_id,
                                             const DocumentEmbedder& embed,
                                             const IndexJobRunner& run = detached_thread_runner());

// Stores (or replaces the graph of) an imported brain, all in one transaction; the row
// keeps its name, kind and source when it exists.
Result<records::BrainRow> save_imported_brain(store::Db& db, const std::string& id, const std::string& name,
                                              const std::string& kind, const std::string& source,
                                              const std::vector<records::BrainNode>& nodes,
                                              const std::vector<records::NoteLink>& links);
Result<records::BrainRow> upsert_drive_brain(store::Db& db, const std::string& name,
                                             const std::vector<records::BrainNode>& nodes,
                                             const std::vector<records::NoteLink>& links);
Result<records::BrainRow> save_github_brain(store::Db& db, const std::string& name, const std::string& repo,
                                            const std::vector<records::BrainNode>& nodes,
                                            const std::vector<records::NoteLink>& links);

// The folder brains' folders and their first files (200 a brain, 400 entries in all), with
// this installation's id (the setting "machine_id", made once) and the machine's name.
Result<records::FileCatalog> list_local_file_catalog(store::Db& db);

}  // namespace vorda::brains
