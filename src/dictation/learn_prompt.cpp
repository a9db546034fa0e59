/*
 * Runs the correction bar on a thread of its own. Opening or closing changes the shared prompt
 * state, then posts a show or hide message; the thread wakes on its eventfd, shows or hides the
 * window, and turns clicks, an expired offer or a held Escape into save_corrections or
 * skip_corrections. Those two call back into close_learn_prompt, so none of the prompt's locks may
 * be held when they are called. When the display breaks, the thread cleans up and ends, and a
 * later offer starts another.
 */
#include "dictation/learn_prompt.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "dictation/edit_learning.h"
#include "util/log.h"
#include "util/poison_mutex.h"
#include "util/text.h"

namespace vorda::dictation {
namespace {

using Clock = std::chrono::steady_clock;
namespace x11 = platform::x11;

constexpr unsigned long kEscapeKeysym = 0xff1b;  // XK_Escape

// Messages to the bar's thread.
enum class Message { show, hide };

struct Prompt {
  // Guards state only; mail and wake_fd are under mail_lock, started is under start_lock.
  PoisonMutex lock;
  LearnPromptState state;

  // The thread's mailbox: the eventfd wakes it, the queue says what for.
  std::mutex mail_lock;
  std::deque<Message> mail;
  int wake_fd = -1;

  std::mutex start_lock;
  bool started = false;
};

Prompt& prompt() {
  static auto* p = new Prompt();
  return *p;
}

// Posts a message to the bar's thread; nothing happens while there is no thread.
void post(Message m) {
  Prompt& p = prompt();
  // The write below happens under this lock because forget_window clears wake_fd under it before
  // the descriptor is closed, so no write can reach a closed or reused one.
  std::lock_guard lock(p.mail_lock);
  if (p.wake_fd < 0) return;
  p.mail.push_back(m);
  ::eventfd_write(p.wake_fd, 1);
}

std::deque<Message> take_mail() {
  Prompt& p = prompt();
  std::lock_guard lock(p.mail_lock);
  std::deque<Message> out;
  // Taking the whole queue at once frees the lock, so posts are not blocked while the messages are
  // handled.
  out.swap(p.mail);
  return out;
}

void clear_started() {
  Prompt& p = prompt();
  std::lock_guard g(p.start_lock);
  p.started = false;
}

std::string offer_text() {
  auto guard = prompt().lock.lock();
  if (!guard.ok()) return {};
  return learn_prompt_text(prompt().state.heard, prompt().state.meant);
}

void place_and_show(x11::Session& session, x11::PromptBar& bar) {
  x11::Point cursor = session.pointer().value_or(x11::Point{0, 0});
  int left = 0, top = 0, right = 1920;
  if (auto area = session.work_area_at(cursor)) {
    left = area->x;
    top = area->y;
    right = area->x + area->width;
  }
  x11::Point at = bar_position(left, top, right);
  bar.show_at(at.x, at.y);
  bar.paint(bar_paint(offer_text(), kPromptWidth, kPromptHeight));
}

// One timer tick: the offer's time-out, then a held Escape key.
void tick(x11::PromptBar& bar) {
  // Copied out so that the lock is free again when skip_corrections takes it through
  // close_learn_prompt.
  std::optional<Clock::time_point> since;
  {
    auto guard = prompt().lock.lock();
    if (guard.ok()) since = prompt().state.pending_since;
  }
  if (since && learning_now() - *since > kLearningMaxAge) {
    skip_corrections();
  } else if (bar.key_down(kEscapeKeysym)) {
    skip_corrections();
  }
}

void forget_window() {
  Prompt& p = prompt();
  {
    auto guard = p.lock.lock();
    if (guard.ok()) p.state.window = 0;
  }
  {
    std::lock_guard lock(p.mail_lock);
    p.wake_fd = -1;
    p.mail.clear();
  }
  // Comes last because a new thread may start from here on and set its own wake_fd, which this
  // function must not clear.
  clear_started();
}

void start_prompt_thread();

void run_learn_prompt(int wake_fd) {
  auto session = x11::Session::open();
  auto bar = session ? x11::PromptBar::create(*session, kPromptWidth, kPromptHeight) : nullptr;
  if (!bar) {
    log::get("dictation")->warn("correction bar not available (no X display)");
    forget_window();
    ::close(wake_fd);
    return;
  }
  Prompt& p = prompt();
  {
    std::lock_guard lock(p.mail_lock);
    p.wake_fd = wake_fd;
  }
  // Read after wake_fd is set: an offer made earlier is found here, a later one posts for itself.
  // An offer in between may be shown twice, which only places and paints the bar again.
  bool pending = false;
  {
    auto guard = p.lock.lock();
    if (guard.ok()) {
      p.state.window = bar->id();
      pending = p.state.pending_since.has_value();
    }
  }
  // An offer made before the window existed.
  if (pending) post(Message::show);

  // The 100 ms timer: runs from showing to hiding.
  bool ticking = false;
  Clock::time_point next_tick{};
  for (;;) {
    // Without a running tick there is no limit, and the thread sleeps until something wakes it.
    std::optional<std::chrono::milliseconds> limit;
    if (ticking) {
      limit = std::max(std::chrono::milliseconds(0),
                       std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now()));
    }
    if (bar->wait(wake_fd, limit) == x11::PromptBar::Wake::broken) break;
    // Clicks come before mail, so the hide message a click causes is taken in the same pass.
    for (x11::Point click : bar->take_clicks()) {
      switch (bar_click_action(click.x, click.y, kPromptWidth, kPromptHeight)) {
        case BarAction::save:
          (void)save_corrections();
          break;
        case BarAction::skip:
          skip_corrections();
          break;
        case BarAction::none:
          break;
      }
    }
    for (Message m : take_mail()) {
      if (m == Message::show) {
        place_and_show(*session, *bar);
        ticking = true;
        next_tick = Clock::now() + kPromptTick;
      } else {
        bar->hide();
        ticking = false;
      }
    }
    if (ticking && Clock::now() >= next_tick) {
      next_tick = Clock::now() + kPromptTick;
      tick(*bar);
    }
  }
  // The display went away: a later offer starts a new thread, and so does an offer made
  // while this one was going.
  forget_window();
  ::close(wake_fd);
  bool pending_now = false;
  {
    auto guard = p.lock.lock();
    if (guard.ok()) pending_now = p.state.pending_since.has_value();
  }
  if (pending_now) start_prompt_thread();
}

void start_prompt_thread() {
  Prompt& p = prompt();
  // Held until the thread is launched, so two offers cannot start two bars; clear_started in the
  // new thread waits for it.
  std::lock_guard<std::mutex> g(p.start_lock);
  if (p.started) return;
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return;
  try {
    p.started = true;
    std::thread(run_learn_prompt, fd).detach();
  } catch (const std::system_error& e) {
    p.started = false;
    ::close(fd);
    log::get("dictation")->warn("correction bar thread not started: {}", e.what());
  }
}

}  // namespace

