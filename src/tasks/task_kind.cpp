#include "tasks/task_kind.h"

#include <string>

#include "util/text.h"

namespace vorda::tasks {
namespace {

constexpr std::string_view kHumanPhrases[] = {
    "call ",     "phone ",     "ring ",   "email ",       "text ",      "message ",       "meet ",
    "visit ",    "drive ",     "pick up", "drop off",     "deliver",    "order ",         "buy ",
    "purchase",  "pay ",       "invoice", "quote from",   "sign ",      "approve",        "schedule a",
    "book ",     "confirm with", "ask ",  "follow up with", "chase ",   "remind ",        "supplier",
    "vendor",    "customer",   "client",  "landlord",     "site ",      "on site",        "onsite",
    "install",   "inspect"};
static_assert(std::size(kHumanPhrases) == 37);

constexpr std::string_view kDecisionPhrases[] = {
    "decide",   "decision",  "choose",    "pick between", "pick which", "figure out whether", "work out whether",
    "agree on", "settle on", "vs ",       " or ",         "which one",  "go with"};
static_assert(std::size(kDecisionPhrases) == 13);

constexpr std::string_view kAgentPhrases[] = {
    "fix ",     "add ",   "build ",   "implement", "refactor", "rename",  "write ",  "update the",
    "migrate",  "deploy", "test ",    "debug",     "endpoint", "api",     "database", "query",
    "schema",   "component", "function", "bug",    "column",   "field",   "page",    "screen",
    "form",     "script", "config",   "repo",      "branch",   "pull request", "commit"};
static_assert(std::size(kAgentPhrases) == 31);

template <std::size_t N>
int count_phrases(const std::string_view (&phrases)[N], const std::string& hay) {
  int n = 0;
  for (auto p : phrases) n += hay.find(p) != std::string::npos;
  return n;
}

}  // namespace

ActionKind infer_action_kind(std::string_view kind, std::string_view task_text, std::string_view extra_text) {
  if (auto stored = parse_action_kind(kind)) return *stored;
  std::string hay = " " + text::ascii_lower(task_text) + " " + text::ascii_lower(extra_text) + " ";
  int h = count_phrases(kHumanPhrases, hay);
  int d = count_phrases(kDecisionPhrases, hay);
  int a = count_phrases(kAgentPhrases, hay);
  if (d > 0 && d >= a) return ActionKind::Decision;
  if (a == 0 || h > a) return ActionKind::Human;
  return ActionKind::Agent;
}

}  // namespace vorda::tasks
