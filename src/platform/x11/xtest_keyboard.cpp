// Typing through XTest.
//
// Each character goes through a spare keycode (one the keyboard map leaves empty)
// remapped to the character's keysym, so neither the layout nor the level keys change the
// text; Caps Lock is unlocked while typing and locked again after it. Spare keycodes are
// taken from the top of the range: a program that looks up a keysym's keycode finds the
// real key first.
//
// A client reads a changed mapping only some time after the change (it refetches it when
// the MappingNotify reaches it), so a keycode is never remapped again until kRemapGap has
// passed since the server handed out its last key event. When the spare keycodes run out,
// the one whose character comes back last in the text (or never) is remapped, waiting only
// when every candidate was pressed too recently. Keycodes keep their mapping between
// typings and are emptied again by a janitor thread once typing has rested for
// kRestoreAfter.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/key_input.h"
#include "platform/x11/session.h"

#include "platform/x11/xlib.h"

#include <X11/extensions/XTest.h>

namespace vorda::platform {
namespace {

using Clock = std::chrono::steady_clock;
using x11::Session;

constexpr auto kRemapGap = std::chrono::milliseconds(250);
constexpr auto kRestoreAfter = std::chrono::seconds(2);

constexpr KeySym kReturn = 0xff0d;
constexpr KeySym kTab = 0xff09;

KeySym keysym_for(char32_t c) {
  if (c == U'\n' || c == U'\r') return kReturn;
  if (c == U'\t') return kTab;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  return 0x01000000 | c;
}

bool is_level_key(KeySym s) {
  switch (s) {
    case 0xffe1:  // Shift_L
    case 0xffe2:  // Shift_R
    case 0xffe3:  // Control_L
    case 0xffe4:  // Control_R
    case 0xffe7:  // Meta_L
    case 0xffe8:  // Meta_R
    case 0xffe9:  // Alt_L
    case 0xffea:  // Alt_R
    case 0xffeb:  // Super_L
    case 0xffec:  // Super_R
    case 0xfe03:  // ISO_Level3_Shift (the right Alt of many layouts)
      return true;
    default:
      return false;
  }
}

// The keyboard map as the server holds it now.
struct Keymap {
  int min = 0;
  int max = 0;
  int per = 0;
  std::vector<KeySym> syms;

  bool read(Display* dpy) {
    XDisplayKeycodes(dpy, &min, &max);
    int count = max - min + 1;
    if (count <= 0) return false;
    KeySym* table = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), count, &per);
    if (!table || per <= 0) return false;
    syms.assign(table, table + static_cast<std::size_t>(count) * per);
    XFree(table);
    return true;
  }
  const KeySym* at(int code) const { return &syms[static_cast<std::size_t>(code - min) * per]; }
  bool empty_at(int code) const {
    const KeySym* s = at(code);
    return std::all_of(s, s + per, [](KeySym k) { return k == NoSymbol; });
  }
  // Holds `sym` and nothing else (the server may repeat it over levels and groups).
  bool holds(int code, KeySym sym) const {
    const KeySym* s = at(code);
    return per >= 1 && s[0] == sym && std::all_of(s, s + per, [&](KeySym k) { return k == sym || k == NoSymbol; });
  }
};

class XTestKeyboard : public KeyInput {
 public:
  std::size_t send_unicode(std::u32string_view chars) override {
    std::unique_lock<std::mutex> lock(mu_);
    auto session = Session::open();
    if (!session) return 0;
    x11::Session::Impl& s = session->impl();
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(s.dpy, &ev, &err, &major, &minor)) return 0;

    Keymap map;
    if (!map.read(s.dpy)) return 0;
    release_level_keys(s, map);

