#include "brains/note_links.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "store/notes.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::brains {

using store::Conn;
using store::Row;

namespace {

constexpr std::array<std::string_view, 5> kSymmetricLabels = {"related", "similar", "overlaps", "same topic",
                                                              "overlaps with"};

bool untrashed_note(Conn& c, const std::string& id) {
  return c.query_int("SELECT COUNT(*) FROM notes WHERE id=?1 AND trashed=0", id) > 0;
}

}  // namespace

bool is_symmetric_link_label(const std::string& label) {
  const std::string key = text::to_lower(text::trim(label));
  return std::find(kSymmetricLabels.begin(), kSymmetricLabels.end(), key) != kSymmetricLabels.end();
}

std::int64_t note_link_count(Conn& c, const std::string& src, const std::string& dst, const std::string& label) {
  return c.query_int("SELECT COUNT(*) FROM note_links WHERE src_note=?1 AND dst_note=?2 AND label=?3", src, dst, label);
}

Status upsert_note_link(store::Db& db, const std::string& src_in, const std::string& dst_in, const std::string& label,
                        double strength) {
  if (src_in == dst_in) return {};
  std::string src = src_in, dst = dst_in;
  const bool symmetric = is_symmetric_link_label(label);
  if (symmetric && src > dst) std::swap(src, dst);
  const double clamped = std::clamp(strength, 0.0, 1.0);
  return db.transact([&](Conn& c) -> Status {
    if (!untrashed_note(c, src_in) || !untrashed_note(c, dst_in)) return {};
    if (!symmetric && note_link_count(c, dst, src, label) >= 1) {
      c.execute(
          "UPDATE note_links SET strength=MAX(strength, ?4)\n"
          "WHERE src_note=?1 AND dst_note=?2 AND label=?3",
          dst, src, label, clamped);
      return {};
    }
    c.execute(
        "INSERT INTO note_links (src_note, dst_note, label, strength, created_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5)\n"
        "ON CONFLICT(src_note, dst_note, label) DO UPDATE SET\n"
        "strength=MAX(note_links.strength, excluded.strength)",
        src, dst, label, clamped, timefmt::now_rfc3339());
    return {};
  });
}

namespace {

// The ready notes that are not trashed, each id once in byte order, with the title the note
// list shows of it and the rows note_heads holds of it (one, but a repeated id would repeat
// its links as the join of the rows did).
struct ReadyIds {
  std::vector<std::string> ids;
  std::vector<std::string> titles;
  std::vector<std::uint32_t> rows;
};

std::string_view raw_text(const Row& r, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(r.raw(), i));
  return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(r.raw(), i))};
}

ReadyIds read_ready_ids(Conn& c) {
  ReadyIds out;
  // The index of note_heads by id holds status, trashed and title too: read alone, in id
  // order. The third column says whether the note list shows the note, which names it by its
  // title.
  store::Stmt st = c.prepare(fmt::format(
      "SELECT id, title, {} FROM note_heads\n"
      "WHERE status='ready' AND trashed=0 ORDER BY id",
      store::kListedNoteId));
  st.read_listed(0);
  while (st.step()) {
    const Row r = st.row();
    // Only a text equals a link's note id (a text column); a text compares byte by byte.
    if (r.type(0) != SQLITE_TEXT) continue;
    const std::string_view id = raw_text(r, 0);
    if (!out.ids.empty() && out.ids.back() == id) {
      ++out.rows.back();
      continue;
    }
    out.ids.emplace_back(id);
    out.rows.push_back(1);
    // A note the list leaves out is named "". A title read as the list reads it: one that is
    // not text counts as empty, one that is not UTF-8 holds U+FFFD.
    std::string& title = out.titles.emplace_back();
    if (r.int64(2) == 0) continue;
    title = r.text(1);
    if (title.empty()) title = store::kUntitledNote;
  }
  return out;
}

