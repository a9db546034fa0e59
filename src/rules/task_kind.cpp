#include "rules/task_kind.h"

#include <array>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "util/text.h"

namespace vorda::rules {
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

constexpr std::size_t shortest_phrase() {
  std::size_t n = 1000;
  for (auto p : kHumanPhrases) n = std::min(n, p.size());
  for (auto p : kDecisionPhrases) n = std::min(n, p.size());
  for (auto p : kAgentPhrases) n = std::min(n, p.size());
  return n;
}
static_assert(shortest_phrase() >= 3);

// Every phrase listed under a hash of its first three bytes, so that one walk over a text
// finds all of them: a list does the work of its phrases' 81 separate searches, with the same
// answer. Most places of a text fall on an empty list and are passed after one look-up.
class PhraseTable {
 public:
  PhraseTable() {
    std::array<std::vector<std::uint8_t>, kBuckets> lists;
    auto add = [&](const auto& list, Group g) {
      for (auto p : list) {
        const auto k = static_cast<std::uint8_t>(phrases_.size());
        lists[bucket(p.data())].push_back(k);
        masks_[g][k >> 6] |= std::uint64_t{1} << (k & 63);
        phrases_.push_back({p, g});
      }
    };
    add(kHumanPhrases, kHuman);
    add(kDecisionPhrases, kDecision);
    add(kAgentPhrases, kAgent);
    for (std::size_t b = 0; b < kBuckets; ++b) {
      offsets_[b] = static_cast<std::uint16_t>(items_.size());
      items_.insert(items_.end(), lists[b].begin(), lists[b].end());
    }
    offsets_[kBuckets] = static_cast<std::uint16_t>(items_.size());
  }

  // Adds to `found` the phrases that occur in `hay` starting before `starts_before`.
  void find(std::string_view hay, Found& found, std::size_t starts_before = std::string_view::npos) const {
    if (hay.size() < 3) return;
    const std::size_t end = std::min(hay.size() - 2, starts_before);
    for (std::size_t i = 0; i < end; ++i) {
      const std::size_t b = bucket(hay.data() + i);
      for (std::size_t e = offsets_[b]; e < offsets_[b + 1]; ++e) {
        const std::uint8_t k = items_[e];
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
  static constexpr unsigned kBucketBits = 12;
  static constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
  static std::size_t bucket(const char* at) {
    const std::uint32_t w = static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(at[2])) << 16;
    return (w * 0x9E3779B1u) >> (32 - kBucketBits);
  }

  std::vector<Phrase> phrases_;
  std::array<std::uint16_t, kBuckets + 1> offsets_{};  // bucket b lists items_[offsets_[b], offsets_[b + 1])
  std::vector<std::uint8_t> items_;
  std::array<Found, 3> masks_{};  // the phrases of each group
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
  hay.resize(task_text.size() + 2);
  hay.front() = ' ';
  for (std::size_t i = 0; i < task_text.size(); ++i) {
    const char c = task_text[i];
    hay[i + 1] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  hay.back() = ' ';
  const PhraseTable& table = PhraseTable::get();
  Found found = extra_found_;
  table.find(hay, found);
  // A phrase that crosses the space between the task and the extra text starts within the
  // last kLongestPhrase - 1 bytes before that space and ends within as many after it.
  const std::size_t middle = hay.size() - 1;
  const std::size_t from = middle >= kLongestPhrase - 1 ? middle - (kLongestPhrase - 1) : 0;
  std::array<char, 2 * kLongestPhrase> seam;
  const std::size_t before = hay.size() - from;
  std::copy(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), seam.begin());
  std::copy(extra_head_.begin(), extra_head_.end(), seam.begin() + static_cast<std::ptrdiff_t>(before));
  table.find(std::string_view(seam.data(), before + extra_head_.size()), found, middle - from);
  return kind_of(found);
}

}  // namespace vorda::rules
