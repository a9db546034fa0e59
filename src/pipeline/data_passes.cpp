/*
 * Brings the stored notes, links, projects and tasks up to date at start-up. run_versioned_passes
 * hands each body to run_versioned_pass, which compares a settings row with a target, runs the
 * body on a mismatch and records the target only after the body succeeds. The bodies work straight
 * on the database and share no state in memory, so the order of the calls decides what a later
 * pass finds. A body that fails midway keeps the writes it has already committed, so each body has
 * to cope with being run again over half-finished work.
 */
#include "pipeline/data_passes.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "brains/brain_store.h"
#include "records/nested.h"
#include "rules/cosine.h"
#include "rules/mind_map.h"
#include "rules/similarity.h"
#include "store/note_embeddings.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "store/organize_state.h"
#include "store/organizer_queries.h"
#include "store/settings.h"
#include "taskstore/dedupe.h"
#include "taskstore/projects.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::pipeline {
namespace {

std::shared_ptr<spdlog::logger> pass_log() { return log::get("pipeline"); }

using VectorMap = std::unordered_map<std::string, std::vector<float>>;

// A note without a stored vector has no entry here, so callers look ids up with find and handle a
// miss. If an id came twice, emplace would keep the first vector.
Result<VectorMap> vector_map(store::Db& db) {
  auto vectors = store::load_note_embeddings(db);
  if (!vectors) return std::move(vectors).take_error();
  VectorMap map;
  for (auto& v : *vectors) map.emplace(std::move(v.id), std::move(v.embedding));
  return map;
}

// (id, title) of the untrashed notes whose status is "ready", in note-list order.
Result<std::vector<std::pair<std::string, std::string>>> ready_notes(store::Db& db) {
  auto notes = store::list_notes(db, false);
  if (!notes) return std::move(notes).take_error();
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& n : *notes)
    if (n.status == "ready") out.emplace_back(n.id, n.title);
  return out;
}

std::size_t text_bytes(const records::NoteDetail& n) { return n.transcript.size() + n.summary.size(); }

// The first word of an already trimmed name.
std::string first_word(const std::string& name) {
  std::size_t i = 0;
  while (i < name.size()) {
    // decode_char moves i past the character, so its start is kept in `at` to cut the name before
    // the space. For "blue bird" the space is found at 4 and "blue" is returned.
    std::size_t at = i;
    bool ok = true;
    char32_t c = text::decode_char(name, i, ok);
    if (ok && text::is_white_space(c)) return name.substr(0, at);
  }
  return name;
}

}  // namespace

// A settings row that cannot be read counts as a mismatch, so the body runs. Any difference
// triggers it, a higher stored number included, because the values are compared as text and not
// ordered.
void run_versioned_pass(store::Db& db, const std::string& key, const std::string& target,
                        const std::function<Result<std::optional<std::string>>(store::Db&)>& body,
                        const PassTexts& texts) {
  auto stored = store::get_setting(db, key);
  if (stored.ok() && stored->has_value() && **stored == target) return;
  auto done = body(db);
  if (!done) {
    // The text is only known at run time, so fmt cannot check it while compiling: it may hold one
    // "{}" at most, or formatting throws. The finished line goes in as an argument, so braces
    // inside the error text are not read as placeholders.
    pass_log()->warn("{}", fmt::format(fmt::runtime(texts.failed), done.error()));
    return;
  }
  if (done->has_value()) pass_log()->info("{}", **done);
  // Stored last, so a body that failed or was cut short is run again at the next start. If this
  // write itself fails, the finished pass is repeated then.
  if (Status s = store::set_setting(db, key, target); !s.ok())
    pass_log()->warn("{}", fmt::format(fmt::runtime(texts.unrecorded), s.error()));
}

Result<std::int64_t> organizer_retry_pass(store::Db& db) { return store::rearm_gave_up_sessions(db); }

