// Brains and the knowledge graph: the list of brains, one brain's graph, folder brains
// (connect, re-index), imported Google Drive and GitHub graphs, removal, the knowledge-graph
// tree of the notes, and the local file catalog.
#include "brains/brain_ops.h"
#include "brains/notes_graph.h"
#include "brains/query_embedder.h"
#include "commands/areas.h"
#include "commands/common_args.h"
#include "json/record.h"
#include "store/db.h"

namespace vorda::commands {
namespace {

using records::BrainNode;
using records::BrainRow;
using records::NoteLink;

// Named so that an instantiation such as `write_json<BrainRow>` can be handed to `Answer::from` as
// its writer. `from` calls it only when the result holds a value, so a failure text is never
// passed through here.
template <class T>
std::string write_json(const T& v) {
  return json::to_text(v);
}

Answer invoke_list_brains(Call&, runtime::AppState& state) {
  return Answer::from(brains::list_brains(*state.db), write_json<std::vector<BrainRow>>);
}

struct GetBrainGraphArgs {
  std::string brain_id;
};
// The pointer parameter is unnamed and never read; its type alone selects this overload for the
// record.
const json::Record<GetBrainGraphArgs>& json_record(const GetBrainGraphArgs*) {
  using R = GetBrainGraphArgs;
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. The quoted key is what callers send: the member `brain_id` can be renamed freely,
  // but changing "brainId" breaks them.
  static const json::Record<R> r{"GetBrainGraphArgs", {json::field("brainId", &R::brain_id)}};
  return r;
}

// The arguments arrive already read into the record, so the entry has no key checks of its own and
// the call itself goes unused.
Answer invoke_get_brain_graph(Call&, runtime::AppState& state, const GetBrainGraphArgs& args) {
  return Answer::from(brains::get_brain_graph(*state.db, args.brain_id), write_json<records::BrainGraph>);
}

struct AddRepoBrainArgs {
  std::string name;
  std::string path;
};
const json::Record<AddRepoBrainArgs>& json_record(const AddRepoBrainArgs*) {
  using R = AddRepoBrainArgs;
  static const json::Record<R> r{"AddRepoBrainArgs", {json::field("name", &R::name), json::field("path", &R::path)}};
  return r;
}

// Hands over the `state.db` handle itself, as the re-index below does, where the other entries
// pass the dereferenced database. The embedder is fetched anew for each call.
Answer invoke_add_repo_brain(Call&, runtime::AppState& state, const AddRepoBrainArgs& args) {
  return Answer::from(brains::connect_repo_brain(state.db, args.name, args.path, brains::document_embedder()),
                      write_json<BrainRow>);
}

Answer invoke_reindex_repo_brain(Call&, runtime::AppState& state, const IdArgs& args) {
  return Answer::from(brains::reindex_repo_brain(state.db, args.id, brains::document_embedder()),
                      write_json<BrainRow>);
}

// The graph comes ready-made in the call: the page supplies the nodes and links, and no folder
// path is involved, unlike `AddRepoBrainArgs`.
struct UpsertDriveBrainArgs {
  std::string name;
  std::vector<BrainNode> nodes;
  std::vector<NoteLink> links;
};
const json::Record<UpsertDriveBrainArgs>& json_record(const UpsertDriveBrainArgs*) {
  using R = UpsertDriveBrainArgs;
  static const json::Record<R> r{"UpsertDriveBrainArgs",
                                 {json::field("name", &R::name),
                                  json::field("nodes", &R::nodes),
                                  json::field("links", &R::links)}};
  return r;
}

Answer invoke_upsert_drive_brain(Call&, runtime::AppState& state, const UpsertDriveBrainArgs& args) {
  return Answer::from(brains::upsert_drive_brain(*state.db, args.name, args.nodes, args.links), write_json<BrainRow>);
}

// Same as the Drive record plus `repo`, which is passed on separately from the display name.
struct UpsertGithubBrainArgs {
  std::string name;
  std::string repo;
  std::vector<BrainNode> nodes;
  std::vector<NoteLink> links;
};
const json::Record<UpsertGithubBrainArgs>& json_record(const UpsertGithubBrainArgs*) {
  using R = UpsertGithubBrainArgs;
  static const json::Record<R> r{"UpsertGithubBrainArgs",
                                 {json::field("name", &R::name),
                                  json::field("repo", &R::repo),
                                  json::field("nodes", &R::nodes),
                                  json::field("links", &R::links)}};
  return r;
}

Answer invoke_upsert_github_brain(Call&, runtime::AppState& state, const UpsertGithubBrainArgs& args) {
  return Answer::from(brains::save_github_brain(*state.db, args.name, args.repo, args.nodes, args.links), write_json<BrainRow>);
}

// There is no value to write, so this takes the `Answer::from` overload without a writer: success
// answers `null`, failure the error text.
Answer invoke_remove_brain(Call&, runtime::AppState& state, const IdArgs& args) {
  return Answer::from(brains::remove_brain(*state.db, args.id));
}

// The graph is already JSON text, so it is moved into the answer as it is. Sending it through
// `write_json` would wrap the whole tree in quotes as one JSON string.
Answer invoke_get_knowledge_graph(Call&, runtime::AppState& state) {
  auto text = brains::knowledge_graph_text(*state.db);
  if (!text.ok()) return Answer::fail(text.error());
  return Answer::success(std::move(*text));
}

Answer invoke_list_local_file_catalog(Call&, runtime::AppState& state) {
  return Answer::from(brains::list_local_file_catalog(*state.db), write_json<records::FileCatalog>);
}

// The quoted names are matched exactly by the dispatcher, so they are part of the page's
// interface. `run<...>` turns entries with differing parameters into the one `Answer (*)(Call&)`
// form that a table entry holds.
constexpr CommandEntry kBrainCommands[] = {
    {"add_repo_brain", run<invoke_add_repo_brain>},
    {"get_brain_graph", run<invoke_get_brain_graph>},
    {"get_knowledge_graph", run<invoke_get_knowledge_graph>},
    {"list_brains", run<invoke_list_brains>},
    {"list_local_file_catalog", run<invoke_list_local_file_catalog>},
    {"reindex_repo_brain", run<invoke_reindex_repo_brain>},
    {"remove_brain", run<invoke_remove_brain>},
    {"upsert_drive_brain", run<invoke_upsert_drive_brain>},
    {"upsert_github_brain", run<invoke_upsert_github_brain>},
};

}  // namespace

// The array converts to a span that only points at it; this is sound because the array has static
// storage.
CommandTable brains_commands() { return kBrainCommands; }

}  // namespace vorda::commands
