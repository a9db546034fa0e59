#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "rules/task_cluster.h"
#include "util/text.h"

using namespace vorda::rules;
using vorda::records::CatchupAnswer;
using Groups = std::vector<std::vector<std::size_t>>;

namespace {

ActionItem task(std::string text, std::string kind = "", std::string evidence = "") {
  ActionItem a;
  a.text = std::move(text);
  a.kind = std::move(kind);
  a.evidence = std::move(evidence);
  return a;
}

std::vector<std::string> steps(const ActionItem& a) {
  std::vector<std::string> out;
  for (const auto& c : a.checklist) out.push_back(c.text);
  return out;
}

TEST(TaskCluster, LookAlike) {
  struct Case {
    ActionItem a;
    ActionItem b;
    bool alike;
  };
  const Case cases[] = {
      {task("  "), task("  "), false},
      {task(""), task("Call Bob"), false},
      // Same evidence decides whatever the texts, even across kinds.
      {task("Call the supplier", "", "Budget call, 3pm!"), task("Fix the login page", "", "budget call 3pm"), true},
      {task("Call the supplier", "", "Call at 3pm"), task("call the supplier", "agent", "call at 3pm"), false},
      // A human and an agent task never look alike otherwise.
      {task("Send the invoice", "human"), task("Send the invoice", "agent"), false},
      {task("Send the invoice"), task(" send the INVOICE "), true},
      // Decisions with two shared content words out of four.
      {task("Decide the vendor pricing plan"), task("Choose vendor pricing renewal"), true},
      {task("Decide the vendor pricing plan"), task("Choose vendor budget renewal"), false},
      {task("Decide vendor"), task("Choose vendor pricing"), false},  // fewer than two content words
  };
  for (const auto& c : cases) EXPECT_EQ(tasks_look_alike(c.a, c.b), c.alike) << c.a.text << " | " << c.b.text;
}

TEST(TaskCluster, Groups) {
  EXPECT_EQ(cluster_tasks({}), Groups{});
  std::vector<ActionItem> tasks = {task("Fix the login page"),  task("  "),
                                   task("Call the supplier"),   task("fix the login page today"),
                                   task("Fix login page today now"), task("call the supplier")};
  EXPECT_EQ(cluster_tasks(tasks), (Groups{{0, 3, 4}, {2, 5}}));
}

// The clustering computes what each task needs once; it must group exactly as the pairwise
// test says, made transitive.
TEST(TaskCluster, GroupsAgreeWithThePairwiseTest) {
  const char* words[] = {"fix",    "call", "the",    "login", "page",    "vendor", "invoice", "decide", "pricing",
                         "plan",   "or",   "deploy", "email", "dana",    "choose", "api",     "renewal", "send"};
  std::mt19937 rng(7);
  std::vector<ActionItem> tasks;
  for (int i = 0; i < 120; ++i) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) text += std::string(k ? " " : "") + words[rng() % std::size(words)];
    tasks.push_back(task(text, rng() % 7 == 0 ? "decision" : "", rng() % 11 == 0 ? "the same long evidence" : ""));
  }
  auto groups = cluster_tasks(tasks);
  std::vector<std::size_t> group_of(tasks.size(), SIZE_MAX);
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (auto i : groups[g]) group_of[i] = g;
  for (std::size_t i = 0; i < tasks.size(); ++i)
    for (std::size_t j = i + 1; j < tasks.size(); ++j)
      if (tasks_look_alike(tasks[i], tasks[j])) {
        EXPECT_EQ(group_of[i], group_of[j]) << i << " " << j;
      }
  // Every group is connected by look-alike pairs (no group is larger than the relation makes it).
  for (const auto& g : groups) {
    std::vector<bool> reached(g.size(), false);
    reached[0] = true;
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t a = 0; a < g.size(); ++a)
        for (std::size_t b = 0; b < g.size(); ++b)
          if (reached[a] && !reached[b] && tasks_look_alike(tasks[g[a]], tasks[g[b]])) reached[b] = grew = true;
    }
    for (bool r : reached) EXPECT_TRUE(r);
  }
}

