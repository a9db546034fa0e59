// Where the text caret of another application is, as its accessibility interface (AT-SPI
// over D-Bus) tells it. The bus is found through the session bus (`org.a11y.Bus`), or
// $AT_SPI_BUS_ADDRESS; without either there is no answer. Every call runs under a time
// limit, so an application that does not answer only costs that time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace vorda::platform::atspi {

// A rectangle in screen pixels as the application reports it.
struct Extents {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Extents&) const = default;
};

// The focused object of an application and its caret.
struct FocusedText {
  std::optional<Extents> before;  // the character before the caret
  std::optional<Extents> after;   // the character at the caret
  std::optional<Extents> object;  // the object itself
};

// The focused object of the application whose process is `pid`, looked for within `limit`;
// none when there is no accessibility bus, the application is not on it, nothing of it has
// the focus, or the time runs out. One lookup at a time runs; others wait for it.
std::optional<FocusedText> focused_text(pid_t pid, std::chrono::milliseconds limit);

}  // namespace vorda::platform::atspi
