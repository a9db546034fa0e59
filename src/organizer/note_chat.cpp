/*
 * Holds the chat about one note: it builds the prompt and splits the model's answer into a
 * readable reply and an optional proposal of changes. The proposal is read from complete JSON
 * objects first and, failing that, salvaged string by string from broken ones. The reply is cut
 * separately from the same text, ending before a fence, marker or proposal object. The same
 * parsing cleans stored assistant turns, both when a chat is refreshed and when earlier turns go
 * back into a prompt.
 */
#include "organizer/note_chat.h"

#include <fmt/format.h>

#include "json/record.h"
#include "organizer/ask_helpers.h"
#include "organizer/prompt_fit.h"
#include "rules/answer_parse.h"
#include "util/text.h"

namespace vorda::organizer {

namespace {

using records::ActionItem;
using records::MindMapNode;
using records::NoteProposal;

// The prompt spells this marker out in its own text, so the two must change together.
constexpr std::string_view kMarker = "---PROPOSAL---";
// A looser heading than the prompt asks for. In a reply it is cut only at the start or after white
// space.
constexpr std::string_view kLooseMarker = "PROPOSAL:";

// Unlike std::isspace, this ignores the locale and accepts negative char values, which UTF-8 bytes
// can have.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The first position of `needle` at or after `from`, ignoring ASCII letter case.
std::size_t ifind(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (text::ascii_iequals(hay.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Reads a loosely written string value starting at `at`, up to `end`.
std::optional<std::string> loose_value(std::string_view text, std::size_t at, std::size_t end) {
  // Reading starts just past the key's closing quote, so a colon and an opening quote must follow,
  // with white space allowed around the colon.
  end = std::min(end, text.size());
  auto skip = [&] {
    while (at < end && ascii_space(text[at])) ++at;
  };
  skip();
  if (at >= end || text[at] != ':') return std::nullopt;
  ++at;
  skip();
  if (at >= end || text[at] != '"') return std::nullopt;
  ++at;
  std::string out;
  while (at < end) {
    char c = text[at++];
    // A closed string is returned even when it is empty; only an unclosed one must hold some text.
    if (c == '"') return out;
    if (c == '\\') {
      if (at >= end) break;
      char e = text[at++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        // Other escapes keep the escaped character, so an escaped quote becomes a quote and does
        // not end the string.
        default: out += e; break;
      }
      continue;
    }
    out += c;
  }
  // The text ran out inside the string, as when an answer stops at its token limit. What was read
  // is kept: `"title": "Plan fo` gives `Plan fo`.
  if (text::is_blank(out)) return std::nullopt;
  return out;
}

// A blank string counts as absent, as does a value of another type, so the field stays unset.
std::optional<std::string> string_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  std::string v = text::trim(it->get_ref<const std::string&>());
  if (v.empty()) return std::nullopt;
  return v;
}

// The tolerant reading for a list that fails the typed one. It takes bare strings and objects with
// a "text" string and skips the rest: `["Call back", {"text": "Pay", "done": "yes"}, 7]` gives two
// items, the second with its default `done`.
std::vector<ActionItem> loose_action_items(const nlohmann::json& list) {
  std::vector<ActionItem> out;
  for (const auto& el : list) {
    std::string t;
    ActionItem item;
    if (el.is_string()) {
      t = el.get<std::string>();
    } else if (el.is_object()) {
      auto tx = el.find("text");
      if (tx == el.end() || !tx->is_string()) continue;
      t = tx->get<std::string>();
      if (auto d = el.find("done"); d != el.end() && d->is_boolean()) item.done = d->get<bool>();
      if (auto s = el.find("status"); s != el.end() && s->is_string()) item.status = s->get<std::string>();
    } else {
      continue;
    }
    item.text = text::trim(t);
    if (item.text.empty()) continue;
    out.push_back(std::move(item));
  }
  return out;
}

// A field left unset differs from one set to an empty list: a "tags" array with no usable string
// still sets `tags`, while a missing key or a value that is not an array leaves it unset.
NoteProposal proposal_from_object(const nlohmann::json& o) {
  NoteProposal p;
  p.title = string_member(o, "title");
  p.summary = string_member(o, "summary");
  p.category = string_member(o, "category");
  if (auto it = o.find("action_items"); it != o.end() && it->is_array()) {
    auto typed = json::from_value<std::vector<ActionItem>>(*it);
    p.action_items = typed ? std::move(*typed) : loose_action_items(*it);
  }
  if (auto it = o.find("mind_map"); it != o.end()) {
    // A list is tried before a single node, which is wrapped into a list of one. If neither reads,
    // the map stays unset.
    if (auto list = json::from_value<std::vector<MindMapNode>>(*it)) {
      p.mind_map = std::move(*list);
    } else if (auto node = json::from_value<MindMapNode>(*it)) {
      p.mind_map = std::vector<MindMapNode>{std::move(*node)};
    }
  }
  if (auto it = o.find("tags"); it != o.end() && it->is_array()) {
    std::vector<std::string> tags;
    for (const auto& t : *it) {
      if (!t.is_string()) continue;
      std::string v = text::to_lower(text::trim(t.get_ref<const std::string&>()));
      if (!v.empty()) tags.push_back(std::move(v));
    }
    p.tags = std::move(tags);
  }
  return p;
}

// Goes from the last object to the first, because the prompt asks for the proposal after the
// reply, and an object quoted earlier should not win over it.
std::optional<NoteProposal> proposal_from_candidates(std::string_view c) {
  auto candidates = rules::json_object_candidates(c);
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    auto v = json::parse(*it);
    if (!v || !v->is_object() || v->empty()) continue;
    bool qualifies = false;
    // "category" is not among these keys: an object that carries only a category is not taken as a
    // proposal.
    for (const char* k : {"title", "summary", "action_items", "mind_map", "tags"}) qualifies = qualifies || v->contains(k);
    if (!qualifies) continue;
    NoteProposal p = proposal_from_object(*v);
    // An object whose known keys hold nothing usable is passed over, and the search goes on to the
    // one before it.
    if (!records::proposal_is_empty(p)) return p;
  }
  return std::nullopt;
}

// Works on JSON that does not parse, usually because it was cut off, and recovers only title,
// summary and task texts; map and tags are given up.
std::optional<NoteProposal> salvage_proposal(std::string_view c) {
  const std::string items_key = quoted("action_items");
  // Without this gate, prose that merely mentions a quoted "title" could be mistaken for a
  // proposal.
  if (!proposal_object_start(c) && c.find(items_key) == std::string_view::npos) return std::nullopt;
  auto nonempty = [](std::optional<std::string> v) { return v && !v->empty() ? v : std::nullopt; };
  std::optional<std::string> title = nonempty(loose_string_after_key(c, "title"));
  std::optional<std::string> summary = nonempty(loose_string_after_key(c, "summary"));
  std::vector<ActionItem> items;
  if (std::size_t k = c.find(items_key); k != std::string_view::npos) {
    const std::size_t begin = k + items_key.size();
    // The task list is taken to end at the next "mind_map" key, else at the next "tags" key, else
    // at the end of the text. This keeps "text" keys in later parts from becoming tasks.
    std::size_t end = c.find(quoted("mind_map"), begin);
    if (end == std::string_view::npos) end = c.find(quoted("tags"), begin);
    if (end == std::string_view::npos) end = c.size();
    const std::string text_key = quoted("text");
    std::size_t from = begin;
    while (items.size() < kMaxSalvagedItems) {
      std::size_t at = c.find(text_key, from);
      if (at == std::string_view::npos || at + text_key.size() > end) break;
      auto v = loose_value(c, at + text_key.size(), end);
      // A value that cannot be read ends the search, but the tasks gathered so far are kept.
      if (!v) break;
      if (!text::is_blank(*v)) {
        ActionItem item;
        item.text = text::trim(*v);
        items.push_back(std::move(item));
      }
      // Moves past the key just handled, so each round advances even when its value was blank.
      from = at + text_key.size();
    }
  }
  if (!title && !summary && items.empty()) return std::nullopt;
  NoteProposal p;
  p.title = title;
  p.summary = summary;
  if (!items.empty()) p.action_items = std::move(items);
  // Titles and summaries made only of white space pass the check for emptiness above, but they
  // cannot carry a proposal by themselves.
  const bool counts = (p.title && !text::is_blank(*p.title)) || p.action_items ||
                      (p.summary && !text::is_blank(*p.summary));
  if (!counts) return std::nullopt;
  return p;
}

// Each cut works on what the one before left. "Done.\n---PROPOSAL---\n{...}" ends at the marker
// and becomes "Done.".
std::string reply_text(std::string_view c) {
  std::string_view r = c;
  if (auto f = r.find("```"); f != std::string_view::npos) r = r.substr(0, f);
  // No match gives npos, the largest value, so the minimum taken below works without a special
  // case.
  std::size_t cut = ifind(r, kMarker);
  for (std::size_t at = ifind(r, kLooseMarker); at != std::string_view::npos; at = ifind(r, kLooseMarker, at + 1)) {
    // Requiring white space before the word leaves "My counterproposal: wait" whole, since an "r"
    // stands before the match.
    if (at == 0 || ascii_space(r[at - 1])) {
      cut = std::min(cut, at);
      break;
    }
  }
  if (cut != std::string_view::npos) r = r.substr(0, cut);
  // Finds complete objects wherever their known key stands, as in `{"category": "x", "title":
  // "y"}`, which the check for an opening key further down would miss.
  auto candidates = rules::json_object_candidates(r);
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const std::string& cand = *it;
    if (cand.find(quoted("summary")) != std::string::npos || cand.find(quoted("action_items")) != std::string::npos ||
        cand.find(quoted("title")) != std::string::npos) {
      if (auto at = r.find(cand); at != std::string_view::npos) r = r.substr(0, at);
      break;
    }
  }
  // Catches an object that was never closed, which cannot be a complete candidate.
  if (auto at = proposal_object_start(r)) r = r.substr(0, *at);
  // A marker can still stand at the very end, as in "Done.PROPOSAL:", where no white space let the
  // search above cut it. The text is trimmed again after it is removed.
  std::string out = text::trim(r);
  while (text::ends_with(out, kMarker)) out.resize(out.size() - kMarker.size());
  while (text::ends_with(out, kLooseMarker)) out.resize(out.size() - kLooseMarker.size());
  out = text::trim(out);
  // An answer that was nothing but a proposal still gets a readable reply.
  if (out.empty()) return kDefaultChatReply;
  return out;
}

}  // namespace

// Finds the first brace directly followed, apart from white space, by one of the known keys. No
// closing brace is needed, so it also works on a cut-off object. The closing quote is part of the
// match, so "titles" does not pass for "title".
std::optional<std::size_t> proposal_object_start(std::string_view text) {
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    std::size_t i = at + 1;
    while (i < text.size() && ascii_space(text[i])) ++i;
    std::string_view rest = text.substr(i);
    for (const char* k : {"title", "summary", "action_items", "mind_map", "tags"}) {
      if (text::starts_with(rest, quoted(k))) return at;
    }
  }
  return std::nullopt;
}

