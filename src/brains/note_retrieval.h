// Note search as the page and the questions use it: the word hits topped up with
// embedding hits, and the fused choice of notes a question is answered from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "brains/query_embedder.h"
#include "records/views.h"
#include "store/db.h"

namespace vorda::brains {

// With this many word hits or fewer (for a query that is not blank), the embedding hits
// not listed yet are added at the end.
inline constexpr std::size_t kTopUpBelow = 7;
inline constexpr std::int64_t kTopUpLimit = 8;

// The full-text hits of `query`; when there are at most 7 and the query is not blank, the
// first 8 embedding hits whose ids are not listed yet follow, in their order. A failing
// embedder or embedding search leaves the word hits as they are; a failing full-text search
// is the error.
Result<std::vector<records::NoteListItem>> search_notes(store::Db& db, const std::string& query,
                                                        const QueryEmbedder& embed_query);

inline constexpr int kFusionConstant = 60;
inline constexpr std::size_t kContextTranscriptChars = 4000;

struct RetrievedContext {
  std::vector<records::NoteListItem> notes;  // best first, at most k
  std::vector<std::string> blocks;           // one per note whose detail could be read, best first
  std::vector<records::NoteRef> citations;   // one per block, same order
  bool operator==(const RetrievedContext&) const = default;
  // The blocks one after the other: the notes as a question is asked with them.
  std::string context() const;
};

// The k notes a question is answered from: the full-text and embedding (2k) rankings fused
// by reciprocal rank (1 / (position + 61) per list, ties by id), or the top of the note list
// when neither finds anything. Each chosen note gives a block "### {title}\nCategory:
// {category}\nSummary: {summary}\nTranscript: {first 4000 characters}\n\n", read to be shown
// (store::view_note: one field that does not read leaves the rest). Nothing fails: a failing
// part only makes the answer smaller.
RetrievedContext retrieve_context_notes(store::Db& db, const std::string& question, std::size_t k,
                                        const QueryEmbedder& embed_query);

}  // namespace vorda::brains