Result<std::size_t> note_dedupe_pass(store::Db& db, const NoteLinkUpkeep& links) {
  auto ids = ready_notes(db);
  if (!ids) return std::move(ids).take_error();
  // A single note cannot have a duplicate, so the vectors are not even loaded.
  if (ids->size() < 2) return std::size_t{0};
  auto vectors = vector_map(db);
  if (!vectors) return std::move(vectors).take_error();

  std::vector<rules::DuplicateCandidate> candidates;
  candidates.reserve(ids->size());
  // One candidate per id, in the same order, because the groups found below come back as positions
  // into `ids`. A note without a vector still goes in with its title and an empty embedding;
  // leaving it out would shift every later position.
  for (const auto& [id, title] : *ids) {
    rules::DuplicateCandidate c;
    c.text = title;
    if (auto v = vectors->find(id); v != vectors->end()) c.embedding = v->second;
    candidates.push_back(std::move(c));
  }

  std::size_t merged = 0;
  for (const auto& group : rules::find_duplicate_notes(candidates)) {
    std::vector<records::NoteDetail> members;
    for (std::size_t pos : group) {
      if (pos >= ids->size()) continue;
      // A note that cannot be read drops out of its group, and a group left with fewer than two
      // members is passed over.
      if (auto n = store::get_note(db, (*ids)[pos].first); n.ok()) members.push_back(std::move(n).value());
    }
    if (members.size() < 2) continue;
    // Puts the note to keep first: pinned before unpinned, then more text, then the smaller
    // created_at. A pinned note of 10 bytes beats an unpinned one of 5000. The sort is stable, so
    // full ties keep the order of the group.
    std::stable_sort(members.begin(), members.end(), [](const records::NoteDetail& a, const records::NoteDetail& b) {
      if (a.pinned != b.pinned) return a.pinned;
      if (text_bytes(a) != text_bytes(b)) return text_bytes(a) > text_bytes(b);
      return a.created_at < b.created_at;
    });
    const records::NoteDetail& survivor = members.front();
    pass_log()->info("dedupe: keeping '{}' ({}), absorbing {} duplicate(s)", survivor.title, survivor.id,
                     members.size() - 1);
    // Every fold is a transaction of its own, so an error here ends the pass but keeps the folds
    // before it. The target is then not recorded, and the next run starts from the notes still out
    // of the trash.
    for (std::size_t i = 1; i < members.size(); ++i) {
      Status s = absorb_duplicate_note(db, survivor, members[i], links);
      if (!s.ok()) return err(s.error());
      ++merged;
    }
  }

  // Runs even when nothing was merged. The folds are committed by now, so a failure here or in the
  // rewrite below is logged and does not turn the pass into a failed one.
  if (links.prune_strong_related) {
    if (auto pruned = links.prune_strong_related(db); !pruned)
      pass_log()->warn("dedupe: same-note link cleanup failed: {}", pruned.error());
    else if (*pruned > 0)
      pass_log()->info("dedupe: removed {} same-note link(s)", *pruned);
  }
  if (merged > 0) {
    if (auto rewrite = brains::normalize_note_links(db); !rewrite)
      pass_log()->warn("dedupe: link canonicalization failed: {}", rewrite.error());
  }
  return merged;
}

Result<std::size_t> mind_map_dedupe_pass(store::Db& db) {
  auto ids = ready_notes(db);
  if (!ids) return std::move(ids).take_error();
  std::size_t normalized = 0;
  // One transaction per note: an error ends the pass and leaves the maps already rewritten in
  // place. On a repeat those compare equal and are passed over.
  for (const auto& [id, title] : *ids) {
    // Read, normalize and store in one transaction, so a topic filed into the note
    // meanwhile is never written over with the older map.
    auto changed = db.transact([&](store::Conn& c) -> Result<bool> {
      auto note = store::find_note(c, id);
      if (!note) return err("Note not found.");
      // The list was read before this transaction began, so the note may have gone to the trash
      // since.
      if (note->trashed) return false;
      auto n = rules::normalize_mind_map(note->mind_map);
      // The maps are compared in their JSON form, and an equal one is neither written nor counted.
      if (records::mind_map_to_json(note->mind_map) == records::mind_map_to_json(n)) return false;
      pass_log()->info("mind map dedupe '{}': {} -> {} nodes", note->title,
                       rules::count_mind_map_nodes(note->mind_map), rules::count_mind_map_nodes(n));
      store::set_note_mind_map(c, id, n, note->mind_map_confidence);
      return true;
    });
    if (!changed) return std::move(changed).take_error();
    if (*changed) ++normalized;
  }
  return normalized;
}

Result<brains::LinkRewrite> link_cleanup_pass(store::Db& db) { return brains::normalize_note_links(db); }

Result<std::int64_t> refine_attempts_reset_pass(store::Db& db) { return store::reset_refine_attempts(db, 85); }

