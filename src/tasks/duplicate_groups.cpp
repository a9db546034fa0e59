#include "tasks/duplicate_groups.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>

#include "rules/cosine.h"
#include "rules/cosine_sketch.h"
#include "rules/similarity.h"
#include "store/duplicate_pairs.h"
#include "util/log.h"
#include "util/union_find.h"

namespace vorda::tasks {
namespace {

using Groups = std::vector<std::vector<std::size_t>>;

// The rules the kept pairs were found by: kept pairs of other rules are found afresh.
constexpr const char* kPairRules = "find_duplicate_notes 1";
constexpr std::uint32_t kNone = 0xffffffffu;
// The notes of one word key are compared block against block: the sketches of two blocks
// (192 KB each) stay in a core's own cache while every pair between them is looked at.
constexpr std::size_t kBlock = 256;
// Pairs looked at below which a refresh runs on the calling thread alone.
constexpr std::size_t kPairsForThreads = 1 << 20;

std::shared_ptr<spdlog::logger> logger() { return log::get("signals"); }

unsigned worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// Runs body(item, worker) for the items 0 .. n-1 on `workers` threads, the caller's among them.
template <class F>
void parallel_items(std::size_t n, unsigned workers, F&& body) {
  std::atomic<std::size_t> next{0};
  auto run = [&](unsigned worker) {
    for (std::size_t item; (item = next.fetch_add(1, std::memory_order_relaxed)) < n;) body(item, worker);
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < std::min<std::size_t>(workers, n); ++w) threads.emplace_back(run, w);
  run(0);
  for (auto& t : threads) t.join();
}

// Two notes whose vectors join them in one order of the list or the other: a < b (their slots),
// `joins` bit 1 when a comes first, bit 2 when b does (store::kJoinsFirstFirst, kJoinsSecondFirst).
struct Pair {
  std::uint32_t a = 0, b = 0;
  int joins = 0;
};

// A pair that the words and the sketches leave for its exact cosine: the least cosine that
// joins it with x first and with y first.
struct Survivor {
  std::uint32_t x = 0, y = 0;
  float least_xy = 0, least_yx = 0;
};

std::optional<Pair> pair_of(const Survivor& s, float cosine) {
  const int x_first = cosine >= s.least_xy ? 1 : 0, y_first = cosine >= s.least_yx ? 1 : 0;
  if (!x_first && !y_first) return std::nullopt;
  if (s.x < s.y) return Pair{s.x, s.y, x_first | y_first << 1};
  return Pair{s.y, s.x, y_first | x_first << 1};
}

// The smallest number in both ascending lists; kNone when none.
std::uint32_t first_common(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end();) {
    if (*x < *y) {
      ++x;
    } else if (*y < *x) {
      ++y;
    } else {
      return *x;
    }
  }
  return kNone;
}

// Note ids looked up by views of them.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The exact vectors of the notes of the pairs left for their exact cosines, by slot, in blocks
// that never move, made as slots of theirs come.
class SlotVectors {
 public:
  void put(std::uint32_t slot, std::span<const float> v) {
    const std::size_t block = slot / kPerBlock;
    if (blocks_.size() <= block) blocks_.resize(block + 1);
    if (!blocks_[block]) blocks_[block] = std::make_unique_for_overwrite<float[]>(kPerBlock * rules::kEmbeddingDims);
    if (held_.size() <= slot) held_.resize(slot + 1, 0);
    std::copy(v.begin(), v.end(), blocks_[block].get() + slot % kPerBlock * rules::kEmbeddingDims);
    held_[slot] = 1;
  }
  bool has(std::uint32_t slot) const { return slot < held_.size() && held_[slot]; }
  std::span<const float> get(std::uint32_t slot) const {
    if (!has(slot)) return {};
    return {blocks_[slot / kPerBlock].get() + slot % kPerBlock * rules::kEmbeddingDims, rules::kEmbeddingDims};
  }

