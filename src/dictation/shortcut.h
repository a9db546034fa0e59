// The text form of a global shortcut, as the dictation settings store it and as the
// desktop's key grab registers it: modifiers first, then exactly one main key, joined by
// "+" ("Ctrl+Super+Space", "Alt+D", "Ctrl+Shift+F9"). Names are matched without regard to
// ASCII letter case and may have white space around them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda::dictation {

enum ShortcutModifier : unsigned {
  kModShift = 1u << 0,
  kModCtrl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

struct Shortcut {
  unsigned modifiers = 0;    // ShortcutModifier bits
  std::uint32_t keysym = 0;  // the X keysym of the main key
  std::string key;           // the main key's name as this parser writes it ("Space", "D", "F9")
  bool operator==(const Shortcut&) const = default;
};

// The shortcut, or why it cannot be registered (an empty part, an unknown name, a
// modifier after the main key, no main key or more than one).
Result<Shortcut> parse_shortcut(std::string_view text);

}  // namespace vorda::dictation
