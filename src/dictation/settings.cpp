/*
 * Validates, defaults, loads and saves the dictation settings against the key/value settings
 * table. Loading is strict about reads but lenient about content: a failed read of a single-valued
 * setting returns its error, while a stored value outside its vocabulary silently becomes the
 * default. Saving refuses the whole set at the first bad value, before anything is written. Both
 * directions share the same validators, and the think rules pass through one normalizer on the way
 * in and on the way out.
 */
#include "dictation/settings.h"

#include <set>
#include <utility>

#include "dictation/shortcut.h"
#include "store/settings.h"
#include "util/text.h"
#include "util/uuid.h"

namespace vorda::dictation {
namespace {

// These words are also written out by hand as fallbacks in load_dictation_settings and inside the
// error texts, so a change here has to be made there too. A stored word that leaves the list reads
// as the default from then on.
constexpr std::string_view kTriggerModes[] = {"hold", "toggle", "double"};
constexpr std::string_view kHudMarks[] = {"thread", "trail", "pulse", "off"};
constexpr std::string_view kHudPlaces[] = {"caret", "field", "screen"};
constexpr std::string_view kHistoryKeeps[] = {"off", "1d", "7d", "30d"};

template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&words)[N]) {
  for (auto w : words)
    if (text == w) return true;
  return false;
}

const char* flag_text(bool on) { return on ? "on" : "off"; }

}  // namespace

Result<std::string> validate_dictation_shortcut(std::string_view text) {
  std::string trimmed = text::trim(text);
  // The limit is in bytes and is taken after trimming, so surrounding white space does not count
  // against it.
  if (trimmed.empty() || trimmed.size() > kMaxShortcutBytes) return err("Press a shortcut.");
  // The parse serves as a check and its result is dropped. What is returned is the user's own
  // spelling, so " ctrl+d " gives "ctrl+d".
  if (!parse_shortcut(trimmed).ok()) return err("The desktop will not register that shortcut.");
  return trimmed;
}

Result<std::string> validate_history_keep(std::string_view text) {
  std::string trimmed = text::trim(text);
  if (!one_of(trimmed, kHistoryKeeps)) return err("Choose Off, 1 day, 7 days, or 30 days.");
  return trimmed;
}

bool known_trigger_mode(std::string_view text) { return one_of(text, kTriggerModes); }
bool known_hud_mark(std::string_view text) { return one_of(text, kHudMarks); }
bool known_hud_place(std::string_view text) { return one_of(text, kHudPlaces); }

std::vector<ThinkRule> builtin_think_rules(bool drop_fillers) {
  std::vector<ThinkRule> rules;
  if (drop_fillers) rules.push_back({"drop-filler-words", "Drop filler words", true});
  rules.push_back({"correct-indecisiveness", "Correct indecisiveness", true});
  rules.push_back({"structure-lists", "Structure lists as lists", true});
  return rules;
}

std::vector<ThinkRule> normalize_think_rules(const std::vector<ThinkRule>& rules) {
  std::vector<ThinkRule> out;
  std::set<std::string> used;
  for (const auto& rule : rules) {
    // Counts the rules kept so far, so blank entries in the input do not use up any of the 40
    // places.
    if (out.size() >= kMaxThinkRules) break;
    std::string body = text::trim(rule.text);
    // Cutting after the trim means leading white space does not eat into the 240 characters.
    if (text::char_count(body) > kMaxThinkRuleChars) body = text::cut_chars(body, kMaxThinkRuleChars);
    if (body.empty()) continue;
    std::string id = text::trim(rule.id);
    // The first rule with an id keeps it and later ones get a new one: ids "a", "a", "" come out
    // as "a" and two fresh UUIDs.
    if (id.empty() || used.contains(id)) id = uuid_v4();
    // Has to happen before the next line, which moves the id away.
    used.insert(id);
    out.push_back(ThinkRule{std::move(id), std::move(body), true});
  }
  return out;
}

