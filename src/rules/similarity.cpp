#include "rules/similarity.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "rules/cosine.h"
#include "rules/vector_cells.h"
#include "util/text.h"
#include "util/union_find.h"

namespace vorda::rules {
namespace {

constexpr std::array<std::string_view, 12> kTopicStopWords = {"a",  "an",  "of", "to",  "in",  "on",
                                                              "is", "the", "and", "for", "are", "with"};

constexpr std::array<std::string_view, 64> kNearDupStopWords = {
    "the",    "a",     "an",      "to",          "of",    "for",   "and",    "or",    "in",   "on",
    "with",   "from",  "that",    "this",        "it",    "is",    "be",     "as",    "at",   "by",
    "if",     "so",    "do",      "due",         "please", "ensure", "implement", "investigate", "fix", "cause",
    "issue",  "issues", "problem", "should",     "must",  "need",  "needs",  "make",  "also", "just",
    "into",   "over",  "about",   "then",        "than",  "them",  "they",   "we",    "our",  "your",
    "their",  "there", "here",    "when",        "where", "what",  "which",  "how",   "why",  "can",
    "will",   "would", "could",   "able"};

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The lowest cosine at which two notes' vectors can make them duplicates.
constexpr float kLeastJoinCosine = kLeastDuplicateCosine;

// The least cosine at which two texts' vectors join them, from the texts' word overlap and
// whether every content word of the smaller list has a partner in the other: joined at 0.95
// with an overlap of 0.25, at 0.88 with 0.5, and at 0.85 when covered.
float least_join_cosine(float overlap, bool cover) {
  return cover ? kLeastJoinCosine : overlap >= 0.5f ? 0.88f : overlap >= 0.25f ? 0.95f : 2.0f;
}

// Words of a text that is already lower-cased.
std::vector<std::string> split_words_lowered(std::string_view lowered) {
  std::vector<std::string> out;
  std::string cur;
  for (char32_t c : text::decode_utf8(lowered)) {
    if (is_alnum_char(c)) {
      text::append_utf8(cur, c);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// One prefix of the other, both at least four bytes long.
bool long_prefix_match(std::string_view a, std::string_view b) {
  if (a.size() < 4 || b.size() < 4) return false;
  return a.size() <= b.size() ? b.substr(0, a.size()) == a : a.substr(0, b.size()) == b;
}

float word_overlap_of(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return 0.0f;
  std::vector<bool> used(b.size(), false);
  std::size_t matches = 0;
  for (const auto& w : a) {
    for (std::size_t k = 0; k < b.size(); ++k) {
      if (used[k]) continue;
      if (b[k] == w || long_prefix_match(w, b[k])) {
        used[k] = true;
        ++matches;
        break;
      }
    }
  }
  return static_cast<float>(matches) / static_cast<float>(std::max(a.size(), b.size()));
}

// Every content word of the smaller list (the first when both are as long, at least two
// words) has a partner in the other: an equal word or a long prefix match.
bool words_covered(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  if (small.size() < 2) return false;
  for (const auto& s : small) {
    if (std::none_of(large.begin(), large.end(), [&](const std::string& l) { return l == s || long_prefix_match(s, l); }))
      return false;
  }
  return true;
}


// Whether a word is one of the near-duplicate stop words: only the few of the same length
// and first byte are compared.
bool is_near_dup_stop_word(std::string_view w) {
  constexpr std::size_t kLongest = 11;
  static const auto buckets = [] {
    std::array<std::vector<std::string_view>, (kLongest + 1) * 256> b;
    for (auto s : kNearDupStopWords) b[s.size() * 256 + static_cast<unsigned char>(s[0])].push_back(s);
    return b;
  }();
  if (w.empty() || w.size() > kLongest) return false;
  for (auto s : buckets[w.size() * 256 + static_cast<unsigned char>(w[0])])
    if (s == w) return true;
  return false;
}

}  // namespace

bool is_alnum_char(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<unsigned char>(c));
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool ascii_significant_words(std::string_view lowered, std::vector<std::string_view>& out) {
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i <= lowered.size(); ++i) {
    const auto c = i < lowered.size() ? static_cast<unsigned char>(lowered[i]) : 0;
    if (c >= 0x80) return false;
    const bool alnum = i < lowered.size() && is_ascii_alnum(c);
    if (alnum && !in_word) start = i;
    if (!alnum && in_word) {
      const std::string_view w = lowered.substr(start, i - start);
      if (w.size() >= 2 && !is_near_dup_stop_word(w)) out.push_back(w);
    }
    in_word = alnum;
  }
  return true;
}

std::vector<std::string> text_words(std::string_view text) { return split_words_lowered(text::to_lower(text)); }

std::vector<std::string> content_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : text_words(text)) {
    if (in_list(kTopicStopWords, w)) continue;
    if (w.size() >= 4 && w.back() == 's') w.pop_back();
    out.push_back(std::move(w));
  }
  return word_set(std::move(out));
}

std::string topic_key_of(const std::vector<std::string>& words, std::string_view text) {
  std::string key;
  for (const auto& w : words) {
    if (!key.empty()) key += ' ';
    key += w;
  }
  if (!words.empty()) return key;
  for (char32_t c : text::decode_utf8(text::to_lower(text)))
    if (is_alnum_char(c)) text::append_utf8(key, c);
  return key;
}

std::string topic_key(std::string_view text) { return topic_key_of(content_words(text), text); }

float word_overlap(std::string_view a, std::string_view b) { return word_overlap_of(content_words(a), content_words(b)); }

bool same_topic_title(std::string_view a, std::string_view b) {
  if (topic_key(a) == topic_key(b)) return true;
  return word_overlap(a, b) >= 0.7f;
}

float least_duplicate_cosine(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  return least_join_cosine(word_overlap_of(first, second), words_covered(first, second));
}

std::string_view duplicate_word_key(std::string_view word) { return word.size() < 4 ? word : word.substr(0, 4); }

std::vector<std::string> significant_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : text_words(text)) {
    if (w.size() < 2 || in_list(kNearDupStopWords, w)) continue;
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::string> word_set(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

NearDuplicateKey near_duplicate_key(std::string_view text) {
  NearDuplicateKey key;
  key.lowered = text::normalize(text);
  std::vector<std::string_view> ascii;
  std::vector<std::string> words;
  if (ascii_significant_words(key.lowered, ascii)) {
    words.assign(ascii.begin(), ascii.end());
  } else {
    words = significant_words(key.lowered);
  }
  key.word_count = words.size();
  key.words = word_set(std::move(words));
  return key;
}

bool near_duplicate_keys(const NearDuplicateKey& a, const NearDuplicateKey& b) {
  if (a.lowered.empty() || b.lowered.empty()) return false;
  if (a.lowered == b.lowered) return true;
  if (a.word_count < 2 || b.word_count < 2) return false;
  return near_duplicate_overlap(shared_word_count(a.words, b.words), a.words.size(), b.words.size());
}

bool near_duplicate_overlap(std::size_t shared, std::size_t a, std::size_t b) {
  if (shared == 0) return false;
  float i = static_cast<float>(shared);
  float na = static_cast<float>(a), nb = static_cast<float>(b);
  float jaccard = i / (na + nb - i);
  float cover = i / std::min(na, nb);
  return jaccard >= kNearDuplicateJaccard || cover >= kNearDuplicateCover;
}

bool near_duplicate_text(std::string_view a, std::string_view b) {
  return near_duplicate_keys(near_duplicate_key(a), near_duplicate_key(b));
}

namespace {

// The values a bound on two vectors' cosine reads at a time, and the blocks of each vector
// kept side by side for the pairs' first look.
constexpr std::size_t kBlock = 64;
constexpr std::size_t kLeadBlocks = 3;

// The dot product of one block of two vectors, in eight sums side by side (only ever a bound:
// its rounding lies far inside the margin the bound keeps).
__attribute__((target_clones("arch=haswell", "default"))) double block_dot(const float* a, const float* b) {
  float part[8] = {};
  for (std::size_t k = 0; k < kBlock; k += 8) {
    for (std::size_t l = 0; l < 8; ++l) part[l] += a[k + l] * b[k + l];
  }
  double sum = 0;
  for (float x : part) sum += x;
  return sum;
}

}  // namespace

std::vector<std::vector<std::size_t>> find_duplicate_notes(const std::vector<DuplicateCandidate>& candidates) {
  const std::size_t n = candidates.size();
  // Keys and content words depend on one text only: worked out once per candidate. The words
  // are numbered (equal words, equal numbers) and so are their four-byte starts; each text
  // keeps its words' numbers in the order of its content words.
  std::vector<std::string> keys(n);
  std::vector<std::vector<std::uint32_t>> words(n);
  std::vector<std::string> word_text;
  std::vector<std::uint32_t> word_start;  // the number of the word's four-byte start, or kNoStart
  constexpr std::uint32_t kNoStart = 0xffffffffu;
  {
    std::unordered_map<std::string, std::uint32_t> word_numbers;
    std::unordered_map<std::string, std::uint32_t> start_numbers;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::string> content = content_words(candidates[i].text);
      keys[i] = topic_key_of(content, candidates[i].text);
      for (auto& w : content) {
        auto [at, fresh] = word_numbers.emplace(w, static_cast<std::uint32_t>(word_text.size()));
        if (fresh) {
          std::uint32_t start = kNoStart;
          if (w.size() >= 4) {
            start = start_numbers.emplace(w.substr(0, 4), static_cast<std::uint32_t>(start_numbers.size())).first->second;
          }
          word_start.push_back(start);
          word_text.push_back(std::move(w));
        }
        words[i].push_back(at->second);
      }
    }
  }
  // Equal words, or two of four bytes or more of which one starts the other (long_prefix_match).
  auto partners = [&](std::uint32_t a, std::uint32_t b) {
    return a == b || (word_start[a] != kNoStart && word_start[a] == word_start[b] &&
                      long_prefix_match(word_text[a], word_text[b]));
  };
  // word_overlap_of and words_covered over the numbers.
  std::vector<bool> used;
  auto overlap = [&](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.empty() || b.empty()) return 0.0f;
    used.assign(b.size(), false);
    std::size_t matches = 0;
    for (const std::uint32_t w : a) {
      for (std::size_t k = 0; k < b.size(); ++k) {
        if (!used[k] && partners(w, b[k])) {
          used[k] = true;
          ++matches;
          break;
        }
      }
    }
    return static_cast<float>(matches) / static_cast<float>(std::max(a.size(), b.size()));
  };
  auto covered = [&](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    if (small.size() < 2) return false;
    for (const std::uint32_t s : small) {
      if (std::none_of(large.begin(), large.end(), [&](std::uint32_t l) { return partners(s, l); })) return false;
    }
    return true;
  };

  UnionFind uf(n);
  // Equal topic keys join outright.
  std::unordered_map<std::string_view, std::size_t> first_with_key;
  for (std::size_t i = 0; i < n; ++i) {
    if (keys[i].empty()) continue;
    auto [at, fresh] = first_with_key.emplace(keys[i], i);
    if (!fresh) uf.join(at->second, i);
  }
  // Every other join needs both vectors, a cosine of at least kLeastJoinCosine and a shared
  // content word: the word overlap and the content-word check only count words that are
  // equal, or that both have four bytes or more and start alike (one a prefix of the other).
  // So a pair is only looked at when the two share a word or a four-byte word start and the
  // vectors' cells (VectorCells) leave room for that cosine; the groups are those of comparing
  // every pair. Texts are filed by word and cell, and looked up in the cells they can reach.
  std::vector<const std::vector<float>*> vectors(n, nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    if (candidates[i].embedding) vectors[i] = &*candidates[i].embedding;
  }
  const VectorCells cells(vectors, kLeastJoinCosine);
  // A word's token is its number, a four-byte start's is the word count plus its number; a
  // key is a token in a cell. The texts of each key lie together in `filed` (ascending).
  auto key_of = [](std::uint64_t token, std::uint32_t cell) { return (token << 32) | cell; };
  // The texts are visited cell by cell (and by position within a cell), so that the vectors
  // one text is compared with are mostly those of its own cell, read again while they are
  // still in the processor's caches. A key's texts are filed by their place in that order.
  std::vector<std::uint32_t> order;
  for (std::size_t i = 0; i < n; ++i) {
    if (cells.cell(i) != VectorCells::kNoCell) order.push_back(static_cast<std::uint32_t>(i));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return cells.cell(a) < cells.cell(b); });
  std::vector<std::uint32_t> place(n, 0);
  for (std::size_t p = 0; p < order.size(); ++p) place[order[p]] = static_cast<std::uint32_t>(p);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> filed;
  for (const std::uint32_t i : order) {
    const std::uint32_t self = place[i];
    for (const std::uint32_t cell : cells.filed_in(i)) {
      for (const std::uint32_t w : words[i]) {
        filed.emplace_back(key_of(w, cell), self);
        if (word_start[w] != kNoStart) filed.emplace_back(key_of(word_text.size() + word_start[w], cell), self);
      }
    }
  }
  std::sort(filed.begin(), filed.end());
  filed.erase(std::unique(filed.begin(), filed.end()), filed.end());
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> bucket_of;  // key: [first, end) of filed
  for (std::size_t k = 0; k < filed.size();) {
    std::size_t e = k;
    while (e < filed.size() && filed[e].first == filed[k].first) ++e;
    bucket_of.emplace(filed[k].first, std::pair{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(e)});
    k = e;
  }

  // The vectors' squared norms, summed in index order exactly as cosine_similarity sums them,
  // and for a vector whose similarities can be bounded, its norm and the norms of what is
  // left of it after each block of kBlock values (in double precision).
  std::vector<float> norm_sq(n, 0.0f);
  std::vector<double> norm(n, 0.0);  // 0: not bounded, only ever compared exactly
  std::vector<std::size_t> rest_at(n + 1, 0);
  std::vector<double> rest;
  for (std::size_t i = 0; i < n; ++i) {
    rest_at[i] = rest.size();
    if (!candidates[i].embedding) continue;
    const std::vector<float>& v = *candidates[i].embedding;
    float s = 0.0f;
    for (float x : v) s += x * x;
    norm_sq[i] = s;
    std::vector<double> block_sq;
    double total = 0;
    for (std::size_t d = 0; d < v.size(); d += kBlock) {
      double b = 0;
      for (std::size_t k = d; k < std::min(v.size(), d + kBlock); ++k) b += static_cast<double>(v[k]) * v[k];
      block_sq.push_back(b);
      total += b;
    }
    if (!std::isfinite(total) || total < 1e-20 || total > 1e20) continue;
    norm[i] = std::sqrt(total);
    // What is left after blocks 1 .. last-1 (nothing is left after the last).
    double left = total;
    for (std::size_t b = 0; b + 1 < block_sq.size(); ++b) {
      left = std::max(0.0, left - block_sq[b]);
      rest.push_back(std::sqrt(left) * (1 + 1e-9));
    }
  }
  rest_at[n] = rest.size();
  // The first kLeadBlocks blocks of every bounded vector, copied side by side in the order
  // the texts are visited: the vectors one text is compared with lie together there, and
  // most pairs are ruled out within those blocks.
  std::vector<float> lead(order.size() * kLeadBlocks * kBlock, 0.0f);
  for (std::size_t p = 0; p < order.size(); ++p) {
    const std::uint32_t i = order[p];
    if (norm[i] == 0.0) continue;
    const std::vector<float>& v = *candidates[i].embedding;
    std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), kLeadBlocks * kBlock)),
              lead.begin() + static_cast<std::ptrdiff_t>(p * kLeadBlocks * kBlock));
  }
  // Whether the cosine of i and j, worked out as cosine_similarity does, can reach `least`.
  // Cauchy-Schwarz bounds what the values after a block can add to the dot product by the
  // product of their norms: once the dot product so far plus that bound stays below the
  // least cosine times the two norms, less a margin far above the rounding of either sum,
  // the pair is out without the rest of its values.
  auto can_reach = [&](std::size_t i, std::size_t j, float least) {
    if (norm[i] == 0.0 || norm[j] == 0.0) return true;
    const float* a = candidates[i].embedding->data();
    const float* b = candidates[j].embedding->data();
    const float* a_lead = lead.data() + place[i] * kLeadBlocks * kBlock;
    const float* b_lead = lead.data() + place[j] * kLeadBlocks * kBlock;
    const std::size_t dims = candidates[i].embedding->size();
    const double margin = 1e-3 + 4e-7 * static_cast<double>(dims);
    const double needed = (static_cast<double>(least) - margin) * norm[i] * norm[j];
    double dot = 0;
    for (std::size_t blk = 0, d = 0; d + kBlock < dims; ++blk, d += kBlock) {
      dot += blk < kLeadBlocks ? block_dot(a_lead + d, b_lead + d) : block_dot(a + d, b + d);
      if (dot + rest[rest_at[i] + blk] * rest[rest_at[j] + blk] < needed) return false;
    }
    return true;
  };

  std::vector<std::uint32_t> looked_at(n, static_cast<std::uint32_t>(n));  // the i whose pairs last looked at j
  std::vector<std::uint32_t> pending;
  for (const std::uint32_t i : order) {
    const std::vector<float>& a = *candidates[i].embedding;
    const std::size_t dims = a.size();
    pending.clear();
    auto look_up = [&](std::uint64_t key) {
      auto bucket = bucket_of.find(key);
      if (bucket == bucket_of.end()) return;
      const auto first = filed.begin() + bucket->second.first, end = filed.begin() + bucket->second.second;
      for (auto at = std::upper_bound(first, end, std::pair{key, place[i]}); at != end; ++at) {
        const std::uint32_t j = order[at->second];
        if (looked_at[j] == i) continue;
        looked_at[j] = i;
        pending.push_back(j);
      }
    };
    for (const std::uint32_t cell : cells.reachable(i)) {
      for (const std::uint32_t w : words[i]) {
        look_up(key_of(w, cell));
        if (word_start[w] != kNoStart) look_up(key_of(word_text.size() + word_start[w], cell));
      }
    }
    for (const std::uint32_t j : pending) {
      // Vectors of different lengths, empty ones and zero norms have a cosine of 0.
      const std::vector<float>& b = *candidates[j].embedding;
      if (b.size() != dims || dims == 0 || norm_sq[i] == 0.0f || norm_sq[j] == 0.0f) continue;
      // The word tests first: they set the least cosine that can join the pair.
      // Neither test is symmetric (a greedy matching; the shorter list, the first of two as
      // long): the texts go in in their order in the list.
      const auto& first_words = words[std::min<std::size_t>(i, j)];
      const auto& second_words = words[std::max<std::size_t>(i, j)];
      const float o = overlap(first_words, second_words);
      const bool cover = covered(first_words, second_words);
      const float least = least_join_cosine(o, cover);
      if (least > 1.0f || !can_reach(i, j, least)) continue;
      float dot = 0.0f;
      for (std::size_t d = 0; d < dims; ++d) dot += a[d] * b[d];
      const float c = dot / (std::sqrt(norm_sq[j]) * std::sqrt(norm_sq[i]));
      if ((c >= 0.95f && o >= 0.25f) || (c >= 0.88f && o >= 0.5f) || (c >= kLeastJoinCosine && cover)) uf.join(i, j);
    }
  }
  // Gather by root in ascending position order; the first position seen for a root is the
  // group's smallest, so groups come out ordered by their smallest position.
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> group_of_root(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = uf.find(i);
    if (group_of_root[r] == n) {
      group_of_root[r] = groups.size();
      groups.emplace_back();
    }
    groups[group_of_root[r]].push_back(i);
  }
  std::vector<std::vector<std::size_t>> out;
  for (auto& g : groups)
    if (g.size() >= 2) out.push_back(std::move(g));
  return out;
}