// The groups of comparing every pair with the look-alike test, made transitive.
Groups every_pair_groups(const std::vector<ActionItem>& tasks) {
  std::vector<std::size_t> root(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) root[i] = i;
  auto find = [&](std::size_t x) {
    while (root[x] != x) x = root[x];
    return x;
  };
  for (std::size_t i = 0; i < tasks.size(); ++i)
    for (std::size_t j = i + 1; j < tasks.size(); ++j)
      if (tasks_look_alike(tasks[i], tasks[j])) {
        const std::size_t a = find(i), b = find(j);
        root[std::max(a, b)] = std::min(a, b);
      }
  Groups by_root(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i)
    if (!vorda::text::is_blank(tasks[i].text)) by_root[find(i)].push_back(i);
  Groups out;
  for (auto& g : by_root)
    if (!g.empty()) out.push_back(std::move(g));
  return out;
}

// The clustering looks only at tasks that share rare words; its groups must be those of every
// pair, also where a few words are in almost every task ("follow up ... with Dana"), where
// texts repeat with other case and spacing, and where decisions share content words.
TEST(TaskCluster, GroupsEqualThoseOfEveryPairWhateverTheWords) {
  struct Vocabulary {
    std::vector<std::string> common;  // each in most tasks
    std::size_t rare;                 // words drawn evenly
    std::size_t longest;              // rare words per task, at most
  };
  const Vocabulary vocabularies[] = {
      {{}, 12, 5},
      {{"follow", "up", "dana"}, 40, 3},
      {{"follow", "up", "on", "with", "dana", "decide", "vendor"}, 25, 4},
      {{"send", "the", "invoice"}, 6, 8},
  };
  for (std::size_t v = 0; v < std::size(vocabularies); ++v) {
    const Vocabulary& voc = vocabularies[v];
    std::mt19937 rng(static_cast<unsigned>(v + 11));
    std::vector<ActionItem> tasks;
    for (int i = 0; i < 400; ++i) {
      if (!tasks.empty() && rng() % 9 == 0) {  // an earlier task again, other case and spacing
        ActionItem again = tasks[rng() % tasks.size()];
        for (auto& c : again.text) c = rng() % 2 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        again.text = "  " + again.text + " ";
        tasks.push_back(std::move(again));
        continue;
      }
      std::string text;
      for (const auto& w : voc.common)
        if (rng() % 10 < 8) text += w + " ";
      const std::size_t n = 1 + rng() % voc.longest;
      for (std::size_t k = 0; k < n; ++k) text += "w" + std::to_string(rng() % voc.rare) + " ";
      if (rng() % 13 == 0) text = "  ";
      const char* kinds[] = {"", "", "", "decision", "agent", "human"};
      tasks.push_back(task(text, kinds[rng() % std::size(kinds)], rng() % 17 == 0 ? "the same long evidence" : ""));
    }
    EXPECT_EQ(cluster_tasks(tasks), every_pair_groups(tasks)) << "vocabulary " << v;
  }
}

TEST(TaskCluster, ChecklistSteps) {
  std::vector<ChecklistItem> list;
  add_checklist_step(list, "  Call Bob ");
  add_checklist_step(list, "call bob");
  add_checklist_step(list, "   ");
  add_checklist_step(list, std::string(141, 'x'));
  add_checklist_step(list, std::string(140, 'x'));
  add_checklist_step(list, "\xC3\x89tape");
  add_checklist_step(list, "\xC3\xA9tape");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].text, "Call Bob");
  EXPECT_FALSE(list[0].done);

  std::vector<ChecklistItem> eight(8, ChecklistItem{"s", false});
  for (int i = 0; i < 8; ++i) eight[i].text = "step " + std::to_string(i);
  auto e = eight;
  add_checklist_step(e, "new");
  EXPECT_EQ(e, eight);

  std::vector<ChecklistItem> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({"step " + std::to_string(i), i == 0});
  auto t = ten;
  add_checklist_step(t, "STEP 3");
  EXPECT_EQ(t.size(), 10u);
  add_checklist_step(t, "new");
  EXPECT_EQ(t, std::vector<ChecklistItem>(ten.begin(), ten.begin() + 8));
}

