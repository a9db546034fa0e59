/*
 * Reads and writes the brains table and the brain_nodes and brain_links rows tied to it by
 * brain_id. The functions ending in `_on` work on a connection the caller holds, so that several
 * can share one transaction; the versions taking a Db wrap them in `db.run` or `db.transact`.
 * Inserting nodes or links leaves the brain's status and node count alone, so the caller sets
 * those itself. Optional node texts are stored as empty strings and come back as absent.
 */
#include "brains/brain_store.h"

#include "json/record.h"
#include "rules/embedding_blob.h"
#include "store/notes.h"
#include "taskstore/row_readers.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::brains {

using records::BrainNode;
using store::Conn;
using store::Row;

namespace {

using text::non_empty;

// id, label, kind, ref_id, summary, tags_json, grp, confidence from column `first` on.
BrainNode node_from_row(const Row& r, int first) {
  BrainNode n;
  // `first` lets two queries share this reader: load_brain_graph passes 0, while the embedding
  // query has brain_id in front and passes 1, which moves kind from column 2 to 3. Both must
  // select these eight columns in this order.
  n.id = r.text(first);
  n.label = r.text(first + 1);
  n.kind = r.text(first + 2);
  // Undoes the `value_or("")` of the insert, so an empty ref_id and a missing one read back the
  // same.
  n.refId = non_empty(r.text(first + 3));
  n.summary = non_empty(r.text(first + 4));
  n.tags = store::text_list_column(r, first + 5);
  n.group = non_empty(r.text(first + 6));
  n.confidence = r.opt_int64(first + 7);
  return n;
}

// Must keep the column order of the query in list_brain_rows, since both feed brain_row_from_row.
const char* const kBrainColumns = "SELECT id, name, kind, source, status, node_count FROM brains";

}  // namespace

Result<std::vector<records::BrainRow>> list_brain_rows(store::Db& db) {
  return db.run([&](Conn& c) -> Result<std::vector<records::BrainRow>> {
    return c.query_all(
        "SELECT id, name, kind, source, status, node_count FROM brains\n"
        "ORDER BY created_at",
        taskstore::brain_row_from_row);
  });
}

Result<std::optional<records::BrainRow>> get_brain_row(store::Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<std::optional<records::BrainRow>> {
    // An id without a row gives an empty optional, not an error; callers tell the two apart.
    return c.query_opt(std::string(kBrainColumns) + " WHERE id=?1", taskstore::brain_row_from_row, id);
  });
}

