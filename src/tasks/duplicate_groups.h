// The groups of likely duplicate notes that the signals list shows, without comparing every
// pair on every call.
//
// Two notes join when their topic keys are equal, or when their vectors and titles pass the
// word and cosine tests of rules::find_duplicate_notes; the groups are the connected parts of
// the joins, whatever the order in which they are found, exactly those of find_duplicate_notes
// over the same list. The pairs that join by the second test depend on the two notes' titles and
// vectors alone: they are found once for the whole library (every note the note list can show)
// and kept in the store (store/duplicate_pairs.h), and each later call looks again only at the
// notes whose id, title or vector changed since, whichever process changed them.
//
// Each process keeps, per store handle, what the pairs were found from (the notes' content
// words and their vectors as 8-bit sketches, rules/cosine_sketch.h): a first pass over the
// library, or the reading of the kept pairs and the notes after a start, is one job, done once.
// start_duplicate_pairs starts it off the request path; a call that comes before it ends
// waits for it. The pairwise work is spread over the cores.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/result.h"

namespace vorda::tasks {

// A note of the list the groups are asked for (views of the caller's texts).
struct ListedNote {
  std::string_view id;
  std::string_view title;
};

// The groups of positions into `notes` (ascending, at least two each, ordered by their smallest
// position) that rules::find_duplicate_notes gives for the notes' titles and stored vectors, in
// this order. `notes` are notes of the note list, each once. Fails with the first failed read
// of the store; a stored vector that is not a blob is no vector, as in search.
Result<std::vector<std::vector<std::size_t>>> duplicate_groups(store::Db& db, const std::vector<ListedNote>& notes);

// Starts bringing the kept pairs of `db` up to date on a thread of its own; returns at once.
void start_duplicate_pairs(std::shared_ptr<store::Db> db);

}  // namespace vorda::tasks