std::string slugify(std::string_view input) {
  std::string slug;
  for (char32_t c : text::decode_utf8(text::to_lower(input))) {
    if (c < 0x80 && is_ascii_alnum(static_cast<unsigned char>(c))) {
      slug += static_cast<char>(c);
    } else if (c == ' ' || c == '-' || c == '_') {
      if (slug.empty() || slug.back() != '-') slug += '-';
    }
  }
  std::size_t start = slug.find_first_not_of('-');
  if (start == std::string::npos) return "topic";
  std::size_t end = slug.find_last_not_of('-');
  slug = slug.substr(start, end - start + 1);
  if (slug.size() > 48) slug.resize(48);
  return slug;
}

namespace {

// text_mentions_name for a name already trimmed and lower-cased.
bool mentions_normalized(std::string_view n, std::string_view text) {
  if (n.size() < 3) return false;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t p = text.find(n, from);
    if (p == std::string_view::npos) return false;
    bool before_ok = p == 0 || !is_ascii_alnum(static_cast<unsigned char>(text[p - 1]));
    std::size_t after = p + n.size();
    bool after_ok = after >= text.size() || !is_ascii_alnum(static_cast<unsigned char>(text[after]));
    if (before_ok && after_ok) return true;
    // Step over the whole first character of this occurrence.
    std::size_t next = p + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    from = next;
  }
  return false;
}

}  // namespace

