#include "rules/answer_parse.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "json/record.h"
#include "util/text.h"

namespace vorda::rules {
namespace {

using Value = nlohmann::json;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The next byte at or after `i` that is not ASCII white space, or -1 at the end.
int next_non_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  return i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(s, start, at - start);
    out.append(to);
  }
  out.append(s, start, std::string::npos);
  s = std::move(out);
}

bool is_fragment(const Value& v) {
  if (!v.is_object() || !v.contains("text")) return false;
  if (v.contains("title") || v.contains("summary") || v.contains("topic_notes")) return false;
  return v.contains("done") || v.size() < 4;
}

std::int32_t score_parsed(std::size_t length, const Result<Value>& parsed) {
  if (!parsed.ok() || !parsed->is_object()) return -100;
  const Value& v = *parsed;
  if (is_fragment(v)) return -50;
  auto n = static_cast<std::int64_t>(length / 120);
  n += v.contains("title") ? 5 : 0;
  n += v.contains("summary") ? 5 : 0;
  n += v.contains("topic_notes") ? 8 : 0;
  n += v.contains("mind_map") ? 3 : 0;
  n += v.contains("categories") ? 2 : 0;
  n += v.contains("action_items") ? 2 : 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

// The walk of `truncated_object_repairs` over the text from its first brace. Keeping a copy of
// the closer stack at every cut point would be quadratic, so the walk records positions only;
// the stack at a position is found again by walking up to it.
struct RepairWalk {
  std::string stack;  // expected closers, innermost last
  bool in_string = false;
  bool complete = false;  // the first object closed
  std::optional<std::size_t> cut;
  std::optional<std::size_t> string_start;
};

// Walks s[0, stop) (all of it when `stop` is npos), recording cut points along the way.
RepairWalk repair_walk(std::string_view s, std::size_t stop = std::string_view::npos) {
  RepairWalk w;
  bool escape = false;
  const std::size_t end = std::min(stop, s.size());
  for (std::size_t i = 0; i < end; ++i) {
    const char c = s[i];
    if (w.in_string) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        w.in_string = false;
        // A string not followed by a colon was a value: the object can be cut after it.
        if (next_non_space(s, i + 1) != ':' && !w.stack.empty()) w.cut = i;
      }
      continue;
    }
    switch (c) {
      case '{':
        w.stack.push_back('}');
        break;
      case '[':
        w.stack.push_back(']');
        break;
      case '"':
        w.in_string = true;
        w.string_start = i;
        break;
      case '}':
      case ']':
        if (!w.stack.empty()) w.stack.pop_back();
        if (w.stack.empty()) {
          w.complete = true;
          return w;
        }
        w.cut = i;
        break;
      default:
        if ((c >= '0' && c <= '9') || c == 'e' || c == 'l') {
          const int next = next_non_space(s, i + 1);
          if (next == ',' || next == ']' || next == '}') w.cut = i;
        }
        break;
    }
  }
  return w;
}

std::string closers(std::string_view stack) { return std::string(stack.rbegin(), stack.rend()); }

struct Candidate {
  std::string_view text;
  Result<Value> parsed = err("");
  std::int32_t score = 0;
};

std::string_view after_last_assistant(std::string_view cleaned) {
  const auto at = cleaned.rfind("assistant");
  std::string_view tail = at == std::string_view::npos ? cleaned : cleaned.substr(at + 9);
  return text::trim_view(tail);
}

OrganizerAnswer build_answer(const Value& v) {
  OrganizerAnswer a;
  const auto title = v.find("title");
  if (title != v.end() && title->is_string()) {
    a.title = title->get<std::string>();
  } else {
    const auto topics = v.find("topic_notes");
    a.title = topics != v.end() && topics->is_array() ? "Live topics" : "Untitled note";
  }
  const auto summary = v.find("summary");
  if (summary != v.end() && summary->is_string()) a.summary = summary->get<std::string>();
  if (const auto it = v.find("categories"); it != v.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (e.is_string()) a.categories.push_back(e.get<std::string>());
    }
  }
  if (const auto it = v.find("action_items"); it != v.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (e.is_string()) {
        a.action_items.push_back(e.get<std::string>());
      } else if (e.is_object()) {
        const auto t = e.find("text");
        if (t != e.end() && t->is_string()) a.action_items.push_back(t->get<std::string>());
      }
    }
  }
  if (const auto it = v.find("mind_map"); it != v.end()) {
    auto node = json::from_value<records::MindMapNode>(*it);
    a.mind_map = node.ok() ? std::move(node).value() : records::MindMapNode{a.title, {}};
  }
  if (const auto it = v.find("mind_map_confidence"); it != v.end()) {
    // Only a whole number counts: 87.5 and 90.0 alike give 0.
    if (it->is_number_unsigned()) {
      a.mind_map_confidence = std::min<std::uint64_t>(it->get<std::uint64_t>(), 100);
    } else if (it->is_number_integer()) {
      a.mind_map_confidence = std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 100);
    }
  }
  a.topic_notes = records::topic_notes_from_answer(v);
  return a;
}

}  // namespace

