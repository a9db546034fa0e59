#include "rules/task_cluster.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>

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

// The share test of two decisions whose content-word sets of sizes p and q share `shared`.
bool decisions_overlap(std::size_t shared, std::size_t p_size, std::size_t q_size) {
  if (shared < 2) return false;
  float s = static_cast<float>(shared);
  float p = static_cast<float>(p_size), q = static_cast<float>(q_size);
  return s / (p + q - s) >= 0.35f || s / std::min(p, q) >= 0.5f;
}

bool facts_look_alike(const TaskFacts& a, const TaskFacts& b) {
  if (a.blank || b.blank) return false;
  if (a.evidence.size() >= 12 && a.evidence == b.evidence) return true;
  if (a.kind != b.kind) return false;
  if (near_duplicate_keys(a.near, b.near)) return true;
  if (a.kind == ActionKind::Decision && a.decision_words >= 2 && b.decision_words >= 2)
    return decisions_overlap(shared_word_count(a.decision_set, b.decision_set), a.decision_set.size(),
                             b.decision_set.size());
  return false;
}

// Calls visit(j, i) for every pair of the sets (sorted, distinct words) that share enough
// words for `joins` (a test of the shared count and the two sizes that only grows with the
// shared count), and for some pairs that do not: the caller decides. Every pair found by
// comparing every pair is visited, but only pairs that share a word of their first few are
// looked at: with the words ordered rarest first, sets of s and t words that must share k
// share a word among the first s - k + 1 of one and t - k + 1 of the other, so the words
// nearly every set holds (the last ones) bring no candidates. Sets are filed by word, size
// and place; a set looks up only the places that can matter for each size. Of sets with the
// same words only the first is filed and looked up; the others are visited with it.
template <class Joins, class Visit>
void join_sharing(const std::vector<std::size_t>& members, const std::vector<const std::vector<std::string>*>& sets,
                  Joins joins, Visit visit) {
  const std::size_t m = members.size();
  // Words numbered rarest first (ties by first appearance).
  std::unordered_map<std::string_view, std::uint32_t> number;
  std::vector<std::uint32_t> count;
  std::vector<std::vector<std::uint32_t>> numbered(m);
  for (std::size_t k = 0; k < m; ++k) {
    for (const auto& w : *sets[k]) {
      auto [at, fresh] = number.emplace(w, static_cast<std::uint32_t>(count.size()));
      if (fresh) count.push_back(0);
      ++count[at->second];
      numbered[k].push_back(at->second);
    }
  }
  std::vector<std::uint32_t> order(count.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return count[a] < count[b]; });
  std::vector<std::uint32_t> rank(count.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  for (auto& words : numbered) {
    for (auto& w : words) w = rank[w];
    std::sort(words.begin(), words.end());
  }
  // The fewest shared words with which sets of s and t words join; above min(s, t) when none.
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> needed;
  auto need = [&](std::size_t s, std::size_t t) {
    auto [at, fresh] = needed.emplace(std::pair{s, t}, 0);
    if (fresh) {
      std::size_t k = 1;
      while (k <= std::min(s, t) && !joins(k, s, t)) ++k;
      at->second = k;
    }
    return at->second;
  };
  struct Place {
    std::uint32_t word, size, at;
    bool operator==(const Place&) const = default;
  };
  struct PlaceHash {
    std::size_t operator()(const Place& p) const {
      return std::hash<std::uint64_t>{}((std::uint64_t{p.word} << 32) ^ (std::uint64_t{p.size} << 16) ^ p.at);
    }
  };
  std::unordered_map<Place, std::vector<std::uint32_t>, PlaceHash> filed;
  std::map<std::vector<std::uint32_t>, std::size_t> first_with_words;
  std::set<std::size_t> sizes;  // of the sets filed so far
  std::vector<std::size_t> seen(m, m);
  for (std::size_t k = 0; k < m; ++k) {
    const auto& mine = numbered[k];
    const std::size_t s = mine.size();
    if (s == 0) continue;
    if (auto [at, fresh] = first_with_words.emplace(mine, k); !fresh) {
      visit(members[at->second], members[k]);
      continue;
    }
    for (std::size_t t : sizes) {
      const std::size_t shared = need(s, t);
      if (shared > std::min(s, t)) continue;
      for (std::size_t a = 0; a + shared <= s; ++a) {
        for (std::size_t b = 0; b + shared <= t; ++b) {
          auto found = filed.find(Place{mine[a], static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(b)});
          if (found == filed.end()) continue;
          for (std::uint32_t j : found->second) {
            if (seen[j] == k) continue;
            seen[j] = k;
            visit(members[j], members[k]);
          }
        }
      }
    }
    // Filed at every place: the sizes met later each look up the places they need.
    for (std::size_t p = 0; p < s; ++p) {
      filed[Place{mine[p], static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(p)}].push_back(
          static_cast<std::uint32_t>(k));
    }
    sizes.insert(s);
  }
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
  // Same evidence joins whatever the kinds.
  std::unordered_map<std::string_view, std::size_t> first_with_evidence;
  for (std::size_t i = 0; i < n; ++i) {
    if (facts[i].blank || facts[i].evidence.size() < 12) continue;
    auto [at, fresh] = first_with_evidence.emplace(facts[i].evidence, i);
    if (!fresh) uf.join(at->second, i);
  }
  // Every other join is between tasks of one kind. What decides it is a function of the
  // lowered text: tasks whose lowered texts are equal join each other and join the same
  // others, so only the first of them is looked at further.
  std::map<std::pair<ActionKind, std::string_view>, std::size_t> first_with_text;
  std::map<ActionKind, std::vector<std::size_t>> firsts_of_kind;
  for (std::size_t i = 0; i < n; ++i) {
    if (facts[i].blank || facts[i].near.lowered.empty()) continue;
    auto [at, fresh] = first_with_text.emplace(std::pair{facts[i].kind, std::string_view(facts[i].near.lowered)}, i);
    if (!fresh) {
      uf.join(at->second, i);
    } else {
      firsts_of_kind[facts[i].kind].push_back(i);
    }
  }
  auto visit = [&](std::size_t a, std::size_t b) {
    if (uf.find(a) != uf.find(b) && facts_look_alike(facts[a], facts[b])) uf.join(a, b);
  };
  for (const auto& [kind, firsts] : firsts_of_kind) {
    // Near-duplicate texts: word sets sharing the share near_duplicate_overlap asks for.
    std::vector<std::size_t> members;
    std::vector<const std::vector<std::string>*> sets;
    for (std::size_t i : firsts) {
      if (facts[i].near.word_count < 2) continue;
      members.push_back(i);
      sets.push_back(&facts[i].near.words);
    }
    join_sharing(members, sets, near_duplicate_overlap, visit);
    if (kind != ActionKind::Decision) continue;
    // Decisions sharing enough content words.
    members.clear();
    sets.clear();
    for (std::size_t i : firsts) {
      if (facts[i].decision_words < 2) continue;
      members.push_back(i);
      sets.push_back(&facts[i].decision_set);
    }
    join_sharing(members, sets, decisions_overlap, visit);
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