// Places in a list of distinct ids, found by the ids' bytes: an open-addressing table of
// each id's hash and place, at most half full.
class IdPlaces {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  explicit IdPlaces(const std::vector<std::string>& ids) : ids_(ids) {
    std::size_t size = 16;
    while (size < ids.size() * 2) size *= 2;
    slots_.assign(size, Slot{});
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const std::uint32_t h = hash(ids[k]);
      std::size_t i = h & (size - 1);
      while (slots_[i].place != kNone) i = (i + 1) & (size - 1);
      slots_[i] = Slot{h, static_cast<std::uint32_t>(k)};
    }
  }
  std::uint32_t find(std::string_view id) const { return find(id, hash(id)); }
  // The places of `count` ids (at most kBatch), each found as find() finds it, with every
  // step of the look-ups taken for all of them before the next: a large library's table and
  // ids lie far beyond the processor's caches, and the waits for memory then overlap.
  static constexpr std::size_t kBatch = 128;
  void find_all(const std::string_view* ids, std::size_t count, std::uint32_t* places) const {
    std::array<std::uint32_t, kBatch> hashes;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = 0; k < count; ++k) {
      hashes[k] = hash(ids[k]);
      __builtin_prefetch(&slots_[hashes[k] & mask]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const Slot& s = slots_[hashes[k] & mask];
      if (s.place != kNone) __builtin_prefetch(&ids_[s.place]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const Slot& s = slots_[hashes[k] & mask];
      if (s.place != kNone && s.hash == hashes[k]) __builtin_prefetch(ids_[s.place].data());
    }
    for (std::size_t k = 0; k < count; ++k) places[k] = find(ids[k], hashes[k]);
  }

 private:
  std::uint32_t find(std::string_view id, std::uint32_t h) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.place == kNone) return kNone;
      if (s.hash == h && ids_[s.place] == id) return s.place;
    }
  }
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t place = kNone;
  };
  static std::uint32_t hash(std::string_view id) { return static_cast<std::uint32_t>(std::hash<std::string_view>{}(id)); }
  const std::vector<std::string>& ids_;
  std::vector<Slot> slots_;
};

