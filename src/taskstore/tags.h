// Known tags: the table against which tag filing resolves the tags proposed for a note,
// by id, by alias and by embedding similarity. These operations never touch notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/result.h"

namespace vorda::taskstore {

// One stored tag as the tag list gives it.
struct TagRow {
  std::string id{};
  std::string name{};
  std::vector<std::string> aliases{};           // [] when aliases_json does not read
  std::optional<std::vector<float>> embedding;  // none unless exactly 768 floats are stored
  bool operator==(const TagRow&) const = default;
};

inline constexpr const char* kTagQuery = "SELECT id, name, aliases_json, embedding FROM tags";

// One TagRow from a row of kTagQuery. A NULL or non-text id, name or aliases_json, or an
// embedding that is neither a BLOB nor NULL, fails the row (thrown as store::StoreError).
TagRow tag_from_row(const store::Row& row);

// Stores a new tag (no aliases, created now) or, for an existing id, replaces only its
// embedding, and only when one is given. An empty id does nothing.
Status upsert_tag(store::Db& db, const std::string& id, const std::string& name,
                  const std::optional<std::vector<float>>& embedding);

// The stored aliases_json of the tag, or none when there is no such tag.
std::optional<std::string> query_tag_aliases(store::Conn& c, const std::string& id);

// Appends `alias` (as given) to the tag's aliases unless one equals it after full
// lower-casing of both. An unknown id does nothing; stored aliases that do not read count
// as none. The read and the write run in one transaction.
Status add_tag_alias(store::Db& db, const std::string& id, const std::string& alias);

// Every tag, in the table's scan order. The first unreadable row fails the whole list.
Result<std::vector<TagRow>> list_tags_with_embeddings(store::Db& db);

}  // namespace vorda::taskstore