 private:
  static constexpr std::size_t kPerBlock = 64;
  std::vector<std::unique_ptr<float[]>> blocks_;
  std::vector<char> held_;
};

// What the pairs of one store handle were found from, and the pairs.
class PairIndex {
 public:
  Status bring_up_to_date(store::Db& db);
  Result<Groups> groups(const std::vector<ListedNote>& notes) const;

 private:
  struct Entry {
    std::string id;
    std::vector<std::string> words;     // content words
    std::string key;                    // topic key
    std::vector<std::uint32_t> tokens;  // the numbers of the words' keys, ascending, each once
  };

  // Both take the stored state as last read or written, and leave it so.
  Status rebuild(store::Db& db, store::DuplicatePairState& stored);
  Status refresh(store::Db& db, store::DuplicatePairState& stored);
  // Files the note in a slot (its own when it has one) and answers the slot; its vector, if
  // any, goes to `vectors` as well when they are given.
  std::uint32_t place(store::DuplicateSource& source, SlotVectors* vectors);
  void unfile(std::uint32_t slot);
  std::optional<Survivor> survivor(std::uint32_t x, std::uint32_t y) const;
  std::vector<Survivor> every_survivor() const;
  std::vector<Survivor> survivors_of(const std::vector<std::uint32_t>& changed, const std::vector<char>& is_changed) const;
  // The pairs of the survivors that their exact cosines join; the vectors not in `vectors`
  // are read first.
  Result<std::vector<Pair>> score(store::Db& db, const std::vector<Survivor>& survivors, SlotVectors& vectors) const;
  store::DuplicatePairRow row_of(const Pair& p) const;
  std::vector<store::DuplicatePairRow> rows_of(const std::vector<Pair>& pairs) const;
  // Writes the pairs as of through_, as a change of `base`'s when that is still what is stored.
  void persist(store::Db& db, const store::DuplicatePairState& base, store::DuplicatePairState& stored,
               const std::vector<std::string>& changed, const std::vector<Pair>& changed_pairs);

