#include "tasks/task_kind.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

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

// Whether the phrase, whose first byte is known to match, stands in the text at `at`.
// Most tries fail within a byte or two, so a plain loop beats a call of memcmp.
bool rest_matches(std::string_view text, std::size_t at, std::string_view phrase) {
  for (std::size_t k = 1; k < phrase.size(); ++k)
    if (text[at + k] != phrase[k]) return false;
  return true;
}

enum Group : std::uint8_t { kHuman, kDecision, kAgent };

struct Phrase {
  std::string_view text;
  Group group;
};

// Every phrase listed under its first byte, so that one walk over a text finds all of them:
// a list does the work of its phrases' 81 separate searches, with the same answer.
class PhraseTable {
 public:
  PhraseTable() {
    auto add = [this](const auto& list, Group g) {
      for (auto p : list) {
        by_first_[static_cast<unsigned char>(p[0])].push_back(static_cast<std::uint8_t>(phrases_.size()));
        phrases_.push_back({p, g});
      }
    };
    add(kHumanPhrases, kHuman);
    add(kDecisionPhrases, kDecision);
    add(kAgentPhrases, kAgent);
  }

  // How many distinct phrases of each group occur in `hay`.
  std::array<int, 3> count(std::string_view hay) const {
    std::bitset<kPhraseCount> found;
    std::array<int, 3> n{};
    for (std::size_t i = 0; i < hay.size(); ++i) {
      for (std::uint8_t k : by_first_[static_cast<unsigned char>(hay[i])]) {
        const Phrase& p = phrases_[k];
        if (found[k] || hay.size() - i < p.text.size() || !rest_matches(hay, i, p.text)) continue;
        found.set(k);
        ++n[p.group];
      }
    }
    return n;
  }

 private:
  static constexpr std::size_t kPhraseCount =
      std::size(kHumanPhrases) + std::size(kDecisionPhrases) + std::size(kAgentPhrases);
  std::vector<Phrase> phrases_;
  std::array<std::vector<std::uint8_t>, 256> by_first_;
};

}  // namespace

ActionKind infer_action_kind(std::string_view kind, std::string_view task_text, std::string_view extra_text) {
  if (auto stored = parse_action_kind(kind)) return *stored;
  std::string hay;
  hay.reserve(task_text.size() + extra_text.size() + 3);
  hay += ' ';
  hay += text::ascii_lower(task_text);
  hay += ' ';
  hay += text::ascii_lower(extra_text);
  hay += ' ';
  static const PhraseTable table;
  const auto [h, d, a] = table.count(hay);
  if (d > 0 && d >= a) return ActionKind::Decision;
  if (a == 0 || h > a) return ActionKind::Human;
  return ActionKind::Agent;
}

}  // namespace vorda::tasks
