#include "taskstore/action_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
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

constexpr std::string_view kBoardNotePrefix = "board::";

// Every note's dismissed task texts, read in one query rather than one per note, as a list
// reads its rows (store/db.h).
std::unordered_map<std::string, records::DismissedTexts> dismissed_by_note(store::Conn& c) {
  std::unordered_map<std::string, records::DismissedTexts> out;
  c.each_listed("SELECT note_id, text_norm FROM dismissed_actions", 0,
                [&out](const store::Row& r) { out[r.text(0)].insert(r.text(1)); });
  return out;
}

// The fewest shared words with which sets of a and b distinct words are near duplicates
// (rules::near_duplicate_overlap, which only grows with the shared words); more than
// min(a, b) when no number does. Sets of up to 64 words are answered from a table.
class NeededWords {
 public:
  NeededWords() {
    for (std::size_t a = 1; a <= kTabled; ++a)
      for (std::size_t b = 1; b <= kTabled; ++b) table_[a * (kTabled + 1) + b] = static_cast<std::uint8_t>(work_out(a, b));
  }
  std::size_t operator()(std::size_t a, std::size_t b) const {
    if (a <= kTabled && b <= kTabled) return table_[a * (kTabled + 1) + b];
    return work_out(a, b);
  }

 private:
  static constexpr std::size_t kTabled = 64;
  static std::size_t work_out(std::size_t a, std::size_t b) {
    std::size_t low = 1, high = std::min(a, b) + 1;  // the answer lies in [low, high]
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (rules::near_duplicate_overlap(mid, a, b)) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return low;
  }
  std::array<std::uint8_t, (kTabled + 1) * (kTabled + 1)> table_{};
};

// Kept texts filed under keys (a pair of their words, or one word), and under each key by
// shelves: one per text size and number of the text's words that come after the key's last
// word (its "rest"). A probe reads only the shelves whose texts can still share enough words
// with it, so the many texts whose key words are their most common ones (the last in their
// order) are passed over a shelf at a time, never one by one. Memory: one entry per key of a
// kept text, one shelf per key, size and rest met.
class ShelfIndex {
 public:
  struct Shelf {
    std::uint32_t size;
    std::uint32_t rest;
    std::uint32_t first_entry;  // entries_, linked by next
    std::uint32_t next_shelf;   // shelves_ of the same key
  };
  struct Entry {
    std::uint32_t text;
    std::uint32_t next;
  };
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // Room for `entries` entries without moving them on the way.
  void reserve(std::size_t entries) { entries_.reserve(entries); }

  void add(std::uint64_t key, std::uint32_t size, std::uint32_t rest, std::uint32_t text) {
    std::uint32_t& head = head_of(key);
    std::uint32_t s = head;
    while (s != kNone && (shelves_[s].size != size || shelves_[s].rest != rest)) s = shelves_[s].next_shelf;
    if (s == kNone) {
      s = static_cast<std::uint32_t>(shelves_.size());
      shelves_.push_back(Shelf{size, rest, kNone, head});
      head = s;
    }
    entries_.push_back(Entry{text, shelves_[s].first_entry});
    shelves_[s].first_entry = static_cast<std::uint32_t>(entries_.size() - 1);
  }