bool text_mentions_name(std::string_view name, std::string_view text) {
  return mentions_normalized(text::normalize(name), text);
}

bool text_mentions_project(std::string_view name, const std::vector<std::string>& aliases, std::string_view text) {
  std::string lowered = text::to_lower(text);
  if (text_mentions_name(name, lowered)) return true;
  for (const auto& a : aliases)
    if (text_mentions_name(a, lowered)) return true;
  return false;
}

std::string match_project_by_mention(const std::vector<records::ProjectRow>& projects, std::string_view primary,
                                     std::string_view fallback_id, std::string_view secondary) {
  for (const auto& p : projects)
    if (text_mentions_project(p.name, p.aliases, primary)) return p.id;
  if (!fallback_id.empty()) return std::string(fallback_id);
  for (const auto& p : projects)
    if (text_mentions_project(p.name, p.aliases, secondary)) return p.id;
  return {};
}

ProjectMentions::ProjectMentions(const std::vector<records::ProjectRow>& projects) {
  entries_.reserve(projects.size());
  for (const auto& p : projects) {
    Entry e{p.id, {}};
    e.names.push_back(text::normalize(p.name));
    for (const auto& a : p.aliases) e.names.push_back(text::normalize(a));
    entries_.push_back(std::move(e));
  }
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    for (std::size_t i = 0; i < entries_[k].names.size(); ++i) {
      const std::string& n = entries_[k].names[i];
      if (n.size() >= 3) by_first_byte_[static_cast<unsigned char>(n[0])].push_back(Name{k, i});
    }
  }
}

