// Synthetic keyboard input into whichever application has the keyboard focus.
//
// The X layer (x11/xtest_keyboard.cpp) serves the program; tests may put a layer of their
// own in its place. Without a display the X layer types nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace vorda::platform {

class KeyInput {
 public:
  virtual ~KeyInput() = default;

  // Lifts the Ctrl, Alt, Shift and Super keys that are held down, then types the
  // characters in order. Answers how many key events went through, counted as a key-down
  // and a key-up for each UTF-16 unit of a character: a character beyond the Basic
  // Multilingual Plane counts four.
  virtual std::size_t send_unicode(std::u32string_view chars) = 0;
};

// The key events one character stands for (2 or 4).
std::size_t key_events_for(char32_t c);

// The layer in use (the X layer unless a test replaced it).
std::shared_ptr<KeyInput> key_input();

// Puts `layer` in place of the current one and answers the one it replaced; null puts
// the X layer back.
std::shared_ptr<KeyInput> replace_key_input(std::shared_ptr<KeyInput> layer);

}  // namespace vorda::platform
