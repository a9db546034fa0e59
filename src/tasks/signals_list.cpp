/*
 * Builds the list of things in the library that may need the user's attention, leaving out those
 * already dismissed. list_signals runs one helper per source, and each appends its rows, so the
 * order of the calls is the order of the list: duplicates, stalled filings, weak titles and thin
 * notes, open decisions, stale tasks. Every row carries an id made from its kind and what it is
 * about, and dismissals are matched against that id at the end. Changing how an id is built
 * therefore brings dismissed rows back. A failed store read ends the whole call with its error.
 */
#include "tasks/signals_list.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>

#include "rules/title_clarity.h"
#include "store/dictation_history.h"
#include "store/notes.h"
#include "store/organize_state.h"
#include "taskstore/action_list.h"
#include "taskstore/task_scans.h"
#include "tasks/duplicate_groups.h"
#include "util/text.h"

namespace vorda::tasks {
namespace {

using records::SignalRow;

// Fills the fields that all kinds share; callers then set the note ids, session id or action text
// that their kind needs.
SignalRow row(std::string id, const char* kind, std::string title, std::string detail) {
  SignalRow r;
  r.id = std::move(id);
  r.kind = kind;
  r.title = std::move(title);
  r.detail = std::move(detail);
  return r;
}

// Makes one row per group of likely duplicates. The members are ordered so that the first is the
// note proposed to be kept.
Status add_duplicates(store::Db& db, const std::vector<store::ReadyNoteHead>& ready, std::vector<SignalRow>& out) {
  if (ready.size() < 2) return {};
  std::vector<ListedNote> notes;
  notes.reserve(ready.size());
  // Same order as `ready`, so a position in a group is an index into both lists. The entries are
  // views of the texts in `ready`, which must stay unchanged while they are used.
  for (const auto& n : ready) notes.push_back(ListedNote{n.id, n.title});
  auto groups = duplicate_groups(db, notes);
  if (!groups.ok()) return std::move(groups).take_error();
  // The members' titles and summary previews, read for them alone: the previews order them
  // and the titles name them.
  std::vector<std::string> member_ids;
  for (const auto& group : *groups)
    for (std::size_t i : group) member_ids.push_back(ready[i].id);
  auto members_read = store::note_titles_and_previews(db, member_ids);
  if (!members_read.ok()) return std::move(members_read).take_error();
  // Runs on across the groups, because the previews were asked for in one flat list: with groups
  // {0, 3} and {1, 2, 5}, the second group starts at entry 2. Both loops must visit the members in
  // the same order.
  std::size_t next_member = 0;
  for (const auto& group : *groups) {
    struct Member {
      const store::ReadyNoteHead* note;
      const std::optional<store::NoteTitleAndPreview>* read;
    };
    std::vector<Member> members;
    for (std::size_t i : group) members.push_back(Member{&ready[i], &(*members_read)[next_member++]});
    // A note deleted since the list was read has no preview: it goes after those that have
    // one, and its title is left out.
    auto preview_size = [](const Member& m) { return *m.read ? (*m.read)->summary_preview.size() : 0; };
    // Pinned notes come first, then the longer summary preview, then the earlier creation time.
    // Notes equal in all three keep their order in the list, so the result is the same from call
    // to call.
    std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
      if (a.note->pinned != b.note->pinned) return a.note->pinned;
      if (preview_size(a) != preview_size(b)) return preview_size(a) > preview_size(b);
      return a.note->created_at < b.note->created_at;
    });
    std::vector<std::string> ids, titles;
    for (const auto& m : members) {
      ids.push_back(m.note->id);
      if (*m.read) titles.push_back((*m.read)->title);
    }
    // The id names the members, so a group that gains a note gets a new id and shows again even if
    // the smaller group was dismissed.
    SignalRow r = row(fmt::format("dup::{}", fmt::join(ids, "+")), "duplicates",
                      fmt::format("{} notes may be duplicates", ids.size()),
                      fmt::format("{} look like the same topic.", fmt::join(titles, " \u00b7 ")));
    // Taken before the ids are moved into the row on the next line.
    r.survivorId = ids.front();
    r.noteIds = std::move(ids);
    out.push_back(std::move(r));
  }
  return {};
}

// One row per session whose filing was given up. The row points to the session, and the stored
// error is its detail when there is one.
Status add_stalled_filing(store::Db& db, std::vector<SignalRow>& out) {
  auto sessions = store::list_gave_up_sessions(db);
  if (!sessions.ok()) return std::move(sessions).take_error();
  for (const auto& s : *sessions) {
    const std::string title = text::trim(s.title);
    const std::string error = text::trim(s.organize_error);
    SignalRow r = row(fmt::format("filing::{}", s.id), "filing_stalled",
                      title.empty() ? std::string("This take never filed")
                                    : fmt::format("\u201c{}\u201d never filed", title),
                      error.empty() ? std::string("The organizer stopped after three misses. Transcript is saved.")
                                    : error);
    r.sessionId = s.id;
    out.push_back(std::move(r));
  }
  return {};
}

