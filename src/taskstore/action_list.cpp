#include "taskstore/action_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "records/action_item.h"
#include "rules/action_kind.h"
#include "rules/similarity.h"
#include "rules/task_kind.h"
#include "taskstore/action_edits.h"
#include "taskstore/dismissals.h"
#include "taskstore/projects.h"
#include "taskstore/row_readers.h"
#include "util/text.h"

namespace vorda::taskstore {

namespace {

struct ActionNoteRow {
  std::string id;
  std::string title;
  std::string project_id;
  std::string items_json;
  std::string created_at;
  bool created_blob = false;
  std::int64_t rowid = 0;
};

constexpr std::string_view kBoardNotePrefix = "board::";

// Every note's dismissed task texts, read in one query rather than one per note.
std::unordered_map<std::string, records::DismissedTexts> dismissed_by_note(store::Conn& c) {
  std::unordered_map<std::string, records::DismissedTexts> out;
  store::Stmt st = c.prepare("SELECT note_id, text_norm FROM dismissed_actions");
  while (st.step()) out[st.row().text(0)].insert(st.row().text(1));
  return out;
}

// The fewest shared words two word sets need before the near-duplicate test can hold, when
// the smaller set has m words. Both of its ratios are at most shared/m (the union is never
// smaller than m), so a match needs shared/m at least the lower of the two thresholds,
// computed the same way, in single precision. From m = 2 on this is at least 2.
std::size_t min_shared_words(std::size_t m) {
  constexpr float kLowestThreshold = std::min(rules::kNearDuplicateJaccard, rules::kNearDuplicateCover);
  for (std::size_t i = 1; i < m; ++i) {
    if (static_cast<float>(i) / static_cast<float>(m) >= kLowestThreshold) return i;
  }
  return m;
}

// How many of a set's words (rarest first) hold the first two words it shares with any set
// that matches it and is at least as large: before the second shared word stand at most
// m - min_shared_words(m) words that are not shared.
std::size_t pair_prefix_length(std::size_t m) { return std::min(m, m - min_shared_words(m) + 2); }

// One word pair of a text: the pair (rarest word first, as one number), the text, and the
// place of the pair's second word in the text's rarest-first order.
struct PairEntry {
  std::uint64_t pair;
  std::uint32_t text;
  std::uint32_t place;
};

// Sorts entries by pair, entries of one pair staying in the order they had (a radix sort,
// least significant digit first, over the pairs' low `pair_bits` bits): it reads and writes
// memory in order, where filing every pair in a hash table would wait on memory at every one.
void sort_by_pair(std::vector<PairEntry>& entries, unsigned pair_bits) {
  constexpr unsigned kDigit = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
  std::vector<PairEntry> moved(entries.size());
  std::vector<std::size_t> start(kBuckets);
  for (unsigned shift = 0; shift < pair_bits; shift += kDigit) {
    std::fill(start.begin(), start.end(), 0);
    for (const PairEntry& e : entries) ++start[(e.pair >> shift) & (kBuckets - 1)];
    std::size_t sum = 0;
    for (std::size_t& c : start) sum += std::exchange(c, sum);
    for (const PairEntry& e : entries) moved[start[(e.pair >> shift) & (kBuckets - 1)]++] = e;
    entries.swap(moved);
  }
}

// Words numbered in the order they are first met, in an open-addressing table: looking a word
// up costs one hash and, mostly, one comparison. The words must outlive the table.
class WordNumbers {
 public:
  // The hash the table files a word under (a table has fewer than 2^32 slots).
  static std::uint32_t hash(std::string_view word) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(word));
  }
  // Asks the processor to fetch the word's first slot, so that the look-ups of a text's words
  // wait for memory together rather than one after the other.
  void prefetch(std::uint32_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }
  // The word's number; a new word gets the next one and a count of 0 in `counts`.
  std::uint32_t number(std::string_view word, std::vector<std::uint32_t>& counts) {
    return number(word, hash(word), counts);
  }
  // The same, with the word's hash given.
  std::uint32_t number(std::string_view word, std::uint32_t h, std::vector<std::uint32_t>& counts) {
    if ((counts.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.number == kNone) {
        s = Slot{word, static_cast<std::uint32_t>(counts.size()), h};
        counts.push_back(0);
        return s.number;
      }
      if (s.hash == h && s.word == word) return s.number;
    }
  }

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  struct Slot {
    std::string_view word;
    std::uint32_t number = kNone;
    std::uint32_t hash = 0;  // compared before the words, which lie elsewhere in memory
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.number == kNone) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].number != kNone) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
};

