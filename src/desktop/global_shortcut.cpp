/*
 * Grabs key combinations on the X root window and reports their press and release to a handler.
 * One worker thread owns the X connection and the list of grabs; public calls that change them are
 * queued as closures, and the caller blocks until the worker has run its own. The worker sleeps in
 * poll on an eventfd, which signals requests and shutdown, and on the X socket. A separate list of
 * names under its own lock answers queries without going through the worker. The handler runs on
 * the worker thread.
 */
#include "desktop/global_shortcut.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "dictation/shortcut.h"
#include "platform/x11/session.h"
#include "util/log.h"

#include "platform/x11/xlib.h"

namespace vorda::desktop {

using nlohmann::json;

namespace {

// One registered combination. `down` is true between a reported press and its release.
struct Grab {
  std::string text;  // as the page registered it
  KeyCode keycode = 0;
  unsigned modifiers = 0;  // X modifier mask
  bool down = false;
};

unsigned x_modifiers(unsigned mods) {
  unsigned m = 0;
  if (mods & dictation::kModCtrl) m |= ControlMask;
  if (mods & dictation::kModAlt) m |= Mod1Mask;
  if (mods & dictation::kModShift) m |= ShiftMask;
  if (mods & dictation::kModSuper) m |= Mod4Mask;
  return m;
}

// The modifiers that tell shortcuts apart. Caps Lock and Num Lock are left out, so their state
// does not matter when an event is compared with a grab.
constexpr unsigned kShortcutMods = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

}  // namespace

struct GlobalShortcuts::Impl {
  Handler handler;
  std::thread worker;
  int wake = -1;  // eventfd: a request waits, or the end
  std::mutex lock;
  std::deque<std::function<void()>> requests;
  bool stopping = false;

  // Only the worker touches these.
  std::unique_ptr<platform::x11::Session> x;
  unsigned num_lock = 0;  // the modifier bit Num Lock sits on, 0 when none
  std::vector<Grab> grabs;

  // The shortcut texts, readable from any thread.
  std::mutex names_lock;
  std::vector<std::string> names;

  // Runs `f` on the worker and waits for its answer.
  template <class T>
  T on_worker(std::function<T()> f) {
    // std::function needs a copyable target and packaged_task can only be moved, hence the shared
    // pointer.
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(f));
    auto answer = task->get_future();
    {
      std::lock_guard<std::mutex> g(lock);
      requests.emplace_back([task] { (*task)(); });
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    return answer.get();
  }

  // Called after each change of `grabs`. The copy is built before the lock is taken, so readers
  // wait only for the move.
  void publish() {
    std::vector<std::string> now;
    for (const auto& g : grabs) now.push_back(g.text);
    std::lock_guard<std::mutex> g(names_lock);
    names = std::move(now);
  }

  // The display is opened at the first registration, not at construction, so a session without X
  // fails only when a shortcut is asked for.
  Result<void> connect() {
    if (x && !x->broken()) return {};
    x = platform::x11::Session::open();
    if (!x) return err("Global shortcuts need an X display, and none can be reached.");
    auto& s = x->impl();
    Bool supported = False;
    // With this on, a held key sends repeated presses without releases in between, and `down` can
    // swallow the repeats.
    XkbSetDetectableAutoRepeat(s.dpy, True, &supported);
    // Which modifier bit Num Lock is on in this keyboard map.
    num_lock = 0;
    KeyCode nl = XKeysymToKeycode(s.dpy, XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(s.dpy)) {
      // The map has 8 rows of max_keypermod keycodes, one row per modifier; a match in row 4 gives
      // 1 << 4 = 16, Mod2Mask. Unused slots hold 0, so without the test on `nl` a keyboard without
      // Num Lock would match them.
      for (int mod = 0; mod < 8 && nl != 0; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
          if (map->modifiermap[mod * map->max_keypermod + k] == nl) num_lock = 1u << mod;
        }
      }
      XFreeModifiermap(map);
    }
    // A grab reports its key events whatever the root window's event mask.
    s.sync_ok();
    return {};
  }