// Runs `read` in a read transaction of its own (unless the caller holds one), so that its
// statements see one state of the file.
template <class F>
auto in_one_read(Conn& c, F&& read) {
  if (c.in_transaction()) return read();
  c.execute_batch("BEGIN");
  try {
    auto out = read();
    c.execute_batch("COMMIT");
    return out;
  } catch (...) {
    sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

constexpr const char* kLinkColumns = "SELECT src_note, dst_note, label, strength, rowid FROM note_links";

// The links between ready notes that are not trashed, in the table's order, each as the
// places of its notes in `ready.ids`, its label and its strength. The notes are read once
// and the links once, instead of looking each link's two notes up in the index; the links'
// notes are looked up a batch at a time (IdPlaces::find_all). The links are read as lists read
// their rows (store/db.h): a label or strength that does not read counts as absent.
void read_links(Conn& c, const ReadyIds& ready, const IdPlaces& places, LinkedNotes& out) {
  // Room for every link at once: a list of a large library's links grown step by step would
  // be copied again at each step.
  const auto stored = static_cast<std::size_t>(c.query_int("SELECT count(*) FROM note_links"));
  out.ends.reserve(stored);
  out.labels.reserve(stored);
  out.strengths.reserve(stored);
  struct Read {
    std::string src, dst, label;  // src and dst only when both are texts
    bool texts = false;
    double strength = 0;
  };
  std::vector<Read> batch(IdPlaces::kBatch / 2);
  std::array<std::string_view, IdPlaces::kBatch> names;
  std::array<std::uint32_t, IdPlaces::kBatch> found;
  std::size_t filled = 0;
  auto take_batch = [&] {
    for (std::size_t k = 0; k < filled; ++k) {
      names[2 * k] = batch[k].src;
      names[2 * k + 1] = batch[k].dst;
    }
    places.find_all(names.data(), 2 * filled, found.data());
    for (std::size_t k = 0; k < filled; ++k) {
      const Read& link = batch[k];
      const std::uint32_t src = found[2 * k], dst = found[2 * k + 1];
      if (!link.texts || src == IdPlaces::kNone || dst == IdPlaces::kNone) continue;
      for (std::uint32_t n = ready.rows[src] * ready.rows[dst]; n > 0; --n) {
        out.ends.push_back({src, dst});
        out.labels.push_back(link.label);
        out.strengths.push_back(link.strength);
      }
    }
    filled = 0;
  };
  store::Stmt st = c.prepare(std::string(kLinkColumns) + " ORDER BY rowid");
  st.read_listed(4);
  while (st.step()) {
    const Row r = st.row();
    Read& link = batch[filled++];
    // Only a text equals a note's id (a link of another is looked up as "" and left out).
    link.texts = r.type(0) == SQLITE_TEXT && r.type(1) == SQLITE_TEXT;
    link.src.assign(link.texts ? raw_text(r, 0) : std::string_view());
    link.dst.assign(link.texts ? raw_text(r, 1) : std::string_view());
    // Read only for a link whose ends are texts: any other is left out unread.
    link.label.clear();
    link.strength = 0;
    if (link.texts) {
      link.label.assign(r.text_view(2));
      link.strength = r.real(3);
    }
    if (filled == batch.size()) take_batch();
  }
  take_batch();
}

// Every link read, with its notes' ids.
std::vector<records::NoteLink> note_links_of(const LinkedNotes& read, const std::vector<std::string>& ids) {
  std::vector<records::NoteLink> out;
  out.reserve(read.ends.size());
  for (std::size_t k = 0; k < read.ends.size(); ++k)
    out.push_back(records::NoteLink{ids[read.ends[k][0]], ids[read.ends[k][1]], read.labels[k], read.strengths[k]});
  return out;
}

}  // namespace

Result<std::vector<records::NoteLink>> get_note_links(store::Db& db) {
  return db.run([&](Conn& c) -> Result<std::vector<records::NoteLink>> {
    return in_one_read(c, [&] {
      const ReadyIds ready = read_ready_ids(c);
      LinkedNotes read;
      read_links(c, ready, IdPlaces(ready.ids), read);
      return note_links_of(read, ready.ids);
    });
  });
}

Result<std::vector<records::NoteLink>> get_note_links_of(store::Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<std::vector<records::NoteLink>> {
    return in_one_read(c, [&] {
      std::vector<records::NoteLink> out;
      // The rows note_heads holds of a ready note that is not trashed, as read_ready_ids counts
      // them (a text id equal byte for byte: the column has no collation of its own).
      auto ready_rows = [&](const std::string& note) {
        return static_cast<std::uint32_t>(
            c.query_int("SELECT count(*) FROM note_heads WHERE id=?1 AND status='ready' AND trashed=0", note));
      };
      const std::uint32_t own = ready_rows(id);
      if (own == 0) return out;
      store::Stmt st = c.prepare(std::string(kLinkColumns) +
                                 " WHERE rowid IN (SELECT rowid FROM note_links WHERE src_note=?1\n"
                                 "                 UNION SELECT rowid FROM note_links WHERE dst_note=?1)\n"
                                 "ORDER BY rowid");
      st.read_listed(4);
      st.bind(1, id);
      while (st.step()) {
        const Row r = st.row();
        // Only a text equals a note's id.
        if (r.type(0) != SQLITE_TEXT || r.type(1) != SQLITE_TEXT) continue;
        std::string src(raw_text(r, 0)), dst(raw_text(r, 1));
        const std::uint32_t times = (src == id ? own : ready_rows(src)) * (dst == id ? own : ready_rows(dst));
        if (times == 0) continue;
        records::NoteLink link{std::move(src), std::move(dst), std::string(r.text_view(2)), r.real(3)};
        for (std::uint32_t n = 1; n < times; ++n) out.push_back(link);
        out.push_back(std::move(link));
      }
      return out;
    });
  });
}

