/*
 * Keeps one marker window in step with a shared state. Callers change the state under the HUD
 * lock, then write to the eventfd; the HUD thread wakes, gathers pointer and caret data, lets
 * place_hud pick the position, and renders and presents a frame. While the marker is visible the
 * thread redraws on a timer, and once it is hidden the thread sleeps until it is woken. State set
 * before the thread exists is kept for its first frame.
 */
#include "dictation/hud.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/x11/overlay.h"
#include "platform/x11/session.h"
#include "util/log.h"
#include "util/poison_mutex.h"
#include "util/text.h"

namespace vorda::dictation {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps the write phase on screen at least this long while the HUD stays on, even when the caption
// changes sooner.
constexpr auto kWriteAtLeast = std::chrono::milliseconds(480);
constexpr auto kFrameEvery = std::chrono::milliseconds(16);
constexpr auto kCaretFresh = std::chrono::seconds(2);
constexpr auto kPinFresh = std::chrono::seconds(3);

// The one HUD of the process. Never destroyed: its thread runs until the process ends.
struct Hud {
  // Guards state, window_id and wake_fd; start_lock guards started.
  PoisonMutex lock;
  HudState state;
  // The window: its X id and the eventfd that wakes its thread (the "window message").
  unsigned long window_id = 0;
  int wake_fd = -1;

  std::mutex start_lock;
  bool started = false;
};

Hud& hud() {
  static auto* h = new Hud();
  return *h;
}

// Asks the HUD thread for a frame; a failure is ignored.
void post(int wake_fd) {
  // An eventfd adds up its writes, so several posts before the thread wakes can cost a single
  // frame.
  if (wake_fd >= 0) ::eventfd_write(wake_fd, 1);
}

std::string key(std::string_view text) { return text::ascii_lower(text::trim(text)); }

// One frame; answers whether the HUD is shown (the frame timer keeps running then).
bool draw_hud_frame(platform::x11::Session& session, platform::x11::OverlayWindow& window) {
  Hud& h = hud();
  // Only the place is read under this first lock, so that the X calls below do not hold up
  // callers. If the place changes in between, store_hud_style posts again and the next frame is
  // gathered for the new one.
  HudPlace place;
  {
    auto guard = h.lock.lock();
    if (!guard.ok()) {
      window.hide();
      return false;
    }
    place = h.state.place;
  }
  FrameView view;
  if (place != HudPlace::screen) {
    launch_caret_probe_if_due(session);
    view.window_caret = find_window_caret(session);
  }
  if (auto p = session.pointer()) view.cursor = std::pair{p->x, p->y};
  if (place == HudPlace::screen) {
    auto [x, y] = view.cursor.value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
    if (auto area = session.work_area_at(platform::x11::Point{x, y})) view.work_area = std::array{area->x, area->y, area->x + area->width};
  }

  bool visible = false;
  float t = 0, height = 18;
  HudPhase phase = HudPhase::idle;
  std::pair<std::int32_t, std::int32_t> at{0, 0};
  {
    auto guard = h.lock.lock();
    if (!guard.ok()) {
      window.hide();
      return false;
    }
    // Read under the HUD lock because set_dictation_hud clears the published caret under it, so a
    // frame sees the clearing and the switch-on together.
    if (auto published = published_caret(); published.ok()) view.published = *published;
    auto now = Clock::now();
    visible = place_hud(h.state, view, now);
    t = hud_clock(h.state, now);
    phase = drawn_phase(h.state, now);
    height = h.state.height;
    at = hud_window_position(h.state);
  }
  if (!visible) {
    window.hide();
    return false;
  }
  std::vector<std::uint8_t> buffer(kHudBufferBytes, 0);
  render_hud(buffer, t, height, phase);
  window.present(buffer, at.first, at.second);
  return true;
}

void run_hud_window(int wake_fd) {
  auto session = platform::x11::Session::open();
  auto window = session ? platform::x11::OverlayWindow::create(*session, kHudWidth, kHudHeight) : nullptr;
  Hud& h = hud();
  if (!window) {
    log::get("dictation")->warn("dictation heads-up window not available (no X display or no click-through support)");
    return;
  }
  {
    // Until this point wake_fd is -1 and posts do nothing, so the post below asks for the frame
    // that earlier changes could not.
    auto guard = h.lock.lock();
    if (!guard.ok()) return;
    h.window_id = window->id();
    h.wake_fd = wake_fd;
  }
  post(wake_fd);
  std::optional<Clock::time_point> next_frame;
  for (;;) {
    std::optional<std::chrono::milliseconds> limit;
    if (next_frame) {
      // An overdue frame gives a wait of 0 instead of a negative one.
      limit = std::max(std::chrono::milliseconds(0),
                       std::chrono::duration_cast<std::chrono::milliseconds>(*next_frame - Clock::now()));
    }
    if (window->wait(wake_fd, limit) == platform::x11::OverlayWindow::Wake::broken) break;
    bool shown = draw_hud_frame(*session, *window);
    next_frame = shown ? std::optional(Clock::now() + kFrameEvery) : std::nullopt;
  }
  auto guard = h.lock.lock();
  if (guard.ok()) {
    h.window_id = 0;
    h.wake_fd = -1;
  }
}

void start_hud_thread() {
  Hud& h = hud();
  // Held across the check and the launch, so two callers cannot start two threads.
  std::lock_guard<std::mutex> g(h.start_lock);
  if (h.started) return;
  // The eventfd is never closed: a caller may still post to it after the thread ended.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return;
  try {
    std::thread(run_hud_window, fd).detach();
    // Set only after the launch, so a failed one is tried again at the next switch-on.
    h.started = true;
  } catch (const std::system_error& e) {
    ::close(fd);
    log::get("dictation")->warn("dictation heads-up thread not started: {}", e.what());
  }
}

}  // namespace