// The keys of a stored task as the plain reader takes them, in the order the store writes
// them, and what each holds: a string without escapes, true or false, or an empty list.
enum class PlainValue : std::uint8_t { String, Flag, EmptyList };
struct PlainField {
  std::string_view key;
  std::string_view head;  // the key as the store writes it, quoted, with its colon
  PlainValue value;
  std::string_view ListedItem::*slot;  // where a string is kept; null: only checked
};
constexpr PlainField kPlainFields[] = {
    {"text", "\"text\":", PlainValue::String, &ListedItem::text},
    {"done", "\"done\":", PlainValue::Flag, nullptr},
    {"status", "\"status\":", PlainValue::String, &ListedItem::status},
    {"brief", "\"brief\":", PlainValue::EmptyList, nullptr},
    {"kind", "\"kind\":", PlainValue::String, &ListedItem::kind},
    {"checklist", "\"checklist\":", PlainValue::EmptyList, nullptr},
    {"evidence", "\"evidence\":", PlainValue::String, nullptr},
    {"pack_focus", "\"pack_focus\":", PlainValue::String, nullptr},
    {"pack_freedom", "\"pack_freedom\":", PlainValue::String, nullptr},
    {"pack_do", "\"pack_do\":", PlainValue::EmptyList, nullptr},
    {"pack", "\"pack\":", PlainValue::String, &ListedItem::pack},
    {"owner", "\"owner\":", PlainValue::String, &ListedItem::owner},
};
constexpr std::size_t kPlainFieldCount = std::size(kPlainFields);
constexpr std::uint32_t kPlainRequired = 0b11;  // "text" and "done"

// Whether any of the 8 bytes in `x` is a quote, a backslash or a control byte (exact: the
// usual zero-byte test on x, on x with every byte compared with '"' and '\\', and the
// below-0x20 test).
inline bool has_string_stop(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const std::uint64_t q = x ^ (ones * '"'), b = x ^ (ones * '\\');
  const std::uint64_t stops = ((q - ones) & ~q) | ((b - ones) & ~b) | ((x - ones * 0x20) & ~x);
  return (stops & highs) != 0;
}

// A cursor over the plain form: each step either reads what it expects or answers false.
class PlainCursor {
  template <typename Word>
  static Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }

 public:
  explicit PlainCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  // Past white space (the JSON set), then past `c` when it is next.
  bool eat(char c) {
    if (p_ != end_ && *p_ == c) return ++p_, true;
    return eat_after_ws(c);
  }
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }
  // Past `w` when the text goes on with it (no white space skipped). The keys and flags are
  // 4 to 16 bytes: they are compared as two overlapping words rather than by a call.
  bool word(std::string_view w) {
    const std::size_t n = w.size();
    if (static_cast<std::size_t>(end_ - p_) < n) return false;
    if (n >= 8 && n <= 16) {
      if (load<std::uint64_t>(p_) != load<std::uint64_t>(w.data()) ||
          load<std::uint64_t>(p_ + n - 8) != load<std::uint64_t>(w.data() + n - 8))
        return false;
    } else if (n >= 4 && n < 8) {
      if (load<std::uint32_t>(p_) != load<std::uint32_t>(w.data()) ||
          load<std::uint32_t>(p_ + n - 4) != load<std::uint32_t>(w.data() + n - 4))
        return false;
    } else if (std::memcmp(p_, w.data(), n) != 0) {
      return false;
    }
    p_ += n;
    return true;
  }
  // A string without escapes and control bytes whose bytes are valid UTF-8.
  bool string(std::string_view& out) {
    if (!eat('"')) return false;
    const char* start = p_;
    std::uint64_t high = 0;
    while (end_ - p_ >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p_, 8);
      if (has_string_stop(x)) break;
      high |= x;
      p_ += 8;
    }
    for (;; ++p_) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      high |= c;
    }
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return (high & 0x8080808080808080ull) == 0 || text::is_valid_utf8(out);
  }
  bool flag(bool& out) {
    skip_ws();
    if (word("true")) return out = true, true;
    if (word("false")) return out = false, true;
    return false;
  }

 private:
  [[gnu::noinline]] bool eat_after_ws(char c) {
    skip_ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }
  const char* p_;
  const char* end_;
};