  // X matches a grab against the exact modifier state, so each combination is grabbed once per
  // state of the lock keys. With Num Lock on bit 16 and Caps Lock on 2, the extras are 0, 2, 16
  // and 18.
  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> v{0, LockMask};
    if (num_lock != 0 && num_lock != LockMask) {
      v.push_back(num_lock);
      v.push_back(num_lock | LockMask);
    }
    return v;
  }

  void ungrab(const Grab& g) {
    auto& s = x->impl();
    for (unsigned extra : lock_variants()) XUngrabKey(s.dpy, g.keycode, g.modifiers | extra, s.root);
    s.sync_ok();
  }

  Result<void> do_register(const std::string& text) {
    auto parsed = dictation::parse_shortcut(text);
    if (!parsed.ok()) return err(fmt::format("Cannot register the shortcut {}: {}.", text, parsed.error()));
    for (const auto& g : grabs) {
      // Registering the same text again succeeds without a second grab.
      if (g.text == text) return {};
    }
    if (auto up = connect(); !up.ok()) return up;
    auto& s = x->impl();
    Grab grab;
    grab.text = text;
    grab.modifiers = x_modifiers(parsed->modifiers);
    grab.keycode = XKeysymToKeycode(s.dpy, static_cast<KeySym>(parsed->keysym));
    if (grab.keycode == 0) return err(fmt::format("This keyboard has no key for {}.", text));
    for (const auto& g : grabs) {
      // Two spellings can mean the same key and modifiers. Both would share one X grab, and
      // removing either would release it for the other.
      if (g.keycode == grab.keycode && g.modifiers == grab.modifiers)
        return err(fmt::format("{} is registered already as {}.", text, g.text));
    }
    s.sync_ok();  // forget errors of earlier requests
    for (unsigned extra : lock_variants()) {
      // The request is only queued here; a refusal by the server shows up at the sync_ok after the
      // loop.
      XGrabKey(s.dpy, grab.keycode, grab.modifiers | extra, s.root, True, GrabModeAsync, GrabModeAsync);
    }
    if (!s.sync_ok()) {
      // Another client holds the combination (BadAccess): let go of what we did get.
      ungrab(grab);
      return err(fmt::format("{} is taken by another program.", text));
    }
    grabs.push_back(std::move(grab));
    publish();
    return {};
  }

  Result<void> do_unregister(const std::string& text) {
    for (auto it = grabs.begin(); it != grabs.end(); ++it) {
      if (it->text != text) continue;
      // Without a live connection there is no grab left to release, but the entry goes all the
      // same. A text that was never registered counts as success.
      if (x && !x->broken()) ungrab(*it);
      grabs.erase(it);
      publish();
      break;
    }
    return {};
  }

  void handle_events() {
    auto& s = x->impl();
    while (XPending(s.dpy) > 0) {
      XEvent e;
      XNextEvent(s.dpy, &e);
      if (e.type != KeyPress && e.type != KeyRelease) continue;
      for (auto& g : grabs) {
        if (e.xkey.keycode != g.keycode) continue;
        if (e.type == KeyPress) {
          // A press needs exactly the registered modifiers, so Ctrl+Shift+K does not trigger
          // Ctrl+K. The release is matched by key alone, because the user may let go of Ctrl
          // before K.
          if (g.down || (e.xkey.state & kShortcutMods) != g.modifiers) continue;
          g.down = true;
          if (handler) handler(g.text, "Pressed");
        } else if (g.down) {
          g.down = false;
          if (handler) handler(g.text, "Released");
        }
      }
    }
  }

  void run() {
    for (;;) {
      // poll ignores an entry with a negative descriptor, so the second slot stays idle until
      // there is a connection.
      pollfd fds[2] = {{wake, POLLIN, 0}, {-1, POLLIN, 0}};
      nfds_t n = 1;
      if (x && !x->broken()) {
        // Events read while a request waited for its answer sit in Xlib's queue already.
        handle_events();
        fds[1].fd = x->fd();
        n = 2;
      }
      if (::poll(fds, n, -1) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        // Reading resets the eventfd counter, so several writes may end in one wake-up. None is
        // lost, because the requests themselves wait in the queue.
        [[maybe_unused]] auto r = ::read(wake, &count, sizeof count);
      }
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard<std::mutex> g(lock);
        // The queue is emptied under the lock but run without it, so other threads can add
        // requests meanwhile.
        todo.swap(requests);
        // Requests still waiting at shutdown are run first; otherwise their callers would never
        // get an answer.
        if (stopping && todo.empty()) break;
      }
      for (auto& f : todo) f();
      {
        std::lock_guard<std::mutex> g(lock);
        if (stopping && requests.empty()) break;
      }
      // The grabs died with the connection. Clearing the published names as well makes
      // is_registered answer false, so the page can register again.
      if (x && x->broken()) {
        log::get("global_shortcut")->warn("the X server went away; global shortcuts are gone");
        grabs.clear();
        publish();
        x.reset();
      }
    }
    if (x && !x->broken()) {
      for (const auto& g : grabs) ungrab(g);
    }
    grabs.clear();
    x.reset();
  }
};