// Only the key's first occurrence is tried: if no string value follows it, later ones are not
// looked at.
std::optional<std::string> loose_string_after_key(std::string_view text, std::string_view key) {
  const std::string q = quoted(key);
  auto at = text.find(q);
  if (at == std::string_view::npos) return std::nullopt;
  return loose_value(text, at + q.size(), text.size());
}

// Both halves read the same stripped text, so cutting the reply takes nothing from the proposal.
ChatReply parse_chat_reply(std::string_view answer) {
  const std::string c = rules::strip_chat_markers(answer);
  ChatReply out;
  out.proposal = proposal_from_candidates(c);
  if (!out.proposal) out.proposal = salvage_proposal(c);
  out.reply = reply_text(c);
  return out;
}

// Returns whether a turn was altered. User turns are left alone.
bool refresh_chat_proposals(std::vector<records::ChatTurn>& chat) {
  bool changed = false;
  for (auto& turn : chat) {
    if (turn.role != "assistant") continue;
    // Parsed once, before the text is replaced: the rewritten text no longer holds the JSON that
    // the proposal comes from.
    ChatReply parsed = parse_chat_reply(turn.text);
    if (parsed.reply != turn.text) {
      turn.text = std::move(parsed.reply);
      changed = true;
    }
    // A proposal already on the turn is never replaced by one read from its text.
    if (!turn.proposal && parsed.proposal) {
      turn.proposal = std::move(parsed.proposal);
      changed = true;
    }
  }
  return changed;
}