// Files notes in two rounds, first by a project's name or alias in the text and then by closeness
// to the notes a project already has. The order matters, because the first round supplies members
// for the averages of the second.
Result<ProjectSeedCounts> project_seed_pass(store::Db& db) {
  ProjectSeedCounts counts;

  auto brains_list = brains::list_brain_rows(db);
  if (!brains_list) return std::move(brains_list).take_error();
  for (const auto& brain : *brains_list) {
    const std::string name = text::trim(brain.name);
    if (name.empty()) continue;
    std::vector<std::string> aliases;
    const std::string word = first_word(name);
    // The first word becomes an alias when it has at least 4 bytes and is not the whole name.
    // "Harbor Tools" gets "Harbor", "My Tools" gets none because "My" has 2 bytes, and "Harbor"
    // alone gets none.
    if (word.size() >= 4 && text::to_lower(word) != text::to_lower(name)) aliases.push_back(word);
    auto made = taskstore::insert_project(db, name, aliases, "mine");
    if (!made) continue;  // a project of that name exists already
    // The insert takes no brain id, so a second write ties the new project to its brain.
    auto linked = taskstore::update_project_row(db, made->id, made->name, made->aliases, brain.id);
    if (!linked) return std::move(linked).take_error();
    ++counts.created;
  }

  // Listed after the inserts, so projects made just now take part in both rounds below.
  auto projects = taskstore::list_projects(db);
  if (!projects) return std::move(projects).take_error();
  auto notes = store::list_ready_note_projects(db);
  if (!notes) return std::move(notes).take_error();
  for (const auto& note : *notes) {
    if (!note.project_id.empty()) continue;
    const std::string text = note.title + " " + note.summary;
    // The first project in list order that the text mentions takes the note, and later matches are
    // not looked at. The count rises only when the write really set the project.
    for (const auto& p : *projects) {
      if (!rules::text_mentions_project(p.name, p.aliases, text)) continue;
      auto filed = store::set_note_project_if_unset(db, note.id, p.id);
      if (!filed) return std::move(filed).take_error();
      if (*filed) ++counts.by_name;
      break;
    }
  }

  auto vectors = vector_map(db);
  if (!vectors) return std::move(vectors).take_error();
  // Read again, so that notes filed by name a moment ago count as members of their projects.
  auto again = store::list_ready_note_projects(db);
  if (!again) return std::move(again).take_error();
  struct Centroid {
    std::string project_id;
    std::vector<float> v;
  };
  std::vector<Centroid> centroids;
  for (const auto& p : *projects) {
    std::vector<const std::vector<float>*> members;
    for (const auto& note : *again) {
      if (note.project_id != p.id) continue;
      if (auto v = vectors->find(note.id); v != vectors->end()) members.push_back(&v->second);
    }
    // An average needs at least two member vectors. A project with fewer gets no centroid and
    // draws no notes in this round.
    if (members.size() < 2) continue;
    // The first member sets the length. The average is taken per position: (1, 0) and (0.6, 0.8)
    // give (0.8, 0.4).
    Centroid c{p.id, std::vector<float>(members.front()->size(), 0.0f)};
    for (std::size_t i = 0; i < c.v.size(); ++i) {
      float sum = 0.0f;
      for (const auto* m : members)
        if (i < m->size()) sum += (*m)[i];
      c.v[i] = sum / static_cast<float>(members.size());
    }
    centroids.push_back(std::move(c));
  }
  if (!centroids.empty() && !vectors->empty()) {
    // The centroids stay fixed during this loop, so a note filed here does not pull later notes
    // towards its project.
    for (const auto& note : *again) {
      if (!note.project_id.empty()) continue;
      auto v = vectors->find(note.id);
      if (v == vectors->end()) continue;
      const Centroid* best = nullptr;
      float best_score = 0.0f;
      for (const auto& c : centroids) {
        float score = rules::cosine_similarity(v->second, c.v);
        // On equal scores the later project wins.
        if (!best || score >= best_score) {
          best = &c;
          best_score = score;
        }
      }
      // The first centroid becomes `best` whatever its score, so this threshold is what keeps
      // distant notes out: 0.80 files the note, 0.79 leaves it without a project.
      if (best && best_score >= kProjectCentroidMin) {
        auto filed = store::set_note_project_if_unset(db, note.id, best->project_id);
        if (!filed) return std::move(filed).take_error();
        if (*filed) ++counts.by_centroid;
      }
    }
  }
  return counts;
}

