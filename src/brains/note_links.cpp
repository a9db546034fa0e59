#include "brains/note_links.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "taskstore/row_readers.h"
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

Result<std::vector<records::NoteLink>> get_note_links(store::Db& db) {
  return db.run([&](Conn& c) -> Result<std::vector<records::NoteLink>> {
    return c.query_all(
        "SELECT l.src_note, l.dst_note, l.label, l.strength\n"
        // The links in their stored order (CROSS JOIN keeps note_links the outer loop), each
        // note looked up in the index of note_heads alone.
        "FROM note_links l\n"
        "CROSS JOIN note_heads a ON a.id = l.src_note AND a.status='ready' AND a.trashed=0\n"
        "CROSS JOIN note_heads b ON b.id = l.dst_note AND b.status='ready' AND b.trashed=0",
        taskstore::note_link_from_row);
  });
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