  // Asks the processor to fetch the key's first slot, so that the look-ups of a text's keys
  // wait for memory together rather than one after the other.
  void prefetch(std::uint64_t key) const {
    if (keys_.empty()) return;
    const std::size_t i = mix(key) & (keys_.size() - 1);
    __builtin_prefetch(&keys_[i]);
    __builtin_prefetch(&heads_[i]);
  }
  // The first shelf of the key (kNone when none), then each shelf's next_shelf.
  std::uint32_t first_shelf(std::uint64_t key) const {
    if (keys_.empty()) return kNone;
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      if (keys_[i] == key) return heads_[i];
      if (keys_[i] == kEmpty) return kNone;
    }
  }
  const Shelf& shelf(std::uint32_t s) const { return shelves_[s]; }
  const Entry& entry(std::uint32_t e) const { return entries_[e]; }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
  }
  // An open-addressing table of keys and their first shelves, at most 70% full.
  std::uint32_t& head_of(std::uint64_t key) {
    if ((used_ + 1) * 10 > keys_.size() * 7) grow();
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      if (keys_[i] == key) return heads_[i];
      if (keys_[i] == kEmpty) {
        ++used_;
        keys_[i] = key;
        return heads_[i];
      }
    }
  }
  void grow() {
    std::vector<std::uint64_t> old_keys = std::move(keys_);
    std::vector<std::uint32_t> old_heads = std::move(heads_);
    keys_.assign(std::max<std::size_t>(64, old_keys.size() * 2), kEmpty);
    heads_.assign(keys_.size(), kNone);
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t k = 0; k < old_keys.size(); ++k) {
      if (old_keys[k] == kEmpty) continue;
      std::size_t i = mix(old_keys[k]) & mask;
      while (keys_[i] != kEmpty) i = (i + 1) & mask;
      keys_[i] = old_keys[k];
      heads_[i] = old_heads[k];
    }
  }
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> heads_;
  std::size_t used_ = 0;
  std::vector<Shelf> shelves_;
  std::vector<Entry> entries_;
};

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
  // Room for `words` words without growing on the way.
  void reserve(std::size_t words) {
    std::size_t slots = 64;
    while (slots < words * 2 + 2) slots *= 2;
    if (slots > slots_.size()) slots_.assign(slots, Slot{});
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
  // words as numbers: the trimmed lower-cased text, how many significant words it has and,
  // for texts of at least two, the set of them. Texts of fewer than two significant words
  // match only by equal lowered text (numbered: equal texts get one number); the others are
  // found by their words. Words are numbered by rarity (rarest first) and every text keeps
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
  pool.reserve(bytes / 4);
  for (std::size_t i = 0; i < n; ++i) {
    found.clear();
    if (!rules::ascii_significant_words(lowered[i], found)) {
      found.clear();
      for (auto& w : rules::significant_words(lowered[i])) found.push_back(other_words.emplace_back(std::move(w)));
    }
    word_count[i] = found.size();
    words_at[i] = pool.size();
    if (lowered[i].empty()) continue;
    if (found.size() < 2) {
      lowered_id[i] = lowered_ids.number(lowered[i], lowered_counts);
      continue;
    }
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
  // rules::near_duplicate_keys over these numbers. Texts of two or more significant words
  // are not numbered by their lowered text: two such texts that are equal have the same
  // words, and the overlap of a set with itself is a near duplicate.
  auto near_duplicates = [&](std::size_t a, std::size_t b, std::size_t shared) {
    if (lowered[a].empty() || lowered[b].empty()) return false;
    if (word_count[a] < 2 || word_count[b] < 2) return word_count[a] < 2 && word_count[b] < 2 && lowered_id[a] == lowered_id[b];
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
  const NeededWords need;

  // Two texts of at least two distinct words each that match share at least two words (one
  // shared word is at most half of the smaller set). Take the first two they share in rarity
  // order, at places pa < pb in one text and qa < qb in the other: every other shared word
  // comes after both, so the texts share at most 2 + min(words after pb, words after qb).
  // Each kept text of up to kPairWords words is filed under every pair of its words with that
  // rest, and a text looks up every pair of its own, reading only the shelves where both rests
  // leave room for the words the two sizes need: a matching kept text is met at least at its
  // first two shared words. A kept text of more words is filed under each single word instead
  // (its pairs would be many), with the same reasoning for the first shared word.
  //
  // The shared words two texts need are at least the fewest that a text of the one's size needs
  // with a text of any size the list holds (`least`): a key word further on than that leaves
  // too few words after it for any match, and is neither filed under nor looked up. In a list
  // where every text has at least three words this leaves out a third of the pairs.
  constexpr std::size_t kPairWords = 24;
  std::vector<std::size_t> least;  // by size, for the sizes of two or more words the list holds
  {
    std::vector<char> held;
    for (std::size_t i = 0; i < n; ++i) {
      if (!by_words(i) || size_of(i) < 2) continue;
      if (held.size() <= size_of(i)) held.resize(size_of(i) + 1, 0);
      held[size_of(i)] = 1;
    }
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size < held.size(); ++size)
      if (held[size]) sizes.push_back(size);
    least.assign(held.size(), 0);
    for (const std::size_t a : sizes) {
      least[a] = a;
      for (const std::size_t b : sizes) least[a] = std::min(least[a], need(a, b));
    }
  }
  // The end of the places of a key's last word with room after them: for a text of `size`
  // words, `fixed` key words (1 or 2) and the words after the place make at least least[size].
  auto key_places_end = [&](std::size_t size, std::size_t fixed) {
    return size + fixed - std::min(size + fixed, least[size]);
  };
  ShelfIndex by_pair;
  ShelfIndex by_word;  // kept texts of more than kPairWords words
  {
    // At most every text is kept: its pairs, or its words, are the most entries there can be.
    std::size_t pairs = 0, singles = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t size = size_of(i);
      if (size > kPairWords) {
        singles += size;
      } else if (size >= 2) {
        pairs += size * (size - 1) / 2;
      }
    }
    by_pair.reserve(pairs);
    by_word.reserve(singles);
  }
  std::vector<bool> kept_lowered(lowered_counts.size(), false);
  // The first kept text of one distinct word holding each word (there is at most one: every
  // later text holding it is its near duplicate), and the first kept text of more words.
  constexpr std::uint32_t kNone = ShelfIndex::kNone;
  std::vector<std::uint32_t> single_with_word(frequency.size(), kNone);
  std::vector<std::uint32_t> first_with_word(frequency.size(), kNone);
  std::vector<std::size_t> compared_for(n, n);
  std::vector<bool> keep(n, false);
  auto pair_key = [](std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; };

  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t* mine = pool.data() + words_at[i];
    const std::size_t size = size_of(i);
    auto same = [&](std::uint32_t j) {
      if (compared_for[j] == i) return false;
      compared_for[j] = i;
      return near_duplicates(j, i, shared_words(j, i));
    };
    // The texts on the key's shelves that leave room for enough shared words after a key
    // word at rest `rest` of this text; `fixed` is the number of key words (1 or 2).
    auto any_on_shelves = [&](const ShelfIndex& index, std::uint64_t key, std::size_t rest, std::size_t fixed) {
      for (std::uint32_t s = index.first_shelf(key); s != kNone;) {
        const ShelfIndex::Shelf& shelf = index.shelf(s);
        s = shelf.next_shelf;
        const std::size_t needed = need(size, shelf.size);
        if (needed > std::min(size, std::size_t{shelf.size}) || needed > fixed + rest || needed > fixed + shelf.rest)
          continue;
        for (std::uint32_t e = shelf.first_entry; e != kNone;) {
          const ShelfIndex::Entry& entry = index.entry(e);
          e = entry.next;
          if (same(entry.text)) return true;
        }
      }
      return false;
    };
    bool duplicate = !lowered[i].empty() && !by_words(i) && kept_lowered[lowered_id[i]];
    if (!duplicate && by_words(i)) {
      for (std::size_t k = 0; k < size && !duplicate; ++k) {
        const std::uint32_t j = single_with_word[mine[k]];
        duplicate = j != kNone && same(j);
      }
      if (!duplicate && size == 1) {
        const std::uint32_t j = first_with_word[mine[0]];
        duplicate = j != kNone && same(j);
      }
      if (size >= 2) {
        const std::size_t pairs_end = key_places_end(size, 2), words_end = key_places_end(size, 1);
        for (std::size_t pb = 1; pb < pairs_end; ++pb) {
          for (std::size_t pa = 0; pa < pb; ++pa) by_pair.prefetch(pair_key(mine[pa], mine[pb]));
        }
        for (std::size_t pb = 1; pb < pairs_end && !duplicate; ++pb) {
          for (std::size_t pa = 0; pa < pb && !duplicate; ++pa)
            duplicate = any_on_shelves(by_pair, pair_key(mine[pa], mine[pb]), size - 1 - pb, 2);
        }
        for (std::size_t p = 0; p < words_end && !duplicate; ++p)
          duplicate = any_on_shelves(by_word, mine[p], size - 1 - p, 1);
      }
    }
    if (duplicate) continue;
    keep[i] = true;
    if (lowered[i].empty()) continue;  // never a near duplicate of anything
    if (!by_words(i)) {
      kept_lowered[lowered_id[i]] = true;
      continue;
    }
    const auto self = static_cast<std::uint32_t>(i);
    if (size == 1) {
      single_with_word[mine[0]] = self;
      continue;
    }
    for (std::size_t k = 0; k < size; ++k) {
      if (first_with_word[mine[k]] == kNone) first_with_word[mine[k]] = self;
    }
    const auto words = static_cast<std::uint32_t>(size);
    if (size <= kPairWords) {
      for (std::size_t pb = 1; pb < key_places_end(size, 2); ++pb) {
        for (std::size_t pa = 0; pa < pb; ++pa)
          by_pair.add(pair_key(mine[pa], mine[pb]), words, static_cast<std::uint32_t>(size - 1 - pb), self);
      }
    } else {
      for (std::size_t p = 0; p < key_places_end(size, 1); ++p)
        by_word.add(mine[p], words, static_cast<std::uint32_t>(size - 1 - p), self);
    }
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

namespace action_board {

// Copies of texts, in blocks that never move: a view of a copy stays valid while the blocks
// live, and no block is copied again as more texts come.
class TextBlocks {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) {
      const std::size_t size = std::max(kBlock, text.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// What the action list keeps of a listed note: what its cards show and what orders the notes,
// and where its cards lie among all cards read. Its texts are kept in the board's blocks.
struct ActionNote {
  std::string_view id;
  std::string_view title;
  std::string_view project_id;
  std::string_view created_at;
  bool created_blob = false;
  std::int64_t rowid = 0;
  std::uint32_t first_card = 0;
  std::uint32_t end_card = 0;
};

// A note's place in the list's order (newest first, blobs before texts as SQLite orders them
// descending, then the one stored first) as far as the first 24 bytes of created_at tell it:
// `head` compares as those bytes do (zeros after the end), and notes of equal keys are
// compared whole.
struct NoteOrderKey {
  std::array<std::uint64_t, 3> head{};
  std::uint32_t note = 0;
  bool blob = false;

  NoteOrderKey() = default;
  NoteOrderKey(const ActionNote& n, std::uint32_t at) : note(at), blob(n.created_blob) {
    unsigned char bytes[24] = {};
    if (!n.created_at.empty()) std::memcpy(bytes, n.created_at.data(), std::min(n.created_at.size(), sizeof bytes));
    for (std::size_t w = 0; w < head.size(); ++w) {
      for (std::size_t b = 0; b < 8; ++b) head[w] = head[w] << 8 | bytes[w * 8 + b];
    }
  }
};

// One card as read, before the near-duplicate pass, its texts kept in the board's blocks.
struct ReadCard {
  std::string_view text, status, pack, owner;
  bool done = false;
  std::string_view kind;
  std::string_view project;
};

// The cards of every listed note in the table's order: the notes' stored task lists are read
// in place and never kept, only the notes' and cards' texts are copied. Deques: nothing read
// is moved again as more comes.
struct ReadBoard {
  // Names lower-cased once for all cards; cards point at the project ids it holds.
  std::optional<rules::ProjectMentions> mentions;
  std::deque<ActionNote> notes;
  std::deque<ReadCard> cards;
  TextBlocks texts;
};

void read_board(store::Conn& c, ReadBoard& board) {
  // A card's text is matched once, a note's title at most once.
  const rules::ProjectMentions& mentions = board.mentions.emplace(projects_for_action_list(c));
  const auto dismissals = dismissed_by_note(c);
  const records::DismissedTexts none_dismissed;

  std::vector<ListedItem> items;
  std::vector<records::ActionItem> parsed;  // the tasks of a note not in the plain form
  store::Stmt st = c.prepare(kActionNotesScan);
  st.read_listed(0);
  while (st.step()) {
    const store::Row r = st.row();
    if (!r.id_readable()) continue;
    ActionNote& note = board.notes.emplace_back();
    note.id = board.texts.keep(r.text_view(0));
    note.title = board.texts.keep(r.text_view(1));
    note.project_id = board.texts.keep(r.text_view(2));
    const std::string_view items_json = r.text_view(3);
    // created_at as SQLite orders it: a text column holds texts (compared byte by byte)
    // and at most blobs, which come after every text.
    note.created_blob = r.type(4) == SQLITE_BLOB;
    const auto* created = static_cast<const char*>(sqlite3_column_blob(r.raw(), 4));
    note.created_at = board.texts.keep({created ? created : "", static_cast<std::size_t>(sqlite3_column_bytes(r.raw(), 4))});
    note.rowid = r.int64(5);
    note.first_card = note.end_card = static_cast<std::uint32_t>(board.cards.size());
    if (!read_plain_action_items(items_json, items)) {
      auto read = records::parse_action_items_json(std::string(items_json));
      if (!read.ok()) continue;
      parsed = std::move(read).value();
      items.clear();
      for (const auto& item : parsed) {
        items.push_back(ListedItem{item.text, item.done, item.status, item.kind, item.pack, item.owner});
      }
    }
    const auto found = dismissals.empty() ? dismissals.end() : dismissals.find(std::string(note.id));
    const records::DismissedTexts& dismissed = found == dismissals.end() ? none_dismissed : found->second;
    const bool board_note = note.id.starts_with(kBoardNotePrefix);
    std::optional<std::string_view> title_project;  // worked out at most once
    const rules::ActionKindInference kind_with_title(note.title);
    auto project_of = [&](std::string_view text) -> std::string_view {
      if (board_note) return note.project_id;
      if (const std::string* id = mentions.first_mentioned(text)) return *id;
      if (!note.project_id.empty()) return note.project_id;
      if (!title_project) {
        const std::string* id = mentions.first_mentioned(note.title);
        title_project = id ? std::string_view(*id) : std::string_view();
      }
      return *title_project;
    };
    for (const ListedItem& item : items) {
      if (text::trim_view(item.text).empty()) continue;
      if (!dismissed.empty() && dismissed.contains(records::normalized_task_text(item.text))) continue;
      ReadCard& card = board.cards.emplace_back();
      card.text = board.texts.keep(item.text);
      card.status = board.texts.keep(item.status);
      card.pack = board.texts.keep(item.pack);
      card.owner = board.texts.keep(item.owner);
      card.done = item.done;
      card.kind = rules::action_kind_word(kind_with_title.infer(item.kind, item.text));
      card.project = project_of(item.text);
    }
    note.end_card = static_cast<std::uint32_t>(board.cards.size());
  }
}

// The cards of a board read, in the list's order, each shown to `each`.
void visit_board(const ReadBoard& board, const std::function<void(const ActionCard&)>& each,
                 const std::function<void(std::size_t)>& before) {
  // The notes are sorted here rather than by the query: SQLite would sort the whole rows,
  // task lists and all, and past its cache it sorts them through a temporary file.
  // Each note's sort key holds the first bytes of its created_at, so that most comparisons
  // read the keys alone rather than the notes spread over memory.
  std::vector<NoteOrderKey> keys(board.notes.size());
  for (std::uint32_t n = 0; n < keys.size(); ++n) keys[n] = NoteOrderKey(board.notes[n], n);
  std::sort(keys.begin(), keys.end(), [&](const NoteOrderKey& x, const NoteOrderKey& y) {
    if (x.blob != y.blob) return x.blob;
    if (x.head != y.head) return x.head > y.head;
    const ActionNote& a = board.notes[x.note];
    const ActionNote& b = board.notes[y.note];
    if (const int o = a.created_at.compare(b.created_at); o != 0) return o > 0;
    return a.rowid < b.rowid;
  });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].note;
  keys = {};

  // The open cards in the list's order, each with its note.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> open;  // note, card
  std::vector<std::string_view> texts;
  for (const std::uint32_t n : order) {
    const ActionNote& note = board.notes[n];
    for (std::uint32_t k = note.first_card; k < note.end_card; ++k) {
      if (board.cards[k].done) continue;
      open.emplace_back(n, k);
      texts.push_back(board.cards[k].text);
    }
  }
  const std::vector<bool> keep = keep_first_near_duplicates(texts);
  texts = {};
  if (before) {
    before(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)) + board.cards.size() - open.size());
  }

  auto show = [&](std::uint32_t n, std::uint32_t k) {
    const ActionNote& note = board.notes[n];
    const ReadCard& read = board.cards[k];
    std::string_view status = text::trim_view(read.status);
    if (status.empty()) status = read.done ? "done" : "todo";
    each(ActionCard{.kind = read.kind,
                    .noteId = note.id,
                    .noteTitle = note.title,
                    .projectId = read.project,
                    .text = read.text,
                    .done = read.done,
                    .status = status,
                    .taskPack = read.pack,
                    .owner = read.owner});
  };
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (keep[i]) show(open[i].first, open[i].second);
  }
  for (const std::uint32_t n : order) {
    const ActionNote& note = board.notes[n];
    for (std::uint32_t k = note.first_card; k < note.end_card; ++k) {
      if (board.cards[k].done) show(n, k);
    }
  }
}

}  // namespace action_board

