// Small list helpers shared by the question-answering paths (asking the notes, the note
// chat and the MCP tool that answers questions).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "records/views.h"

namespace vorda::store {
class Db;
}

namespace vorda::organizer {

// Turn counts the callers pass: asking the notes, and the chat about one note.
inline constexpr std::size_t kAskHistoryTurns = 6;
inline constexpr std::size_t kChatHistoryTurns = 8;

// The title and summary of each listed note that can still be read, in list order, read to be
// shown (store::view_note); notes gone meanwhile, or a store error, are left out silently.
// Only the rows' ids are used.
std::vector<std::pair<std::string, std::string>> load_cited_notes(store::Db& db,
                                                                  const std::vector<records::NoteListItem>& rows);

// The last n turns of `history` (oldest first), newest first. The turns are referred to,
// not copied; the history must outlive the result.
template <class Turn>
std::vector<std::reference_wrapper<const Turn>> recent_history_turns(const std::vector<Turn>& history, std::size_t n) {
  std::size_t k = std::min(n, history.size());
  std::vector<std::reference_wrapper<const Turn>> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) out.push_back(std::cref(history[history.size() - 1 - i]));
  return out;
}

}  // namespace vorda::organizer
