// Folder brains: the walk of a code folder, the index that turns it into a graph (folders,
// files, "contains" and "imports" links, embeddings of the files' beginnings), the index
// job that runs one index at a time across the desktop and MCP processes, and the start-up
// resume of indexes a previous run left half done.
//
// The walk follows a link to a folder but never enters a folder (device and inode) it has
// met, records only regular files, and the index reads at most 262,144 bytes of a file.
// The index lock is an exclusive flock on "fenlow-repo-index.lock" in the data folder (the
// database's folder, which the desktop and `vorda --mcp` share).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "runtime/pipeline_state.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::brains {

inline constexpr std::size_t kWalkFileLimit = 3000;
inline constexpr std::uintmax_t kMaxIndexedFileBytes = 262144;
inline constexpr std::size_t kNodeBatch = 200;
inline constexpr std::size_t kMaxEmbeddedFiles = 600;
inline constexpr int kEmbedFailuresToStop = 3;
inline constexpr std::size_t kEmbedTextChars = 1200;
inline constexpr const char* kRepoIndexLockFile = "fenlow-repo-index.lock";

// A file's text in, its vector out (or the embedding engine's error text).
using DocumentEmbedder = std::function<Result<std::vector<float>>(const std::string& text)>;

struct WalkedFile {
  std::string rel;  // relative path, "/" between parts
  std::filesystem::path full;
  std::uintmax_t size = 0;
};

struct WalkResult {
  std::vector<std::string> directories;  // in the order met
  std::vector<WalkedFile> files;         // in the order met
  bool truncated = false;                // stopped at the file limit
};

// Breadth first, entries of a folder in byte order of their names; skips the tool and build
// folders (and every folder whose name begins with "."), binary and archive extensions, and
// files over 262,144 bytes. Folders that cannot be listed give nothing. Never fails.
WalkResult walk_repo_folder(const std::filesystem::path& root);

// The text after the last "." with ASCII letters lower-cased (the whole text without ".").
std::string lower_extension(const std::string& name);
// "Rust", "TypeScript", ... or empty for an extension of no known language.
std::string language_for_extension(const std::string& ext);

// Indexes the folder into the brain's graph (the caller cleared it and set "indexing"):
// nodes in batches, links at the end, node count after each batch, "ready" at the end. Each
// write checks, in the same transaction, that the brain still exists; a removed brain ends
// the index with success and nothing more written. A store error ends it with that error.
// A requested `stop` ends it between two files with success, the brain left "indexing" for
// the next start's resume.
Status index_repo_folder(store::Db& db, const std::string& brain_id, const std::filesystem::path& root,
                         const DocumentEmbedder& embed,
                         const runtime::StopSignal& stop = runtime::process_stop());

// The index lock: an exclusive lock on the whole lock file, released when destroyed.
using RepoIndexLock = platform::FileLock;

// Opens (creating, mode 0600, never following a link) and locks the file, waiting while
// another holder keeps it; with `wait` false, none at once when it is held. None when the
// file cannot be opened or locked.
std::optional<RepoIndexLock> lock_repo_index(const std::filesystem::path& lock_path, bool wait = true);

// The lock file of the process's data folder (beside the database file).
std::filesystem::path repo_index_lock_path(const store::Db& db);

// Index jobs alive in this process. Each is also one of the runtime's counted threads, so
// the program's exit asks it to stop and waits for it before the statics go.
runtime::ThreadCount& index_jobs();
// Runs `job` on a thread of its own, counted as above; a thread that cannot be made is
// logged and the job dropped (the brain stays "indexing" until the next start's resume).
void start_index_thread(std::function<void()> job);

// The body of an index thread: under the lock (or without it when it cannot be taken), the
// index; a failure is logged and set on the brain as status "error" with its text.
void run_repo_index_job(const std::shared_ptr<store::Db>& db, const std::string& brain_id,
                        const std::filesystem::path& root, const DocumentEmbedder& embed,
                        const std::filesystem::path& lock_path);

// Re-runs the index of every folder brain left "indexing", one after another, under the
// lock; gives up at once when another process holds it. A brain whose folder is gone turns
// "error". A requested process stop ends it after the brain in hand.
void resume_orphan_repo_indexes(const std::shared_ptr<store::Db>& db, const DocumentEmbedder& embed,
                                const std::filesystem::path& lock_path);

}  // namespace vorda::brains