  bool built_ = false;
  std::int64_t epoch_ = 0;
  std::int64_t through_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> free_;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> slot_of_;
  std::unordered_map<std::string, std::uint32_t> token_of_;
  std::vector<std::vector<std::uint32_t>> bucket_;  // per token: the slots whose vectors can join
  rules::CosineSketches sketches_;
  std::vector<Pair> pairs_;
};

std::uint32_t PairIndex::place(store::DuplicateSource& source, SlotVectors* vectors) {
  std::uint32_t slot;
  if (auto it = slot_of_.find(source.id); it != slot_of_.end()) {
    slot = it->second;
    unfile(slot);
  } else if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  slot_of_[source.id] = slot;
  Entry& e = entries_[slot];
  e.id = std::move(source.id);
  e.words = rules::content_words(source.title);
  e.key = rules::topic_key_of(e.words, source.title);
  e.tokens.clear();
  for (const auto& w : e.words) {
    const std::string_view k = rules::duplicate_word_key(w);
    auto [at, fresh] = token_of_.emplace(std::string(k), static_cast<std::uint32_t>(bucket_.size()));
    if (fresh) bucket_.emplace_back();
    e.tokens.push_back(at->second);
  }
  std::sort(e.tokens.begin(), e.tokens.end());
  e.tokens.erase(std::unique(e.tokens.begin(), e.tokens.end()), e.tokens.end());
  if (source.vector) {
    sketches_.set(slot, *source.vector);
    if (vectors && sketches_.can_join(slot)) vectors->put(slot, *source.vector);
  } else {
    sketches_.clear(slot);
  }
  if (sketches_.can_join(slot)) {
    for (const std::uint32_t t : e.tokens) bucket_[t].push_back(slot);
  }
  return slot;
}

void PairIndex::unfile(std::uint32_t slot) {
  if (!sketches_.can_join(slot)) return;
  for (const std::uint32_t t : entries_[slot].tokens) {
    auto& b = bucket_[t];
    if (auto it = std::find(b.begin(), b.end(), slot); it != b.end()) {
      *it = b.back();
      b.pop_back();
    }
  }
}

std::optional<Survivor> PairIndex::survivor(std::uint32_t x, std::uint32_t y) const {
  const Entry& ex = entries_[x];
  const Entry& ey = entries_[y];
  // Equal topic keys join the two in any case, and are looked at on every call.
  if (!ex.key.empty() && ex.key == ey.key) return std::nullopt;
  const float least_xy = rules::least_duplicate_cosine(ex.words, ey.words);
  const float least_yx = rules::least_duplicate_cosine(ey.words, ex.words);
  const float least = std::min(least_xy, least_yx);
  if (least > 1.0f || !sketches_.may_reach(x, y, least)) return std::nullopt;
  return Survivor{x, y, least_xy, least_yx};
}

// Every pair that shares a word key is looked at once, under the smallest key the two share,
// block against block; the sketches rule out most of them before any word is compared.
std::vector<Survivor> PairIndex::every_survivor() const {
  struct Item {
    std::uint32_t token;
    std::uint32_t x_block, y_block;
  };
  std::vector<Item> items;
  for (std::uint32_t t = 0; t < bucket_.size(); ++t) {
    const std::size_t blocks = (bucket_[t].size() + kBlock - 1) / kBlock;
    if (bucket_[t].size() < 2) continue;
    for (std::uint32_t x = 0; x < blocks; ++x)
      for (std::uint32_t y = x; y < blocks; ++y) items.push_back(Item{t, x, y});
  }
  const unsigned workers = worker_count();
  std::vector<std::vector<Survivor>> found(workers);
  std::vector<std::vector<std::uint32_t>> reached(workers);
  parallel_items(items.size(), workers, [&](std::size_t i, unsigned w) {
    const Item& item = items[i];
    const auto& bucket = bucket_[item.token];
    const std::span<const std::uint32_t> all(bucket);
    const std::size_t x_end = std::min(bucket.size(), (item.x_block + 1) * kBlock);
    const std::size_t y_begin = item.y_block * kBlock, y_end = std::min(bucket.size(), y_begin + kBlock);
    for (std::size_t xi = item.x_block * kBlock; xi < x_end; ++xi) {
      const std::uint32_t x = bucket[xi];
      const std::size_t from = item.x_block == item.y_block ? xi + 1 : y_begin;
      reached[w].clear();
      sketches_.reaching(x, all.subspan(from, y_end - from), rules::kLeastDuplicateCosine, reached[w]);
      for (const std::uint32_t y : reached[w]) {
        if (first_common(entries_[x].tokens, entries_[y].tokens) != item.token) continue;
        if (auto s = survivor(x, y)) found[w].push_back(*s);
      }
    }
  });
  std::vector<Survivor> out;
  for (auto& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

Result<std::vector<Pair>> PairIndex::score(store::Db& db, const std::vector<Survivor>& survivors,
                                           SlotVectors& vectors) const {
  std::vector<char> wanted(entries_.size(), 0);
  std::size_t count = 0;
  for (const auto& s : survivors) {
    for (const std::uint32_t slot : {s.x, s.y}) {
      if (vectors.has(slot) || wanted[slot]) continue;
      wanted[slot] = 1;
      ++count;
    }
  }
  auto keep = [&](store::DuplicateSource& source) {
    auto it = slot_of_.find(source.id);
    if (it != slot_of_.end() && wanted[it->second] && source.vector) vectors.put(it->second, *source.vector);
  };
  // A few notes are looked up one by one, many read in one pass over the notes. A vector
  // changed since its sketch is scored as it is now: its change is read next time.
  if (count * 8 < entries_.size()) {
    std::vector<std::string> ids;
    for (std::uint32_t slot = 0; slot < wanted.size(); ++slot)
      if (wanted[slot]) ids.push_back(entries_[slot].id);
    if (!ids.empty()) {
      auto read = store::read_duplicate_sources(db, ids);
      if (!read.ok()) return std::move(read).take_error();
      for (auto& source : *read) keep(source);
    }
  } else {
    auto read = store::read_duplicate_snapshot(db, kPairRules, [&](const store::DuplicatePairState&,
                                                                   store::DuplicateSource& source) { keep(source); });
    if (!read.ok()) return std::move(read).take_error();
  }
  const unsigned workers = survivors.size() >= kPairsForThreads / 64 ? worker_count() : 1;
  std::vector<std::vector<Pair>> found(workers);
  const std::size_t per_item = 4096;
  parallel_items((survivors.size() + per_item - 1) / per_item, workers, [&](std::size_t item, unsigned w) {
    const std::size_t end = std::min(survivors.size(), (item + 1) * per_item);
    for (std::size_t k = item * per_item; k < end; ++k) {
      const Survivor& s = survivors[k];
      if (!vectors.has(s.x) || !vectors.has(s.y)) continue;  // gone since
      if (auto p = pair_of(s, rules::cosine_similarity(vectors.get(s.x), vectors.get(s.y)))) found[w].push_back(*p);
    }
  });
  std::vector<Pair> out;
  for (auto& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// The pairs of the changed notes (slots) that the words and sketches leave, each pair once.
std::vector<Survivor> PairIndex::survivors_of(const std::vector<std::uint32_t>& changed,
                                              const std::vector<char>& is_changed) const {
  std::size_t looked = 0;
  for (const std::uint32_t x : changed)
    for (const std::uint32_t t : entries_[x].tokens) looked += bucket_[t].size();
  const unsigned workers = looked >= kPairsForThreads ? worker_count() : 1;
  std::vector<std::vector<Survivor>> found(workers);
  std::vector<std::vector<std::uint32_t>> seen(workers), near(workers), reached(workers);
  parallel_items(changed.size(), workers, [&](std::size_t i, unsigned w) {
    const std::uint32_t x = changed[i];
    if (!sketches_.can_join(x)) return;
    auto& mark = seen[w];
    if (mark.empty()) mark.assign(entries_.size(), kNone);
    near[w].clear();
    for (const std::uint32_t t : entries_[x].tokens) {
      for (const std::uint32_t y : bucket_[t]) {
        // A pair of two changed notes is looked at from the one in the lower slot.
        if (y == x || mark[y] == x || (is_changed[y] && y < x)) continue;
        mark[y] = x;
        near[w].push_back(y);
      }
    }
    reached[w].clear();
    sketches_.reaching(x, near[w], rules::kLeastDuplicateCosine, reached[w]);
    for (const std::uint32_t y : reached[w]) {
      if (auto s = survivor(x, y)) found[w].push_back(*s);
    }
  });
  std::vector<Survivor> out;
  for (auto& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

store::DuplicatePairRow PairIndex::row_of(const Pair& p) const {
  const std::string& a = entries_[p.a].id;
  const std::string& b = entries_[p.b].id;
  if (a < b) return {a, b, p.joins};
  return {b, a, (p.joins & 1) << 1 | (p.joins >> 1)};
}

std::vector<store::DuplicatePairRow> PairIndex::rows_of(const std::vector<Pair>& pairs) const {
  std::vector<store::DuplicatePairRow> rows;
  rows.reserve(pairs.size());
  for (const auto& p : pairs) rows.push_back(row_of(p));
  return rows;
}

void PairIndex::persist(store::Db& db, const store::DuplicatePairState& base, store::DuplicatePairState& stored,
                        const std::vector<std::string>& changed, const std::vector<Pair>& changed_pairs) {
  store::DuplicatePairWrite write;
  write.base = base;
  write.rules = kPairRules;
  write.through = through_;
  write.changed = changed;
  write.changed_pairs = rows_of(changed_pairs);
  auto wrote = store::write_duplicate_pairs(db, write, [&] { return rows_of(pairs_); });
  // The pairs in this process are right either way; a later call writes them again.
  if (!wrote.ok()) logger()->warn("the duplicate pairs could not be kept: {}", wrote.error());
  if (wrote.ok() && *wrote) stored = store::DuplicatePairState{epoch_, kPairRules, through_};
}

Status PairIndex::rebuild(store::Db& db, store::DuplicatePairState& stored) {
  const auto start = std::chrono::steady_clock::now();
  built_ = false;
  entries_.clear();
  free_.clear();
  slot_of_.clear();
  token_of_.clear();
  bucket_.clear();
  sketches_ = rules::CosineSketches();
  pairs_.clear();
  // The notes, the state and the pairs as of one moment: a note changed since shows in the
  // log after the pairs' last change, or after the log's end when the pairs are found here.
  auto snapshot = store::read_duplicate_snapshot(
      db, kPairRules, [&](const store::DuplicatePairState&, store::DuplicateSource& s) { place(s, nullptr); });
  if (!snapshot.ok()) return std::move(snapshot).take_error();
  stored = snapshot->state;
  const bool kept = stored.through && stored.rules == kPairRules;
  if (kept) {
    for (const auto& r : snapshot->pairs) {
      auto a = slot_of_.find(r.first), b = slot_of_.find(r.second);
      // A note deleted since the pairs' last change: its change is read next.
      if (a == slot_of_.end() || b == slot_of_.end()) continue;
      const bool in_order = a->second < b->second;
      const int joins = in_order ? r.joins : (r.joins & 1) << 1 | (r.joins >> 1);
      pairs_.push_back(Pair{std::min(a->second, b->second), std::max(a->second, b->second), joins});
    }
  } else {
    SlotVectors vectors;
    auto found = score(db, every_survivor(), vectors);
    if (!found.ok()) return std::move(found).take_error();
    pairs_ = std::move(found).value();
  }
  epoch_ = stored.epoch;
  through_ = kept ? *stored.through : snapshot->last_change;
  built_ = true;
  // A library without notes has nothing to say here: a first start's log stays with what a person needs.
  logger()->log(entries_.empty() ? spdlog::level::debug : spdlog::level::info,
                "duplicate pairs {} for {} note(s): {} pair(s) in {} ms", kept ? "read" : "found", entries_.size(),
                pairs_.size(),
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  if (!kept) persist(db, stored, stored, {}, {});
  return {};
}

Status PairIndex::refresh(store::Db& db, store::DuplicatePairState& stored) {
  auto changes = store::read_note_changes(db, through_);
  if (!changes.ok()) return std::move(changes).take_error();
  const store::DuplicatePairState mine{epoch_, kPairRules, through_};
  if (changes->ids.empty()) {
    // Kept pairs older than these (a write that failed, say) are written again.
    if (!stored.through || stored.rules != kPairRules || *stored.through < through_) persist(db, stored, stored, {}, {});
    return {};
  }
  auto sources = store::read_duplicate_sources(db, changes->ids);
  if (!sources.ok()) return std::move(sources).take_error();
  // Every changed note leaves its slot and its pairs; those that still exist come back.
  std::vector<char> is_changed(entries_.size(), 0);
  for (const auto& id : changes->ids) {
    auto it = slot_of_.find(id);
    if (it == slot_of_.end()) continue;
    const std::uint32_t slot = it->second;
    unfile(slot);
    sketches_.clear(slot);
    slot_of_.erase(it);
    free_.push_back(slot);
    is_changed[slot] = 1;
  }
  SlotVectors vectors;
  std::vector<std::uint32_t> changed;
  for (auto& s : *sources) changed.push_back(place(s, &vectors));
  is_changed.resize(entries_.size(), 0);
  for (const std::uint32_t slot : changed) is_changed[slot] = 1;
  std::erase_if(pairs_, [&](const Pair& p) { return is_changed[p.a] || is_changed[p.b]; });

  auto found = score(db, survivors_of(changed, is_changed), vectors);
  if (!found.ok()) return std::move(found).take_error();
  pairs_.insert(pairs_.end(), found->begin(), found->end());
  through_ = changes->last;
  persist(db, mine, stored, changes->ids, *found);
  return {};
}

Status PairIndex::bring_up_to_date(store::Db& db) {
  auto stored = store::read_duplicate_pair_state(db);
  if (!stored.ok()) return std::move(stored).take_error();
  // Another process has taken the pairs past this one's and cut the log behind it: what
  // changed between is no longer known.
  const bool overtaken = stored->through && *stored->through > through_;
  Status st = !built_ || stored->epoch != epoch_ || overtaken ? rebuild(db, *stored) : Status{};
  if (st.ok()) st = refresh(db, *stored);
  if (!st.ok()) built_ = false;
  return st;
}

Result<Groups> PairIndex::groups(const std::vector<ListedNote>& notes) const {
  const std::size_t n = notes.size();
  UnionFind uf(n);
  std::vector<std::uint32_t> place_of(entries_.size(), kNone);
  std::vector<std::string> computed_keys(n);
  std::unordered_map<std::string_view, std::size_t> first_with_key;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string* key;
    if (auto it = slot_of_.find(notes[i].id); it != slot_of_.end()) {
      const Entry& e = entries_[it->second];
      place_of[it->second] = static_cast<std::uint32_t>(i);
      key = &e.key;
    } else {
      // A note gone since the list was read: its title alone.
      computed_keys[i] = rules::topic_key(notes[i].title);
      key = &computed_keys[i];
    }
    if (key->empty()) continue;
    auto [at, fresh] = first_with_key.emplace(*key, i);
    if (!fresh) uf.join(at->second, i);
  }
  for (const Pair& p : pairs_) {
    const std::uint32_t a = place_of[p.a], b = place_of[p.b];
    if (a == kNone || b == kNone) continue;
    if (p.joins & (a < b ? store::kJoinsFirstFirst : store::kJoinsSecondFirst)) uf.join(std::min(a, b), std::max(a, b));
  }
  // Gathered by root in ascending position: the first position seen for a root is its
  // group's smallest, so the groups come out ordered by their smallest position.
  std::vector<std::size_t> root_of(n);
  std::vector<std::uint32_t> size_of(n, 0);
  for (std::size_t i = 0; i < n; ++i) ++size_of[root_of[i] = uf.find(i)];
  Groups out;
  std::vector<std::size_t> group_of_root(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = root_of[i];
    if (size_of[r] < 2) continue;
    if (group_of_root[r] == n) {
      group_of_root[r] = out.size();
      out.emplace_back().reserve(size_of[r]);
    }
    out[group_of_root[r]].push_back(i);
  }
  return out;
}

// The index of one store handle, and the lock its work is done under.
struct Kept {
  std::uint64_t serial = 0;
  std::mutex mu;
  PairIndex index;
};

// The indexes of the handles last asked about, the latest first: a process has one store
// handle (tests open a few at once). Never destroyed: a job may still run while the process
// ends.
constexpr std::size_t kKeptHandles = 4;
std::shared_ptr<Kept> kept_for(store::Db& db) {
  static auto* const kept = new std::pair<std::mutex, std::vector<std::shared_ptr<Kept>>>();
  std::lock_guard lock(kept->first);
  auto& all = kept->second;
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& k) { return k->serial == db.serial(); });
  std::shared_ptr<Kept> mine;
  if (it != all.end()) {
    mine = *it;
    all.erase(it);
  } else {
    mine = std::make_shared<Kept>();
    mine->serial = db.serial();
    if (all.size() == kKeptHandles) all.pop_back();
  }
  all.insert(all.begin(), mine);
  return mine;
}

}  // namespace

Result<Groups> duplicate_groups(store::Db& db, const std::vector<ListedNote>& notes) {
  const auto kept = kept_for(db);
  std::lock_guard lock(kept->mu);
  if (Status s = kept->index.bring_up_to_date(db); !s.ok()) return std::move(s).take_error();
  return kept->index.groups(notes);
}

void start_duplicate_pairs(std::shared_ptr<store::Db> db) {
  auto kept = kept_for(*db);
  std::thread([db = std::move(db), kept = std::move(kept)] {
    std::lock_guard lock(kept->mu);
    if (Status s = kept->index.bring_up_to_date(*db); !s.ok())
      logger()->warn("the duplicate pairs could not be brought up to date: {}", s.error());
  }).detach();
}

}  // namespace vorda::tasks