std::string learn_prompt_text(std::string_view heard, std::string_view meant) {
  if (heard.empty() || meant.empty()) return {};
  return std::string(heard) + " \u2192 " + std::string(meant);
}

BarAction bar_click_action(int x, int y, int width, int height) {
  // These ranges match the boxes in bar_paint. At width 400, Save takes x from 252 to 319 and Skip
  // from 328 to 391; the gap between them does nothing.
  if (y < 6 || y >= height - 6) return BarAction::none;
  if (x >= width - 148 && x < width - 80) return BarAction::save;
  if (x >= width - 72 && x < width - 8) return BarAction::skip;
  return BarAction::none;
}

x11::Point bar_position(int left, int top, int right) { return {left + (right - left - kPromptWidth) / 2, top + 10}; }

x11::BarPaint bar_paint(std::string_view offer, int w, int h) {
  x11::BarPaint p;
  p.background = {30, 30, 26};
  const x11::Rect save{w - 148, 6, 68, h - 12};
  const x11::Rect skip{w - 72, 6, 64, h - 12};
  p.fills = {{save, {44, 44, 38}}, {skip, {44, 44, 38}}};
  // The offer text starts at 14 and ends 10 pixels before the Save box; at width 400 that leaves
  // it 228 pixels.
  p.texts = {{x11::Rect{14, 0, save.x - 10 - 14, h}, std::string(offer), false},
             {save, "Save", true},
             {skip, "Skip", true}};
  p.text_color = {234, 241, 241};
  p.font_family = "Segoe UI";
  p.font_pixels = 16;
  p.font_weight = 500;
  return p;
}

void open_learn_prompt(std::string_view heard, std::string_view meant) {
  start_prompt_thread();
  Prompt& p = prompt();
  {
    auto guard = p.lock.lock();
    if (!guard.ok()) return;
    p.state.heard = text::trim(heard);
    p.state.meant = text::trim(meant);
    // Set before the post, which does nothing while a new thread has no mailbox yet; the thread
    // then finds the offer through this field once it is ready.
    p.state.pending_since = learning_now();
  }
  post(Message::show);
}

void close_learn_prompt() {
  Prompt& p = prompt();
  {
    auto guard = p.lock.lock();
    if (!guard.ok()) return;
    // Only the bar's mark is cleared; the offer itself stays in its slot for the caller to take.
    p.state.pending_since.reset();
  }
  post(Message::hide);
}

LearnPromptState learn_prompt_state() {
  auto guard = prompt().lock.lock();
  if (!guard.ok()) return {};
  return prompt().state;
}

}  // namespace vorda::dictation
