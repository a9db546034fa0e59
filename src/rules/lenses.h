// The organizer's lenses: the built-in ways of reading a transcript into notes, and the two
// prompt blocks made from them (the modes that open the model's user turn and the lenses a
// topic may be stamped with).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorda::rules {

// One built-in lens. `id` is what the `organizer_modes` setting and a note's `lens` store.
struct Lens {
  std::string_view id;
  std::string_view label;
  std::string_view description;
  std::string_view mode_text;  // the line the modes block gives the model
};

// The five built-in lenses, in their fixed order: developer, meetings, ideas, personal, research.
const std::vector<Lens>& builtin_lenses();

// The lens ids used when the user has chosen none: "developer".
std::vector<std::string> default_organizer_modes();

// True exactly for the built-in lens ids "ideas", "meetings", "personal", "research" and
// "developer", compared as they stand (no trimming, case-sensitive).
bool is_builtin_lens(std::string_view id);

// The built-in lenses whose id equals one of `ids` exactly, in table order, each once.
std::vector<Lens> select_active_lenses(const std::vector<std::string>& ids);

// The modes block: the header and one "- {mode text}" line per active lens, or the one line
// asking for general organizing when none is active.
std::string active_modes_text(const std::vector<std::string>& ids);

// The lenses block: "- {id} — {description}" per active lens joined by line breaks, or the
// line asking to leave every lens empty when none is active.
std::string available_lenses_text(const std::vector<std::string>& ids);

}  // namespace vorda::rules
