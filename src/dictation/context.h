// Where dictated text will land: the foreground window's title and the name of the
// program that owns it, blanked when the window looks like a banking, payment or password
// screen. The same sensitivity test keeps such dictations out of the dictation history.
#pragma once

#include <string>
#include <string_view>

#include "records/views.h"

namespace vorda::dictation {

using records::DictationContext;

// The trimmed text, or empty text when it contains one of the sensitive words ("bank",
// "password", "cvv" ...; ASCII case ignored, anywhere, also inside longer words).
std::string redact_sensitive(std::string_view text);

// The last path component without its extension: "/opt/my.tool" -> "my", "my.tool.exe" ->
// "my.tool"; a name whose only "." is its first character keeps it.
std::string file_stem(std::string_view path);

// The context of the window title and program path given (the reader's last step).
DictationContext context_of(std::string_view title, std::string_view program_path);

// The foreground window's context; empty and not sensitive without a display or window.
DictationContext get_dictation_context();

}  // namespace vorda::dictation