// A note gets at most one of the two rows: with a weak title, its thin mind map is not mentioned
// until the title is better.
void add_titles_and_thin_notes(const std::vector<store::ReadyNoteHead>& ready, std::vector<SignalRow>& out) {
  for (const auto& n : ready) {
    if (rules::title_clarity_score(n.title) <= kWeakTitleMaxScore) {
      SignalRow r = row(fmt::format("title::{}", n.id), "weak_title", "This note is hard to find by name",
                        fmt::format("\u201c{}\u201d does not say what the note is about.", n.title));
      r.noteIds = {n.id};
      out.push_back(std::move(r));
    } else if (n.mind_map_confidence <= kThinMindMapMaxConfidence) {
      SignalRow r = row(fmt::format("thin::{}", n.id), "low_confidence", "This note is still thin",
                        fmt::format("\u201c{}\u201d has a {}% mind map. More talk on the topic will fill it in.",
                                    n.title, n.mind_map_confidence));
      r.noteIds = {n.id};
      out.push_back(std::move(r));
    }
  }
}

void add_open_decisions(const taskstore::ReadActions& board, std::vector<SignalRow>& out) {
  // The board's cards are looked at in place: only the open decisions are copied.
  taskstore::visit_read_actions(board, [&](const taskstore::ActionCard& t) {
    if (t.done || t.kind != "decision") return;
    // The text is part of the id, so a decision that is reworded counts as a new one and an
    // earlier dismissal no longer hides it.
    SignalRow r = row(fmt::format("decision::{}::{}", t.noteId, t.text), "open_decision", "A decision is still open",
                      std::string(t.text));
    r.noteIds = {std::string(t.noteId)};
    r.actionText = std::string(t.text);
    out.push_back(std::move(r));
  });
}

Status add_stale_tasks(store::Db& db, timefmt::TimePoint now, std::vector<SignalRow>& out) {
  auto doing = taskstore::list_doing_tasks(db);
  if (!doing.ok()) return std::move(doing).take_error();
  for (const auto& d : *doing) {
    auto since = timefmt::parse_rfc3339(d.changed_at);
    // Without a readable time the age is unknown, so the task is passed over and does not fail the
    // list.
    if (!since) continue;
    const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now - *since).count();
    if (secs < kStaleTaskSeconds) continue;
    // Whole days, rounded down: 950,399 seconds, one short of eleven days, reads as 10 days.
    SignalRow r = row(fmt::format("stale::{}::{}", d.note_id, d.text), "stale_task", "This task has not moved",
                      fmt::format("\u201c{}\u201d has been in Doing for {} days.", d.text, secs / 86'400));
    r.noteIds = {d.note_id};
    r.actionText = d.text;
    out.push_back(std::move(r));
  }
  return {};
}

}  // namespace

Result<std::vector<SignalRow>> list_signals(store::Db& db, timefmt::TimePoint now) {
  auto dismissed = store::list_dismissed_signal_ids(db);
  if (!dismissed.ok()) return std::move(dismissed).take_error();
  // The task board is read first and its open decisions sifted on a thread of their own, while
  // the store reads the notes for the other rows here. A board that did not read is answered
  // where its rows would be: after any failed read of the rows before them.
  auto board = taskstore::read_actions(db);
  std::vector<SignalRow> decisions;
  // Declared after `board` and `decisions`, which the task uses by reference. On an early return
  // the future is destroyed first, and its destructor waits for a running task, so the task does
  // not outlive what it reads and writes. Keep this order of declarations.
  std::future<void> sifted;
  if (board.ok()) {
    // Both policies are allowed, so the library may put the work off until get() instead of
    // starting a thread; the result is the same.
    sifted = std::async(std::launch::async | std::launch::deferred, [&] { add_open_decisions(**board, decisions); });
  }
  // The ready notes of the note list are read once, for the duplicate groups and for the
  // title and thin-note rows.
  auto ready = store::list_ready_note_heads(db);
  if (!ready.ok()) return std::move(ready).take_error();
  std::vector<SignalRow> rows;
  if (Status s = add_duplicates(db, *ready, rows); !s.ok()) return std::move(s).take_error();
  if (Status s = add_stalled_filing(db, rows); !s.ok()) return std::move(s).take_error();
  add_titles_and_thin_notes(*ready, rows);
  if (!board.ok()) return std::move(board).take_error();
  // Must come before `decisions` is read, and after the board's error has been answered: without a
  // board no task was started, and get() on an empty future is not allowed. An exception from the
  // task comes out here.
  sifted.get();
  rows.insert(rows.end(), std::make_move_iterator(decisions.begin()), std::make_move_iterator(decisions.end()));
  if (Status s = add_stale_tasks(db, now, rows); !s.ok()) return std::move(s).take_error();
  // Done last, in one place, so that every kind of row can be dismissed in the same way.
  std::erase_if(rows, [&](const SignalRow& r) { return dismissed->count(r.id) > 0; });
  return rows;
}

}  // namespace vorda::tasks
