// One pass of the live organizer: the prompt that asks the model to grow the session's topic
// notes, and the conversion of its parsed answer into the topics that are filed into notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/action_item.h"
#include "records/nested.h"
#include "records/organizer.h"
#include "rules/answer_parse.h"
#include "store/organizer_queries.h"

namespace vorda::organizer {

// One organizer topic, ready for filing.
struct TopicNote {
  std::string id_hint;        // slug, never empty
  std::string match_note_id;  // an existing note the topic continues, or empty
  std::string title;
  std::string category;
  std::string summary;
  std::vector<records::ActionItem> action_items;
  std::vector<std::string> tags;  // at most 8, trimmed, lower-cased, none empty
  std::string evidence;
  records::MindMap mind_map;  // exactly one node
  std::vector<records::RelatedNoteJson> related_notes;  // at most 8, note ids not empty
  std::string project;
  std::string project_suggestion;
  std::string lens;  // a built-in lens id or empty
  std::int64_t mind_map_confidence = 0;  // 0..100
  bool operator==(const TopicNote&) const = default;
};

// What one pass made of the session.
struct OrganizeResult {
  std::string title;
  std::string summary;
  std::vector<std::string> categories;
  std::vector<records::ActionItem> action_items;  // only `text` set
  records::MindMap mind_map;                      // exactly one node
  std::vector<TopicNote> topic_notes;
  // Where the pass organized only the beginning of the unorganized text (a local model's
  // context held no more): how many of its characters, counted in the stored transcript.
  std::optional<std::size_t> fresh_chars_taken;
  bool operator==(const OrganizeResult&) const = default;
};

// The last characters of the organize text the prompt shows.
inline constexpr std::size_t kSpeechWindowChars = 6000;

// What the prompt is made of, in the order the prompt uses it.
struct OrganizerPromptInput {
  std::string organize_text;  // the session's transcript with its context; only its end is sent
  std::string prior_summary;
  std::string prior_actions_json;
  std::string prior_mind_map_json;
  std::vector<store::NoteBrief> catalog;
  std::string modes_block;     // active_modes_text
  std::string projects_block;
  std::string lenses_block;    // available_lenses_text
  bool drop_fillers = true;
  // How many of the organize text's last characters the prompt shows (never more than
  // kSpeechWindowChars): fewer only where a local model's context asks for it.
  std::size_t speech_chars = kSpeechWindowChars;
};
// How many catalog notes the prompt shows, and how much of each summary.
inline constexpr std::size_t kCatalogNotes = 24;
inline constexpr std::size_t kCatalogSummaryChars = 180;

// The prompts' rule on speech fillers: drop them (with false starts), or keep them as spoken.
std::string_view filler_rule(bool drop_fillers);

// The existing-notes block: one line per note of the first 24, or "(none yet)".
std::string existing_note_lines(const std::vector<store::NoteBrief>& catalog);

// The full prompt of a pass, and the short one of its retry.
std::string live_organizer_prompt(const OrganizerPromptInput& in);
std::string short_organizer_prompt(const OrganizerPromptInput& in);

// One topic of the parsed answer as a `TopicNote`.
TopicNote to_topic_note(const records::TopicNoteJson& topic);

// The parsed answer as the pass's result.
OrganizeResult organize_result_from_answer(const rules::OrganizerAnswer& answer);

}  // namespace vorda::organizer
