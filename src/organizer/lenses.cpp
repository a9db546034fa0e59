/*
 * Holds the fixed lens ids as plain constants: one default list and one exact comparison.
 */
#include "organizer/lenses.h"

namespace vorda::organizer {

std::vector<std::string> default_organizer_modes() { return {"developer"}; }

bool is_builtin_lens(std::string_view id) {
  return id == "ideas" || id == "meetings" || id == "personal" || id == "research" || id == "developer";
}

}  // namespace vorda::organizer