// Appends to `out` with two spaces per level: "Trip" with the child "Hotel" gives "- Trip" and,
// below it, "  - Hotel". A node with a blank label is skipped only if it has no children;
// otherwise its bare dash keeps them at their depth.
void mind_map_outline(const std::vector<MindMapNode>& nodes, std::size_t depth, std::string& out) {
  for (const auto& n : nodes) {
    const std::string label = text::trim(n.label);
    if (label.empty() && n.children.empty()) continue;
    out.append(depth * 2, ' ');
    out += "- " + label + "\n";
    mind_map_outline(n.children, depth + 1, out);
  }
}

std::string note_chat_prompt(const records::NoteDetail& note, const std::vector<records::ChatTurn>& earlier,
                             std::string_view message) {
  return note_chat_prompt(note, earlier, message, ChatMaterial{});
}

std::string note_chat_prompt(const records::NoteDetail& note, const std::vector<records::ChatTurn>& earlier,
                             std::string_view message, const ChatMaterial& m) {
  std::string tags;
  for (std::size_t i = 0; i < note.tags.size(); ++i) tags += (i ? ", " : "") + note.tags[i];
  std::string tasks;
  // Tasks are taken from the front, so a lower limit drops the last ones.
  for (std::size_t i = 0; i < note.action_items.size() && i < m.tasks; ++i) {
    const auto& a = note.action_items[i];
    tasks += fmt::format("- [{}] {}\n", a.done ? "x" : " ", text::trim(a.text));
  }
  std::string outline;
  if (m.mind_map) mind_map_outline(note.mind_map, 0, outline);
  std::string chat;
  auto recent = recent_history_turns(earlier, std::min(m.turns, kChatHistoryTurns));
  // Walked in reverse, so that the newest turn comes last, next to the user's new message.
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    const records::ChatTurn& t = it->get();
    const bool assistant = t.role == "assistant";
    // Assistant turns are reduced to their readable part, so old proposals neither take up room in
    // the prompt nor show the model JSON inside a reply. User turns go in as written, up to the
    // length limit.
    const std::string said = assistant ? parse_chat_reply(t.text).reply : t.text;
    chat += fmt::format("{}: {}\n", assistant ? "vorda" : "User", text::cut_chars(said, kChatTurnChars));
  }
  // Doubled braces print as single ones; each lone pair takes the next argument, so the order of
  // the arguments must match the text.
  return fmt::format(
      "<|im_start|>system\n"
      "You help develop one vorda note. Answer from THIS note. Do not invent facts that are not in the note or the chat.\n"
      "Write a short plain-language reply the user can read. Never put JSON, code fences, raw keys, or field dumps in "
      "that reply.\n"
      "If the user is only asking a question, stop after the plain-language reply.\n"
      "If they want to improve, rewrite, plan, add tasks, or develop the note, after the reply output a line that is "
      "exactly ---PROPOSAL--- and then ONE JSON object.\n"
      "JSON keys (omit any you are not changing): title, summary, action_items, mind_map, tags, category.\n"
      "action_items is [{{\"text\":\"...\",\"done\":false}}]. mind_map is [{{\"label\":\"...\",\"children\":[]}}].\n"
      "Never change facts from the transcript. You may reorganize and add planning that clearly follows from it.\n"
      "<|im_end|>\n"
      "<|im_start|>user\n"
      "NOTE TITLE: {}\n"
      "CATEGORY: {}\n"
      "TAGS: {}\n"
      "SUMMARY:\n"
      "{}\n"
      "\n"
      "TASKS:\n"
      "{}\n"
      "MIND MAP:\n"
      "{}\n"
      "TRANSCRIPT:\n"
      "{}\n"
      "\n"
      "CHAT SO FAR:\n"
      "{}\n"
      "USER: {}\n"
      "<|im_end|>\n"
      "<|im_start|>assistant\n",
      note.title, note.category, tags, text::cut_chars(note.summary, m.summary_chars), tasks, outline,
      text::cut_chars(note.transcript, std::min(m.transcript_chars, kChatTranscriptChars)), chat, message);
}