HudMark parse_hud_mark(std::string_view text) {
  std::string k = key(text);
  if (k == "trail") return HudMark::trail;
  if (k == "pulse") return HudMark::pulse;
  if (k == "off") return HudMark::off;
  return HudMark::thread;
}

HudPlace parse_hud_place(std::string_view text) {
  std::string k = key(text);
  if (k == "field") return HudPlace::field;
  if (k == "screen") return HudPlace::screen;
  return HudPlace::caret;
}

HudPhase parse_hud_caption(std::string_view text) {
  std::string k = key(text);
  if (k == "hear") return HudPhase::hear;
  if (k == "write") return HudPhase::write;
  return HudPhase::idle;
}

void set_dictation_hud(bool on, std::string_view caption) {
  if (on) start_hud_thread();
  HudPhase phase = parse_hud_caption(caption);
  Hud& h = hud();
  int wake_fd = -1;
  {
    auto guard = h.lock.lock();
    if (!guard.ok()) return;
    HudState& s = h.state;
    auto now = Clock::now();
    if (on) {
      // A new phase restarts the animation clock; the same phase again leaves it running.
      if (s.on && s.phase != phase) s.shown_at = now;
      s.phase = phase;
      if (phase == HudPhase::write) s.write_until = now + kWriteAtLeast;
      if (!s.on) {
        s.shown_at = now;
        // With both flags down and the old caret gone, the first frame of a new showing chooses
        // the position afresh.
        s.placed = s.placed_exactly = false;
        clear_published_caret();
        s.on = true;
      }
    } else {
      s.phase = phase;
      if (s.on) {
        s.on = false;
        s.write_until.reset();
      }
    }
    wake_fd = h.wake_fd;
  }
  post(wake_fd);
}

void pin_hud(HudState& s, std::int32_t x, std::int32_t y, std::int32_t h, HudState::Time now) {
  // 64-bit arithmetic keeps x - 6 from overflowing near the smallest 32-bit value.
  s.pin_anchor_x = static_cast<float>(std::int64_t{x} - 6);
  s.pin_anchor_y = static_cast<float>(std::int64_t{y} - 6);
  s.pin_height = static_cast<float>(std::clamp(h, 12, 36));
  s.pinned_at = now;
  // A pin moves the marker at once only while no exact position is set; later pins wait for
  // place_hud, which prefers a fresh published caret or a window caret.
  if (!s.placed_exactly) {
    s.position_x = s.pin_anchor_x;
    s.position_y = s.pin_anchor_y;
    s.height = s.pin_height;
    s.placed = s.placed_exactly = true;
  }
}

