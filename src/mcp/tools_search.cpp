// vorda_search: notes by their words and meaning, narrowed to a project or a job, and the
// nodes of the stored brain graphs by name, path and meaning.
#include <algorithm>
#include <unordered_set>

#include "brains/brain_ops.h"
#include "brains/brain_store.h"
#include "brains/note_search.h"
#include "mcp/brain_node_search.h"
#include "mcp/embed.h"
#include "mcp/project_filter.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "store/note_embeddings.h"
#include "store/notes.h"
#include "util/text.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultSearchLimit = 10;
constexpr std::uint64_t kMaxSearchLimit = 50;
// Bounds only the text that is embedded; the word search gets the query whole.
constexpr std::size_t kQueryEmbedChars = 1600;
// Serves both as the "brain" value of note rows and as the brain argument that limits a search to
// notes.
constexpr const char* kNotesBrain = "notes";

enum class BrainScope { All, NotesOnly, OneBrain };

// Both conditions must hold when both are set; with neither set, active() is false and note_rows
// skips the test and its read of the note.
struct JobFilter {
  std::optional<std::string> job;  // trimmed and lower-cased, never empty
  std::optional<std::int64_t> kelpwise_project_id;
  bool active() const { return job || kelpwise_project_id; }
};

// Reads the note again because the list item has no calendar event. A note that cannot be read
// counts as one without an event: it fails a project filter, but can still pass a job filter by
// its title or preview.
bool passes_job_test(store::Db& db, const records::NoteListItem& hit, const JobFilter& filter) {
  std::optional<records::CalendarEvent> event;
  if (auto note = store::view_note(db, hit.id); note.ok()) event = note->calendar;
  // With a filter of 42, only an event whose projectId is 42 passes; a note with no event, or an
  // event with no projectId, is dropped.
  if (filter.kelpwise_project_id &&
      !(event && event->projectId && *event->projectId == *filter.kelpwise_project_id))
    return false;
  if (filter.job) {
    // The spaces keep the end of one field from running into the start of the next: title "Roof"
    // and preview "leak" give "roof leak", not "roofleak". The text is lower-cased because
    // filter.job already is.
    std::string haystack = hit.title + " " + hit.summary_preview + " ";
    if (event) haystack += event->address.value_or("") + " " + event->projectName.value_or("") + " " + event->title;
    else haystack += "  ";
    if (text::to_lower(haystack).find(*filter.job) == std::string::npos) return false;
  }
  return true;
}

// The note rows; a failed note search fails them (the added rows of meaning are a best effort).
Result<json> note_rows(store::Db& db, const SearchParams& params, std::size_t limit,
                       const std::optional<std::vector<float>>& query_vector,
                       const std::optional<std::string>& project_id, const JobFilter& filter) {
  auto found = brains::fts_search_notes(db, params.query);
  if (!found.ok()) return std::move(found).take_error();
  std::vector<records::NoteListItem> hits = std::move(*found);

  // Meaning only fills up a short list, and its rows go behind the word hits. With a limit of 10,
  // 4 word hits and 10 similar notes of which 3 are already there, 11 candidates remain and the
  // loop below stops at 10 rows.
  if (hits.size() < limit && query_vector) {
    if (auto similar = store::semantic_search_notes(db, *query_vector, static_cast<std::int64_t>(limit));
        similar.ok()) {
      std::unordered_set<std::string> seen;
      for (const auto& h : hits) seen.insert(h.id);
      for (auto& h : *similar)
        if (seen.insert(h.id).second) hits.push_back(std::move(h));
    }
  }

  json rows = json::array();
  for (const auto& h : hits) {
    if (rows.size() >= limit) break;
    // The plain comparison comes before the job test, which reads the store for each note it is
    // asked about.
    if (project_id && h.project_id != *project_id) continue;
    if (filter.active() && !passes_job_test(db, h, filter)) continue;
    rows.push_back({{"brain", kNotesBrain},
                    {"category", h.category},
                    {"created_at", h.created_at},
                    {"id", h.id},
                    {"project_id", h.project_id},
                    {"summary", h.summary_preview},
                    {"tags", h.tags},
                    {"title", h.title}});
  }
  return rows;
}

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Without a brain_id the nodes are loaded with no brain named, which is how a search over
// everything calls it. Rows keep the order score_brain_nodes gives them, cut at the limit.
Result<json> brain_node_rows(store::Db& db, const std::string& query, const std::optional<std::string>& brain_id,
                             std::size_t limit, const std::optional<std::vector<float>>& query_vector) {
  json rows = json::array();
  const std::string lowered = text::to_lower(text::trim_view(query));
  // A query of nothing but blanks ends here, before the nodes and their embeddings are loaded.
  if (lowered.empty()) return rows;
  auto nodes = brains::load_brain_nodes_with_embeddings(db, brain_id);
  if (!nodes.ok()) return std::move(nodes).take_error();
  for (const auto& s : score_brain_nodes(*nodes, lowered, query_vector)) {
    if (rows.size() >= limit) break;
    const records::BrainNode& n = s.node->node;
    rows.push_back({{"brain", s.node->brain_id},
                    {"group", optional_text(n.group)},
                    {"id", n.id},
                    {"kind", n.kind},
                    {"label", n.label},
                    {"refId", optional_text(n.refId)},
                    {"score", score_to_three_decimals(s.score)},
                    {"summary", optional_text(n.summary)}});
  }
  return rows;
}

}  // namespace