// A name is mentioned where it stands in the text with no ASCII letter or digit right before
// or after it (mentions_normalized): every such place is tried once, and the earliest entry
// found wins. A name never begins inside a character, so no place inside one is missed. Text
// that is all ASCII lower-cases byte by byte, so it is searched as it is, each byte lowered
// where it is read.
const std::string* ProjectMentions::first_mentioned(std::string_view text) const {
  if (entries_.empty()) return nullptr;
  auto search = [&](std::string_view hay, auto lower) -> const std::string* {
    std::size_t best = entries_.size();
    for (std::size_t p = 0; p < hay.size() && best > 0; ++p) {
      if (p > 0 && is_ascii_alnum(lower(hay[p - 1]))) continue;
      for (const Name& n : by_first_byte_[lower(hay[p])]) {
        if (n.entry >= best) break;
        const std::string& name = entries_[n.entry].names[n.name];
        if (hay.size() - p < name.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(hay[p + k]) == static_cast<unsigned char>(name[k]);
        if (!same) continue;
        const std::size_t after = p + name.size();
        if (after < hay.size() && is_ascii_alnum(lower(hay[after]))) continue;
        best = n.entry;
        break;
      }
    }
    return best < entries_.size() ? &entries_[best].id : nullptr;
  };
  if (text::is_ascii(text)) {
    return search(text, [](char c) -> unsigned char { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  }
  const std::string lowered = text::to_lower(text);
  return search(lowered, [](char c) -> unsigned char { return static_cast<unsigned char>(c); });
}

std::string ProjectMentions::match(std::string_view primary, std::string_view fallback_id,
                                   std::string_view secondary) const {
  if (const std::string* id = first_mentioned(primary)) return *id;
  if (!fallback_id.empty()) return std::string(fallback_id);
  if (const std::string* id = first_mentioned(secondary)) return *id;
  return {};
}

std::string alnum_or_space(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char32_t c : text::decode_utf8(input)) {
    if (is_alnum_char(c)) {
      text::append_utf8(out, c);
    } else {
      out += ' ';
    }
  }
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    // Every white space character is valid UTF-8 of one to three bytes; anything that does not
    // decode to one is part of a word.
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len > s.size()) len = 1;
    bool ws = false;
    if (len == 1) {
      ws = b < 0x80 && text::is_white_space(b);
    } else {
      auto u = text::decode_utf8(s.substr(i, len));
      if (u.size() == 1 && u[0] != 0xFFFD) {
        ws = text::is_white_space(u[0]);
      } else {
        len = 1;
      }
    }
    if (ws && start != std::string_view::npos) {
      words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

}  // namespace vorda::rules