Status insert_brain(store::Db& db, const std::string& id, const std::string& name, const std::string& kind,
                    const std::string& source, const std::string& status) {
  return db.run([&](Conn& c) -> Status {
    // node_count and status_message are not named, so a new row gets the table's defaults for
    // them.
    c.execute(
        "INSERT INTO brains (id, name, kind, source, status, created_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, name, kind, source, status, timefmt::now_rfc3339());
    return {};
  });
}

// Rows that point to the brain go before the brain itself. The three deletes belong in one
// transaction, as in delete_brain, or a failure midway could leave a brain without its graph.
void delete_brain_on(Conn& c, const std::string& id) {
  c.execute("DELETE FROM brain_links WHERE brain_id=?1", id);
  c.execute("DELETE FROM brain_nodes WHERE brain_id=?1", id);
  c.execute("DELETE FROM brains WHERE id=?1", id);
}

Status delete_brain(store::Db& db, const std::string& id) {
  return db.transact([&](Conn& c) -> Status {
    delete_brain_on(c, id);
    return {};
  });
}

// The message is overwritten each time, so passing "" removes an earlier one. An id without a row
// changes nothing and raises no error.
void set_brain_status_on(Conn& c, const std::string& id, const std::string& status, const std::string& message) {
  c.execute("UPDATE brains SET status=?2, status_message=?3 WHERE id=?1", id, status, message);
}

Status set_brain_status(store::Db& db, const std::string& id, const std::string& status, const std::string& message) {
  return db.run([&](Conn& c) -> Status {
    set_brain_status_on(c, id, status, message);
    return {};
  });
}

// The count is a stored number, not worked out from brain_nodes, so it has to be set again
// whenever the nodes change.
void set_brain_node_count_on(Conn& c, const std::string& id, std::int64_t count) {
  c.execute("UPDATE brains SET node_count=?2 WHERE id=?1", id, count);
}

Status set_brain_node_count(store::Db& db, const std::string& id, std::int64_t count) {
  return db.run([&](Conn& c) -> Status {
    set_brain_node_count_on(c, id, count);
    return {};
  });
}

// The brain's row stays, with its status untouched: a caller that starts a new index or import
// sets the status itself afterwards.
void clear_brain_graph_on(Conn& c, const std::string& id) {
  c.execute("DELETE FROM brain_links WHERE brain_id=?1", id);
  c.execute("DELETE FROM brain_nodes WHERE brain_id=?1", id);
  c.execute("UPDATE brains SET node_count=0, status_message='' WHERE id=?1", id);
}

Status clear_brain_graph(store::Db& db, const std::string& id) {
  return db.transact([&](Conn& c) -> Status {
    clear_brain_graph_on(c, id);
    return {};
  });
}

void insert_brain_nodes_on(Conn& c, const std::string& brain_id, const std::vector<NodeWithVector>& nodes) {
  // One transaction for the batch, so the rows are committed together and not one at a time.
  auto r = c.transaction([&](Conn& t) -> Status {
    for (const auto& [n, vec] : nodes) {
      std::string tags = json::to_text(n.tags);
      std::optional<store::Blob> blob;
      // A node without a vector is still stored, just with no embedding.
      if (vec) blob = rules::embedding_to_blob(*vec);
      // On a clash with a stored row the new row replaces it whole, so an earlier embedding does
      // not survive a second insert without a vector.
      t.execute(
          "INSERT OR REPLACE INTO brain_nodes\n"
          "(brain_id, id, label, kind, ref_id, summary, tags_json, grp, confidence, embedding)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          brain_id, n.id, n.label, n.kind, n.refId.value_or(""), n.summary.value_or(""), tags, n.group.value_or(""),
          n.confidence, blob);
    }
    return {};
  });
  (void)r;
}

Status insert_brain_nodes(store::Db& db, const std::string& brain_id, const std::vector<NodeWithVector>& nodes) {
  return db.run([&](Conn& c) -> Status {
    insert_brain_nodes_on(c, brain_id, nodes);
    return {};
  });
}

void insert_brain_links_on(Conn& c, const std::string& brain_id, const std::vector<records::NoteLink>& links) {
  auto r = c.transaction([&](Conn& t) -> Status {
    // Unlike nodes, a link that clashes with a stored one is skipped, and the earlier label and
    // strength stay.
    for (const auto& l : links)
      t.execute(
          "INSERT OR IGNORE INTO brain_links (brain_id, src, dst, label, strength)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5)",
          brain_id, l.src, l.dst, l.label, l.strength);
    return {};
  });
  (void)r;
}

Status insert_brain_links(store::Db& db, const std::string& brain_id, const std::vector<records::NoteLink>& links) {
  return db.run([&](Conn& c) -> Status {
    insert_brain_links_on(c, brain_id, links);
    return {};
  });
}

Result<records::BrainGraph> load_brain_graph(store::Db& db, const std::string& brain_id) {
  return db.run([&](Conn& c) -> Result<records::BrainGraph> {
    // An unknown id gives a graph with no nodes and no links, not an error; get_brain_graph checks
    // the id beforehand. Nodes come in id order, while the links have no set order.
    records::BrainGraph g;
    g.nodes = c.query_listed(
        "SELECT id, label, kind, ref_id, summary, tags_json, grp, confidence\n"
        "FROM brain_nodes WHERE brain_id=?1 ORDER BY id",
        0, [](const Row& r) { return node_from_row(r, 0); }, brain_id);
    g.links = c.query_listed("SELECT src, dst, label, strength FROM brain_links WHERE brain_id=?1", 0,
                             taskstore::note_link_from_row, brain_id);
    return g;
  });
}

Result<std::vector<StoredNode>> load_brain_nodes_with_embeddings(store::Db& db,
                                                                 const std::optional<std::string>& brain_id) {
  return db.run([&](Conn& c) -> Result<std::vector<StoredNode>> {
    // Without a brain_id, ?1 is NULL, the first half of the condition holds for each row and the
    // nodes of all brains are returned. With "repo::docs" the first half is false and only that
    // brain's nodes match.
    return c.query_listed(
        "SELECT brain_id, id, label, kind, ref_id, summary, tags_json, grp, confidence, embedding\n"
        "FROM brain_nodes WHERE (?1 IS NULL OR brain_id=?1)",
        1,
        [](const Row& r) {
          StoredNode s;
          s.brain_id = r.text(0);
          // Column 0 is the brain's id, the node fills 1 to 8, and the embedding is therefore
          // column 9; a column added to the node moves it.
          s.node = node_from_row(r, 1);
          // A value that is no BLOB (TEXT written by another program, say) is no vector, as a
          // BLOB of another length is: one such node never fails a search of all the others.
          if (auto bytes = r.blob_bytes(9)) s.embedding = rules::embedding_from_blob(*bytes);
          return s;
        },
        brain_id);
  });
}

}  // namespace vorda::brains
