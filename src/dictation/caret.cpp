/*
 * Works out where the text caret of another process's focused window is, in two ways. One
 * estimates it at once from the window's client rectangle. The other asks the accessibility layer
 * on a detached thread and publishes the answer, with its time, in a slot shared under a lock. An
 * atomic flag allows one launched probe at a time, and callers read the slot separately, so they
 * never wait for the query itself.
 */
#include "dictation/caret.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "platform/x11/session.h"
#include "util/poison_mutex.h"

namespace vorda::dictation {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProbeEvery = std::chrono::milliseconds(200);
// The accessibility calls of one probe together get no more than this.
constexpr auto kProbeLimit = std::chrono::milliseconds(400);

// Raised by launch_caret_probe_if_due and lowered by run_caret_probe, or by the launcher itself
// when no thread starts.
std::atomic<bool> g_probe_running{false};

PoisonMutex& caret_lock() {
  static auto* m = new PoisonMutex();  // probe threads may outlive the statics
  return *m;
}
// Touch this only while holding caret_lock. Like the lock, it is never deleted, so a detached
// probe can still write to it during exit.
std::optional<PublishedCaret>& caret_slot() {
  static auto* slot = new std::optional<PublishedCaret>();
  return *slot;
}

// Nearest integer, halves away from zero, held to the 32-bit range; NaN gives 0.
std::int32_t round_i32(double v) { return saturating_i32(std::round(v)); }

// Adds in 64 bits and then clamps, so a caret at the far edge stays there instead of wrapping:
// 2147483647 + 2 gives 2147483647.
std::int32_t add(std::int32_t a, std::int64_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// The range is tested before the cast because converting an out-of-range double is undefined. The
// cast itself drops the fraction, which is why round_i32 rounds first.
std::int32_t saturating_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Below 24 there is no room for a guess. From 24 to 40 the field is taken as a single line, at
// most 36 high. From 41 up the caret is put on the bottom line, 10 in from the left: y 100 and
// height 600 give 678 to 700.
std::optional<CaretRect> caret_from_client_rect(std::int32_t x, std::int32_t y, std::int32_t height) {
  if (height < 24) return std::nullopt;
  if (height < 41) return CaretRect{x, y, add(x, 2), add(y, std::min(height, 36))};
  std::int32_t top = add(y, std::int64_t{height} - 22);
  return CaretRect{add(x, 10), top, add(x, 12), add(top, 22)};
}

std::optional<CaretRect> caret_from_rect(double left, double top, double width, double height, RectEdge edge) {
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(height)) return std::nullopt;
  // Only a rectangle empty in both directions is refused, since a caret may well have no width. A
  // NaN width passes too, and fmax below turns it into 0.
  if (std::fabs(width) < 0.5 && std::fabs(height) < 0.5) return std::nullopt;
  std::int32_t x = round_i32(left + (edge == RectEdge::right ? std::fmax(width, 0.0) : 0.0));
  std::int32_t y = round_i32(top);
  std::int32_t h = std::clamp(round_i32(height), 14, 36);
  return CaretRect{x, y, add(x, 2), add(y, h)};
}

// Unlike the other two estimates this one always answers: an empty or inverted object still gives
// a caret 14 high. The height is taken in 64 bits so that extreme edges cannot overflow.
CaretRect caret_from_object(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  (void)right;
  std::int64_t h = std::int64_t{bottom} - top;
  if (h >= 41) return CaretRect{add(left, 10), add(bottom, -22), add(left, 12), bottom};
  return CaretRect{left, top, add(left, 2), add(top, std::clamp<std::int64_t>(h, 14, 36))};
}

// Goes from most to least exact: the right edge of the character before the caret, the left edge
// of the one after, then the whole object. A rectangle that caret_from_rect refuses falls through
// to the next source.
std::optional<CaretRect> caret_from_focused_text(const platform::atspi::FocusedText& text) {
  if (text.before) {
    const auto& e = *text.before;
    if (auto r = caret_from_rect(e.x, e.y, e.width, e.height, RectEdge::right)) return r;
  }
  if (text.after) {
    const auto& e = *text.after;
    if (auto r = caret_from_rect(e.x, e.y, e.width, e.height, RectEdge::left)) return r;
  }
  if (text.object) {
    const auto& e = *text.object;
    std::int32_t l = round_i32(e.x), t = round_i32(e.y);
    return caret_from_object(l, t, add(l, round_i32(e.width)), add(t, round_i32(e.height)));
  }
  return std::nullopt;
}

std::optional<CaretRect> find_window_caret(platform::x11::Session& session) {
  auto focused = session.focused_window();
  if (!focused || focused->pid == ::getpid()) return std::nullopt;
  return caret_from_client_rect(focused->client.x, focused->client.y, focused->client.height);
}

void launch_caret_probe_if_due(platform::x11::Session& session) {
  // The interval is counted per thread, and an attempt that starts nothing uses it up as well.
  thread_local std::optional<Clock::time_point> last_check;
  auto now = Clock::now();
  if (last_check && now - *last_check < kProbeEvery) return;
  last_check = now;
  // The exchange tests and claims in one step, so two threads cannot both start a probe. From here
  // on, a return without a thread must lower the flag.
  if (g_probe_running.exchange(true)) return;
  auto focused = session.focused_window();
  if (!focused || focused->pid <= 0 || focused->pid == ::getpid()) {
    g_probe_running = false;
    return;
  }
  try {
    std::thread(run_caret_probe, focused->pid).detach();
  } catch (const std::system_error&) {
    g_probe_running = false;  // otherwise no probe would ever run again
  }
}

// A probe that finds nothing leaves the previous caret in place, so readers need its time to judge
// its age. The flag is lowered last, after the result has been stored.
void run_caret_probe(pid_t pid) {
  auto rect = query_accessible_caret(pid);
  if (rect) {
    if (auto guard = caret_lock().lock(); guard.ok()) caret_slot() = PublishedCaret{*rect, Clock::now()};
  }
  g_probe_running = false;
}

std::optional<CaretRect> query_accessible_caret(pid_t pid) {
  if (pid <= 0 || pid == ::getpid()) return std::nullopt;
  auto text = platform::atspi::focused_text(pid, kProbeLimit);
  if (!text) return std::nullopt;
  return caret_from_focused_text(*text);
}

// A probe already under way can fill the slot again after this.
void clear_published_caret() {
  if (auto guard = caret_lock().lock(); guard.ok()) caret_slot().reset();
}

// An empty optional means nothing is published, while an error means the lock could not be taken
// properly. The value is copied out while the lock is held.
Result<std::optional<PublishedCaret>> published_caret() {
  auto guard = caret_lock().lock();
  if (!guard.ok()) return std::move(guard).take_error();
  return caret_slot();
}

bool caret_probe_running() { return g_probe_running.load(); }

}  // namespace vorda::dictation