struct ReadActions {
  action_board::ReadBoard board;
};

Result<std::shared_ptr<const ReadActions>> read_actions(store::Db& db) {
  auto read = std::make_shared<ReadActions>();
  Status loaded = db.run([&](store::Conn& c) -> Status {
    action_board::read_board(c, read->board);
    return {};
  });
  if (!loaded.ok()) return std::move(loaded).take_error();
  return std::shared_ptr<const ReadActions>(std::move(read));
}

Status visit_actions(store::Db& db, const std::function<void(const ActionCard&)>& each,
                     const std::function<void(std::size_t)>& before) {
  auto read = read_actions(db);
  if (!read.ok()) return std::move(read).take_error();
  visit_read_actions(**read, each, before);
  return {};
}

void visit_read_actions(const ReadActions& actions, const std::function<void(const ActionCard&)>& each,
                        const std::function<void(std::size_t)>& before) {
  action_board::visit_board(actions.board, each, before);
}

Result<std::vector<BoardTask>> list_actions(store::Db& db) {
  std::vector<BoardTask> out;
  Status st = visit_actions(
      db,
      [&](const ActionCard& a) {
        // Each text is copied once, straight into its place in the list.
        BoardTask& t = out.emplace_back();
        t.kind.assign(a.kind);
        t.noteId.assign(a.noteId);
        t.noteTitle.assign(a.noteTitle);
        t.projectId.assign(a.projectId);
        t.text.assign(a.text);
        t.done = a.done;
        t.status.assign(a.status);
        t.taskPack.assign(a.taskPack);
        t.owner.assign(a.owner);
      },
      [&](std::size_t cards) { out.reserve(cards); });
  if (!st.ok()) return std::move(st).take_error();
  return out;
}

}  // namespace vorda::taskstore