std::vector<ThinkRule> load_think_rules(store::Db& db) {
  auto stored = store::get_setting(db, "dictation_think_rules");
  // When the table cannot be read, the drop-fillers flag is not asked for either, and the full
  // built-in list is returned.
  if (!stored.ok()) return builtin_think_rules(true);
  // A lambda, so that the flag is read only when the built-ins are really needed.
  auto builtins = [&] { return builtin_think_rules(store::read_flag_setting_or_true(db, "dictation_drop_fillers")); };
  if (!stored->has_value()) return builtins();
  auto parsed = records::parse_think_rules_json(**stored);
  if (!parsed.ok()) return builtins();
  // A stored list that parses to no rules stays empty; the built-ins do not come back.
  return normalize_think_rules(*parsed);
}

Result<DictationSettings> load_dictation_settings(store::Db& db) {
  DictationSettings s;
  auto enabled = store::read_flag_setting(db, "system_dictation", true);
  if (!enabled.ok()) return std::move(enabled).take_error();
  s.enabled = *enabled;
  auto screen = store::read_flag_setting(db, "dictation_screen_context", true);
  if (!screen.ok()) return std::move(screen).take_error();
  s.screenContext = *screen;

  // Each text setting: the stored value, or the error text of its read.
  auto read = [&](const char* key) { return store::get_setting(db, key); };

  auto shortcut = read("dictation_shortcut");
  if (!shortcut.ok()) return std::move(shortcut).take_error();
  s.shortcut = std::string(kDefaultDictationShortcut);
  // There are two layers to unwrap: the Result of the read, then the optional that is empty when
  // the key was never stored. The default set above survives both a missing value and one that
  // fails validation.
  if (shortcut->has_value())
    if (auto valid = validate_dictation_shortcut(**shortcut); valid.ok()) s.shortcut = *valid;

  auto trigger = read("dictation_trigger_mode");
  if (!trigger.ok()) return std::move(trigger).take_error();
  // has_value() must be tested first, since the dereference after it needs a stored value.
  s.triggerMode = trigger->has_value() && known_trigger_mode(**trigger) ? **trigger : "hold";

  auto mark = read("dictation_hud_mark");
  if (!mark.ok()) return std::move(mark).take_error();
  s.hudMark = mark->has_value() && known_hud_mark(**mark) ? **mark : "thread";

  auto place = read("dictation_hud_place");
  if (!place.ok()) return std::move(place).take_error();
  s.hudPlace = place->has_value() && known_hud_place(**place) ? **place : "caret";

  auto keep = read("dictation_history_keep");
  if (!keep.ok()) return std::move(keep).take_error();
  s.historyKeep = "7d";
  if (keep->has_value())
    if (auto valid = validate_history_keep(**keep); valid.ok()) s.historyKeep = *valid;

  // No error to pass on here, because load_think_rules falls back to the built-ins by itself.
  s.thinkRules = load_think_rules(db);
  return s;
}

Status save_dictation_settings(store::Db& db, const DictationSettings& wanted) {
  auto shortcut = validate_dictation_shortcut(wanted.shortcut);
  if (!shortcut.ok()) return std::move(shortcut).take_error();
  if (!known_trigger_mode(wanted.triggerMode)) return err("Choose hold, toggle, or hold with double-tap.");
  if (!known_hud_mark(wanted.hudMark)) return err("Choose thread, trail, pulse, or off.");
  if (!known_hud_place(wanted.hudPlace)) return err("Choose caret, field, or screen.");
  auto keep = validate_history_keep(wanted.historyKeep);
  if (!keep.ok()) return std::move(keep).take_error();
  // Normalizing never refuses: surplus rules are dropped and long texts cut. `wanted` is not
  // changed, so a caller that needs the stored ids and texts has to load them again.
  std::vector<ThinkRule> rules = normalize_think_rules(wanted.thinkRules);

  // Shortcut and history length go in as their validators trimmed them; the other three words had
  // to match exactly, so they are stored as given.
  return store::set_settings(db, {
                                     {"system_dictation", flag_text(wanted.enabled)},
                                     {"dictation_screen_context", flag_text(wanted.screenContext)},
                                     {"dictation_shortcut", *shortcut},
                                     {"dictation_trigger_mode", wanted.triggerMode},
                                     {"dictation_hud_mark", wanted.hudMark},
                                     {"dictation_hud_place", wanted.hudPlace},
                                     {"dictation_history_keep", *keep},
                                     {"dictation_think_rules", records::think_rules_to_json(rules)},
                                 });
}

}  // namespace vorda::dictation