Result<std::size_t> action_dedupe_pass(store::Db& db) { return taskstore::dedupe_all_actions(db); }

// A pass that found nothing to change writes no line (on a new data folder none of them has
// anything to do); one that did names its counts.
void run_versioned_passes(store::Db& db) {
  using Line = Result<std::optional<std::string>>;
  // To make a pass run again on existing data, change its target: a store holding "3" runs this
  // one again once the target reads "4".
  run_versioned_pass(
      db, kOrganizerRetryKey, "3",
      [](store::Db& d) -> Line {
        auto n = organizer_retry_pass(d);
        if (!n) return std::move(n).take_error();
        // An empty optional only suppresses the log line; the pass still counts as done and its
        // target is recorded.
        if (*n <= 0) return std::optional<std::string>{};
        return std::optional<std::string>{fmt::format("re-queued {} session(s) the organizer had skipped", *n)};
      },
      {"organizer retry failed (will retry next launch): {}", "could not record organizer retry pass: {}"});
  run_versioned_pass(
      db, kNoteDedupeKey, "4",
      [](store::Db& d) -> Line {
        auto n = note_dedupe_pass(d);
        if (!n) return std::move(n).take_error();
        if (*n == 0) return std::optional<std::string>{};
        return std::optional<std::string>{fmt::format("dedupe pass complete: merged {} duplicate note(s)", *n)};
      },
      {"dedupe pass failed (will retry next launch): {}", "could not record dedupe pass: {}"});
  run_versioned_pass(
      db, kMindMapDedupeKey, "1",
      [](store::Db& d) -> Line {
        auto n = mind_map_dedupe_pass(d);
        if (!n) return std::move(n).take_error();
        if (*n == 0) return std::optional<std::string>{};
        return std::optional<std::string>{fmt::format("mind map dedupe pass complete: normalized {} map(s)", *n)};
      },
      {"mind map dedupe pass failed (will retry next launch): {}", "could not record mind map dedupe pass: {}"});
  run_versioned_pass(
      db, kLinkCleanupKey, "1",
      [](store::Db& d) -> Line {
        auto r = link_cleanup_pass(d);
        if (!r) return std::move(r).take_error();
        // Silent only when there were no rows before or after. A table that stays at 10 rows still
        // logs "10 -> 10".
        if (r->before == 0 && r->after == 0) return std::optional<std::string>{};
        return std::optional<std::string>{fmt::format("link cleanup complete: {} -> {} rows", r->before, r->after)};
      },
      {"link cleanup failed (will retry next launch): {}", "could not record link cleanup pass: {}"});
  run_versioned_pass(
      db, kRefineResetKey, "1",
      [](store::Db& d) -> Line {
        auto n = refine_attempts_reset_pass(d);
        if (!n) return std::move(n).take_error();
        if (*n <= 0) return std::optional<std::string>{};
        return std::optional<std::string>{
            fmt::format("refine attempts reset for {} unfinished note(s) after parser fix", *n)};
      },
      {"refine attempts reset failed (will retry next launch): {}", "could not record refine attempts reset: {}"});
  run_versioned_pass(
      db, kProjectSeedKey, "1",
      [](store::Db& d) -> Line {
        auto c = project_seed_pass(d);
        if (!c) return std::move(c).take_error();
        if (c->created + c->by_name + c->by_centroid == 0) return std::optional<std::string>{};
        return std::optional<std::string>{fmt::format(
            "project seeding: {} project(s) from repo brains, {} note(s) stamped by name/alias, {} by embedding "
            "centroid",
            c->created, c->by_name, c->by_centroid)};
      },
      {"project seeding failed (will retry next launch): {}", "could not record project seed pass: {}"});
  run_versioned_pass(
      db, kActionDedupeKey, "2",
      [](store::Db& d) -> Line {
        auto n = action_dedupe_pass(d);
        if (!n) return std::move(n).take_error();
        if (*n == 0) return std::optional<std::string>{};
        return std::optional<std::string>{
            fmt::format("action dedupe: collapsed/dismissed {} near-duplicate task(s)", *n)};
      },
      {"action dedupe failed (will retry next launch): {}", "could not record action dedupe pass: {}"});
}

}  // namespace vorda::pipeline