// One task object of the plain form into `item`.
bool read_plain_item(PlainCursor& in, ListedItem& item) {
  if (!in.eat('{')) return false;
  std::uint32_t seen = 0;
  std::size_t next = 0;  // the store writes the keys in table order: that one is tried first
  for (;;) {
    std::size_t k = next;
    if (k == kPlainFieldCount || !in.word(kPlainFields[k].head)) {
      std::string_view key;
      if (!in.string(key)) return false;
      for (k = 0; k < kPlainFieldCount && kPlainFields[k].key != key;) ++k;
      if (k == kPlainFieldCount || !in.eat(':')) return false;
    }
    if (seen >> k & 1) return false;
    seen |= std::uint32_t{1} << k;
    next = k + 1;
    const PlainField& f = kPlainFields[k];
    switch (f.value) {
      case PlainValue::String: {
        std::string_view v;
        if (!in.string(v)) return false;
        if (f.slot) item.*f.slot = v;
        break;
      }
      case PlainValue::Flag:
        if (!in.flag(item.done)) return false;
        break;
      case PlainValue::EmptyList:
        if (!in.eat('[') || !in.eat(']')) return false;
        break;
    }
    if (in.eat(',')) continue;
    if (in.eat('}')) break;
    return false;
  }
  return (seen & kPlainRequired) == kPlainRequired;
}

}  // namespace

bool read_plain_action_items(std::string_view json, std::vector<ListedItem>& out) {
  out.clear();
  PlainCursor in(json);
  if (!in.eat('[')) return false;
  if (in.eat(']')) return in.at_end();
  for (;;) {
    ListedItem& item = out.emplace_back();
    if (!read_plain_item(in, item)) return false;
    if (in.eat(',')) continue;
    if (in.eat(']')) return in.at_end();
    return false;
  }
}

