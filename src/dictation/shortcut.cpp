/*
 * Turns text such as "Ctrl+Shift+F9" into modifier bits, one X keysym and a display name for the
 * key. parse_shortcut splits at "+" and offers each part to the modifier lookup first and to the
 * main-key lookup second. The main-key lookup tries single characters, key-code names, function
 * keys and numpad digits before it scans the name table. The lookups report a miss as an empty
 * optional, and parse_shortcut alone words the errors; nothing is shared between calls.
 */
#include "dictation/shortcut.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "util/text.h"

namespace vorda::dictation {
namespace {

struct NamedKey {
  std::string_view name;  // as written back
  std::uint32_t keysym;
};

// Keys by name (compared ASCII-lower-cased), with the aliases the shortcut texts of other
// desktop programs use.
constexpr NamedKey kShortcutKeys[] = {
    {"Space", 0x0020},        {"Enter", 0xff0d},        {"Return", 0xff0d},      {"Tab", 0xff09},
    {"Backspace", 0xff08},    {"Escape", 0xff1b},       {"Esc", 0xff1b},         {"Delete", 0xffff},
    {"Del", 0xffff},          {"Insert", 0xff63},       {"Home", 0xff50},        {"End", 0xff57},
    {"PageUp", 0xff55},       {"PageDown", 0xff56},     {"Left", 0xff51},        {"Up", 0xff52},
    {"Right", 0xff53},        {"Down", 0xff54},         {"ArrowLeft", 0xff51},   {"ArrowUp", 0xff52},
    {"ArrowRight", 0xff53},   {"ArrowDown", 0xff54},    {"PrintScreen", 0xff61}, {"ScrollLock", 0xff14},
    {"Pause", 0xff13},        {"CapsLock", 0xffe5},     {"NumLock", 0xff7f},     {"Comma", 0x002c},
    {"Period", 0x002e},       {"Slash", 0x002f},        {"Semicolon", 0x003b},   {"Quote", 0x0027},
    {"Backquote", 0x0060},    {"BracketLeft", 0x005b},  {"BracketRight", 0x005d}, {"Backslash", 0x005c},
    {"Minus", 0x002d},        {"Equal", 0x003d},        {"Plus", 0x002b},        {"NumpadAdd", 0xffab},
    {"NumpadSubtract", 0xffad}, {"NumpadMultiply", 0xffaa}, {"NumpadDivide", 0xffaf},
    {"NumpadDecimal", 0xffae}, {"NumpadEnter", 0xff8d},
};

// Punctuation written as itself ("Ctrl+/").
constexpr std::string_view kShortcutPunctuation = "`-=[]\\;',./";

// Expects text that is already lower-cased. Aliases share a bit and the caller combines bits with
// OR, so "Ctrl+Control+A" equals "Ctrl+A". Note that "cmdorctrl" means Ctrl, while plain "cmd"
// means Super.
std::optional<unsigned> shortcut_modifier(std::string_view lower) {
  if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" || lower == "commandorcontrol") return kModCtrl;
  if (lower == "shift") return kModShift;
  if (lower == "alt" || lower == "option") return kModAlt;
  if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command" || lower == "win") return kModSuper;
  return std::nullopt;
}

// Parses the digits of `s` as a number from `lo` to `hi`.
std::optional<int> shortcut_number(std::string_view s, int lo, int hi) {
  // Two digits at most, so the sum below stays under 100 and cannot overflow.
  if (s.empty() || s.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // A leading zero is refused, so "F5" is a key and "F05" is not; a lone "0" still passes when
  // `lo` allows it.
  if (n < lo || n > hi || (s.size() == 2 && s[0] == '0')) return std::nullopt;
  return n;
}

// `part` must not be empty, because lower[0] is read without a check; parse_shortcut refuses empty
// parts beforehand. The returned modifiers are 0, and the caller copies just the keysym and the
// name.
std::optional<Shortcut> shortcut_main_key(std::string_view part) {
  std::string lower = text::ascii_lower(part);
  // X keysyms of ASCII letters and digits equal their character codes, so "d" gives 0x64, the
  // unshifted letter, with the name "D".
  auto letter_or_digit = [](char c) -> std::optional<Shortcut> {
    if (c >= 'a' && c <= 'z')
      return Shortcut{0, static_cast<std::uint32_t>(c), std::string(1, static_cast<char>(c - 'a' + 'A'))};
    if (c >= '0' && c <= '9') return Shortcut{0, static_cast<std::uint32_t>(c), std::string(1, c)};
    return std::nullopt;
  };
  if (lower.size() == 1) {
    if (auto k = letter_or_digit(lower[0])) return k;
    // "+" is missing from this list because it separates the parts; that key is written "Plus" and
    // found in the table.
    if (kShortcutPunctuation.find(lower[0]) != std::string_view::npos)
      return Shortcut{0, static_cast<std::uint32_t>(static_cast<unsigned char>(lower[0])), lower};
    return std::nullopt;
  }
  // "KeyA" and "Digit1", as key codes are named in the page.
  if (lower.size() == 4 && lower.starts_with("key") && lower[3] >= 'a' && lower[3] <= 'z') return letter_or_digit(lower[3]);
  if (lower.size() == 6 && lower.starts_with("digit")) return letter_or_digit(lower[5]);
  if (lower[0] == 'f') {
    // Function keys have consecutive keysyms: "F12" gives 0xffbe + 11 = 0xffc9. Text that is no
    // number from 1 to 24 falls through to the later checks.
    if (auto n = shortcut_number(std::string_view(lower).substr(1), 1, 24))
      return Shortcut{0, 0xffbeu + static_cast<std::uint32_t>(*n - 1), fmt::format("F{}", *n)};
  }
  if (lower.starts_with("numpad")) {
    // "Numpad7" gives 0xffb0 + 7 = 0xffb7, while "NumpadAdd" fails the number test and goes on to
    // the table.
    if (auto n = shortcut_number(std::string_view(lower).substr(6), 0, 9); n && lower.size() == 7)
      return Shortcut{0, 0xffb0u + static_cast<std::uint32_t>(*n), fmt::format("Numpad{}", *n)};
  }
  for (const auto& k : kShortcutKeys) {
    // The matched entry's own spelling is returned, so "esc" becomes "Esc" and "escape" becomes
    // "Escape". Both have the same keysym, yet the two Shortcuts compare unequal because the name
    // takes part in ==.
    if (text::ascii_lower(k.name) == lower) return Shortcut{0, k.keysym, std::string(k.name)};
  }
  return std::nullopt;
}

}  // namespace

// "Ctrl+Super+Space" gives modifiers 2 | 8 = 10, keysym 0x20 and key "Space".
Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut out;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view raw = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string_view part = text::trim_view(raw);
    // Catches blank text, a doubled "+" and a trailing one: after "Ctrl+" the next start equals
    // the text's length, which gives an empty last part.
    if (part.empty()) return err(fmt::format("empty part in shortcut \"{}\"", text));
    if (auto mod = shortcut_modifier(text::ascii_lower(part))) {
      if (have_key) return err(fmt::format("modifier \"{}\" after the main key", part));
      out.modifiers |= *mod;
    } else if (auto key = shortcut_main_key(part)) {
      if (have_key) return err(fmt::format("more than one main key (\"{}\" after \"{}\")", part, out.key));
      out.keysym = key->keysym;
      out.key = key->key;
      have_key = true;
    } else {
      return err(fmt::format("unknown key \"{}\"", part));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached when every part was a modifier, as in "Ctrl+Alt".
  if (!have_key) return err("no main key in the shortcut");
  return out;
}

}  // namespace vorda::dictation
