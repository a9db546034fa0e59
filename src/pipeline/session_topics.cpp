/*
 * Builds topic notes from a session-level answer in three steps whose order matters. A session
 * note comes first when the answer has a title or summary, then category notes, and a note of the
 * captured speech only when the list is still empty. The growing output list doubles as the record
 * of slugs in use, and the notes share one excerpt from the end of the window as evidence.
 */
#include "pipeline/session_topics.h"

#include <fmt/format.h>

#include "rules/similarity.h"
#include "util/text.h"

namespace vorda::pipeline {
namespace {

constexpr std::size_t kMaxCategoryNotes = 4;
constexpr std::size_t kCapturedSummaryChars = 280;
constexpr std::size_t kCapturedMinBytes = 40;

std::string last_characters(std::string_view s, std::size_t n) {
  // Counts decoded characters, not bytes, so the cut cannot land inside a multi-byte UTF-8
  // sequence.
  const std::u32string chars = text::decode_utf8(s);
  if (chars.size() <= n) return std::string(s);
  return text::encode_utf8(std::u32string_view(chars).substr(chars.size() - n));
}

records::MindMap one_node(std::string label) { return {records::MindMapNode{std::move(label), {}}}; }

}  // namespace

std::vector<organizer::TopicNote> session_topic_notes(const organizer::OrganizeResult& answer,
                                                      std::string_view window) {
  const std::string excerpt = last_characters(window, kSessionExcerptChars);
  std::vector<organizer::TopicNote> out;

  if (!text::is_blank(answer.title) || !text::is_blank(answer.summary)) {
    const bool blank_title = text::is_blank(answer.title);
    organizer::TopicNote n;
    n.id_hint = rules::slugify(blank_title ? std::string_view("session-notes") : std::string_view(answer.title));
    n.title = blank_title ? "Session notes" : answer.title;
    n.category = answer.categories.empty() ? "Live" : answer.categories.front();
    n.summary = text::is_blank(answer.summary) ? excerpt : answer.summary;
    n.action_items = answer.action_items;
    n.tags = {"session"};
    n.evidence = excerpt;
    n.mind_map = answer.mind_map;
    n.mind_map_confidence = 35;
    out.push_back(std::move(n));
  }

  // The cap covers the leading categories before duplicates are dropped: with five categories and
  // a repeat among the first four, the fifth is still not tried.
  const std::size_t categories = std::min(answer.categories.size(), kMaxCategoryNotes);
  for (std::size_t i = 0; i < categories; ++i) {
    const std::string& category = answer.categories[i];
    const std::string slug = rules::slugify(category);
    bool taken = false;
    // The session note is compared too, so a category with the same slug as the title adds no
    // second note.
    for (const auto& n : out) taken = taken || n.id_hint == slug;
    if (taken) continue;
    organizer::TopicNote n;
    n.id_hint = slug;
    n.title = category;
    n.category = category;
    n.summary = fmt::format("Notes related to {} from the live session.", category);
    n.tags = {category};
    n.evidence = excerpt;
    n.mind_map = one_node(category);
    n.mind_map_confidence = 25;
    out.push_back(std::move(n));
  }

  // The length is in bytes after trimming, so a window of mere whitespace leaves no note.
  if (out.empty() && text::trim_view(window).size() >= kCapturedMinBytes) {
    organizer::TopicNote n;
    n.id_hint = "captured-speech";
    n.title = "Captured speech";
    n.category = "Live";
    n.summary = text::cut_chars(excerpt, kCapturedSummaryChars);
    n.tags = {"inbox"};
    n.evidence = excerpt;
    n.mind_map = one_node("Captured speech");
    n.mind_map_confidence = 20;
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace vorda::pipeline
