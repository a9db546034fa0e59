// One pass of the live organizer: the prompt goes to the organize engine as one streamed
// completion under the llm lock, the answer's progress goes to the page as "brain-work", and
// the answer is read tolerantly; an unusable answer is asked for once more with the short
// prompt before the pass gives up until the next one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "organizer/live_organizer.h"
#include "util/result.h"

namespace vorda::runtime {
class App;
}

namespace vorda::organizer {

// Tokens the model may write per attempt.
inline constexpr std::int32_t kOrganizeTokens = 3600;
// A local model whose context leaves fewer tokens than this for the material after the full
// instructions gets the short prompt first.
inline constexpr std::int32_t kLeastMaterialTokens = 600;
// The least of the unorganized text a prompt holds (all of it when it is shorter).
inline constexpr std::size_t kLeastFreshChars = 400;

// The part of the session's transcript that no pass has organized yet. On a local model whose
// context cannot hold it, the pass organizes only its beginning (`first`) and says how much of
// it it took; the next pass goes on from there.
struct FreshText {
  std::size_t chars = 0;         // its characters at the end of the organize text
  std::size_t source_chars = 0;  // its characters in the stored transcript
  // The organize text whose transcript holds only the first `n` characters (counted in the
  // stored transcript, 1 to source_chars) of the part. Empty: the part is never cut.
  std::function<std::string(std::size_t n)> first;
};

// Runs one pass over `in`. `progress_key` is the caller's: it holds the label and detail last
// shown and is updated as the answer streams in. On the local model the prompt is fitted to the
// server's context (organizer/prompt_fit.h): the transcript window shrinks from its oldest end
// down to the unorganized text, the unorganized text from its end (down to a share of the room),
// the catalog from its end, the prior actions, mind map and summary drop out, and last the
// unorganized text shrinks to kLeastFreshChars; where the full instructions leave fewer than
// kLeastMaterialTokens for that material, the short prompt is the first attempt. A prompt the
// server still refuses as too long is sent again with half its material, twice at most in a
// pass. Fails with the engine's error when the first completion fails, "llm lock poisoned" when
// the lock is, the model's too-small context, or "Organizer JSON unusable (will retry next
// pass): {} | retry: {}" when neither answer could be read.
Result<OrganizeResult> organize_transcript_window(const OrganizerPromptInput& in, const runtime::App& app,
                                                  std::string& progress_key, const FreshText& fresh = {});

}  // namespace vorda::organizer
