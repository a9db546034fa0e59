#include "rules/task_cluster.h"

#include <algorithm>
#include <numeric>

#include "rules/similarity.h"
#include "util/text.h"
#include "util/union_find.h"

namespace vorda::rules {
namespace {

constexpr std::string_view kDecisionStopWords[] = {
    "choose", "decide",  "decision",  "confirm",  "pick",      "figure",     "settle",
    "agree",  "whether", "record",    "final",    "calculate", "estimate",   "required",
    "include", "available", "historical", "target", "targets"};
static_assert(std::size(kDecisionStopWords) == 19);

constexpr std::string_view kShortStopWords[] = {"an", "to", "of",  "or",  "in",  "on",  "it",   "is",
                                                "be", "as", "at",  "by",  "if",  "so",  "do",   "we",
                                                "the", "for", "and", "our", "with", "from", "that", "this"};
static_assert(std::size(kShortStopWords) == 24);

template <std::size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}


// What the look-alike test reads of one task, computed once per task.
struct TaskFacts {
  bool blank = true;
  std::string evidence;  // normalized
  ActionKind kind = ActionKind::Human;
  NearDuplicateKey near;
  std::size_t decision_words = 0;           // content words of a decision, repeats counted
  std::vector<std::string> decision_set;    // distinct, sorted
};

TaskFacts task_facts(const ActionItem& t) {
  TaskFacts f;
  f.blank = text::is_blank(t.text);
  if (f.blank) return f;
  f.evidence = normalize_match_text(t.evidence);
  f.kind = infer_action_kind(t.kind, t.text, "");
  f.near = near_duplicate_key(t.text);
  if (f.kind == ActionKind::Decision) {
    auto words = decision_content_words(t.text);
    f.decision_words = words.size();
    f.decision_set = word_set(std::move(words));
  }
  return f;
}

bool facts_look_alike(const TaskFacts& a, const TaskFacts& b) {
  if (a.blank || b.blank) return false;
  if (a.evidence.size() >= 12 && a.evidence == b.evidence) return true;
  if (a.kind != b.kind) return false;
  if (near_duplicate_keys(a.near, b.near)) return true;
  if (a.kind == ActionKind::Decision && a.decision_words >= 2 && b.decision_words >= 2) {
    std::size_t shared = shared_word_count(a.decision_set, b.decision_set);
    if (shared < 2) return false;
    float s = static_cast<float>(shared);
    float p = static_cast<float>(a.decision_set.size()), q = static_cast<float>(b.decision_set.size());
    return s / (p + q - s) >= 0.35f || s / std::min(p, q) >= 0.5f;
  }
  return false;
}


}  // namespace

std::string normalize_match_text(std::string_view text) {
  std::string spaced = alnum_or_space(text::to_lower(text));
  std::string out;
  for (auto w : split_white_space(spaced)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool same_evidence(std::string_view a, std::string_view b) {
  std::string na = normalize_match_text(a);
  return na.size() >= 12 && na == normalize_match_text(b);
}

std::vector<std::string> decision_content_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : text_words(text)) {
    if (w.size() < 2 || in_list(kDecisionStopWords, w) || in_list(kShortStopWords, w)) continue;
    out.push_back(std::move(w));
  }
  return out;
}

bool tasks_look_alike(const ActionItem& a, const ActionItem& b) {
  return facts_look_alike(task_facts(a), task_facts(b));
}

std::vector<std::vector<std::size_t>> cluster_tasks(const std::vector<ActionItem>& tasks) {
  const std::size_t n = tasks.size();
  std::vector<TaskFacts> facts;
  facts.reserve(n);
  for (const auto& t : tasks) facts.push_back(task_facts(t));
  UnionFind uf(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (facts[i].blank) continue;
    for (std::size_t j = i + 1; j < n; ++j)
      if (!facts[j].blank && facts_look_alike(facts[i], facts[j])) uf.join(i, j);
  }
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> group_of_root(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (facts[i].blank) continue;
    std::size_t r = uf.find(i);
    if (group_of_root[r] == n) {
      group_of_root[r] = groups.size();
      groups.emplace_back();
    }
    groups[group_of_root[r]].push_back(i);
  }
  return groups;
}

void add_checklist_step(std::vector<ChecklistItem>& checklist, std::string_view step) {
  std::string t = text::trim(step);
  if (t.empty() || t.size() > 140) return;
  for (const auto& c : checklist)
    if (text::ascii_iequals(c.text, t)) return;
  checklist.push_back(ChecklistItem{std::move(t), false});
  if (checklist.size() > 8) checklist.resize(8);
}

void merge_task_into(ActionItem& survivor, const ActionItem& other) {
  if (survivor.brief.empty()) survivor.brief = clone_string_pair_list(other.brief);
  if (survivor.pack_focus.empty()) survivor.pack_focus = other.pack_focus;
  if (survivor.pack_freedom.empty()) survivor.pack_freedom = other.pack_freedom;
  if (survivor.pack.empty()) survivor.pack = other.pack;
  if (survivor.pack_do.empty()) survivor.pack_do = other.pack_do;
  if (text::is_blank(survivor.kind) && !text::is_blank(other.kind)) survivor.kind = other.kind;
  if (text::is_blank(survivor.evidence)) survivor.evidence = other.evidence;
  if (text::is_blank(survivor.owner)) survivor.owner = other.owner;
  for (const auto& step : other.checklist) add_checklist_step(survivor.checklist, step.text);
  bool keeps_wording = !near_duplicate_text(survivor.text, other.text) &&
                       !same_evidence(survivor.evidence, other.evidence) &&
                       infer_action_kind(survivor.kind, survivor.text, "") != ActionKind::Agent;
  if (keeps_wording) {
    std::string other_lower = text::normalize(other.text);
    if (text::to_lower(survivor.text).find(other_lower) == std::string::npos)
      add_checklist_step(survivor.checklist, other.text);
  }
  if (other.done) {
    survivor.done = true;
    survivor.status = "done";
  } else if (survivor.status != "done" && other.status == "doing") {
    survivor.status = "doing";
  }
  if (!text::is_blank(other.text) && other.text.size() < survivor.text.size()) survivor.text = other.text;
}

std::vector<ActionItem> merge_similar_tasks(const std::vector<ActionItem>& tasks) {
  std::vector<ActionItem> kept;
  for (const auto& t : tasks)
    if (!text::is_blank(t.text)) kept.push_back(t);
  if (kept.size() < 2) return kept;
  std::vector<ActionItem> out;
  for (auto group : cluster_tasks(kept)) {
    std::stable_sort(group.begin(), group.end(),
                     [&](std::size_t a, std::size_t b) { return kept[a].text.size() < kept[b].text.size(); });
    ActionItem survivor = kept[group.front()];
    for (std::size_t k = 1; k < group.size(); ++k) merge_task_into(survivor, kept[group[k]]);
    out.push_back(std::move(survivor));
  }
  return out;
}

}  // namespace vorda::rules