Result<LinkedNotes> get_linked_notes(store::Db& db) {
  ReadyIds ready;
  LinkedNotes out;
  Status st = db.run([&](Conn& c) -> Status {
    return in_one_read(c, [&]() -> Status {
      ready = read_ready_ids(c);
      read_links(c, ready, IdPlaces(ready.ids), out);
      return {};
    });
  });
  if (!st.ok()) return std::move(st).take_error();
  out.ids = std::move(ready.ids);
  out.titles = std::move(ready.titles);
  return out;
}

void repoint_note_links_on(Conn& c, const std::string& old_id, const std::string& new_id) {
  c.execute("UPDATE OR IGNORE note_links SET src_note=?2 WHERE src_note=?1", old_id, new_id);
  c.execute("DELETE FROM note_links WHERE src_note=?1", old_id);
  c.execute("UPDATE OR IGNORE note_links SET dst_note=?2 WHERE dst_note=?1", old_id, new_id);
  c.execute("DELETE FROM note_links WHERE dst_note=?1", old_id);
  c.execute("DELETE FROM note_links WHERE src_note=dst_note");
}

Status repoint_note_links(store::Db& db, const std::string& old_id, const std::string& new_id) {
  return db.transact([&](Conn& c) -> Status {
    repoint_note_links_on(c, old_id, new_id);
    return {};
  });
}

Result<std::int64_t> prune_strong_related_links(store::Db& db) {
  return db.run([&](Conn& c) -> Result<std::int64_t> {
    return c.execute("DELETE FROM note_links WHERE label='related' AND strength > 0.905");
  });
}

LinkRewrite normalize_note_links_on(Conn& c) {
  struct Candidate {
    std::string src, dst, label;
    double strength;
    std::string created_at;
  };
  LinkRewrite out;
  out.before = c.query_int("SELECT COUNT(*) FROM note_links");

  // Groups in the order they are first met; the key ignores direction for every label.
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index;
  std::vector<Candidate> groups;
  {
  auto st = c.prepare(
      "SELECT l.src_note, l.dst_note, l.label, l.strength, l.created_at\n"
      "FROM note_links l\n"
      "JOIN notes a ON a.id = l.src_note AND a.trashed=0\n"
      "JOIN notes b ON b.id = l.dst_note AND b.trashed=0\n"
      "WHERE l.src_note != l.dst_note");
  while (st.step()) {
    Row r = st.row();
    Candidate cand{r.text(0), r.text(1), r.text(2), r.real(3), r.text(4)};
    const bool src_smaller = cand.src < cand.dst;
    const std::string& lo = src_smaller ? cand.src : cand.dst;
    const std::string& hi = src_smaller ? cand.dst : cand.src;
    auto key = std::make_tuple(lo, hi, cand.label);
    if (is_symmetric_link_label(cand.label) && !src_smaller) std::swap(cand.src, cand.dst);
    auto [it, fresh] = index.emplace(std::move(key), groups.size());
    if (fresh) {
      groups.push_back(std::move(cand));
    } else if (cand.strength > groups[it->second].strength) {
      groups[it->second] = std::move(cand);
    }
  }
  }
  c.execute("DELETE FROM note_links");
  for (const auto& g : groups)
    c.execute(
        "INSERT OR REPLACE INTO note_links (src_note, dst_note, label, strength, created_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        g.src, g.dst, g.label, g.strength, g.created_at);
  out.after = static_cast<std::int64_t>(groups.size());
  return out;
}

Result<LinkRewrite> normalize_note_links(store::Db& db) {
  return db.transact([&](Conn& c) -> Result<LinkRewrite> { return normalize_note_links_on(c); });
}

}  // namespace vorda::brains
