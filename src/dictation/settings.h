// The settings of dictation anywhere as the dictation panel edits them: on or off, whether
// the polish may read the foreground window, the global shortcut and its trigger, the
// heads-up marker's look and place, how long the history stays, and the user's rules for
// the polish ("think rules"). Every read goes to the settings table; values outside their
// vocabularies read as the defaults.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/settings.h"
#include "records/views.h"
#include "util/result.h"

namespace vorda::store {
class Db;
}

namespace vorda::dictation {

using records::DictationSettings;
using records::ThinkRule;

inline constexpr std::string_view kDefaultDictationShortcut = "Ctrl+Super+Space";
inline constexpr std::size_t kMaxShortcutBytes = 80;
inline constexpr std::size_t kMaxThinkRules = 40;
inline constexpr std::size_t kMaxThinkRuleChars = 240;

// The trimmed shortcut, or "Press a shortcut." (blank, or over 80 bytes) or "Windows will
// not register that shortcut." (the shortcut parser refuses it).
Result<std::string> validate_dictation_shortcut(std::string_view text);
// The trimmed text when it is "off", "1d", "7d" or "30d"; else "Choose Off, 1 day, 7 days,
// or 30 days.".
Result<std::string> validate_history_keep(std::string_view text);

// Exact (untrimmed, case-sensitive) members of each vocabulary.
bool known_trigger_mode(std::string_view text);
bool known_hud_mark(std::string_view text);
bool known_hud_place(std::string_view text);

// "correct-indecisiveness" and "structure-lists", with "drop-filler-words" in front when
// `drop_fillers`; all enabled.
std::vector<ThinkRule> builtin_think_rules(bool drop_fillers);
// Texts trimmed and cut to 240 characters, blank rules dropped, blank or repeated ids
// replaced by new UUIDs, every rule enabled, at most 40 rules.
std::vector<ThinkRule> normalize_think_rules(const std::vector<ThinkRule>& rules);
// The stored rule list normalized; the built-ins while nothing readable is stored (the
// drop-fillers rule among them as "dictation_drop_fillers" says). Never fails.
std::vector<ThinkRule> load_think_rules(store::Db& db);

// The current settings with their defaults, or the error text of a failed read.
Result<DictationSettings> load_dictation_settings(store::Db& db);

// Validates a complete new set (the first failing check's text; nothing stored) and stores
// its eight keys in one transaction (a failed write leaves all of them as they were).
Status save_dictation_settings(store::Db& db, const DictationSettings& wanted);

}  // namespace vorda::dictation
