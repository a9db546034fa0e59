// Brains and the knowledge graph: the list of brains, one brain's graph, folder brains
// (connect, re-index), imported Google Drive and GitHub graphs, removal, the knowledge-graph
// tree of the notes, and the local file catalog.
#include "brains/brain_ops.h"
#include "brains/notes_graph.h"
#include "brains/query_embedder.h"
#include "commands/areas.h"
#include "json/record.h"
#include "store/db.h"

namespace vorda::commands {
namespace {

using records::BrainNode;
using records::BrainRow;
using records::NoteLink;

template <class T>
std::string write_json(const T& v) {
  return json::to_text(v);
}

Answer invoke_list_brains(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::from(brains::list_brains(*(*state)->db), write_json<std::vector<BrainRow>>);
}

Answer invoke_get_brain_graph(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("brainId");
  if (!id) return Answer::fail(id.error());
  return Answer::from(brains::get_brain_graph(*(*state)->db, *id), write_json<records::BrainGraph>);
}

Answer invoke_add_repo_brain(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto name = call.text("name");
  if (!name) return Answer::fail(name.error());
  auto path = call.text("path");
  if (!path) return Answer::fail(path.error());
  return Answer::from(brains::connect_repo_brain((*state)->db, *name, *path, brains::document_embedder()),
                      write_json<BrainRow>);
}

Answer invoke_reindex_repo_brain(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  return Answer::from(brains::reindex_repo_brain((*state)->db, *id, brains::document_embedder()),
                      write_json<BrainRow>);
}

Answer invoke_upsert_drive_brain(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto name = call.text("name");
  if (!name) return Answer::fail(name.error());
  auto nodes = call.arg<std::vector<BrainNode>>("nodes");
  if (!nodes) return Answer::fail(nodes.error());
  auto links = call.arg<std::vector<NoteLink>>("links");
  if (!links) return Answer::fail(links.error());
  return Answer::from(brains::upsert_drive_brain(*(*state)->db, *name, *nodes, *links), write_json<BrainRow>);
}

Answer invoke_upsert_github_brain(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto name = call.text("name");
  if (!name) return Answer::fail(name.error());
  auto repo = call.text("repo");
  if (!repo) return Answer::fail(repo.error());
  auto nodes = call.arg<std::vector<BrainNode>>("nodes");
  if (!nodes) return Answer::fail(nodes.error());
  auto links = call.arg<std::vector<NoteLink>>("links");
  if (!links) return Answer::fail(links.error());
  return Answer::from(brains::save_github_brain(*(*state)->db, *name, *repo, *nodes, *links), write_json<BrainRow>);
}

Answer invoke_remove_brain(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  return Answer::from(brains::remove_brain(*(*state)->db, *id));
}

Answer invoke_get_knowledge_graph(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::from(brains::get_knowledge_graph(*(*state)->db), write_json<records::GraphNode>);
}

Answer invoke_list_local_file_catalog(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::from(brains::list_local_file_catalog(*(*state)->db), write_json<records::FileCatalog>);
}

constexpr CommandEntry kBrainCommands[] = {
    {"add_repo_brain", invoke_add_repo_brain},
    {"get_brain_graph", invoke_get_brain_graph},
    {"get_knowledge_graph", invoke_get_knowledge_graph},
    {"list_brains", invoke_list_brains},
    {"list_local_file_catalog", invoke_list_local_file_catalog},
    {"reindex_repo_brain", invoke_reindex_repo_brain},
    {"remove_brain", invoke_remove_brain},
    {"upsert_drive_brain", invoke_upsert_drive_brain},
    {"upsert_github_brain", invoke_upsert_github_brain},
};

}  // namespace

CommandTable brains_commands() { return kBrainCommands; }

}  // namespace vorda::commands