std::vector<bool> keep_first_near_duplicates(const std::vector<std::string_view>& texts) {
  const std::size_t n = texts.size();
  // What the near-duplicate test reads of each text (rules::near_duplicate_key), with the
  // words as numbers: the trimmed lower-cased text (numbered too: equal texts get one number),
  // how many significant words it has and, for texts of at least two, the set of them. Texts
  // of fewer than two significant words match only by equal lowered text; the others are also
  // indexed by their words. Words are numbered by rarity (rarest first) and every text keeps
  // its distinct words as these numbers in ascending order, all texts' words in one pool.
  // The lowered texts lie one after the other in one buffer.
  std::string lowered_bytes;
  std::vector<std::size_t> lowered_at(n + 1, 0);
  std::size_t bytes = 0;
  for (std::string_view t : texts) bytes += t.size();
  lowered_bytes.reserve(bytes);
  for (std::size_t i = 0; i < n; ++i) {
    text::append_lower(lowered_bytes, text::trim_view(texts[i]));  // text::normalize
    lowered_at[i + 1] = lowered_bytes.size();
  }
  std::vector<std::string_view> lowered(n);
  for (std::size_t i = 0; i < n; ++i) {
    lowered[i] = std::string_view(lowered_bytes).substr(lowered_at[i], lowered_at[i + 1] - lowered_at[i]);
  }
  std::vector<std::uint32_t> lowered_id(n);
  std::vector<std::size_t> word_count(n, 0);
  std::vector<std::uint32_t> pool;
  std::vector<std::size_t> words_at(n + 1, 0);  // text i's words: pool[words_at[i] .. words_at[i + 1])
  WordNumbers word_ids;
  WordNumbers lowered_ids;
  std::vector<std::uint32_t> lowered_counts;
  std::deque<std::string> other_words;  // the words of texts that are not all ASCII
  std::vector<std::uint32_t> frequency;
  std::vector<std::string_view> found;
  std::vector<std::uint32_t> hashes;  // of the words found
  std::size_t largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    lowered_id[i] = lowered_ids.number(lowered[i], lowered_counts);
    found.clear();
    if (!rules::ascii_significant_words(lowered[i], found)) {
      found.clear();
      for (auto& w : rules::significant_words(lowered[i])) found.push_back(other_words.emplace_back(std::move(w)));
    }
    word_count[i] = found.size();
    words_at[i] = pool.size();
    if (lowered[i].empty() || found.size() < 2) continue;
    const std::size_t first = pool.size();
    hashes.clear();
    for (std::string_view w : found) {
      hashes.push_back(WordNumbers::hash(w));
      word_ids.prefetch(hashes.back());
    }
    for (std::size_t k = 0; k < found.size(); ++k) pool.push_back(word_ids.number(found[k], hashes[k], frequency));
    std::sort(pool.begin() + first, pool.end());
    pool.erase(std::unique(pool.begin() + first, pool.end()), pool.end());
    for (std::size_t k = first; k < pool.size(); ++k) ++frequency[pool[k]];
    largest = std::max(largest, pool.size() - first);
  }
  words_at[n] = pool.size();
  // Text i's words, its number of distinct words and its word at place k.
  auto size_of = [&](std::size_t i) { return words_at[i + 1] - words_at[i]; };
  auto by_words = [&](std::size_t i) { return !lowered[i].empty() && word_count[i] >= 2; };
  auto shared_words = [&](std::size_t a, std::size_t b) {
    std::size_t shared = 0;
    for (std::size_t x = words_at[a], y = words_at[b]; x < words_at[a + 1] && y < words_at[b + 1];) {
      if (pool[x] < pool[y]) {
        ++x;
      } else if (pool[y] < pool[x]) {
        ++y;
      } else {
        ++shared, ++x, ++y;
      }
    }
    return shared;
  };
  // rules::near_duplicate_keys over these numbers.
  auto near_duplicates = [&](std::size_t a, std::size_t b, std::size_t shared) {
    if (lowered[a].empty() || lowered[b].empty()) return false;
    if (lowered_id[a] == lowered_id[b]) return true;
    if (word_count[a] < 2 || word_count[b] < 2) return false;
    return rules::near_duplicate_overlap(shared, size_of(a), size_of(b));
  };
  std::vector<std::uint32_t> by_rarity(frequency.size());
  for (std::uint32_t w = 0; w < by_rarity.size(); ++w) by_rarity[w] = w;
  std::sort(by_rarity.begin(), by_rarity.end(), [&](std::uint32_t a, std::uint32_t b) {
    return frequency[a] != frequency[b] ? frequency[a] < frequency[b] : a < b;
  });
  std::vector<std::uint32_t> rank(frequency.size());
  for (std::uint32_t r = 0; r < by_rarity.size(); ++r) rank[by_rarity[r]] = r;
  for (auto& w : pool) w = rank[w];
  for (std::size_t i = 0; i < n; ++i) std::sort(pool.begin() + words_at[i], pool.begin() + words_at[i + 1]);
  // The texts holding each word, by rank: at most frequency of them, so every word's list has
  // its room in one pool.
  std::vector<std::size_t> with_word_at(frequency.size() + 1, 0);
  for (std::uint32_t r = 0; r < by_rarity.size(); ++r) with_word_at[r + 1] = with_word_at[r] + frequency[by_rarity[r]];
  std::vector<std::size_t> need(largest + 1, 0);
  std::vector<std::size_t> prefix_length(largest + 1, 0);
  for (std::size_t m = 1; m <= largest; ++m) {
    need[m] = min_shared_words(m);
    prefix_length[m] = pair_prefix_length(m);
  }

  // Which earlier texts each text of at least two words is to be compared with: those it
  // shares a word pair with that can be the first two shared words. Two sets of at least two
  // words that match share at least two words, and the first two shared words (rarest first)
  // lie in the pair prefix of the smaller set, so a pair counts when it lies in the prefix of
  // either text. Taken as the first two shared words, a pair whose second word stands at
  // places p and q leaves room for at most 2 + min(rest of each) shared words; when that is
  // too few the pair is not the first two shared words, and the texts meet again at those if
  // they exist. Every pair of every such text is listed, the list sorted by pair, and each
  // pair's texts met in order: the walk below then only reads the candidates in order.
  std::vector<std::uint32_t> candidates;
  std::vector<std::size_t> candidates_at(n + 1, 0);  // text i's: candidates[candidates_at[i] ..)
  {
    // A word that only one text holds (the rarest ranks) is in no pair another text shares:
    // pairs are made of a text's other words only, each keeping its place among all of them.
    const auto only_once = static_cast<std::uint32_t>(
        std::find_if(by_rarity.begin(), by_rarity.end(), [&](std::uint32_t w) { return frequency[w] > 1; }) -
        by_rarity.begin());
    auto first_shared = [&](std::size_t i) {
      const std::uint32_t* mine = pool.data() + words_at[i];
      return static_cast<std::size_t>(std::lower_bound(mine, mine + size_of(i), only_once) - mine);
    };
    std::vector<PairEntry> entries;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t m = size_of(i);
      if (!by_words(i) || m < 2) continue;
      const std::size_t shared = m - first_shared(i);
      if (shared >= 2) pairs += shared * (shared - 1) / 2;
    }
    entries.reserve(pairs);
    unsigned word_bits = 1;
    while (word_bits < 32 && (std::uint64_t{1} << word_bits) < frequency.size()) ++word_bits;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t m = size_of(i);
      if (!by_words(i) || m < 2) continue;
      const std::uint32_t* mine = pool.data() + words_at[i];
      const std::size_t first = first_shared(i);
      for (std::size_t b = first + 1; b < m; ++b) {
        for (std::size_t a = first; a < b; ++a) {
          entries.push_back(
              PairEntry{(std::uint64_t{mine[a]} << word_bits) | mine[b], static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(b)});
        }
      }
    }
    sort_by_pair(entries, 2 * word_bits);
    // (later text, earlier text) for every pair of entries of one pair that passes the tests.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found_pairs;
    std::vector<std::size_t> in_prefix;  // the entries of the current pair that lie in their text's prefix
    for (std::size_t g = 0; g < entries.size();) {
      std::size_t end = g + 1;
      while (end < entries.size() && entries[end].pair == entries[g].pair) ++end;
      in_prefix.clear();
      for (std::size_t y = g; y < end; ++y) {
        const PairEntry& later = entries[y];
        const std::size_t later_size = size_of(later.text);
        auto consider = [&](const PairEntry& earlier) {
          const std::size_t earlier_size = size_of(earlier.text);
          const std::size_t needed = need[std::min(later_size, earlier_size)];
          if (2 + std::min(later_size - 1 - later.place, earlier_size - 1 - earlier.place) < needed) return;
          found_pairs.emplace_back(later.text, earlier.text);
        };
        const bool prefix = later.place < prefix_length[later_size];
        if (prefix) {
          for (std::size_t x = g; x < y; ++x) consider(entries[x]);
          in_prefix.push_back(y);
        } else {
          for (std::size_t x : in_prefix) consider(entries[x]);
        }
      }
      g = end;
    }
    for (const auto& [later, earlier] : found_pairs) ++candidates_at[later + 1];
    for (std::size_t i = 0; i < n; ++i) candidates_at[i + 1] += candidates_at[i];
    candidates.resize(found_pairs.size());
    std::vector<std::size_t> filled(candidates_at.begin(), candidates_at.end() - 1);
    for (const auto& [later, earlier] : found_pairs) candidates[filled[later]++] = earlier;
  }

  // Kept texts by lowered text; kept texts of one distinct word by that word and every other
  // kept text by each of its words (a one-word set matches every set holding its word).
  std::vector<bool> kept_lowered(lowered_counts.size(), false);
  std::vector<std::uint32_t> single_with_word(with_word_at.back());
  std::vector<std::uint32_t> singles(frequency.size(), 0);  // how many each word's list holds
  std::vector<std::uint32_t> with_word(with_word_at.back());
  std::vector<std::uint32_t> withs(frequency.size(), 0);
  std::vector<std::size_t> compared_for(n, n);
  std::vector<bool> keep(n, false);

  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t* mine = pool.data() + words_at[i];
    const std::size_t size = size_of(i);
    auto same = [&](std::uint32_t j) {
      if (compared_for[j] == i) return false;
      compared_for[j] = i;
      return near_duplicates(j, i, shared_words(j, i));
    };
    bool duplicate = !lowered[i].empty() && kept_lowered[lowered_id[i]];
    if (!duplicate && by_words(i)) {
      for (std::size_t k = 0; k < size && !duplicate; ++k) {
        const std::uint32_t w = mine[k];
        for (std::size_t e = with_word_at[w]; e < with_word_at[w] + singles[w]; ++e) {
          if (same(single_with_word[e])) {
            duplicate = true;
            break;
          }
        }
      }
    }
    if (!duplicate && by_words(i) && size == 1) {
      const std::uint32_t w = mine[0];
      for (std::size_t e = with_word_at[w]; e < with_word_at[w] + withs[w]; ++e) {
        if (same(with_word[e])) {
          duplicate = true;
          break;
        }
      }
    }
    for (std::size_t k = candidates_at[i]; k < candidates_at[i + 1] && !duplicate; ++k) {
      const std::uint32_t j = candidates[k];
      if (!keep[j] || compared_for[j] == i) continue;
      compared_for[j] = i;
      const std::size_t shared = shared_words(i, j);
      duplicate = shared >= need[std::min(size, size_of(j))] && near_duplicates(j, i, shared);
    }
    if (duplicate) continue;
    keep[i] = true;
    if (lowered[i].empty()) continue;  // never a near duplicate of anything
    kept_lowered[lowered_id[i]] = true;
    if (!by_words(i)) continue;
    const auto self = static_cast<std::uint32_t>(i);
    if (size == 1) {
      single_with_word[with_word_at[mine[0]] + singles[mine[0]]++] = self;
      continue;
    }
    for (std::size_t k = 0; k < size; ++k) with_word[with_word_at[mine[k]] + withs[mine[k]]++] = self;
  }
  return keep;
}