TEST(TaskCluster, MergeTaskInto) {
  ActionItem survivor = task("Call Bob", "", "");
  survivor.status = "todo";
  survivor.pack = "kept pack";
  survivor.owner = " ";
  ActionItem other = task("Phone Robert about the roof", "human", "Bob said call him about the roof");
  other.brief = {CatchupAnswer{"q", "a"}};
  other.pack = "other pack";
  other.pack_focus = "focus";
  other.pack_do = {"one"};
  other.owner = "dana";
  other.status = "doing";
  other.checklist = {{"Get the quote", true}};
  merge_task_into(survivor, other);
  EXPECT_EQ(survivor.brief, other.brief);
  EXPECT_EQ(survivor.pack, "kept pack");
  EXPECT_EQ(survivor.pack_focus, "focus");
  EXPECT_EQ(survivor.pack_do, other.pack_do);
  EXPECT_EQ(survivor.kind, "human");
  EXPECT_EQ(survivor.evidence, other.evidence);
  EXPECT_EQ(survivor.owner, "dana");
  EXPECT_EQ(survivor.status, "doing");
  EXPECT_FALSE(survivor.done);
  // The other's done mark is not carried; the evidence was filled from the other task, so the
  // evidence test holds and the other wording is not added as a step.
  EXPECT_EQ(steps(survivor), (std::vector<std::string>{"Get the quote"}));
  EXPECT_FALSE(survivor.checklist[0].done);
  EXPECT_EQ(survivor.text, "Call Bob");

  // A human task absorbing a differently worded task keeps the wording as a step.
  ActionItem h = task("Call the roofer", "", "first evidence sentence here");
  merge_task_into(h, task("Ask about gutters", "", "another evidence sentence"));
  EXPECT_EQ(steps(h), (std::vector<std::string>{"Ask about gutters"}));
  EXPECT_EQ(h.text, "Call the roofer");
  // ... but not when its text already holds the other's.
  ActionItem h2 = task("Call the roofer about gutters");
  merge_task_into(h2, task(" ABOUT GUTTERS "));
  EXPECT_TRUE(h2.checklist.empty());
  EXPECT_EQ(h2.text, " ABOUT GUTTERS ");  // shorter, taken as stored
  // An agent survivor keeps no wording.
  ActionItem a = task("Fix the login page");
  merge_task_into(a, task("Repair sign-in screen"));
  EXPECT_TRUE(a.checklist.empty());

  // Done carries over; "doing" never replaces "done".
  ActionItem open = task("x1");
  ActionItem closed = task("x2");
  closed.done = true;
  merge_task_into(open, closed);
  EXPECT_TRUE(open.done);
  EXPECT_EQ(open.status, "done");
  ActionItem finished = task("y1");
  finished.status = "done";
  ActionItem doing = task("y2");
  doing.status = "doing";
  merge_task_into(finished, doing);
  EXPECT_EQ(finished.status, "done");
  ActionItem spaced = task("z1");
  ActionItem doing2 = task("z2");
  doing2.status = " doing";
  merge_task_into(spaced, doing2);
  EXPECT_EQ(spaced.status, "");
}

TEST(TaskCluster, MergeSimilarTasks) {
  EXPECT_TRUE(merge_similar_tasks({task(" "), task("")}).empty());
  auto single = merge_similar_tasks({task("  "), task("Call Bob")});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].text, "Call Bob");

  // Texts of 30, 12 and 12 bytes: the earlier 12-byte task survives; the later one folds in
  // first, then the 30-byte one.
  std::string long_text = "Send invoice to Dana by Friday";  // 30 bytes
  ASSERT_EQ(long_text.size(), 30u);
  ActionItem a = task(long_text, "human");
  a.checklist = {{"from a", false}};
  ActionItem b = task("Send invoice", "human");  // 12 bytes
  ActionItem c = task("send INVOICE", "human");  // 12 bytes
  c.checklist = {{"from c", false}};
  auto merged = merge_similar_tasks({a, task("Fix the api"), b, c});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].text, "Send invoice");
  EXPECT_EQ(steps(merged[0]), (std::vector<std::string>{"from c", "from a"}));
  EXPECT_EQ(merged[1].text, "Fix the api");
}

}  // namespace