Result<ChatReply> chat_with_note(const OrganizeEngine& engine, const records::NoteDetail& note,
                                 const std::vector<records::ChatTurn>& earlier, std::string_view message) {
  // On a local model too small for all of it, the transcript goes first (from its end), then
  // the oldest turns of the chat, the tasks from the last, the mind map, and the summary last.
  ChatMaterial m;
  // The setters write into `m`, and the builder passed below reads it again for each prompt.
  // Starting from the amount really present keeps a reduction from being spent on text that is not
  // there. The mind map is only on or off, hence its size of 1.
  const std::vector<Shrink> steps = {
      {std::min(text::char_count(note.transcript), kChatTranscriptChars), 0, [&m](std::size_t n) { m.transcript_chars = n; }},
      {std::min(earlier.size(), kChatHistoryTurns), 0, [&m](std::size_t n) { m.turns = n; }},
      {note.action_items.size(), 0, [&m](std::size_t n) { m.tasks = n; }},
      {1, 0, [&m](std::size_t n) { m.mind_map = n > 0; }},
      {text::char_count(note.summary), 0, [&m](std::size_t n) { m.summary_chars = n; }},
  };
  auto answer = complete_fitted(
      "organize", kChatTokens, [&] { return note_chat_prompt(note, earlier, message, m); }, steps,
      [&engine](const std::string& prompt, std::int32_t n_predict) {
        return llm_complete(engine, prompt, static_cast<std::uint32_t>(n_predict));
      });
  // On failure the error goes back as it is, and no default reply is made up for it.
  if (!answer) return std::move(answer).take_error();
  return parse_chat_reply(*answer);
}

}  // namespace vorda::organizer