std::string strip_chat_markers(std::string_view text) {
  std::string s(text);
  replace_all(s, "<|im_start|>", "\n");
  replace_all(s, "<|im_end|>", "\n");
  replace_all(s, "<|endoftext|>", "\n");
  return s;
}

std::vector<std::string_view> json_object_candidate_views(std::string_view text, std::size_t scan_budget) {
  std::vector<std::string_view> out;
  std::size_t scanned = 0;
  for (std::size_t j = text.find('{'); j != std::string_view::npos; j = text.find('{', j + 1)) {
    int depth = 0;
    bool in_string = false, escape = false;
    for (std::size_t i = j; i < text.size(); ++i) {
      if (++scanned > scan_budget) return out;
      const char c = text[i];
      if (in_string) {
        if (escape) {
          escape = false;
        } else if (c == '\\') {
          escape = true;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) {
          out.push_back(text.substr(j, i - j + 1));
          break;
        }
      }
    }
  }
  return out;
}

std::vector<std::string> json_object_candidates(std::string_view text) {
  std::vector<std::string> out;
  for (auto v : json_object_candidate_views(text)) out.emplace_back(v);
  return out;
}

std::vector<std::string> truncated_object_repairs(std::string_view text) {
  const auto first = text.find('{');
  if (first == std::string_view::npos) return {};
  const std::string_view s = text.substr(first);
  const RepairWalk w = repair_walk(s);
  if (w.complete || w.stack.empty()) return {};
  std::vector<std::string> out;
  if (w.cut) {
    const RepairWalk at_cut = repair_walk(s, *w.cut + 1);
    out.push_back(std::string(s.substr(0, *w.cut + 1)) + closers(at_cut.stack));
  }
  if (w.in_string && w.string_start) {
    // The stack when the unfinished string opened (the quote itself changes nothing).
    const RepairWalk at_quote = repair_walk(s, *w.string_start);
    out.push_back(std::string(s) + '"' + closers(at_quote.stack));
  }
  return out;
}

bool looks_like_action_fragment(std::string_view text) {
  auto v = json::parse(text);
  return v.ok() && is_fragment(*v);
}

std::int32_t answer_candidate_score(std::string_view candidate) {
  return score_parsed(candidate.size(), json::parse(candidate));
}

std::string quote_for_log(std::string_view text) { return text::cut_chars(text::lossy_utf8(text), 2000); }

Result<OrganizerAnswer> parse_organizer_answer(std::string_view answer) {
  const std::string cleaned = strip_chat_markers(answer);
  const std::string_view tail = after_last_assistant(cleaned);

  // The tail is a slice of the cleaned text: of the same length, it is the same text, and
  // looking at it again would find nothing new.
  const bool whole = tail.size() == cleaned.size();
  auto balanced = json_object_candidate_views(tail);
  if (balanced.empty() && !whole) balanced = json_object_candidate_views(cleaned);
  auto repairs = truncated_object_repairs(tail);
  if (repairs.empty() && !whole) repairs = truncated_object_repairs(cleaned);

  // Candidates are slices of `repairs` and of the cleaned text, both left as they are from here on.
  std::vector<Candidate> candidates(repairs.size() + balanced.size());
  for (std::size_t i = 0; i < repairs.size(); ++i) candidates[i].text = repairs[i];
  for (std::size_t i = 0; i < balanced.size(); ++i) candidates[repairs.size() + i].text = balanced[i];
  if (candidates.empty()) return err(fmt::format("No JSON object in model output: {}", answer));

  // Each candidate is parsed once, for its score and for the attempt.
  for (auto& c : candidates) {
    c.parsed = json::parse(c.text);
    c.score = score_parsed(c.text.size(), c.parsed);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  // The last reason a candidate was refused, with the candidate it names (written out once, at
  // the end: candidates can be long and many).
  std::string last_reason;
  const Candidate* last_named = nullptr;
  for (const auto& c : candidates) {
    if ((c.parsed.ok() && is_fragment(*c.parsed)) || c.text.find("\"title\":\"string\"") != std::string_view::npos ||
        c.text.find("\"summary\":\"string\"") != std::string_view::npos) {
      continue;
    }
    last_named = &c;
    if (!c.parsed.ok()) {
      last_reason = c.parsed.error();
      continue;
    }
    const Value& v = *c.parsed;
    if (!v.is_object()) {
      last_reason = "JSON root is not an object";
      continue;
    }
    const auto title = v.find("title");
    const auto summary = v.find("summary");
    const auto topics = v.find("topic_notes");
    if (!(title != v.end() && title->is_string()) && !(summary != v.end() && summary->is_string()) &&
        !(topics != v.end() && topics->is_array())) {
      last_reason = "object missing title/summary";
      continue;
    }
    OrganizerAnswer a = build_answer(v);
    if (a.title.empty() && a.summary.empty()) {
      last_reason = "parsed JSON but title/summary were empty";
      last_named = nullptr;
      continue;
    }
    return a;
  }
  if (!last_named) return err("JSON parse error: " + last_reason);
  return err(fmt::format("JSON parse error: {} in: {}", last_reason, last_named->text));
}

}  // namespace vorda::rules
