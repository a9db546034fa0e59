// Names to listen for: names remembered from the moment (the attached calendar event, the page,
// the projects), the names of the live session, and the dictionary's names, ranked into one
// short list that steers the speech-to-text tool and the dictation polish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::dictation {

struct RememberedName {
  std::string name;             // trimmed, 1 to 80 bytes
  std::string source;           // "job", "catalog", "project"
  std::int64_t remembered_at;   // whole seconds since the Unix epoch
  float weight;
};

inline constexpr float kJobWeight = 10.0f;
inline constexpr float kCatalogWeight = 0.5f;
inline constexpr float kProjectWeight = 1.0f;

// Replaces everything `source` said before with these names (trimmed, 1 to 80 bytes, the first
// of each spelling ignoring ASCII case).
void remember_context_names(std::string_view source, const std::vector<std::string>& names, float weight);

// A copy of the remembered names in remembering order (empty when the list is unusable).
std::vector<RememberedName> remembered_names();

// Replaces the names of the live session.
void set_session_names(std::optional<std::vector<std::string>> names);
std::optional<std::vector<std::string>> session_names();

// The people and project names of a session's calendar JSON text; none when there is none.
std::optional<std::vector<std::string>> session_context_names(std::string_view calendar_json);

// At most 36 names, best first: dictionary names, then written corrections, then remembered and
// session names by weight.
std::vector<std::string> hearing_names();

// "Names: {}.\nPrefer these spellings when speech is close." or empty text.
std::string names_prompt();

// The spelling hint of the dictation polish instructions, or empty text.
std::string dictionary_prompt_hint();

}  // namespace vorda::dictation