GlobalShortcuts::GlobalShortcuts(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->wake = ::eventfd(0, EFD_CLOEXEC);
  // The worker starts last because it reads `handler` and `wake` at once without a lock.
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

GlobalShortcuts::~GlobalShortcuts() {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->stopping = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(impl_->wake, &one, sizeof one);
  // The eventfd is closed only after the join, since the worker polls it until it ends.
  if (impl_->worker.joinable()) impl_->worker.join();
  ::close(impl_->wake);
}

Result<void> GlobalShortcuts::register_shortcut(const std::string& shortcut) {
  return impl_->on_worker<Result<void>>([this, shortcut] { return impl_->do_register(shortcut); });
}

Result<void> GlobalShortcuts::unregister(const std::string& shortcut) {
  return impl_->on_worker<Result<void>>([this, shortcut] { return impl_->do_unregister(shortcut); });
}

bool GlobalShortcuts::is_registered(const std::string& shortcut) {
  std::lock_guard<std::mutex> g(impl_->names_lock);
  for (const auto& n : impl_->names) {
    if (n == shortcut) return true;
  }
  return false;
}

std::vector<std::string> GlobalShortcuts::registered() {
  std::lock_guard<std::mutex> g(impl_->names_lock);
  return impl_->names;
}

namespace {

// {shortcuts: [text, ...]} or {shortcut: text}.
Result<std::vector<std::string>> shortcut_texts(const json& args) {
  std::vector<std::string> out;
  // A list takes precedence when both arguments are present.
  if (args.is_object() && args.contains("shortcuts")) {
    const json& list = args["shortcuts"];
    if (!list.is_array()) return err("argument `shortcuts` must be a list of texts");
    for (const auto& s : list) {
      if (!s.is_string()) return err("argument `shortcuts` must be a list of texts");
      out.push_back(s.get<std::string>());
    }
    return out;
  }
  if (args.is_object() && args.contains("shortcut") && args["shortcut"].is_string()) {
    out.push_back(args["shortcut"].get<std::string>());
    return out;
  }
  return err("missing argument `shortcuts`");
}

}  // namespace

Result<json> global_shortcut_command(GlobalShortcuts& shortcuts, const std::string& command, const json& args) {
  if (command != "is_registered" && command != "register" && command != "unregister")
    return err("plugin:global-shortcut|" + command + " is not available in this desktop shell");
  auto texts = shortcut_texts(args);
  if (!texts.ok()) return std::move(texts).take_error();
  if (command == "is_registered") {
    if (texts->size() != 1) return err("is_registered takes one shortcut");
    return json(shortcuts.is_registered(texts->front()));
  }
  if (command == "register") {
    std::vector<std::string> done;
    for (const auto& s : *texts) {
      // Shortcuts that were there before are not added to `done`, so undoing a failed list leaves
      // them in place.
      if (shortcuts.is_registered(s)) continue;
      if (auto ok = shortcuts.register_shortcut(s); !ok.ok()) {
        // All or nothing: a list that cannot be grabbed whole leaves nothing behind.
        for (const auto& d : done) (void)shortcuts.unregister(d);
        return std::move(ok).take_error();
      }
      done.push_back(s);
    }
    return json(nullptr);
  }
  for (const auto& s : *texts) {
    if (auto ok = shortcuts.unregister(s); !ok.ok()) return std::move(ok).take_error();
  }
  return json(nullptr);
}

}  // namespace vorda::desktop
