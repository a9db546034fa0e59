/*
 * Combines the word hits of fts_search_notes with embedding hits in two ways. search_notes keeps
 * the word order and only appends, so closeness in meaning moves no word hit.
 * retrieve_context_notes weighs both lists equally by summed rank scores, then reads each chosen
 * note again for its block and citation. Both go on with the word hits when the embedder fails.
 */
#include "brains/note_retrieval.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "brains/note_search.h"
#include "store/note_embeddings.h"
#include "store/notes.h"
#include "util/text.h"

namespace vorda::brains {

using records::NoteListItem;

Result<std::vector<NoteListItem>> search_notes(store::Db& db, const std::string& query,
                                               const QueryEmbedder& embed_query) {
  auto hits = fts_search_notes(db, query);
  if (!hits.ok()) return hits;
  // For a blank query the hits are the ordinary note list, so it returns here before any embedding
  // is made.
  if (hits->size() > kTopUpBelow || text::is_blank(query)) return hits;
  auto vector = embed_query(query);
  if (!vector.ok()) return hits;
  auto semantic = store::semantic_search_notes(db, *vector, kTopUpLimit);
  if (!semantic.ok()) return hits;
  std::unordered_set<std::string> listed;
  for (const auto& n : *hits) listed.insert(n.id);
  for (auto& n : *semantic)
    if (listed.insert(n.id).second) hits->push_back(std::move(n));
  return hits;
}

std::string RetrievedContext::context() const {
  std::string out;
  for (const auto& b : blocks) out += b;
  return out;
}

RetrievedContext retrieve_context_notes(store::Db& db, const std::string& question, std::size_t k,
                                        const QueryEmbedder& embed_query) {
  std::vector<NoteListItem> word_hits, meaning_hits;
  if (auto r = fts_search_notes(db, question); r.ok()) word_hits = std::move(*r);
  if (auto v = embed_query(question); v.ok()) {
    if (auto r = store::semantic_search_notes(db, *v, static_cast<std::int64_t>(2 * k)); r.ok())
      meaning_hits = std::move(*r);
  }

  std::map<std::string, float> scores;
  std::map<std::string, NoteListItem> items;
  for (const auto* list : {&word_hits, &meaning_hits}) {
    for (std::size_t r = 0; r < list->size(); ++r) {
      const NoteListItem& n = (*list)[r];
      // Position r counts from 0: a note first in both lists scores 1/61 + 1/61, about 0.033, and
      // passes one that is first in a single list with about 0.016.
      const float term = 1.0f / ((static_cast<float>(r) + static_cast<float>(kFusionConstant)) + 1.0f);
      scores[n.id] += term;
      // emplace keeps the first copy, so a note found by both searches is shown as its word hit.
      items.emplace(n.id, n);
    }
  }
  std::vector<std::pair<std::string, float>> ranked(scores.begin(), scores.end());
  // The map walks ids in ascending byte order; a stable sort by score keeps that for ties.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  RetrievedContext out;
  for (std::size_t i = 0; i < ranked.size() && i < k; ++i) out.notes.push_back(items.at(ranked[i].first));
  if (out.notes.empty()) {
    // Only the first k rows of the list are read, not the whole library.
    if (auto first = store::first_listed_notes(db, k); first.ok()) out.notes = std::move(*first);
  }
  for (const auto& n : out.notes) {
    auto detail = store::view_note(db, n.id);
    // A note that cannot be read stays in `notes` without a block or citation, so positions in
    // `notes` and `blocks` can differ.
    if (!detail.ok()) continue;
    out.citations.push_back(records::NoteRef{detail->id, detail->title});
    out.blocks.push_back(fmt::format("### {}\nCategory: {}\nSummary: {}\nTranscript: {}\n\n", detail->title,
                                     detail->category, detail->summary,
                                     text::cut_chars(detail->transcript, kContextTranscriptChars)));
  }
  return out;
}

}  // namespace vorda::brains
