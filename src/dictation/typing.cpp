/*
 * Types finished dictation into the focused application as key events, repairs the spacing where
 * pieces meet, and remembers the last heard and typed pair. type_dictation_text runs the whole
 * path: dictionary, spacing, memory, typing, then history. Two pieces of state are shared by the
 * process: an atomic flag that asks for a space before the next typed text, and a slot for the
 * last dictation behind a mutex.
 */
#include "dictation/typing.h"

#include <fmt/format.h>

#include <atomic>

#include "dictation/apply.h"
#include "dictation/history.h"
#include "platform/key_input.h"
#include "util/poison_mutex.h"
#include "util/text.h"

namespace vorda::dictation {
namespace {

std::atomic<bool> g_field_held{false};

PoisonMutex& last_lock() {
  static PoisonMutex m;
  return m;
}
// Callers must hold last_lock() for as long as they use the returned reference.
std::optional<LastDictation>& last_slot() {
  static std::optional<LastDictation> slot;
  return slot;
}

using text::is_ascii_letter;

// U+00AA is the first letter beyond ASCII, so anything below it skips the Unicode lookup.
bool is_letter(char32_t c) { return is_ascii_letter(c) || (c >= 0xAA && text::is_alphabetic(c)); }

char32_t first_char(std::string_view s) {
  // A UTF-8 character has at most four bytes. The slice may cut a later character in half, but
  // only the front one is used.
  auto chars = text::decode_utf8(s.substr(0, std::min<std::size_t>(s.size(), 4)));
  return chars.empty() ? 0 : chars.front();
}

char32_t last_char(std::string_view s) {
  std::size_t start = s.size();
  while (start > 0 && s.size() - start < 4) {
    --start;
    // Steps back over continuation bytes, which look like 10xxxxxx, to the lead byte: for "é" (C3
    // A9) it passes A9 and stops at C3.
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  auto chars = text::decode_utf8(s.substr(start));
  return chars.empty() ? 0 : chars.back();
}

}  // namespace

std::string space_after_punctuation(std::string_view text) {
  std::u32string chars = text::decode_utf8(text);
  std::u32string out;
  out.reserve(chars.size() + chars.size() / 8);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    out.push_back(c);
    bool mark = c == U'!' || c == U',' || c == U'?' || c == U'.';
    // A mark at the very end gets no space, and in "Wait...what" only the last dot does, giving
    // "Wait... what".
    if (mark && i + 1 < chars.size() && is_letter(chars[i + 1])) out.push_back(U' ');
  }
  return text::encode_utf8(out);
}

std::string continue_with_space(std::string_view preceding, std::string_view text, bool continuing) {
  std::string s;
  if (continuing) {
    std::string t = text::trim(text);
    if (t.empty()) return {};
    // The segment brings its own space, so `preceding` plays no part when continuing.
    s = " " + t;
  } else {
    s = std::string(text);
  }
  if (s.empty()) return {};
  if (text::is_white_space(first_char(s))) return s;
  // "Hi" after "there" becomes " Hi"; with nothing before the caret it stays "Hi".
  if (!preceding.empty() && !text::is_white_space(last_char(preceding))) return " " + s;
  return s;
}

void hold_dictation_field() { g_field_held.exchange(true); }
void drop_dictation_field() { g_field_held.exchange(false); }
bool dictation_field_held() { return g_field_held.load(); }

Status type_with_leading_space(std::string_view text) {
  // Reading and clearing in one step keeps two typings from both using the flag. It stands before
  // the empty check so that empty text uses it up too.
  bool held = g_field_held.exchange(false);
  if (text.empty()) return {};
  if (held && !text::is_white_space(first_char(text))) return send_unicode_text(" " + std::string(text));
  return send_unicode_text(text);
}

Status send_unicode_text(std::string_view text) {
  if (text.empty()) return {};
  std::u32string chars = text::decode_utf8(text);
  std::size_t events = 0;
  // One character may need several events, so the expected total is summed character by character.
  for (char32_t c : chars) events += platform::key_events_for(c);
  std::size_t accepted = platform::key_input()->send_unicode(chars);
  // Part of the text may already have been typed when this error returns, so sending it all again
  // would repeat that part.
  if (accepted != events) return err(fmt::format("The desktop accepted {} of {} dictation key events.", accepted, events));
  return {};
}

void remember_last_dictation(std::string_view heard, std::string_view typed, bool continuing) {
  std::string h = text::trim(heard), t = text::trim(typed);
  if (h.empty() || t.empty()) return;
  auto guard = last_lock().lock();
  // Failing to get the lock loses just the memory; the dictation itself goes on.
  if (!guard.ok()) return;
  auto& slot = last_slot();
  auto now = std::chrono::steady_clock::now();
  // A continuing segment with nothing remembered starts a new entry.
  if (continuing && slot) {
    slot->heard = text::trim(slot->heard) + " " + h;
    slot->typed = text::trim_end(slot->typed) + " " + t;
    // Renewing the time makes the age count from the latest segment, not the first.
    slot->at = now;
  } else {
    slot = LastDictation{std::move(h), std::move(t), now};
  }
}

std::optional<LastDictation> last_dictation() {
  auto guard = last_lock().lock();
  if (!guard.ok()) return std::nullopt;
  return last_slot();
}

std::optional<LastDictation> fresh_last_dictation(std::chrono::steady_clock::duration max_age,
                                                  std::chrono::steady_clock::time_point now) {
  auto guard = last_lock().lock();
  if (!guard.ok()) return std::nullopt;
  auto& slot = last_slot();
  // An entry exactly `max_age` old is still returned.
  if (slot && now - slot->at > max_age) slot.reset();
  return slot;
}

void forget_last_dictation() {
  auto guard = last_lock().lock();
  if (guard.ok()) last_slot().reset();
}

Status type_dictation_text(store::Db& db, std::string_view text, bool continuing,
                           const std::optional<std::string>& heard) {
  std::string t = text::trim(text);
  std::string typed;
  if (!t.empty()) {
    // The dictionary runs first so that its replacements get the spacing rule as well.
    typed = space_after_punctuation(apply_dictionary(t));
    // type_with_leading_space sees this space and adds no second one, even when the field was
    // held.
    if (continuing) typed = " " + typed;
  }
  std::string heard_text = heard && !text::is_blank(*heard) ? text::trim(*heard) : t;
  // Remembered before typing, so a failed typing leaves the pair in memory, while the history
  // below is written only after success.
  remember_last_dictation(heard_text, typed, continuing);
  if (auto typing = type_with_leading_space(typed); !typing.ok()) return typing;
  record_dictation_history(db, typed, heard_text, continuing);
  return {};
}

}  // namespace vorda::dictation
