/*
 * Gathers what a note says about one of its tasks and judges how usable that is. task_grounding
 * ties the parts together: task_keywords picks the task's telling words, split_sentences cuts the
 * summary and the merged transcript, keyword_hits scores the sentences, and
 * sounds_like_instruction decides which quotes are returned. The stored task is looked up by its
 * normalized text, which also serves the lookups of kind, focus, freedom and brief. The functions
 * keep no shared state, and several return views or pointers into their arguments, which must
 * outlive the result.
 */
#include "rules/task_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "rules/similarity.h"
#include "util/text.h"

namespace vorda::rules {
namespace {

// Compared with whole lower-cased words, so "used" is dropped while "user" stays a keyword.
constexpr std::string_view kKeywordStopWords[] = {
    "a",        "an",        "the",      "to",        "of",       "and",        "or",        "for",
    "in",       "on",        "at",       "by",        "with",     "from",       "into",      "this",
    "that",     "these",     "those",    "it",        "its",      "be",         "is",        "are",
    "was",      "were",      "do",       "does",      "we",       "they",       "them",      "you",
    "your",     "our",       "i",        "me",        "my",       "so",         "just",      "also",
    "very",     "about",     "through",  "have",      "has",      "had",        "but",       "not",
    "than",     "then",      "implement", "implementation", "ensure", "review", "understand", "need",
    "needs",    "make",      "create",   "better",    "organization", "organise", "organize", "please",
    "something", "anything", "everything", "using",   "used",     "use",        "get",       "got",
    "put",      "lets",      "let",      "want",      "wants",    "wanted",     "going",     "gonna",
    "yeah",     "okay",      "yes"};
static_assert(std::size(kKeywordStopWords) == 83);

// Matched as substrings of lower-cased text, so "call" is also found in "called". Entries must be
// lower case.
constexpr std::string_view kIntentPhrases[] = {
    "should",  "shouldn't", "will",     "won't",    "need to",  "needs to",   "have to",     "has to",
    "let's",   "lets",      "going to", "gonna",    "decided",  "decision",   "plan is",     "ship",
    "send",    "email",     "call",     "schedule", "plop",     "put",        "move",        "land",
    "review",  "wait until", "do not",  "don't",    "can wait", "want you to", "i need",     "we need",
    "instead", "before we", "after we"};
static_assert(std::size(kIntentPhrases) == 35);

constexpr std::string_view kDetailWords[] = {"friday", "monday", "tuesday", "wednesday", "thursday", "saturday", "sunday",
                                             "today",  "tomorrow", "week",  "email",     "quote",    "schedule", "column",
                                             "invoice", "vendor", "roof",   "photo",     "ui"};
static_assert(std::size(kDetailWords) == 19);

// The leading space of " then" keeps it from matching inside a word such as "strengthen".
constexpr std::string_view kPlacementPhrases[] = {"without", "into",  "belongs", "goes in", "go in",     "go into",
                                                  "is the",  "are the", " then", "first,",  "first then"};
static_assert(std::size(kPlacementPhrases) == 11);

constexpr std::string_view kNarrationPhrases[] = {"you can possibly",
                                                  "first you got a list",
                                                  "you got a list",
                                                  "something that i'm looking for",
                                                  "something that i am looking for",
                                                  "find something",
                                                  "move forward with this",
                                                  "starts by identifying"};

constexpr std::string_view kTopicShiftPhrases[] = {"in terms of", "what about", "how about", "speaking of"};

constexpr std::string_view kVagueTaskPhrases[] = {"something",     "similar mechanism", "anyone to use", "or something",
                                                  "figure out",    "look into",         "we need to"};

// Exact byte search: the phrases are lower case, so the caller must pass lower-cased text.
template <std::size_t N>
bool contains_any(std::string_view hay, const std::string_view (&phrases)[N]) {
  for (auto p : phrases)
    if (hay.find(p) != std::string_view::npos) return true;
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank_after_terminator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Finds three single letters joined by hyphens, as when a name is spelled out: "J-o-h-n" matches
// and "x-ray" does not. The loop bound keeps s[i + 4] inside the text.
bool spelled_letters(std::string_view s) {
  for (std::size_t i = 0; i + 5 <= s.size(); ++i) {
    // A letter just before means this one ends a longer word, so it can't open a spelled sequence.
    if (i > 0 && is_ascii_letter(s[i - 1])) continue;
    if (is_ascii_letter(s[i]) && s[i + 1] == '-' && is_ascii_letter(s[i + 2]) && s[i + 3] == '-' &&
        is_ascii_letter(s[i + 4]))
      return true;
  }
  return false;
}

}  // namespace

// Returns distinct lower-cased words in text order. Non-ASCII bytes end a word just as punctuation
// does. "Fix the roof vents, roof first" gives roof, vents, first: "fix" and "the" are too short
// and the second "roof" is a repeat.
std::vector<std::string> task_keywords(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_alnum(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_ascii_alnum(text[j])) ++j;
    std::string run = text::ascii_lower(text.substr(i, j - i));
    i = j;
    if (run.size() < 4) continue;
    if (std::find(std::begin(kKeywordStopWords), std::end(kKeywordStopWords), run) != std::end(kKeywordStopWords))
      continue;
    if (std::find(out.begin(), out.end(), run) != out.end()) continue;
    out.push_back(std::move(run));
  }
  return out;
}

// Counts how many of the keywords occur, not how often, and finds them inside longer words too:
// "roof" hits "roofing". Keywords must be lower case, as task_keywords returns them.
std::size_t keyword_hits(std::string_view text, const std::vector<std::string>& keywords) {
  if (keywords.empty()) return 0;
  std::string lower = text::ascii_lower(text);
  std::size_t n = 0;
  for (const auto& k : keywords) n += lower.find(k) != std::string::npos;
  return n;
}

// The result holds views into the text, so the text must outlive it. Pieces under 20 characters
// are dropped, not joined to a neighbour: "Call Bob. Then order the new roof tiles." yields only
// the second sentence. Blank text yields an empty list.
std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> out;
  auto take = [&](std::string_view piece) {
    std::string_view t = text::trim_view(piece);
    if (text::char_count(t) >= 20) out.push_back(t);
  };
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A sentence ends at a terminator followed by white space or the text's end, so the point
    // inside "3.6 m" or "v1.2" and the first dots of "..." end nothing.
    const bool ends = i + 1 == text.size() || is_blank_after_terminator(text[i + 1]);
    if ((c == '.' || c == '!' || c == '?') && ends) {
      take(text.substr(start, i + 1 - start));
      ++i;
      while (i < text.size() && is_blank_after_terminator(text[i])) ++i;
      start = i;
      continue;
    }
    ++i;
  }
  // The last piece may lack a terminator and still counts as a sentence.
  if (start < text.size()) take(text.substr(start));
  // When every piece was too short, the whole trimmed text stands as one sentence, so short text
  // that isn't blank still gives a result.
  if (out.empty()) {
    std::string_view t = text::trim_view(text);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

bool has_narration_phrase(std::string_view lower) { return contains_any(lower, kNarrationPhrases); }

bool is_hypothetical_something(std::string_view lower) {
  bool opener = text::starts_with(lower, "i'd") || text::starts_with(lower, "i would") ||
                text::starts_with(lower, "we'd") || text::starts_with(lower, "we would");
  return opener && lower.find("something") != std::string_view::npos;
}

// Counting alone would accept ")(", so a close that comes before its open fails at once.
bool brackets_balance(std::string_view s, char open, char close) {
  long opens = 0, closes = 0;
  for (char c : s) {
    if (c == open) ++opens;
    if (c == close) {
      ++closes;
      if (closes > opens) return false;
    }
  }
  return opens == closes;
}

bool has_placement_phrase(std::string_view lower) { return contains_any(lower, kPlacementPhrases); }

bool has_question_mark(std::string_view s) { return s.find('?') != std::string_view::npos; }

// Expects `lower` to be the lower-cased form of `s`; capitals can only be seen in `s`.
bool has_concrete_detail(std::string_view s, std::string_view lower) {
  if (std::any_of(s.begin(), s.end(), is_ascii_digit)) return true;
  auto chars = text::decode_utf8(s);
  // Starts at the second character, because a capital at the start of a sentence says nothing
  // about a name. Decoding lets capitals outside ASCII count as well.
  for (std::size_t i = 1; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if ((c >= 'A' && c <= 'Z') || u_isUUppercase(static_cast<UChar32>(c))) return true;
  }
  if (contains_any(lower, kDetailWords)) return true;
  // Without a digit, capital or detail word, a sentence needs both an intent and a placement
  // phrase.
  return contains_any(lower, kIntentPhrases) && has_placement_phrase(lower);
}

// Rejects fragments, narration and short questions first, then requires an intent or placement
// phrase and a concrete detail. "We need to order the new roof tiles by Friday." passes: ten
// words, "need to", and the capital in "Friday".
bool sounds_like_instruction(std::string_view sentence) {
  auto words = split_white_space(sentence);
  // Words are rejoined with single spaces so that a phrase such as "need to" is still found when a
  // line break splits it.
  std::string s;
  for (auto w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  s = text::trim(s);
  if (s.empty()) return false;
  if (words.size() < 7) return false;
  std::string lower = text::ascii_lower(s);
  if (spelled_letters(s)) return false;
  // A closing hyphen, em dash or en dash marks speech that broke off.
  if (text::ends_with(s, "-") || text::ends_with(s, "\xE2\x80\x94") || text::ends_with(s, "\xE2\x80\x93")) return false;
  // A sentence that stops on a connecting word was cut short. The leading space makes it a whole
  // word, so "photo" doesn't count as ending in "to".
  for (std::string_view end : {" to", " the", " a", " an", " and", " or", " of", " for", " in", " on", " at", " with"})
    if (text::ends_with(lower, end)) return false;
  if (s.find("- ") != std::string::npos && std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return false;
  if (contains_any(lower, kTopicShiftPhrases)) return false;
  if (has_narration_phrase(lower)) return false;
  if (is_hypothetical_something(lower)) return false;
  if (!brackets_balance(s, '[', ']') || !brackets_balance(s, '(', ')')) return false;
  if (s.front() == '[' || s.front() == ']' || s.back() == '[' || s.back() == ']') return false;
  // Longer questions stay, since a request can be phrased as one.
  if (words.size() < 12 && has_question_mark(s)) return false;
  if (!contains_any(lower, kIntentPhrases) && !has_placement_phrase(lower)) return false;
  return has_concrete_detail(s, lower);
}

// A vague phrase makes the task thin whatever the quotes say. Otherwise one quote of at least 40
// characters is enough to make it not thin, and an empty list leaves it thin.
bool is_thin_task_text(std::string_view task_text, const std::vector<std::string>& quotes) {
  std::string lower = text::ascii_lower(task_text);
  if (contains_any(lower, kVagueTaskPhrases)) return true;
  for (const auto& q : quotes)
    if (text::char_count(q) >= 40) return false;
  return true;
}

std::string merge_transcript_segments(std::string_view transcript) {
  // Cut at "\n---\n", then each part at "\n---"; clean and drop empty segments.
  auto cut_at = [](std::string_view s, std::string_view sep) {
    // Always returns at least one part, possibly empty. The separator must not be empty, or the
    // search would never advance.
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
      std::size_t p = s.find(sep, from);
      if (p == std::string_view::npos) {
        parts.push_back(s.substr(from));
        return parts;
      }
      parts.push_back(s.substr(from, p - from));
      from = p + sep.size();
    }
  };
  std::vector<std::string_view> segments;
  for (auto part : cut_at(transcript, "\n---\n")) {
    for (auto piece : cut_at(part, "\n---")) {
      // A rule longer than three hyphens leaves its rest at the front of the piece: "\n-----"
      // leaves "--", which is stripped here.
      std::string_view t = text::trim_view(piece);
      while (!t.empty() && t.front() == '-') t.remove_prefix(1);
      t = text::trim_view(t);
      if (!t.empty()) segments.push_back(t);
    }
  }
  // A transcript of nothing but rules and blanks has no segments and comes back trimmed.
  if (segments.empty()) return text::trim(transcript);

  std::string merged;
  for (auto s : segments) {
    // A segment that contains all the text so far replaces it, which handles transcripts that are
    // saved again as they grow.
    if (merged.empty() || s.find(merged) != std::string_view::npos) {
      merged = std::string(s);
      continue;
    }
    if (merged.find(s) != std::string::npos) continue;
    // Compared as code points, so the cut after an overlap can't split a UTF-8 sequence and
    // lengths count characters.
    std::u32string a = text::decode_utf8(merged), b = text::decode_utf8(s);
    std::size_t limit = std::min(a.size(), b.size()), overlap = 0;
    // Runs from long to short, so the first match is the longest overlap. Fewer than 24 shared
    // characters count as chance; if either side is shorter than that, the loop doesn't run.
    for (std::size_t k = limit; k >= 24; --k) {
      if (std::memcmp(a.data() + (a.size() - k), b.data(), k * sizeof(char32_t)) == 0) {
        overlap = k;
        break;
      }
    }
    if (overlap > 0) {
      // With an overlap of 30 characters, the new segment is added from its 31st character on,
      // with no separator, because the text continues.
      merged += text::encode_utf8(std::u32string_view(b).substr(overlap));
    } else {
      merged += '\n';
      merged += s;
    }
  }
  return merged;
}

// Returns the first item whose normalized text is equal, or null. The pointer leads into `items`
// and is valid only while that vector is unchanged.
const records::ActionItem* find_action_item(const std::vector<records::ActionItem>& items, std::string_view task_text) {
  std::string want = text::normalize(task_text);
  for (const auto& item : items)
    if (text::normalize(item.text) == want) return &item;
  return nullptr;
}

std::pair<std::string, std::string> stored_focus_and_freedom(const std::vector<records::ActionItem>& items,
                                                             std::string_view task_text) {
  const auto* item = find_action_item(items, task_text);
  if (!item) return {};
  return {text::trim(item->pack_focus), text::trim(item->pack_freedom)};
}

std::vector<records::CatchupAnswer> stored_brief(const std::vector<records::ActionItem>& items,
                                                 std::string_view task_text) {
  const auto* item = find_action_item(items, task_text);
  if (!item) return {};
  return item->brief;
}

// A task that isn't stored in the note is passed with an empty kind; the note's title serves as
// the extra text.
ActionKind task_kind_in_note(const records::NoteDetail& note, std::string_view task_text) {
  const auto* item = find_action_item(note.action_items, task_text);
  return infer_action_kind(item ? std::string_view(item->kind) : std::string_view(), task_text, note.title);
}

// Without keywords, as for "Fix it", no sentence scores: the why falls back to the first summary
// sentence, and only the task's stored evidence can become a quote.
TaskGrounding task_grounding(const records::NoteDetail& note, std::string_view task_text) {
  TaskGrounding g;
  auto keywords = task_keywords(task_text);

  // The why: up to three summary sentences that hold a keyword, else the first sentence.
  auto summary = split_sentences(note.summary);
  std::size_t taken = 0;
  for (auto sentence : summary) {
    if (taken == 3) break;
    if (keyword_hits(sentence, keywords) >= 1) {
      if (taken > 0) g.why += ' ';
      g.why += sentence;
      ++taken;
    }
  }
  if (taken == 0 && !summary.empty()) g.why = std::string(summary.front());

  // Transcript quotes: the sentences with the most keyword hits, each with its next sentence
  // when that holds a keyword too.
  std::vector<std::string> quotes;
  std::string merged = merge_transcript_segments(note.transcript);
  if (!text::trim_view(merged).empty()) {
    // These sentences are views into `merged`, which must stay unchanged while they are in use.
    auto sentences = split_sentences(merged);
    struct Candidate {
      std::size_t hits;
      std::size_t number;
    };
    std::vector<Candidate> candidates;
    std::vector<std::size_t> hits(sentences.size());
    for (std::size_t k = 0; k < sentences.size(); ++k) {
      hits[k] = keyword_hits(sentences[k], keywords);
      if (hits[k] >= 1) candidates.push_back({hits[k], k});
    }
    // The stable sort keeps sentences with equal hits in transcript order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.hits > b.hits; });
    // Marks sentences already quoted, alone or as a follower. With hits 1, 3, 2, 0 the second
    // sentence goes first and takes the third along; the first then stands alone, as its follower
    // is used.
    std::vector<bool> used(sentences.size(), false);
    for (const auto& c : candidates) {
      if (quotes.size() >= 4) break;
      if (used[c.number]) continue;
      used[c.number] = true;
      std::string q(sentences[c.number]);
      std::size_t next = c.number + 1;
      if (next < sentences.size() && hits[next] >= 1 && !used[next]) {
        used[next] = true;
        q += ' ';
        q += sentences[next];
      }
      // A quote of 420 characters stays whole; a longer one is cut to 419 plus the ellipsis, so
      // neither exceeds 420.
      if (text::char_count(q) >= 421) {
        q = text::trim(text::cut_chars(q, 419)) + "\xE2\x80\xA6";
      } else {
        q = text::trim(q);
      }
      // Transcripts can repeat themselves, so a quote that contains an earlier one, or lies within
      // it, is skipped.
      bool overlaps = std::any_of(quotes.begin(), quotes.end(), [&](const std::string& t) {
        return t.find(q) != std::string::npos || q.find(t) != std::string::npos;
      });
      if (!overlaps) quotes.push_back(std::move(q));
    }
  }

  // The task's own evidence goes first.
  if (const auto* item = find_action_item(note.action_items, task_text)) {
    std::string evidence = text::trim(item->evidence);
    if (!evidence.empty()) {
      // Removes an equal quote first, so the evidence doesn't appear twice once it is put in
      // front.
      quotes.erase(std::remove_if(quotes.begin(), quotes.end(),
                                  [&](const std::string& q) { return text::trim_view(q) == evidence; }),
                   quotes.end());
      quotes.insert(quotes.begin(), evidence);
      if (quotes.size() > 4) quotes.resize(4);
    }
  }

  // Up to four quotes are gathered but at most three returned, in order. The evidence must pass
  // the same test, so the list can end up empty.
  for (auto& q : quotes)
    if (sounds_like_instruction(q) && g.quotes.size() < 3) g.quotes.push_back(std::move(q));
  return g;
}

}  // namespace vorda::rules
