/*
 * Keeps the tags table: inserts tags, replaces their embeddings, grows their alias lists and reads
 * rows back. Aliases are held as JSON text and embeddings as BLOBs, converted here on the way in
 * and out. The writers and the list take the Db and open their own run or transaction, while
 * query_tag_aliases works on a connection already held, so it can join its caller's transaction.
 */
#include "taskstore/tags.h"

#include <span>

#include "json/json.h"
#include "rules/embedding_blob.h"
#include "taskstore/row_readers.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::taskstore {

using store::Conn;
using store::Row;

namespace {

// Stored aliases that do not read as a JSON array of texts count as none.
std::vector<std::string> alias_list(std::string_view stored) {
  return json::from_text_or<std::vector<std::string>>(stored, {});
}

}  // namespace

TagRow tag_from_row(const Row& row) {
  TagRow tag;
  // The indexes follow the column order of kTagQuery; change the two together.
  tag.id = row.text(0);
  tag.name = row.text(1);
  tag.aliases = text_list_column(row, 2);
  if (auto blob = row.opt_blob(3)) tag.embedding = rules::embedding_from_blob(std::span<const std::uint8_t>(*blob));
  return tag;
}

Status upsert_tag(store::Db& db, const std::string& id, const std::string& name,
                  const std::optional<std::vector<float>>& embedding) {
  if (id.empty()) return {};
  return db.run([&](Conn& c) -> Status {
    // A given vector is stored as a BLOB, even an empty one; none binds NULL and keeps the
    // stored vector.
    std::optional<store::Blob> blob;
    if (embedding) blob = rules::embedding_to_blob(*embedding);
    // For an id already stored the conflict branch assigns the embedding alone, so the name and
    // time bound here are discarded and its aliases survive.
    c.execute(
        "INSERT INTO tags (id, name, aliases_json, embedding, created_at)\n"
        "             VALUES (?1, ?2, '[]', ?3, ?4)\n"
        "             ON CONFLICT(id) DO UPDATE SET\n"
        "               embedding = COALESCE(excluded.embedding, tags.embedding)",
        id, name, blob, timefmt::now_rfc3339());
    return {};
  });
}

std::optional<std::string> query_tag_aliases(Conn& c, const std::string& id) {
  return c.query_opt("SELECT aliases_json FROM tags WHERE id=?1", [](const Row& r) { return r.text(0); }, id);
}

Status add_tag_alias(store::Db& db, const std::string& id, const std::string& alias) {
  return db.transact([&](Conn& c) -> Status {
    auto stored = query_tag_aliases(c, id);
    if (!stored) return {};
    // Unreadable text gives an empty list, so the update below replaces it with an array holding
    // just the new alias.
    std::vector<std::string> aliases = alias_list(*stored);
    // With ["Work"] stored, "WORK" matches and nothing is written; "Job" gives ["Work","Job"].
    const std::string key = text::to_lower(alias);
    for (const auto& a : aliases)
      if (text::to_lower(a) == key) return {};
    aliases.push_back(alias);
    c.execute("UPDATE tags SET aliases_json=?2 WHERE id=?1", id, json::to_text(aliases));
    return {};
  });
}

Result<std::vector<TagRow>> list_tags_with_embeddings(store::Db& db) {
  return db.run([&](Conn& c) -> Result<std::vector<TagRow>> { return c.query_all(kTagQuery, tag_from_row); });
}

}  // namespace vorda::taskstore
