/*
 * Turns a code folder into a brain's graph of folder and file nodes. The walk first gathers
 * folders and files in memory; the index then reads the files one by one, asks the embedder for
 * vectors and sends nodes to the store in batches, holding the links back for the final write.
 * Each write rechecks in its own transaction that the brain exists, so a removal midway ends the
 * index quietly. The index job and the start-up resume both try for the same file lock before they
 * index. An index begins again from the root, so the brain's graph has to be empty beforehand.
 */
#include "brains/repo_indexer.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "brains/brain_store.h"
#include "brains/import_targets.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::brains {

namespace fs = std::filesystem;
using records::BrainNode;
using records::NoteLink;
using store::Conn;

namespace {

constexpr std::array<std::string_view, 15> kSkippedFolders = {
    ".git", "node_modules", "target", "dist", "build", "bin", "obj", ".venv", "venv", "__pycache__", ".cursor",
    "coverage", ".next", ".idea", ".vs"};

constexpr std::array<std::string_view, 44> kSkippedExtensions = {
    "exe", "dll", "so",   "dylib", "png",  "jpg",   "jpeg", "gif", "ico",  "icns",  "bmp",
    "webp", "gguf", "bin", "wav",  "mp3",  "mp4",   "avi",  "mov", "ogg",  "flac",  "zip",
    "gz",  "tar",  "7z",   "rar",  "pdf",  "lock",  "woff", "woff2", "ttf", "otf", "eot",
    "class", "jar", "pyc", "wasm", "db",   "sqlite", "pdb", "lib",  "a",    "o",     "node"};

constexpr std::array<std::string_view, 8> kImportExtensions = {"rs", "ts", "tsx", "js", "jsx", "mjs", "cjs", "py"};

// Expects the bare folder name, not a path. Case is ignored for the table, so "Build" is skipped
// as "build" is.
bool skipped_folder(const std::string& name) {
  if (!name.empty() && name[0] == '.') return true;
  for (auto s : kSkippedFolders)
    if (text::ascii_iequals(name, s)) return true;
  return false;
}

// A link is followed only while it stays inside the folder being walked: one to a parent
// folder, or to a file elsewhere, would take the index out of the folder it was given.
bool link_leads_outside(const fs::path& full, const fs::path& real_root) {
  // lstat looks at the link itself where stat would look at its target. Only the last part of the
  // path is tested here; the folders above it passed the same test before the walk entered them. A
  // target that cannot be resolved counts as outside.
  struct stat lst {};
  if (::lstat(full.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return false;
  std::error_code ec;
  const fs::path target = fs::canonical(full, ec);
  return ec || !platform::lies_inside(target, real_root);
}

// The comparison is exact, so the extension must come lower-cased from lower_extension. A name
// without a dot is compared whole: "Makefile" arrives as "makefile" and stays in.
bool skipped_extension(const std::string& ext) {
  return std::find(kSkippedExtensions.begin(), kSkippedExtensions.end(), ext) != kSkippedExtensions.end();
}

// The walked root has the empty relative path, so its entries get no leading "/": "" and "src"
// give "src", then "src" and "a.ts" give "src/a.ts".
std::string join_rel(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

std::string last_component(const std::string& rel) {
  std::size_t at = rel.rfind('/');
  return at == std::string::npos ? rel : rel.substr(at + 1);
}

// The names in a folder, in byte order; none when it cannot be listed.
std::vector<std::string> list_names(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir promises no order; sorting makes the walk repeatable, and with it which files fall
  // within the file limit.
  std::sort(names.begin(), names.end());
  return names;
}

// Trailing slashes go first because the filename of a path ending in "/" is empty: "/work/app/"
// gives "app". A path with no usable last part, such as "/" or ".", gives "repo".
std::string folder_label(const fs::path& root) {
  std::string s = root.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::string name = fs::path(s).filename().string();
  if (name.empty() || name == "/" || name == "." || name == "..") return "repo";
  return text::lossy_utf8(name);
}

// At most `limit` bytes of the file; empty when it cannot be read or is not a regular file.
std::string read_head(const fs::path& path, std::uintmax_t limit) {
  auto file = platform::RegularFile::open(path);
  if (!file) return {};
  auto head = file->read_text(limit);
  return head ? std::move(*head) : std::string();
}

// A last line without a line break still counts: "a\nb" and "a\nb\n" both give 2, and an empty
// text gives 0.
std::size_t count_lines(const std::string& s) {
  if (s.empty()) return 0;
  std::size_t n = static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
  return s.back() == '\n' ? n : n + 1;
}

// Writes the pending nodes (and, at the end, the links and the final status) in one
// transaction that first checks the brain still exists. Answers false when it is gone.
struct BatchWrite {
  // Both pointers are borrowed and must stay valid through write_batch; null means there is
  // nothing of that kind to write.
  const std::vector<NodeWithVector>* nodes = nullptr;
  // The total of nodes stored so far, this batch included, not the number added: it replaces the
  // brain's count.
  std::int64_t count = 0;
  const std::vector<NoteLink>* links = nullptr;
  // Unset for the batches along the way, which leave the status at "indexing"; once set, even to a
  // text without characters, it turns the brain "ready".
  std::optional<std::string> ready_message;
};

Result<bool> write_batch(store::Db& db, const std::string& brain_id, const BatchWrite& w) {
  return db.transact([&](Conn& c) -> Result<bool> {
    // Checked inside the transaction, so the brain cannot pass the test and then be gone when its
    // nodes are inserted.
    if (c.query_int("SELECT COUNT(*) FROM brains WHERE id=?1", brain_id) == 0) return false;
    if (w.nodes && !w.nodes->empty()) insert_brain_nodes_on(c, brain_id, *w.nodes);
    if (w.links) insert_brain_links_on(c, brain_id, *w.links);
    set_brain_node_count_on(c, brain_id, w.count);
    if (w.ready_message) set_brain_status_on(c, brain_id, "ready", *w.ready_message);
    return true;
  });
}

}  // namespace

std::string lower_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return text::ascii_lower(name);
  return text::ascii_lower(name.substr(dot + 1));
}

std::string language_for_extension(const std::string& ext) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kLanguages = {
      {"rs", "Rust"},        {"ts", "TypeScript"}, {"tsx", "TypeScript"}, {"js", "JavaScript"}, {"jsx", "JavaScript"},
      {"mjs", "JavaScript"}, {"cjs", "JavaScript"}, {"py", "Python"},     {"md", "Markdown"},   {"sh", "Shell"},
      {"bash", "Shell"},     {"ps1", "PowerShell"}, {"c", "C"},           {"h", "C"},           {"cc", "C++"},
      {"cpp", "C++"},        {"hpp", "C++"},        {"cs", "C#"},         {"go", "Go"},         {"rb", "Ruby"},
      {"java", "Java"},      {"css", "CSS"},        {"scss", "CSS"},      {"less", "CSS"},      {"htm", "HTML"},
      {"html", "HTML"},      {"json", "JSON"},      {"yml", "YAML"},      {"yaml", "YAML"},     {"toml", "TOML"},
      {"xml", "XML"},        {"sql", "SQL"},        {"svg", "SVG"},       {"txt", "Text"}};
  for (const auto& [e, lang] : kLanguages)
    if (ext == e) return std::string(lang);
  return "";
}

WalkResult walk_repo_folder(const fs::path& root) {
  WalkResult out;
  // Device and inode of the folders entered, the root included. Files are not tracked, so one file
  // reachable under two names is recorded under both.
  std::set<std::pair<dev_t, ino_t>> met;
  struct stat root_st {};
  if (::stat(root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode)) return out;
  met.insert({root_st.st_dev, root_st.st_ino});
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return out;
  std::deque<std::pair<fs::path, std::string>> queue{{root, ""}};
  while (!queue.empty()) {
    // The entry is moved out into its own variables before the pop, which destroys the queue's
    // element.
    auto [dir, dir_rel] = std::move(queue.front());
    queue.pop_front();
    for (const std::string& raw_name : list_names(dir)) {
      const fs::path full = dir / raw_name;
      const std::string name = text::lossy_utf8(raw_name);
      const std::string rel = join_rel(dir_rel, name);
      // stat follows links, so kind, size and inode are those of the target, and a linked folder
      // or file is treated as a real one.
      struct stat st {};
      if (::stat(full.c_str(), &st) != 0) continue;  // unreadable, or a dangling link
      if (link_leads_outside(full, real_root)) continue;
      if (S_ISDIR(st.st_mode)) {
        // Tested before the folder is marked as met: a link named "build" that points to "src" is
        // passed over without keeping "src" itself from being walked.
        if (skipped_folder(name)) continue;
        if (!met.insert({st.st_dev, st.st_ino}).second) continue;  // met before: a link cycle
        out.directories.push_back(rel);
        queue.emplace_back(full, rel);
        continue;
      }
      // The limit counts recorded files only. Being breadth first, the walk has by then taken the
      // files nearest the root, and folders still in the queue remain listed though their contents
      // were not read.
      if (out.files.size() >= kWalkFileLimit) {
        out.truncated = true;
        return out;
      }
      if (!S_ISREG(st.st_mode)) continue;  // FIFOs, devices, sockets
      if (skipped_extension(lower_extension(name))) continue;
      if (static_cast<std::uintmax_t>(st.st_size) > kMaxIndexedFileBytes) continue;
      out.files.push_back(WalkedFile{rel, full, static_cast<std::uintmax_t>(st.st_size)});
    }
  }
  return out;
}

Status index_repo_folder(store::Db& db, const std::string& brain_id, const fs::path& root,
                         const DocumentEmbedder& embed, const runtime::StopSignal& stop) {
  const WalkResult walk = walk_repo_folder(root);
  // Filled with the whole walk before the first file is read, so an import can be matched to a
  // file that comes later in the order.
  RecordedFiles recorded;
  for (const auto& f : walk.files) recorded.insert(f.rel);

  std::vector<NodeWithVector> pending;
  std::vector<NoteLink> links;
  auto dir_node = [](const std::string& rel) { return "dir::" + rel; };

  BrainNode root_node;
  root_node.id = "dir::";
  root_node.label = folder_label(root);
  root_node.kind = "dir";
  // The root and the folders go into the pending list ahead of the files, so the first write
  // stores them together and the node count can include them from then on.
  pending.emplace_back(std::move(root_node), std::nullopt);
  for (const auto& rel : walk.directories) {
    BrainNode n;
    n.id = dir_node(rel);
    n.label = last_component(rel);
    n.kind = "dir";
    n.refId = rel;
    pending.emplace_back(std::move(n), std::nullopt);
    links.push_back(NoteLink{dir_node(parent_folder(rel)), dir_node(rel), "contains", 0.35});
  }

  const auto folders = static_cast<std::int64_t>(walk.directories.size());
  std::int64_t processed = 0;
  std::size_t embedded = 0;
  int failures_in_a_row = 0;
  std::vector<std::pair<std::string, std::string>> import_pairs;
  std::set<std::pair<std::string, std::string>> seen_pairs;

  for (std::size_t fi = 0; fi < walk.files.size(); ++fi) {
    // Asked once per file, so a stop waits at most for the file in hand. Nodes still pending are
    // dropped, which is harmless because the resume clears the graph and starts over.
    if (stop.requested()) {
      log::get("brains")->info("repo brain {}: index stopped with the program; resumed at the next start", brain_id);
      return {};
    }
    const WalkedFile& f = walk.files[fi];
    const std::string content = read_head(f.full, kMaxIndexedFileBytes);
    // A NUL byte marks the content as binary, which also covers UTF-16 text. Such a file still
    // gets a node, but no vector and no imports.
    const bool binary = content.find('\0') != std::string::npos;
    const std::string ext = lower_extension(f.rel);
    const std::string language = language_for_extension(ext);

    BrainNode n;
    n.id = "file::" + f.rel;
    n.label = last_component(f.rel);
    n.kind = "file";
    n.refId = f.rel;
    std::optional<std::vector<float>> vector;
    if (binary) {
      n.summary = fmt::format("{} KB", content.size() / 1024);
    } else {
      const std::string textual = text::lossy_utf8(content);
      const std::size_t lines = count_lines(textual);
      n.summary = language.empty() ? fmt::format("{} lines", lines) : fmt::format("{} lines \u00b7 {}", lines, language);
      // The limit of 600 counts successes. Only a success resets the failure run, so after three
      // failures in a row the embedder is not called again in this index; the remaining files get
      // nodes without vectors.
      if (embedded < kMaxEmbeddedFiles && failures_in_a_row < kEmbedFailuresToStop) {
        auto v = embed(f.rel + "\n" + text::cut_chars(textual, kEmbedTextChars));
        if (v.ok()) {
          vector = std::move(*v);
          ++embedded;
          failures_in_a_row = 0;
        } else {
          ++failures_in_a_row;
        }
      }
      if (std::find(kImportExtensions.begin(), kImportExtensions.end(), ext) != kImportExtensions.end()) {
        auto targets = find_import_targets(f.rel, ext, textual, recorded);
        for (std::size_t t = 0; t < targets.size(); ++t) {
          // Drops neighbouring repeats cheaply; seen_pairs below catches those further apart, so
          // two files share at most one "imports" link in each direction.
          if (t > 0 && targets[t] == targets[t - 1]) continue;
          if (targets[t] == f.rel) continue;
          if (seen_pairs.insert({f.rel, targets[t]}).second) import_pairs.emplace_back(f.rel, targets[t]);
        }
      }
    }
    if (!language.empty()) n.group = ext;
    pending.emplace_back(std::move(n), std::move(vector));
    links.push_back(NoteLink{dir_node(parent_folder(f.rel)), "file::" + f.rel, "contains", 0.35});
    ++processed;

    const bool last = fi + 1 == walk.files.size();
    // With 10 folders, 11 nodes are pending at the start, so the first batch goes out after 189
    // files with a count of 1 + 10 + 189 = 200. The last file never triggers a batch: its node
    // goes with the links and the "ready" status.
    if (pending.size() >= kNodeBatch && !last) {
      BatchWrite w;
      w.nodes = &pending;
      w.count = 1 + folders + processed;
      auto wrote = write_batch(db, brain_id, w);
      if (!wrote.ok()) return std::move(wrote).take_error();
      if (!*wrote) return {};
      pending.clear();
    }
  }

  for (const auto& [from, to] : import_pairs) links.push_back(NoteLink{"file::" + from, "file::" + to, "imports", 0.9});
  BatchWrite last;
  last.nodes = &pending;
  last.links = &links;
  last.count = 1 + folders + static_cast<std::int64_t>(walk.files.size());
  last.ready_message =
      walk.truncated ? fmt::format("Indexed the first {} files \u2014 the folder has more.", kWalkFileLimit) : "";
  auto wrote = write_batch(db, brain_id, last);
  if (!wrote.ok()) return std::move(wrote).take_error();
  if (*wrote)
    log::get("brains")->info("repo brain {}: {} dirs, {} files, {} embedded", brain_id, walk.directories.size(),
                             walk.files.size(), embedded);
  return {};
}

std::optional<RepoIndexLock> lock_repo_index(const fs::path& lock_path, bool wait) {
  return platform::lock_file(lock_path, wait);
}

fs::path repo_index_lock_path(const store::Db& db) { return db.path().parent_path() / kRepoIndexLockFile; }

runtime::ThreadCount& index_jobs() {
  // Allocated and never deleted, so a detached thread that ends during the program's exit still
  // finds the counter alive.
  static auto* jobs = new runtime::ThreadCount;
  return *jobs;
}

void start_index_thread(std::function<void()> job) {
  // Counted before the thread exists; counting inside it would leave a moment when a waiter sees
  // no job although one is starting.
  index_jobs().enter();
  runtime::pipeline_threads().enter();
  struct Leave {
    ~Leave() {
      runtime::pipeline_threads().leave();
      index_jobs().leave();
    }
  };
  try {
    std::thread([job = std::move(job)] {
      Leave leave;
      job();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread will run to undo the two enter calls, so this does it at the end of the block.
    Leave leave;
    log::get("brains")->error("could not start an index thread: {}", e.what());
  }
}

void run_repo_index_job(const std::shared_ptr<store::Db>& db, const std::string& brain_id, const fs::path& root,
                        const DocumentEmbedder& embed, const fs::path& lock_path) {
  // The variable is not read again, but its lifetime is the lock: it holds until the function
  // returns, past the error status.
  auto lock = lock_repo_index(lock_path, true);
  auto r = index_repo_folder(*db, brain_id, root, embed);
  if (!r.ok()) {
    log::get("brains")->warn("repo brain {} failed to index: {}", brain_id, r.error());
    (void)set_brain_status(*db, brain_id, "error", r.error());
  }
}

void resume_orphan_repo_indexes(const std::shared_ptr<store::Db>& db, const DocumentEmbedder& embed,
                                const fs::path& lock_path) {
  auto logger = log::get("brains");
  auto lock = lock_repo_index(lock_path, false);
  if (!lock) {
    logger->info("repo indexer already running; skip orphan resume");
    return;
  }
  // Read after the lock is taken, so an index that another process has just finished no longer
  // shows as "indexing".
  auto rows = list_brain_rows(*db);
  if (!rows.ok()) return;
  for (const auto& row : *rows) {
    if (runtime::process_stop().requested()) return;
    if (row.kind != "repo" || row.status != "indexing") continue;
    std::error_code ec;
    if (!fs::is_directory(row.source, ec)) {
      logger->warn("repo brain {}: folder missing, marking error ({})", row.id, row.source);
      (void)set_brain_status(*db, row.id, "error", "Folder not found after restart. Reconnect the brain.");
      continue;
    }
    // The interrupted run may have stored some batches already, and the index would insert the
    // same ids, such as "dir::", once more. If clearing fails the brain stays "indexing" and the
    // next start tries again.
    if (auto cleared = clear_brain_graph(*db, row.id); !cleared.ok()) {
      logger->warn("repo brain {}: could not clear partial graph: {}", row.id, cleared.error());
      continue;
    }
    logger->info("repo brain {}: resuming incomplete index of {}", row.id, row.source);
    if (auto r = index_repo_folder(*db, row.id, row.source, embed); !r.ok()) {
      logger->warn("repo brain {}: failed to index: {}", row.id, r.error());
      (void)set_brain_status(*db, row.id, "error", r.error());
    }
  }
}

}  // namespace vorda::brains
