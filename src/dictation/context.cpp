/*
 * Reads the active X11 window's title and its process's executable path, then reduces them to a
 * context in context_of. The two texts are judged together, so a match in one of them blanks both.
 */
#include "dictation/context.h"

#include <array>

#include "platform/x11/session.h"
#include "util/text.h"

namespace vorda::dictation {
namespace {

constexpr std::array<std::string_view, 12> kSensitiveWords = {
    "bank", "wallet", "password", "passwd", "1password", "bitwarden",
    "lastpass", "credit card", "checkout", "cvv", "ssn", "social security",
};

// Sensitive: the text is not blank and redacts to empty text.
bool sensitive(std::string_view text) { return redact_sensitive(text).empty() && !text::is_blank(text); }

}  // namespace

std::string redact_sensitive(std::string_view text) {
  std::string lower = text::ascii_lower(text);
  for (std::string_view word : kSensitiveWords) {
    if (lower.find(word) != std::string::npos) return {};
  }
  return text::trim(text);
}

std::string file_stem(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the part after the last slash is searched, so a dot in a folder name cannot cut the path:
  // "/opt/app.d/tool" gives "tool".
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

DictationContext context_of(std::string_view title, std::string_view program_path) {
  std::string name = program_path.empty() ? std::string() : file_stem(program_path);
  // Blank text redacts to empty too, so sensitive() rules it out; a window without a title is not
  // marked sensitive for that alone.
  if (sensitive(title) || sensitive(name)) return DictationContext{"", "", "", true};
  return DictationContext{text::trim(title), text::trim(name), "", false};
}

DictationContext get_dictation_context() {
  auto session = platform::x11::Session::open();
  if (!session) return {};
  auto window = session->active_window();
  if (!window) return {};
  return context_of(window->title, platform::x11::process_executable(window->pid));
}

}  // namespace vorda::dictation
