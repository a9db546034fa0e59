/*
 * Reads the title and summary of each listed note from the store, one lookup per row.
 */
#include "organizer/ask_helpers.h"

#include "store/notes.h"

namespace vorda::organizer {

std::vector<std::pair<std::string, std::string>> load_cited_notes(store::Db& db,
                                                                  const std::vector<records::NoteListItem>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  // A starting capacity and no limit: longer lists still give every readable note.
  out.reserve(4);
  for (const auto& row : rows) {
    auto note = store::view_note(db, row.id);
    if (!note) continue;
    out.emplace_back(std::move(note->title), std::move(note->summary));
  }
  return out;
}

}  // namespace vorda::organizer