void set_dictation_pin(std::int32_t x, std::int32_t y, std::int32_t h_px) {
  Hud& h = hud();
  int wake_fd = -1;
  {
    auto guard = h.lock.lock();
    if (!guard.ok()) return;
    pin_hud(h.state, x, y, h_px, Clock::now());
    wake_fd = h.wake_fd;
  }
  post(wake_fd);
}

void store_hud_style(HudMark mark, HudPlace place) {
  Hud& h = hud();
  int wake_fd = -1;
  {
    auto guard = h.lock.lock();
    if (!guard.ok()) return;
    // Clearing only placed lets a marker set from the mouse pointer be placed anew, while one with
    // placed_exactly keeps its position until an exact source gives another.
    if (place != h.state.place) h.state.placed = false;
    h.state.mark = mark;
    h.state.place = place;
    wake_fd = h.wake_fd;
  }
  post(wake_fd);
}

void apply_hud_style(std::string_view mark, std::string_view place) {
  store_hud_style(parse_hud_mark(mark), parse_hud_place(place));
}

// For places other than screen the order is fresh published caret, window caret, fresh pin, mouse
// pointer, and the first one present wins. The first three are exact and move the marker on each
// frame; the pointer only places a marker that has no position yet.
bool place_hud(HudState& s, const FrameView& view, HudState::Time now) {
  bool visible = s.on && s.mark != HudMark::off;
  if (!visible) return false;
  auto [cx, cy] = view.cursor.value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
  std::int64_t x = 0, y = 0, b = 0;
  bool exact = true;
  if (s.place == HudPlace::screen) {
    auto [l, t, r] = view.work_area.value_or(std::array<std::int32_t, 3>{0, 0, 1920});
    // A work area from 0 to 1920 with its top at 0 gives x = 960, y = 12 and b = 30, so a height
    // of 18.
    x = l + (std::int64_t{r} - l) / 2;
    y = std::int64_t{t} + 12;
    b = std::int64_t{t} + 30;
  } else if (view.published && now - view.published->at <= kCaretFresh) {
    x = view.published->rect.left;
    y = view.published->rect.top;
    b = view.published->rect.bottom;
  } else if (view.window_caret) {
    x = view.window_caret->left;
    y = view.window_caret->top;
    b = view.window_caret->bottom;
  } else if (s.pinned_at && now - *s.pinned_at <= kPinFresh) {
    // The 6 is added back because the position takes it off again: a pin at x = 200 has anchor
    // 194, gives x = 200 here and ends at 194.
    x = saturating_i32(s.pin_anchor_x + 6.0f);
    y = saturating_i32(s.pin_anchor_y + 6.0f);
    b = saturating_i32(static_cast<float>(y) + std::max(s.pin_height, 12.0f));
  } else {
    x = cx;
    y = cy;
    b = std::int64_t{cy} + 18;
    exact = false;
  }
  s.height = static_cast<float>(b - y);
  float px = static_cast<float>(x - 6), py = static_cast<float>(y - 6);
  if (exact) {
    s.position_x = px;
    s.position_y = py;
    s.placed = s.placed_exactly = true;
  } else if (!s.placed && !s.placed_exactly) {
    s.position_x = px;
    s.position_y = py;
    s.placed = true;
  }
  return true;
}

float hud_clock(const HudState& s, HudState::Time now) {
  if (!s.shown_at) return 0.0f;
  auto since = now - *s.shown_at;
  if (since.count() < 0) return 0.0f;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Whole seconds and the rest are converted apart: 2.25 s becomes 2 + 0.25.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

// With write set at 0 ms and hear at 100 ms, write is drawn until 480 ms and hear from then on.
HudPhase drawn_phase(const HudState& s, HudState::Time now) {
  return s.write_until && *s.write_until > now ? HudPhase::write : s.phase;
}

std::pair<std::int32_t, std::int32_t> hud_window_position(const HudState& s) {
  return {saturating_i32(std::round(s.position_x)), saturating_i32(std::round(s.position_y))};
}

std::optional<HudState> hud_state() {
  auto guard = hud().lock.lock();
  if (!guard.ok()) return std::nullopt;
  return hud().state;
}

unsigned long hud_window_id() {
  auto guard = hud().lock.lock();
  if (!guard.ok()) return 0;
  return hud().window_id;
}

}  // namespace vorda::dictation