ToolOutcome tool_search(const McpServer& server, const json& args) {
  // Runs on the raw arguments, so an oversized query is turned away before it is parsed or
  // embedded.
  if (auto over = over_query_bounds(args, "query", "query")) return std::move(*over);
  auto params = search_params_from_args(args);
  if (!params.ok()) return params_error(params.error());

  // A limit of 0 becomes 1 and 200 becomes 50. It bounds notes and nodes separately, so a search
  // over both with a limit of 10 can return 20 results.
  const std::size_t limit =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(params->limit.value_or(kDefaultSearchLimit), 1, kMaxSearchLimit));
  // A blank brain counts as none given and searches everything; "notes" is matched exactly after
  // trimming, and any other text is taken as a brain's id.
  const std::string brain = params->brain ? text::trim(*params->brain) : std::string();
  const BrainScope scope = brain.empty() ? BrainScope::All
                           : brain == kNotesBrain ? BrainScope::NotesOnly
                                                  : BrainScope::OneBrain;

  // Made for every call; without a vector the search goes on by words, names and paths.
  std::optional<std::vector<float>> query_vector;
  if (auto v = mcp_embed_text("search_query: " + text::cut_chars(params->query, kQueryEmbedChars)); v.ok())
    query_vector = std::move(*v);

  auto project = resolve_project(*server.db, params->project);
  if (!project.ok()) return ToolAnswer::error(project.error());
  // A brain that is not stored fails the call: an empty list would claim that nothing matched.
  if (scope == BrainScope::OneBrain) {
    if (auto row = brains::find_brain(*server.db, brain); !row.ok()) return ToolAnswer::error(row.error());
  }

  JobFilter filter;
  // A blank job leaves the filter unset; this keeps the rule that a set job is never empty, since
  // an empty one would be found in every text.
  if (params->job && !text::is_blank(*params->job)) filter.job = text::to_lower(text::trim_view(*params->job));
  filter.kelpwise_project_id = params->kelpwise_project_id;

  // A search that cannot read what it searches fails the call: no results would claim no match.
  json results = json::array();
  if (scope != BrainScope::OneBrain) {
    auto rows = note_rows(*server.db, *params, limit, query_vector, project.value(), filter);
    if (!rows.ok()) return ToolAnswer::error(rows.error());
    results = std::move(*rows);
  }
  if (scope != BrainScope::NotesOnly) {
    auto nodes = brain_node_rows(*server.db, params->query,
                                 scope == BrainScope::OneBrain ? std::optional<std::string>(brain) : std::nullopt,
                                 limit, query_vector);
    if (!nodes.ok()) return ToolAnswer::error(nodes.error());
    // Nodes follow the notes in one array; each row's "brain" member tells them apart.
    for (auto& n : *nodes) results.push_back(std::move(n));
  }
  return ToolAnswer::json({{"query", params->query}, {"results", std::move(results)}});
}

}  // namespace vorda::mcp
