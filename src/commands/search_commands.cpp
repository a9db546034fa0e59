// Note search and the links between notes.
#include "brains/note_links.h"
#include "brains/note_retrieval.h"
#include "commands/areas.h"
#include "json/record.h"
#include "store/db.h"

namespace vorda::commands {
namespace {

Answer invoke_search_notes(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto query = call.text("query");
  if (!query) return Answer::fail(query.error());
  return Answer::from(brains::search_notes(*(*state)->db, *query, brains::query_embedder()),
                      [](const std::vector<records::NoteListItem>& v) { return json::to_text(v); });
}

Answer invoke_get_note_links(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::from(brains::get_note_links(*(*state)->db),
                      [](const std::vector<records::NoteLink>& v) { return json::to_text(v); });
}

constexpr CommandEntry kSearchCommands[] = {
    {"get_note_links", invoke_get_note_links},
    {"search_notes", invoke_search_notes},
};

}  // namespace

CommandTable search_commands() { return kSearchCommands; }

}  // namespace vorda::commands