    XkbStateRec state{};
    bool caps_locked = XkbGetState(s.dpy, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
    if (caps_locked) XkbLockModifiers(s.dpy, XkbUseCoreKbd, LockMask, 0);

    forget_changed_slots(map);
    std::vector<int> free_codes;
    for (int code = map.max; code >= map.min; --code) {
      if (map.empty_at(code) && !slots_.count(code)) free_codes.push_back(code);
    }

    Plan plan(chars);
    for (auto& [code, slot] : slots_) slot.last_pos = kNever;
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      char32_t c = chars[i];
      if (plan.syms[i] == NoSymbol) {
        accepted += key_events_for(c);  // the line break is the Return of the line feed
        continue;
      }
      auto code = keycode_for(s, map, free_codes, plan, i);
      if (!code) break;
      if (!XTestFakeKeyEvent(s.dpy, *code, True, 0) || !XTestFakeKeyEvent(s.dpy, *code, False, 0)) break;
      Slot& slot = slots_[*code];
      slot.unsynced = true;
      slot.last_pos = i;
      accepted += key_events_for(c);
    }

    if (caps_locked) XkbLockModifiers(s.dpy, XkbUseCoreKbd, LockMask, LockMask);
    if (!s.sync_ok() && s.broken) return 0;
    stamp_sent();
    restore_at_ = Clock::now() + kRestoreAfter;
    start_janitor();
    cv_.notify_all();
    return accepted;
  }

 private:
  static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

  struct Slot {
    KeySym sym = NoSymbol;
    Clock::time_point sent{};     // when the server had its last key event
    bool unsynced = false;        // key events sent since the last sync
    std::size_t last_pos = kNever;  // where in the text being typed it was last pressed
  };

  // The keysym of every character of a text and where each comes back.
  struct Plan {
    std::vector<KeySym> syms;          // NoSymbol: typed by the next character
    std::vector<std::size_t> next;     // the next position with the same keysym
    std::map<KeySym, std::size_t> first;

    explicit Plan(std::u32string_view chars) : syms(chars.size()), next(chars.size(), kNever) {
      for (std::size_t i = 0; i < chars.size(); ++i) {
        bool crlf = chars[i] == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n';
        syms[i] = crlf ? NoSymbol : keysym_for(chars[i]);
      }
      for (std::size_t i = chars.size(); i-- > 0;) {
        if (syms[i] == NoSymbol) continue;
        auto it = first.find(syms[i]);
        if (it != first.end()) next[i] = it->second;
        first[syms[i]] = i;
      }
    }
    // The next position after `i` that needs the slot's keysym.
    std::size_t next_use(const Slot& slot, std::size_t i) const {
      if (slot.last_pos != kNever) return next[slot.last_pos];
      auto it = first.find(slot.sym);
      return it != first.end() && it->second > i ? it->second : kNever;
    }
  };

  // Key-ups for the level keys (Ctrl, Alt, Shift, Super) that are down.
  void release_level_keys(x11::Session::Impl& s, const Keymap& map) {
    char keys[32] = {};
    XQueryKeymap(s.dpy, keys);
    for (int code = map.min; code <= map.max; ++code) {
      if (!(keys[code / 8] & (1 << (code % 8)))) continue;
      const KeySym* syms = map.at(code);
      if (std::any_of(syms, syms + map.per, is_level_key)) XTestFakeKeyEvent(s.dpy, code, False, 0);
    }
  }

  // Keycodes someone else has remapped since are no longer ours.
  void forget_changed_slots(const Keymap& map) {
    for (auto it = slots_.begin(); it != slots_.end();) {
      bool ours = it->first >= map.min && it->first <= map.max && map.holds(it->first, it->second.sym);
      it = ours ? std::next(it) : slots_.erase(it);
    }
  }

  void stamp_sent() {
    auto now = Clock::now();
    for (auto& [code, slot] : slots_) {
      if (slot.unsynced) {
        slot.sent = now;
        slot.unsynced = false;
      }
    }
  }

  // The keycode that types the character at `i`: one already holding its keysym, else a free
  // spare, else the slot whose keysym the text needs last (or never), remapped once its
  // clients can have read its last mapping.
  std::optional<int> keycode_for(x11::Session::Impl& s, Keymap& map, std::vector<int>& free_codes, const Plan& plan,
                                 std::size_t i) {
    const KeySym sym = plan.syms[i];
    for (auto& [code, slot] : slots_) {
      if (slot.sym == sym) return code;
    }
    int code = 0;
    if (!free_codes.empty()) {
      code = free_codes.front();
      free_codes.erase(free_codes.begin());
    } else if (!slots_.empty()) {
      auto victim = [&](bool settled_only) -> std::optional<int> {
        const auto now = Clock::now();
        std::optional<int> best;
        for (auto& [c, slot] : slots_) {
          if (settled_only && (slot.unsynced || now < slot.sent + kRemapGap)) continue;
          if (!best) {
            best = c;
            continue;
          }
          const Slot& b = slots_[*best];
          auto nu = plan.next_use(slot, i), nb = plan.next_use(b, i);
          if (nu > nb || (nu == nb && slot.sent < b.sent)) best = c;
        }
        return best;
      };
      auto chosen = victim(true);
      if (!chosen) {
        if (!s.sync_ok()) return std::nullopt;
        stamp_sent();
        chosen = victim(false);
        std::this_thread::sleep_until(slots_[*chosen].sent + kRemapGap);
      }
      code = *chosen;
    } else {
      return std::nullopt;  // the keyboard map has no spare keycode
    }
    std::vector<KeySym> row(static_cast<std::size_t>(std::max(map.per, 2)), NoSymbol);
    row[0] = row[1] = sym;
    XChangeKeyboardMapping(s.dpy, code, static_cast<int>(row.size()), row.data(), 1);
    if (!s.sync_ok()) {
      slots_.erase(code);
      return std::nullopt;
    }
    slots_[code] = Slot{sym, Clock::now(), false, kNever};
    return code;
  }

  // Empties the keycodes of ours that typing has left alone for kRestoreAfter.
  void start_janitor() {
    if (janitor_started_) return;
    try {
      std::thread([this] { janitor(); }).detach();
      janitor_started_ = true;
    } catch (const std::system_error&) {
      // Without the janitor the spare keycodes keep their last characters.
    }
  }

  void janitor() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (slots_.empty()) {
        cv_.wait(lock);
        continue;
      }
      if (cv_.wait_until(lock, restore_at_) != std::cv_status::timeout) continue;
      if (Clock::now() < restore_at_) continue;
      empty_slots();
    }
  }

  void empty_slots() {
    auto session = Session::open();
    if (session) {
      x11::Session::Impl& s = session->impl();
      Keymap map;
      if (map.read(s.dpy)) {
        std::vector<KeySym> row(static_cast<std::size_t>(map.per), NoSymbol);
        for (auto& [code, slot] : slots_) {
          if (code >= map.min && code <= map.max && map.holds(code, slot.sym)) {
            XChangeKeyboardMapping(s.dpy, code, map.per, row.data(), 1);
          }
        }
        s.sync_ok();
      }
    }
    slots_.clear();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Slot> slots_;
  Clock::time_point restore_at_{};
  bool janitor_started_ = false;
};

std::mutex& layer_lock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<KeyInput>& layer_slot() {
  static std::shared_ptr<KeyInput> layer;
  return layer;
}
// One for the process, never destroyed: its janitor thread may still wait when the
// process ends.
std::shared_ptr<KeyInput> x_layer() {
  static auto* keyboard = new XTestKeyboard();
  static std::shared_ptr<KeyInput> layer(keyboard, [](KeyInput*) {});
  return layer;
}

}  // namespace

std::size_t key_events_for(char32_t c) { return c > 0xFFFF ? 4 : 2; }

std::shared_ptr<KeyInput> key_input() {
  std::lock_guard<std::mutex> g(layer_lock());
  if (!layer_slot()) layer_slot() = x_layer();
  return layer_slot();
}

std::shared_ptr<KeyInput> replace_key_input(std::shared_ptr<KeyInput> layer) {
  std::lock_guard<std::mutex> g(layer_lock());
  auto previous = layer_slot() ? layer_slot() : x_layer();
  layer_slot() = layer ? std::move(layer) : x_layer();
  return previous;
}

}  // namespace vorda::platform
