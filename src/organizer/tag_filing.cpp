/*
 * Maps each proposed wording to the name of a stored tag, trying cheap text comparisons before an
 * embedding, and stores a new tag when nothing matches. `resolve_tag` takes the proposals in
 * order, and `file_one` loads the tags afresh for each, so a proposal can join a tag that an
 * earlier one created. The normalized key doubles as the id of a new tag, which the first
 * comparison relies on.
 */
#include "organizer/tag_filing.h"

#include <optional>

#include "engines/embeddings.h"
#include "rules/cosine.h"
#include "rules/similarity.h"
#include "taskstore/tags.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::organizer {
namespace {

// The stored tag a trimmed proposal joins without embedding it, by key, alias or wording;
// `add_alias` tells whether the proposal is to be recorded as an alias.
const taskstore::TagRow* join_by_words(const std::vector<taskstore::TagRow>& tags, const std::string& t,
                                       const std::string& key, bool& add_alias) {
  add_alias = false;
  // Keys are compared across the whole list before aliases, and aliases before wordings, so a
  // closer match wins over a looser one that stands earlier. A key match records no alias, because
  // the same key finds the tag again.
  for (const auto& tag : tags) {
    if (tag.id == key) return &tag;
  }
  const std::string lowered = text::to_lower(t);
  for (const auto& tag : tags) {
    for (const auto& alias : tag.aliases) {
      if (text::to_lower(alias) == lowered) {
        add_alias = true;
        return &tag;
      }
    }
  }
  for (const auto& tag : tags) {
    if (rules::same_topic_title(t, tag.name)) {
      add_alias = true;
      return &tag;
    }
  }
  return nullptr;
}

// The name one proposal files into, or none when it is skipped.
std::optional<std::string> file_one(store::Db& db, const std::string& proposal) {
  const std::string t = text::trim(proposal);
  if (t.empty()) return std::nullopt;
  const std::string key = tag_key(t);
  // A proposal made of punctuation alone, such as "!!!", has no key and is skipped before the
  // database is read.
  if (key.empty()) return std::nullopt;

  auto tags = taskstore::list_tags_with_embeddings(db);
  if (!tags.ok()) {
    log::get("organizer")->warn("tag resolve failed for '{}': {}", proposal, tags.error());
    return std::nullopt;
  }
  bool add_alias = false;
  if (const auto* tag = join_by_words(*tags, t, key, add_alias)) {
    // The alias only spares later work, so a failure to store it does not undo the join.
    if (add_alias) (void)taskstore::add_tag_alias(db, tag->id, t);
    return tag->name;
  }

  std::optional<std::vector<float>> embedding;
  // A failed embedding is no error: the cosine comparison is skipped and the tag is stored without
  // one. Such tags are passed over in the loop below.
  if (auto e = engines::embed_document(t); e.ok()) embedding = std::move(*e);
  if (embedding) {
    const taskstore::TagRow* best = nullptr;
    float best_cos = 0.0f;
    for (const auto& tag : *tags) {
      if (!tag.embedding) continue;
      const float c = rules::cosine_similarity(*embedding, *tag.embedding);
      // The first embedded tag is taken whatever its cosine, even a negative one; on a tie the
      // earlier tag stays.
      if (!best || c > best_cos) {
        best = &tag;
        best_cos = c;
      }
    }
    if (best && best_cos >= kTagJoinCosine) {
      log::get("organizer")->info("tag '{}' joined existing tag '{}' (cosine {:.3f})", t, best->name, best_cos);
      (void)taskstore::add_tag_alias(db, best->id, t);
      return best->name;
    }
  }
  if (auto st = taskstore::upsert_tag(db, key, t, embedding); !st.ok()) {
    log::get("organizer")->warn("tag resolve failed for '{}': {}", proposal, st.error());
    return std::nullopt;
  }
  return t;
}

}  // namespace

std::string tag_key(std::string_view wording) {
  const std::string spaced = rules::alnum_or_space(text::to_lower(text::trim(wording)));
  std::string out;
  for (std::string_view word : rules::split_white_space(spaced)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::vector<std::string> resolve_tag(store::Db& db, const std::vector<std::string>& proposals) {
  std::vector<std::string> names;
  for (const auto& proposal : proposals) {
    auto name = file_one(db, proposal);
    if (!name || name->empty()) continue;
    bool seen = false;
    // Two proposals that join one tag give its name once, at the place of the first.
    for (const auto& n : names) seen = seen || text::ascii_iequals(n, *name);
    if (!seen) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace vorda::organizer
