// Learning from the user's edits: shortly after a dictation, what was heard and typed is
// compared with the focused field's current text; the words the user corrected by hand are
// offered (at most three) in the correction bar, whose Save puts them into the listening
// dictionary and whose Skip drops them.
//
// The field's text comes from the context source. The foreground window's context has no
// field text, so in daily use nothing is offered until a reader of the focused field is
// supplied through `set_edit_context_source`.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "records/settings.h"
#include "records/views.h"
#include "util/result.h"

namespace vorda::dictation {

using records::DictationContext;
using records::Pair;

// The origin of the application's own page: edits made there are never learned.
inline constexpr const char* kOwnPageOrigin = "vorda://localhost";

// An offer and the time it was made, and the records' age limit.
struct PendingCorrections {
  std::vector<Pair> corrections;
  std::chrono::steady_clock::time_point shown_at;
};
inline constexpr std::chrono::seconds kLearningMaxAge{20};

// Where the learner reads the focused window and field from; null puts
// `get_dictation_context` back.
using EditContextSource = std::function<DictationContext()>;
void set_edit_context_source(EditContextSource source);

// The clock of the learning records: the steady clock moved on by `offset` (0 in the
// program), so the age limit can be crossed without waiting.
std::chrono::steady_clock::time_point learning_now();
void set_learning_clock_offset(std::chrono::milliseconds offset);

// The command `observe_dictation_edit`: how many corrections are on offer (0 when nothing
// was learned or offered). Never fails.
std::size_t observe_dictation_edit();

// Save: learns the offered corrections in order; how many changed the dictionary, or the
// first refusal (the corrections after it are dropped). The offer is consumed either way.
Result<std::size_t> save_corrections();
// Skip: drops the offer.
void skip_corrections();
// Empties the offer slot; with `check_age` an offer that is too old gives nothing.
std::optional<PendingCorrections> take_pending_corrections(bool check_age);
// A copy of the offer, for tests and diagnostics.
std::optional<PendingCorrections> pending_corrections();

}  // namespace vorda::dictation
