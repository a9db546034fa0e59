// Note search and the links between notes.
#include "brains/note_links.h"
#include "brains/note_retrieval.h"
#include "commands/areas.h"
#include "json/record.h"
#include "store/db.h"
#include "util/input_bounds.h"

namespace vorda::commands {
namespace {

struct SearchNotesArgs {
  std::string query;
};
// The unnamed pointer only selects this overload by argument type; its value is never read. The
// static record is built on the first call, and the returned reference stays valid afterwards.
const json::Record<SearchNotesArgs>& json_record(const SearchNotesArgs*) {
  using R = SearchNotesArgs;
  static const json::Record<R> r{"SearchNotesArgs", {json::field("query", &R::query)}};
  return r;
}

// The query is checked first, so a rejected one is answered with the problem's text before the
// database or the embedder is used.
Answer invoke_search_notes(Call&, runtime::AppState& state, const SearchNotesArgs& args) {
  if (auto problem = bounds::query_problem(args.query, "query")) return Answer::fail(std::move(*problem));
  return Answer::from(brains::search_notes(*state.db, args.query, brains::query_embedder()),
                      [](const std::vector<records::NoteListItem>& v) { return json::to_text(v); });
}

Answer invoke_get_note_links(Call&, runtime::AppState& state) {
  return Answer::from(brains::get_note_links(*state.db),
                      [](const std::vector<records::NoteLink>& v) { return json::to_text(v); });
}

// Namespace-scope storage keeps these entries alive for the whole run, however long the table
// returned below is held.
constexpr CommandEntry kSearchCommands[] = {
    {"get_note_links", run<invoke_get_note_links>},
    {"search_notes", run<invoke_search_notes>},
};

}  // namespace

CommandTable search_commands() { return kSearchCommands; }

}  // namespace vorda::commands
