// One pass of the live organizer: the prompt goes to the organize engine as one streamed
// completion under the llm lock, the answer's progress goes to the page as "brain-work", and
// the answer is read tolerantly; an unusable answer is asked for once more with the short
// prompt before the pass gives up until the next one.
#pragma once

#include <string>

#include "organizer/live_organizer.h"
#include "util/result.h"

namespace vorda::runtime {
class App;
}

namespace vorda::organizer {

// Tokens the model may write per attempt.
inline constexpr std::int32_t kOrganizeTokens = 3600;

// Runs one pass over `in`. `progress_key` is the caller's: it holds the label and detail last
// shown and is updated as the answer streams in. Fails with the engine's error when the first
// completion fails, "llm lock poisoned" when the lock is, or "Organizer JSON unusable (will retry
// next pass): {} | retry: {}" when neither answer could be read.
Result<OrganizeResult> organize_transcript_window(const OrganizerPromptInput& in, const runtime::App& app,
                                                  std::string& progress_key);

}  // namespace vorda::organizer
