// The one-time data passes run at start-up, before any worker exists.
//
// Each pass repairs or enriches what earlier versions stored and is guarded by a settings
// row whose key ends in "_version": the pass runs while that row is missing or differs
// from its target value (byte for byte), logs one info line with its counts when it
// succeeds having changed something (none when there was nothing to do) and then stores
// the target, and logs a warning ending in "failed (will retry next launch): {error}" when
// it fails. No pass ever stops the start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "brains/note_links.h"
#include "pipeline/merged_notes.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::pipeline {

// The settings keys and target values of the seven passes, in the order they run.
inline constexpr const char* kOrganizerRetryKey = "organize_gave_up_retry_version";
inline constexpr const char* kNoteDedupeKey = "dedupe_pass_version";
inline constexpr const char* kMindMapDedupeKey = "mindmap_dedupe_version";
inline constexpr const char* kLinkCleanupKey = "link_cleanup_version";
inline constexpr const char* kRefineResetKey = "refine_attempts_reset_version";
inline constexpr const char* kProjectSeedKey = "projects_seed_version";
inline constexpr const char* kActionDedupeKey = "action_dedupe_version";

// A note is filed into a project by its vector when its cosine to the project's centroid
// is at least this.
inline constexpr float kProjectCentroidMin = 0.8f;

// The warnings of one pass; each "{}" is the error text.
struct PassTexts {
  std::string failed;      // the body failed
  std::string unrecorded;  // the target could not be stored
};

// Runs `body` unless `key` holds exactly `target`. The body answers its info line (none for
// no line) or an error.
void run_versioned_pass(store::Db& db, const std::string& key, const std::string& target,
                        const std::function<Result<std::optional<std::string>>(store::Db&)>& body,
                        const PassTexts& texts);

// Runs the seven passes in order; never fails.
void run_versioned_passes(store::Db& db);

// The pass bodies. Each answers its counts or the first error that stops it.
Result<std::int64_t> organizer_retry_pass(store::Db& db);
Result<std::size_t> note_dedupe_pass(store::Db& db, const NoteLinkUpkeep& links = note_link_upkeep());
Result<std::size_t> mind_map_dedupe_pass(store::Db& db);
Result<brains::LinkRewrite> link_cleanup_pass(store::Db& db);
Result<std::int64_t> refine_attempts_reset_pass(store::Db& db);

struct ProjectSeedCounts {
  std::size_t created = 0;
  std::size_t by_name = 0;
  std::size_t by_centroid = 0;
  bool operator==(const ProjectSeedCounts&) const = default;
};
Result<ProjectSeedCounts> project_seed_pass(store::Db& db);
Result<std::size_t> action_dedupe_pass(store::Db& db);

}  // namespace vorda::pipeline
