// Task clustering: which tasks are the same piece of work said twice, and how they fold into
// one. Pure functions; the callers hold the tasks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/action_item.h"
#include "rules/task_kind.h"

namespace vorda::rules {

// Fully lower-cased, every non-alphanumeric character a space, words joined by single spaces.
std::string normalize_match_text(std::string_view text);

// Two evidence sentences are the same when their normalized forms are equal and at least 12
// bytes long.
bool same_evidence(std::string_view a, std::string_view b);

// The words of a decision that carry its content (at least 2 bytes, no stop words), in text
// order with repeats.
std::vector<std::string> decision_content_words(std::string_view text);

using records::ActionItem;
using records::ChecklistItem;

// Same evidence; else, for tasks of the same inferred kind, near-duplicate texts, or for two
// decisions enough shared content words. Blank texts never look alike.
bool tasks_look_alike(const ActionItem& a, const ActionItem& b);

// Groups of look-alike tasks (made transitive), as ascending indices into the input, ordered by
// their smallest index; tasks with blank text are in no group, unmatched tasks form a group of one.
std::vector<std::vector<std::size_t>> cluster_tasks(const std::vector<ActionItem>& tasks);

// Appends the trimmed step (1 to 140 bytes) unless one equal without ASCII case exists; a
// checklist that received a step keeps its first 8 steps.
void add_checklist_step(std::vector<ChecklistItem>& checklist, std::string_view step);

// Folds `other` into `survivor`: empty fields filled, checklist steps offered, a differently
// worded human or decision task kept as a step, done and doing carried over, the shorter text.
void merge_task_into(ActionItem& survivor, const ActionItem& other);

// One task per group of look-alike tasks (the shortest text survives); blank tasks dropped.
std::vector<ActionItem> merge_similar_tasks(const std::vector<ActionItem>& tasks);

// A deep copy of a list of two-text records.
template <class Pair>
std::vector<Pair> clone_string_pair_list(const std::vector<Pair>& list) {
  return std::vector<Pair>(list.begin(), list.end());
}

}  // namespace vorda::rules
