// Writing a note afresh from its whole transcript: one completion with a compact prompt, a
// shorter retry prompt when the first answer cannot be read, and a fixed "Captured note"
// result when the retry fails as well. Only a failure of the first model call is an error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "organizer/blocking_completion.h"
#include "records/action_item.h"
#include "records/nested.h"
#include "util/result.h"

namespace vorda::organizer {

inline constexpr const char* kCapturedNoteTitle = "Captured note";
inline constexpr std::size_t kCapturedSummaryChars = 180;
// The summary of the fixed result when the transcript is empty.
inline constexpr const char* kNoSpeechSummary = "No speech in this recording.";

struct ReprocessedNote {
  std::string title;
  std::string summary;
  std::vector<records::ActionItem> action_items;
  std::vector<records::MindMapNode> mind_map;  // exactly one root node
  bool operator==(const ReprocessedNote&) const = default;
};

std::string reprocess_prompt(std::string_view transcript, bool drop_fillers);
std::string reprocess_retry_prompt(std::string_view transcript, bool drop_fillers);

Result<ReprocessedNote> reprocess_transcript(const OrganizeEngine& engine, std::string_view transcript,
                                             bool drop_fillers);

}  // namespace vorda::organizer
