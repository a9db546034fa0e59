// Topic notes made from the session-level answer when the model wrote none: a session note,
// up to four category notes, or, when the answer holds nothing, a "Captured speech" note of the
// transcript window, so an organize pass still leaves a note behind.
#pragma once

#include <string_view>
#include <vector>

#include "organizer/live_organizer.h"

namespace vorda::pipeline {

// The last characters of the transcript window that become the notes' evidence.
inline constexpr std::size_t kSessionExcerptChars = 1200;

std::vector<organizer::TopicNote> session_topic_notes(const organizer::OrganizeResult& answer,
                                                      std::string_view window);

}  // namespace vorda::pipeline
