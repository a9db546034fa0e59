/*
 * Drafts the prompt for one task of a note and returns it with its ingredients as a work order.
 * `draft_action_prompt` drives the rest: it loads the note, gathers the surrounding context,
 * narrows that by the task's keywords, has `build_prompt` lay out the text and then stores the
 * result as the task's pack text. Failing to read the note or the project list ends the draft.
 * Failed reads of other notes, links, tasks or brain nodes just leave the prompt with less in it,
 * and a failed save does not hold back the order.
 */
#include "tasks/work_orders.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "brains/brain_store.h"
#include "brains/note_links.h"
#include "rules/task_text.h"
#include "store/notes.h"
#include "taskstore/action_edits.h"
#include "taskstore/action_list.h"
#include "taskstore/projects.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::tasks {
namespace {

constexpr std::size_t kMaxOtherOpenTasks = 8;
constexpr std::size_t kMaxRelevantRelated = 2;
constexpr std::size_t kMaxFileMatches = 6;

std::string display_title(std::string_view title) {
  std::string t = text::trim(title);
  return t.empty() ? std::string("Untitled note") : t;
}

// The freedom text as "Not this:" lines: each line trimmed, its leading dashes and every
// leading "Not this:" taken off; blank results dropped.
std::vector<std::string> freedom_lines(std::string_view freedom) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes the size itself so that text ending in a newline still gets a last, empty
  // line, which is dropped below before the loop breaks. Empty freedom text takes the same route
  // and gives no lines.
  while (start <= freedom.size()) {
    std::size_t end = freedom.find('\n', start);
    std::string_view line = freedom.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = text::trim_view(line);
    while (!t.empty() && t.front() == '-') t.remove_prefix(1);
    // Trimming again after the dashes lets the prefix be seen at the front: "- Not this: new
    // schema" goes to "Not this: new schema" and then "new schema". `build_prompt` puts its own
    // heading and dash back. The prefix match is case-sensitive.
    t = text::trim_view(t);
    constexpr std::string_view kNotThis = "Not this:";
    while (t.substr(0, kNotThis.size()) == kNotThis) t.remove_prefix(kNotThis.size());
    t = text::trim_view(t);
    if (!t.empty()) out.emplace_back(t);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Borrowed inputs of `build_prompt`: the views and pointers refer to locals of
// `draft_action_prompt`, which must stay alive and unmoved until the prompt is built. `item` may
// be null, for a task the note does not hold; the other pointers are dereferenced unchecked and
// must be set.
struct PromptParts {
  std::string_view action;
  rules::ActionKind kind = rules::ActionKind::Agent;
  std::string done_when;
  const std::vector<std::string>* quotes = nullptr;
  const std::vector<records::CatchupAnswer>* brief = nullptr;
  const records::ActionItem* item = nullptr;
  const NoteContext* context = nullptr;
  std::string_view title;
  std::string_view note_id;
  const std::vector<RelatedNote>* related = nullptr;
  std::string_view freedom;
  const std::vector<std::string>* others = nullptr;
};

// Appends the sections in a fixed order, and that order is the layout of the stored prompt.
// Sections without data leave out their heading too, but the action and the "Note:" line are
// written whatever else is missing.
std::string build_prompt(const PromptParts& p) {
  std::string out;
  out += p.action;
  out += "\n\n";
  if (p.kind == rules::ActionKind::Human) out += "Person work.\n\n";
  if (p.kind == rules::ActionKind::Decision) out += "Still a decision.\n\n";
  if (!p.done_when.empty()) out += fmt::format("Done when: {}\n\n", p.done_when);
  if (!p.quotes->empty()) {
    out += "They said:\n";
    for (const auto& q : *p.quotes) out += fmt::format("> {}\n\n", q);
  }
  if (!p.brief->empty()) {
    out += "Clarified:\n";
    for (const auto& a : *p.brief) {
      if (text::is_blank(a.answer)) continue;
      out += fmt::format("- {}: {}\n", text::trim_view(a.question), text::trim_view(a.answer));
    }
    out += "\n";
  }
  if (p.item && !p.item->checklist.empty()) {
    out += "Checklist:\n";
    for (const auto& step : p.item->checklist) {
      out += step.done ? "- [x] " : "- [ ] ";
      out += text::trim_view(step.text);
      out += "\n";
    }
    out += "\n";
  }
  const NoteContext& ctx = *p.context;
  if (ctx.project_name) out += fmt::format("Project: {}\n", *ctx.project_name);
  out += fmt::format("Note: {}  (vorda_get_note {})\n", p.title, p.note_id);
  if (ctx.brain_id) out += fmt::format("Repo: {}\n", *ctx.brain_id);
  if (!ctx.files.empty()) {
    out += "Files:\n";
    for (const auto& f : ctx.files) out += fmt::format("- {}\n", f);
  }
  out += "\n";
  if (!p.related->empty()) {
    out += "Related:\n";
    for (const auto& r : *p.related) out += fmt::format("- {} - {}\n", r.title, r.summary);
    out += "\n";
  }
  if (!p.freedom.empty() || !p.others->empty()) {
    out += "Not this:\n";
    for (const auto& line : freedom_lines(p.freedom)) out += fmt::format("- {}\n", line);
    // A task already named in the freedom text is not listed twice. The test is a substring search
    // that ignores ASCII case: with "Don't touch the Login page" as freedom, an open task "login
    // page" is skipped.
    const std::string freedom_lower = text::ascii_lower(p.freedom);
    for (const auto& other : *p.others) {
      if (freedom_lower.find(text::ascii_lower(other)) != std::string::npos) continue;
      out += fmt::format("- {}\n", other);
    }
    out += "\n";
  }
  if (p.item) {
    std::size_t n = 0;
    // Steps are gathered before the heading is written, so a list of blanks prints nothing. The
    // number rises just for steps that are kept: "a", " ", "b" become "1. a" and "2. b".
    std::string steps;
    for (const auto& step : p.item->pack_do) {
      std::string_view s = text::trim_view(step);
      if (s.empty()) continue;
      steps += fmt::format("{}. {}\n", ++n, s);
    }
    if (n > 0) out += "Do:\n" + steps;
  }
  return out;
}

}  // namespace

// The project list is the one read whose error is returned; a failure in the later ones leaves its
// part of the context empty. A project id that matches no project leaves both the name and the
// brain id unset.
Result<NoteContext> collect_note_context(store::Db& db, const records::NoteDetail& note) {
  NoteContext ctx;
  const std::string& pid = note.project_id;
  const bool has_project = !text::is_blank(pid);

  if (has_project) {
    auto projects = taskstore::list_projects(db);
    if (!projects.ok()) return std::move(projects).take_error();
    for (const auto& p : *projects) {
      if (p.id != pid) continue;
      ctx.project_name = p.name;
      // A blank brain id counts as none, which later means no "Repo:" line and no file search.
      if (p.brainId && !text::is_blank(*p.brainId)) ctx.brain_id = *p.brainId;
      break;
    }
  }

  auto listed = store::list_notes(db, false);
  std::vector<records::NoteListItem> notes;
  if (listed.ok()) notes = std::move(listed).value();
  // Keys and pointers refer into `notes`, so that vector must not be changed or moved while the
  // map is in use.
  std::unordered_map<std::string_view, const records::NoteListItem*> by_id;
  for (const auto& n : notes) by_id.emplace(n.id, &n);
  // Shared by the two passes below, so a note that is both linked and in the same project appears
  // once, with its link label. Starting with the note's own id keeps a link to itself out.
  std::unordered_set<std::string> seen{note.id};

  auto links = brains::get_note_links_of(db, note.id);
  if (links.ok()) {
    for (const auto& link : *links) {
      if (ctx.related.size() >= kMaxRelatedNotes) break;
      const std::string* other = nullptr;
      if (link.src == note.id) {
        other = &link.dst;
      } else if (link.dst == note.id) {
        other = &link.src;
      } else {
        continue;
      }
      // The id is marked before the look-up, so of several links to one note the first decides the
      // label. Linked notes that are not in the list are passed over.
      if (!seen.insert(*other).second) continue;
      auto it = by_id.find(*other);
      if (it == by_id.end()) continue;
      ctx.related.push_back(RelatedNote{it->second->title, it->second->summary_preview,
                                        text::is_blank(link.label) ? std::string("linked") : link.label});
    }
  }

  // Links come first; notes of the same project just fill the places left. Unlike linked notes,
  // they must be ready and not trashed.
  if (ctx.related.size() < kMaxRelatedNotes && has_project) {
    for (const auto& n : notes) {
      if (ctx.related.size() >= kMaxRelatedNotes) break;
      if (n.project_id != pid || n.id == note.id || n.status != "ready" || n.trashed) continue;
      if (!seen.insert(n.id).second) continue;
      ctx.related.push_back(RelatedNote{n.title, n.summary_preview, "same project"});
    }
  }

  if (has_project) {
    auto tasks = taskstore::list_actions(db);
    if (tasks.ok()) {
      for (const auto& t : *tasks) {
        if (ctx.open_work.size() >= kMaxOpenWork) break;
        // Tasks of this note are left out here because `other_open_tasks` gathers them from the
        // note itself.
        if (t.done || t.noteId == note.id || t.projectId != pid || t.status == "done") continue;
        ctx.open_work.push_back(fmt::format("{} - {}", text::trim_view(t.text), t.noteTitle));
      }
    }
  }
  return ctx;
}

// The task is compared in normalized form, so every item whose text normalizes to the same string
// is left out, not just one. The limit counts kept items; done and blank ones use up no place.
std::vector<std::string> other_open_tasks(const std::vector<records::ActionItem>& items, std::string_view task_text) {
  std::vector<std::string> out;
  const std::string task_norm = text::normalize(task_text);
  for (const auto& item : items) {
    if (out.size() >= kMaxOtherOpenTasks) break;
    if (item.done || taskstore::action_status_or_default(item) == "done") continue;
    if (text::normalize(item.text) == task_norm) continue;
    std::string t = text::trim(item.text);
    if (t.empty()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// Takes the first notes with at least two keyword hits, not the best ones: hits of 1, 2, 3 and 2
// keep the second and third. The input order therefore matters, and `collect_note_context` puts
// linked notes ahead of project ones.
std::vector<RelatedNote> relevant_related_notes(const std::vector<RelatedNote>& related,
                                                const std::vector<std::string>& keywords) {
  std::vector<RelatedNote> out;
  for (const auto& r : related) {
    if (out.size() >= kMaxRelevantRelated) break;
    if (rules::keyword_hits(fmt::format("{} {}", r.title, r.summary), keywords) >= 2) out.push_back(r);
  }
  return out;
}

std::vector<std::string> brain_file_matches(store::Db& db, const std::string& brain_id,
                                            const std::vector<std::string>& keywords) {
  auto nodes = brains::load_brain_nodes_with_embeddings(db, brain_id);
  if (!nodes.ok()) return {};
  std::vector<std::pair<std::size_t, std::string>> hits;
  for (const auto& stored : *nodes) {
    const auto& node = stored.node;
    if (node.kind != "file") continue;
    // The stored reference is preferred as the path, with the label standing in when it is absent
    // or blank.
    std::string path = node.refId && !text::is_blank(*node.refId) ? *node.refId : node.label;
    std::size_t n = rules::keyword_hits(fmt::format("{} {}", node.label, path), keywords);
    if (n >= 1) hits.emplace_back(n, std::move(path));
  }
  // Most hits first, then by path, so that the cut at the limit does not depend on load order.
  // Duplicates are dropped afterwards, which keeps a path at its best rank: (1, a), (3, b), (3, a)
  // sorts to a, b, a and gives a, b.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> out;
  for (auto& h : hits) {
    if (out.size() >= kMaxFileMatches) break;
    if (std::find(out.begin(), out.end(), h.second) != out.end()) continue;
    out.push_back(std::move(h.second));
  }
  return out;
}

Result<records::WorkOrder> draft_action_prompt(store::Db& db, const std::string& note_id, std::string_view task_text,
                                               UnknownTask unknown) {
  const std::string action = text::trim(task_text);
  if (action.empty()) return err(kPickATaskFirst);

  auto note = store::get_note(db, note_id);
  if (!note.ok()) return std::move(note).take_error();
  // Checked before the context is collected, so a refused task costs no further reads and stores
  // nothing. In the other mode an unknown task goes on with `item` null.
  if (unknown == UnknownTask::Refuse && !rules::find_action_item(note->action_items, action))
    return err(taskstore::no_matching_action_text(task_text, note_id));
  auto context = collect_note_context(db, *note);
  if (!context.ok()) return std::move(context).take_error();
  NoteContext& ctx = *context;

  const std::vector<std::string> keywords = rules::task_keywords(action);
  // `ctx` refers to the collected context itself, so files set here reach the prompt through
  // `parts.context`. Without keywords no file could score, and the node load is skipped.
  if (ctx.brain_id && !keywords.empty()) ctx.files = brain_file_matches(db, *ctx.brain_id, keywords);

  const auto& items = note->action_items;
  rules::TaskGrounding grounding = rules::task_grounding(*note, action);
  if (grounding.quotes.size() > 3) grounding.quotes.resize(3);
  std::vector<records::CatchupAnswer> brief = rules::stored_brief(items, action);
  // Any stored clarification keeps a task from being marked thin, however little its text says.
  // The quotes have already been cut to three at this point.
  const bool thin = rules::is_thin_task_text(action, grounding.quotes) && brief.empty();
  auto [focus, freedom] = rules::stored_focus_and_freedom(items, action);
  const std::string title = display_title(note->title);
  const rules::ActionKind kind = rules::task_kind_in_note(*note, action);
  const records::ActionItem* item = rules::find_action_item(items, action);
  const std::vector<std::string> others = other_open_tasks(items, action);
  const std::vector<RelatedNote> related = relevant_related_notes(ctx.related, keywords);

  PromptParts parts;
  parts.action = action;
  parts.kind = kind;
  // A stored focus wins over the reason found in the note, which is just the fallback.
  parts.done_when = !focus.empty() ? focus : text::trim(grounding.why);
  parts.quotes = &grounding.quotes;
  parts.brief = &brief;
  parts.item = item;
  parts.context = &ctx;
  parts.title = title;
  parts.note_id = note->id;
  parts.related = &related;
  parts.freedom = freedom;
  parts.others = &others;
  std::string prompt = build_prompt(parts);

  // Only the pack text changes: blank focus, freedom and steps keep what is stored. A task
  // the note does not hold still gets its work order.
  Status saved = taskstore::save_action_pack(db, note_id, action, "", "", {}, prompt);
  // A save that matched no action is expected for a task the note does not hold, so it is not
  // logged; other failures are. The check relies on the start of the error text, so a change of
  // that wording would turn these cases into warnings.
  if (!saved.ok() && !text::starts_with(saved.error(), "no action matching ")) {
    log::get("tasks")->warn("work order for a task of note {}: pack not stored: {}", note_id, saved.error());
  }

  // The moves below empty the strings and vectors that `parts` borrows, so they must come after
  // `build_prompt`, and `parts` must not be used from here on.
  records::WorkOrder order;
  order.title = title;
  order.action = action;
  order.prompt = std::move(prompt);
  order.project_name = ctx.project_name;
  order.why = std::move(grounding.why);
  order.quotes = std::move(grounding.quotes);
  order.thin = thin;
  order.brief = std::move(brief);
  order.focus = std::move(focus);
  order.freedom = std::move(freedom);
  return order;
}

}  // namespace vorda::tasks
