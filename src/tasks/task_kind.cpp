#include "tasks/task_kind.h"

#include <array>
#include <algorithm>
#include <bit>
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

constexpr std::size_t kPhraseCount = std::size(kHumanPhrases) + std::size(kDecisionPhrases) + std::size(kAgentPhrases);
static_assert(kPhraseCount <= 128);

// Which phrases a text holds, one bit each.
using Found = std::array<std::uint64_t, 2>;

// The longest phrase: an occurrence that crosses the space between two texts lies within this
// many bytes less one on either side of it.
constexpr std::size_t longest_phrase() {
  std::size_t n = 0;
  for (auto p : kHumanPhrases) n = std::max(n, p.size());
  for (auto p : kDecisionPhrases) n = std::max(n, p.size());
  for (auto p : kAgentPhrases) n = std::max(n, p.size());
  return n;
}
constexpr std::size_t kLongestPhrase = longest_phrase();

// Every phrase listed under its first byte, so that one walk over a text finds all of them:
// a list does the work of its phrases' 81 separate searches, with the same answer. The pairs
// of bytes that begin some phrase are kept apart, so most places are passed over after one
// look-up.
class PhraseTable {
 public:
  PhraseTable() {
    auto add = [this](const auto& list, Group g) {
      for (auto p : list) {
        const auto k = static_cast<std::uint8_t>(phrases_.size());
        const auto a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[1]);
        by_first_[a].push_back(k);
        starts_[a][b >> 6] |= std::uint64_t{1} << (b & 63);
        masks_[g][k >> 6] |= std::uint64_t{1} << (k & 63);
        phrases_.push_back({p, g});
      }
    };
    add(kHumanPhrases, kHuman);
    add(kDecisionPhrases, kDecision);
    add(kAgentPhrases, kAgent);
  }

  // Adds to `found` the phrases that occur in `hay`.
  void find(std::string_view hay, Found& found) const {
    if (hay.size() < 2) return;
    for (std::size_t i = 0; i + 1 < hay.size(); ++i) {
      const auto a = static_cast<unsigned char>(hay[i]), b = static_cast<unsigned char>(hay[i + 1]);
      if (!((starts_[a][b >> 6] >> (b & 63)) & 1)) continue;
      for (std::uint8_t k : by_first_[a]) {
        const Phrase& p = phrases_[k];
        if ((found[k >> 6] >> (k & 63)) & 1) continue;
        if (hay.size() - i < p.text.size() || !rest_matches(hay, i, p.text)) continue;
        found[k >> 6] |= std::uint64_t{1} << (k & 63);
      }
    }
  }

  // How many of the found phrases belong to the group.
  int count(const Found& found, Group g) const {
    return std::popcount(found[0] & masks_[g][0]) + std::popcount(found[1] & masks_[g][1]);
  }

  static const PhraseTable& get() {
    static const PhraseTable table;
    return table;
  }

 private:
  std::vector<Phrase> phrases_;
  std::array<std::vector<std::uint8_t>, 256> by_first_;
  std::array<std::array<std::uint64_t, 4>, 256> starts_{};  // second bytes, by first byte
  std::array<Found, 3> masks_{};                            // the phrases of each group
};

ActionKind kind_of(const Found& found) {
  const PhraseTable& table = PhraseTable::get();
  const int h = table.count(found, kHuman), d = table.count(found, kDecision), a = table.count(found, kAgent);
  if (d > 0 && d >= a) return ActionKind::Decision;
  if (a == 0 || h > a) return ActionKind::Human;
  return ActionKind::Agent;
}

void append_ascii_lower(std::string& out, std::string_view s) {
  for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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
  Found found{};
  PhraseTable::get().find(hay, found);
  return kind_of(found);
}

// The phrases of " task extra " are those of " task ", of " extra " and of the bytes around
// the space between them, since no phrase is longer than kLongestPhrase.
ActionKindInference::ActionKindInference(std::string_view extra_text) {
  std::string hay;
  hay.reserve(extra_text.size() + 2);
  hay += ' ';
  append_ascii_lower(hay, extra_text);
  hay += ' ';
  PhraseTable::get().find(hay, extra_found_);
  extra_head_ = hay.substr(1, kLongestPhrase - 1);
}

ActionKind ActionKindInference::infer(std::string_view kind, std::string_view task_text) const {
  if (auto stored = parse_action_kind(kind)) return *stored;
  thread_local std::string hay;
  hay.clear();
  hay += ' ';
  append_ascii_lower(hay, task_text);
  hay += ' ';
  const PhraseTable& table = PhraseTable::get();
  Found found = extra_found_;
  table.find(hay, found);
  // Where the task meets the extra text: up to kLongestPhrase - 1 bytes before the space
  // between them, the space, and as many after it.
  const std::size_t middle = hay.size() - 1;
  const std::size_t from = middle >= kLongestPhrase - 1 ? middle - (kLongestPhrase - 1) : 0;
  hay.erase(0, from);
  hay += extra_head_;
  table.find(hay, found);
  return kind_of(found);
}

}  // namespace vorda::tasks
