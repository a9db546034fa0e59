// Links between notes: labelled, weighted edges kept in `note_links`.
//
// A link is identified by (source, target, label). A label is symmetric when, trimmed and
// lower-cased, it is "related", "similar", "overlaps", "same topic" or "overlaps with";
// such a link is stored with the smaller note id (byte order) as its source. Every other
// label is directed, and a directed link never exists in both directions: writing B->A
// while A->B holds the same label raises A->B instead.
//
// The pipeline writes links (the organizer's and the similarity step's), moves them when
// it folds one note into another, prunes near-identical "related" pairs and rewrites the
// table into canonical form; the page and the graphs read the list of live links.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/graph.h"
#include "store/db.h"

namespace vorda::brains {

bool is_symmetric_link_label(const std::string& label);

// Adds the link, or raises an existing one to the greater strength (clamped to 0..1). The
// label is stored as given. Nothing is written (and the call succeeds) when both ids are
// the same or either note is missing or trashed. The checks, the look for the opposite
// directed link and the write run in one transaction, so two processes writing A->B and
// B->A at once leave one link.
Status upsert_note_link(store::Db& db, const std::string& src, const std::string& dst, const std::string& label,
                        double strength);

// Links with exactly these three values (0 or 1), on a connection the caller holds.
std::int64_t note_link_count(store::Conn& c, const std::string& src, const std::string& dst, const std::string& label);

// The links whose two notes both exist, are ready and are not trashed, in the database's order.
// The three reads below read the links as lists read their rows (store/db.h): a label or a
// strength that does not read as its type counts as absent ("", 0), the other links stay whole.
Result<std::vector<records::NoteLink>> get_note_links(store::Db& db);

// The links of get_note_links that start or end at the note `id`, in the same order, read
// through the note's own links alone.
Result<std::vector<records::NoteLink>> get_note_links_of(store::Db& db, const std::string& id);

// The links of get_note_links with the notes they join, read in one pass over the notes and
// one over the links: link k joins `ids[ends[k][0]]` to `ids[ends[k][1]]` with `labels[k]`
// and `strengths[k]`. `ids` holds each ready note that is not trashed once, in byte order,
// and `titles` the title the note list shows for each ("" for a note the list leaves out; a
// title read as the list reads it).
struct LinkedNotes {
  std::vector<std::array<std::uint32_t, 2>> ends;
  std::vector<std::string> labels;
  std::vector<double> strengths;
  std::vector<std::string> ids;
  std::vector<std::string> titles;
};
Result<LinkedNotes> get_linked_notes(store::Db& db);

// Moves every link of `old_id` to `new_id` (a move that would repeat an existing link is
// dropped), then removes self links, the old-new links among them. One transaction: a
// failure leaves the table as it was.
Status repoint_note_links(store::Db& db, const std::string& old_id, const std::string& new_id);
// The same statements on the caller's connection, inside the caller's transaction (a
// failing statement throws StoreError).
void repoint_note_links_on(store::Conn& c, const std::string& old_id, const std::string& new_id);

// Deletes "related" links (that exact label) stronger than 0.905; answers how many.
Result<std::int64_t> prune_strong_related_links(store::Db& db);

struct LinkRewrite {
  std::int64_t before = 0;
  std::int64_t after = 0;
  bool operator==(const LinkRewrite&) const = default;
};

// Rewrites the table: one link per (unordered pair, label), the strongest (the first read
// on a tie), symmetric labels in canonical order, directed ones in the kept row's
// direction; self links and links of trashed or missing notes go. One transaction: a
// failure leaves the table as it was.
Result<LinkRewrite> normalize_note_links(store::Db& db);
// The same on the caller's connection, inside the caller's transaction.
LinkRewrite normalize_note_links_on(store::Conn& c);

}  // namespace vorda::brains
