/*
 * Keeps dictated texts and dismissed signal ids in two tables. Adding or listing dictations runs
 * in one transaction that first deletes entries past the keep setting, so what follows works only
 * on entries still kept. Nothing here deletes on a timer: an expired row stays until one of these
 * operations prunes it.
 */
#include "store/dictation_history.h"

#include <chrono>

#include "store/settings.h"
#include "util/text.h"
#include "util/time.h"
#include "util/uuid.h"

namespace vorda::store {

std::string clip_dictation_text(const std::string& text) {
  return text::cut_chars(text::trim_view(text), kDictationTextMaxChars);
}

void prune_dictation_history(Conn& c) {
  std::string keep = get_dictation_history_keep(c);
  if (keep == "off") {
    c.execute("DELETE FROM dictation_history");
    return;
  }
  // A value other than "1d" or "30d", not just "7d", falls to 604,800 seconds, which is 7 days.
  std::int64_t secs = keep == "1d" ? 86'400 : keep == "30d" ? 2'592'000 : 604'800;
  std::string cutoff = timefmt::rfc3339(timefmt::now() - std::chrono::seconds(secs));
  // The cutoff is bound as text, so this relies on stored times and the cutoff sharing one RFC
  // 3339 form.
  c.execute("DELETE FROM dictation_history WHERE created_at < ?1", cutoff);
}

Status apply_dictation_history_keep(Db& db) {
  return db.run([](Conn& c) -> Status {
    prune_dictation_history(c);
    return {};
  });
}

namespace {

// Reads by position, so each SELECT using it must keep this column order. The reads are strict: a
// NULL in one row throws StoreError and fails the whole query.
DictationEntry read_entry(const Row& r) {
  return DictationEntry{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)};
}

// Trimming the stored end leaves exactly one space at the seam: "Call Ann. " and "Then Bob." give
// "Call Ann. Then Bob."
std::string join_after(const std::string& stored, const std::string& added) {
  return text::trim_end(stored) + " " + added;
}

}  // namespace

Result<std::optional<DictationEntry>> add_dictation_history(Db& db, const std::string& typed_in,
                                                            const std::string& heard_in, const std::string& app_in,
                                                            bool append_to_last) {
  std::string typed = clip_dictation_text(typed_in);
  std::string heard = clip_dictation_text(heard_in);
  std::string app = clip_dictation_text(app_in);
  if (typed.empty()) return std::optional<DictationEntry>();
  return db.transact([&](Conn& c) -> Result<std::optional<DictationEntry>> {
    prune_dictation_history(c);
    // An empty optional is still a successful Result, so the transaction commits and the deletion
    // just made by the prune holds.
    if (get_dictation_history_keep(c) == "off") return std::optional<DictationEntry>();
    if (append_to_last) {
      auto newest = c.query_opt(
          "SELECT id, typed, heard, app, created_at\n"
          "FROM dictation_history\n"
          "ORDER BY created_at DESC, rowid DESC\n"
          "LIMIT 1",
          read_entry);
      // With no entry left after pruning, an append falls through to a plain insert.
      if (newest) {
        DictationEntry e = *newest;
        e.typed = join_after(e.typed, typed);
        // A blank stored text is replaced rather than joined, which would leave a leading space.
        if (!heard.empty()) e.heard = text::trim_view(e.heard).empty() ? heard : join_after(e.heard, heard);
        e.app = app;
        // created_at stays as it was, so an extended entry still expires by the time of its first
        // piece.
        c.execute("UPDATE dictation_history SET typed=?1, heard=?2, app=?3 WHERE id=?4", e.typed, e.heard, e.app, e.id);
        return std::optional<DictationEntry>(std::move(e));
      }
    }
    DictationEntry e{uuid_v4(), typed, heard, app, timefmt::now_rfc3339()};
    c.execute(
        "INSERT INTO dictation_history (id, typed, heard, app, created_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        e.id, e.typed, e.heard, e.app, e.createdAt);
    return std::optional<DictationEntry>(std::move(e));
  });
}

Result<std::vector<DictationEntry>> list_dictation_history(Db& db) {
  return db.transact([](Conn& c) -> Result<std::vector<DictationEntry>> {
    prune_dictation_history(c);
    return c.query_all(
        "SELECT id, typed, heard, app, created_at\n"
        "FROM dictation_history\n"
        "ORDER BY created_at DESC, rowid DESC",
        read_entry);
  });
}

Status add_dismissed_signal(Db& db, const std::string& signal_id) {
  std::string at = timefmt::now_rfc3339();
  return db.run([&](Conn& c) -> Status {
    c.execute("INSERT OR REPLACE INTO dismissed_signals (id, dismissed_at) VALUES (?1, ?2)", signal_id, at);
    return {};
  });
}

Result<std::unordered_set<std::string>> list_dismissed_signal_ids(Db& db) {
  return db.run([](Conn& c) -> Result<std::unordered_set<std::string>> {
    std::unordered_set<std::string> out;
    auto st = c.prepare("SELECT id FROM dismissed_signals");
    while (st.step()) out.insert(st.row().text(0));
    return out;
  });
}

}  // namespace vorda::store
