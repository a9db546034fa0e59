// Projects the organizer keeps suggesting: each pass counts the new project names its topics
// suggest, and a name suggested by a second pass becomes a project of the user's own, up to
// twelve made this way.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "organizer/live_organizer.h"
#include "store/db.h"

namespace vorda::pipeline {

inline constexpr const char* kSuggestionCountsSetting = "project_suggestion_counts";
inline constexpr const char* kAutoProjectCountSetting = "auto_project_count";
inline constexpr std::int64_t kSuggestionPasses = 2;
inline constexpr std::int64_t kMaxAutoProjects = 12;
inline constexpr std::size_t kMinSuggestionBytes = 3;

// Counts this pass's suggestions (every topic, filed or not) and creates the projects that are
// due. Never fails: problems are logged or dropped.
void count_project_suggestions(store::Db& db, const std::vector<organizer::TopicNote>& topics);

}  // namespace vorda::pipeline