std::vector<records::ProjectRow> projects_for_action_list(store::Conn& c) {
  return query_lenient(c, kActionProjectsQuery, [](const store::Row& r) {
    records::ProjectRow p;
    p.id = r.text(0);
    p.name = r.text(1);
    p.aliases = text_list_column(r, 2);
    p.color = r.text(3);
    std::string brain = r.text(4);
    if (!brain.empty()) p.brainId = std::move(brain);
    p.noteCount = 0;
    p.scope = kScopeMine;
    return p;
  });
}

Result<std::vector<BoardTask>> list_actions(store::Db& db) {
  return db.run([](store::Conn& c) -> Result<std::vector<BoardTask>> {
    // The notes are sorted here rather than by the query: SQLite would sort the whole rows,
    // task lists and all, and past its cache it sorts them through a temporary file.
    auto notes = c.query_all(kActionNotesScan, [](const store::Row& r) {
      ActionNoteRow row{r.text(0), r.text(1), r.text(2), r.text(3), {}, false, 0};
      // created_at as SQLite orders it: a text column holds texts (compared byte by byte)
      // and at most blobs, which come after every text.
      row.created_blob = r.type(4) == SQLITE_BLOB;
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(r.raw(), 4));
      row.created_at.assign(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(r.raw(), 4)));
      row.rowid = r.int64(5);
      return row;
    });
    std::sort(notes.begin(), notes.end(), [](const ActionNoteRow& a, const ActionNoteRow& b) {
      if (a.created_blob != b.created_blob) return a.created_blob;
      if (const int order = a.created_at.compare(b.created_at); order != 0) return order > 0;
      return a.rowid < b.rowid;
    });
    const auto projects = projects_for_action_list(c);
    // Names lower-cased once for all cards; a card's text once; a note's title at most once.
    const rules::ProjectMentions mentions(projects);
    const auto dismissals = dismissed_by_note(c);
    const records::DismissedTexts none_dismissed;
    static const std::string no_project;

    // First what each card will hold, as slices of the rows read: only the cards that stay
    // are then built, each in its place in the answer.
    struct Pending {
      std::uint32_t note;
      ListedItem item;
      std::string_view kind;
      const std::string* project;
    };
    std::deque<Pending> open;
    std::deque<Pending> done;
    std::vector<ListedItem> items;
    std::deque<std::vector<records::ActionItem>> parsed;  // the tasks of notes not in the plain form
    for (std::size_t n = 0; n < notes.size(); ++n) {
      const ActionNoteRow& note = notes[n];
      if (!read_plain_action_items(note.items_json, items)) {
        auto read = records::parse_action_items_json(note.items_json);
        if (!read.ok()) continue;
        items.clear();
        for (const auto& item : parsed.emplace_back(std::move(read).value())) {
          items.push_back(ListedItem{item.text, item.done, item.status, item.kind, item.pack, item.owner});
        }
      }
      const auto found = dismissals.find(note.id);
      const records::DismissedTexts& dismissed = found == dismissals.end() ? none_dismissed : found->second;
      const bool board_note = note.id.starts_with(kBoardNotePrefix);
      const std::string* title_project = nullptr;  // worked out at most once
      const rules::ActionKindInference kind_with_title(note.title);
      auto project_of = [&](std::string_view text) -> const std::string* {
        if (board_note) return &note.project_id;
        if (const std::string* id = mentions.first_mentioned(text)) return id;
        if (!note.project_id.empty()) return &note.project_id;
        if (!title_project) {
          const std::string* id = mentions.first_mentioned(note.title);
          title_project = id ? id : &no_project;
        }
        return title_project;
      };
      for (const ListedItem& item : items) {
        if (text::trim_view(item.text).empty()) continue;
        if (!dismissed.empty() && dismissed.contains(records::normalized_task_text(item.text))) continue;
        (item.done ? done : open)
            .push_back(Pending{static_cast<std::uint32_t>(n), item,
                               rules::action_kind_word(kind_with_title.infer(item.kind, item.text)),
                               project_of(item.text)});
      }
    }

    std::vector<std::string_view> texts;
    texts.reserve(open.size());
    for (const auto& card : open) texts.push_back(card.item.text);
    const std::vector<bool> keep = keep_first_near_duplicates(texts);

    std::vector<BoardTask> out;
    out.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)) + done.size());
    auto add = [&](const Pending& p) {
      const ActionNoteRow& note = notes[p.note];
      BoardTask& card = out.emplace_back();
      card.kind = p.kind;
      card.noteId = note.id;
      card.noteTitle = note.title;
      card.projectId = *p.project;
      card.done = p.item.done;
      card.status = action_status_or_default(p.item.status, p.item.done);
      card.text = p.item.text;
      card.taskPack = p.item.pack;
      card.owner = p.item.owner;
    };
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (keep[i]) add(open[i]);
    }
    for (const auto& p : done) add(p);
    return out;
  });
}

}  // namespace vorda::taskstore
