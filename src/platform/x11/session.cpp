/*
 * Answers questions about the X display, such as the active and focused windows, the pointer and
 * the usable screen area, by reading root and client window properties over a connection of its
 * own. Opening a session installs the process-wide handlers and registers the connection, so that
 * later errors land as flags on its Impl instead of ending the program. Queries send their
 * requests first and then check those flags, since X reports errors asynchronously. The bar's
 * event loop shares the same connection through `wait`. Closing follows a fixed order around the
 * registry, which the handlers also read.
 */
#include "platform/x11/session.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "util/text.h"

#include "platform/x11/xlib.h"

#include <X11/extensions/Xrandr.h>

namespace vorda::platform::x11 {
namespace {

// Xlib's error handlers are process-wide. Ours take the errors of our own connections and
// hand every other connection's (the desktop shell's) to the handler that was there before.
// A connection of ours stays known while it closes, with no session: closing a connection
// whose server has gone raises an I/O error, and Xlib's own handler would end the program.
// Both outlive the program's static objects: a detached thread (the correction bar's) can
// still be closing its connection while the program exits.
std::mutex& registry_lock() {
  static auto* m = new std::mutex;
  return *m;
}
// Maps a connection to its session; a null value marks one that is closing. Access needs
// registry_lock.
std::unordered_map<Display*, Session::Impl*>& registry() {
  static auto* r = new std::unordered_map<Display*, Session::Impl*>;
  return *r;
}
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io = nullptr;

// Whether the connection is ours, and its session unless it is closing.
struct Known {
  bool ours = false;
  Session::Impl* session = nullptr;
};
// Copies the entry out and drops the lock before returning, so the handlers run their own work, or
// the previous handler, without holding it.
Known known(Display* dpy) {
  std::lock_guard<std::mutex> g(registry_lock());
  auto it = registry().find(dpy);
  return it == registry().end() ? Known{} : Known{true, it->second};
}

// Only raises a flag: the error belongs to a request sent earlier, and `sync_ok` collects it
// later.
int on_error(Display* dpy, XErrorEvent* event) {
  if (Known k = known(dpy); k.ours) {
    if (k.session) k.session->error_seen = true;
    return 0;
  }
  return g_previous_error ? g_previous_error(dpy, event) : 0;
}

// Returning does not end the matter for Xlib: it goes on to the connection's exit handler, which
// is why `open` sets on_io_exit.
int on_io_error(Display* dpy) {
  if (Known k = known(dpy); k.ours) {
    if (k.session) k.session->broken = true;
    return 0;
  }
  return g_previous_io ? g_previous_io(dpy) : 0;
}

// Called by Xlib instead of exit() after an I/O error on one of our connections.
void on_io_exit(Display*, void*) {}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    g_previous_error = XSetErrorHandler(on_error);
    g_previous_io = XSetIOErrorHandler(on_io_error);
    // A write to a display that went away raises SIGPIPE, whose default ends the process
    // before the I/O error handler above hears of it: ignored, the write fails with EPIPE and
    // the handler marks the session broken. (Child processes get the default back.)
    struct sigaction was {};
    // Replaced only while the default is in force, so a SIGPIPE handler the program installed
    // itself stays.
    if (::sigaction(SIGPIPE, nullptr, &was) == 0 && was.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  });
}

// A Latin-1 byte equals its code point: 0xE9 is U+00E9. Reading as unsigned char keeps bytes from
// 0x80 up from turning negative.
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) text::append_utf8(out, c);
  return out;
}

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so a name that fills the buffer is still
  // terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// Distance from a point to a rectangle (0 inside).
long distance_sq(Point p, const Rect& r) {
  // The result is squared, which is enough for comparing. Right and bottom edges are exclusive:
  // with x = 0 and width = 1920, p.x = 1919 gives 0 and p.x = 1920 gives 1920 - 1919 = 1.
  long dx = p.x < r.x ? r.x - p.x : (p.x >= r.x + r.width ? p.x - (r.x + r.width - 1) : 0);
  long dy = p.y < r.y ? r.y - p.y : (p.y >= r.y + r.height ? p.y - (r.y + r.height - 1) : 0);
  return dx * dx + dy * dy;
}

// Rectangles that merely touch have no intersection. A work area {0, 27, 3840, 1053} cut to a
// monitor {1920, 0, 1920, 1080} gives {1920, 27, 1920, 1053}.
std::optional<Rect> intersect(const Rect& a, const Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

Session::Impl::~Impl() {
  if (!dpy) return;
  {
    std::lock_guard<std::mutex> g(registry_lock());
    // Nulled before closing, so an I/O error raised by the close is still recognised as ours but
    // no longer reaches this dying object.
    registry()[dpy] = nullptr;
  }
  // Must run without the registry lock: an I/O error here calls `known`, which takes that same
  // non-recursive mutex and would deadlock.
  XCloseDisplay(dpy);
  // A session opened meanwhile may have been given the same address: its entry stays.
  std::lock_guard<std::mutex> g(registry_lock());
  auto it = registry().find(dpy);
  if (it != registry().end() && it->second == nullptr) registry().erase(it);
}

// Asks the server once per name and session; later calls cost no round trip. False makes the
// server create an atom it does not have yet.
Atom Session::Impl::atom(const char* name) {
  auto it = atoms.find(name);
  if (it != atoms.end()) return it->second;
  Atom a = XInternAtom(dpy, name, False);
  atoms.emplace(name, a);
  return a;
}

bool Session::Impl::sync_ok() {
  XSync(dpy, False);
  // The exchange comes first so that the flag is cleared even on a broken connection. An error
  // left over from an earlier unchecked request also makes this call answer false.
  return !error_seen.exchange(false) && !broken;
}

void Session::Impl::mark_notification(Window w, const char* res_class) {
  XClassHint hint{};
  std::string res_name = "vorda", class_name = res_class;
  hint.res_name = res_name.data();
  hint.res_class = class_name.data();
  XSetClassHint(dpy, w, &hint);
  Atom type = atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
  // Xlib takes format 32 data as an array of longs, and Atom is an unsigned long, so its address
  // can be passed directly.
  XChangeProperty(dpy, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
}

WindowWake Session::Impl::wait(int wake_fd, std::optional<std::chrono::milliseconds> limit,
                               const std::function<void(XEvent&)>& handle, const std::function<bool()>& news) {
  // Fixed once, so handling events does not extend the limit: with 500 ms and an event after 200
  // ms, the next poll gets about 300.
  auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  for (;;) {
    if (broken) return WindowWake::broken;
    // Has to come before the poll: events Xlib has already read sit in its own queue, where the
    // socket no longer shows them. XPending also flushes the requests waiting to be sent.
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      handle(e);
    }
    if (broken) return WindowWake::broken;
    if (news && news()) return WindowWake::woken;
    int timeout = -1;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Clamped because poll takes a negative timeout as no limit. A deadline already passed gives
      // 0, which still checks both descriptors once.
      timeout = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
    int r = ::poll(fds, 2, timeout);
    if (r < 0) {
      // A signal is no reason to stop; the next round works out the remaining time afresh.
      if (errno == EINTR) continue;
      return WindowWake::broken;
    }
    if (r == 0) return WindowWake::timeout;
    // The wake fd wins when both are readable; X events that arrived with it stay for the next
    // call.
    if (fds[0].revents & POLLIN) {
      eventfd_t value = 0;
      ::eventfd_read(wake_fd, &value);
      return WindowWake::woken;
    }
    // X input, or a hang-up that the next XPending turns into a broken connection.
  }
}

std::vector<unsigned long> Session::Impl::longs(Window w, Atom property, Atom type, long max_items) {
  std::vector<unsigned long> out;
  if (broken) return out;
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, which for format 32 is the number of items.
  if (XGetWindowProperty(dpy, w, property, 0, max_items, False, type, &actual, &format, &n, &after, &data) != Success) {
    return out;
  }
  // On a type mismatch Xlib still reports Success, with the real type and no items, so the type is
  // checked here.
  if (data && actual == type && format == 32) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + n);
  }
  if (data) XFree(data);
  return out;
}

std::optional<std::string> Session::Impl::bytes(Window w, Atom property, Atom type, long max_bytes,
                                                 Atom* actual_type) {
  if (broken) return std::nullopt;
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // Rounds bytes up to 32-bit units: 8192 asks for 2048, while 10 asks for 3 and may return 12
  // bytes. Anything longer is cut off.
  if (XGetWindowProperty(dpy, w, property, 0, (max_bytes + 3) / 4, False, type, &actual, &format, &n, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  // An actual type of 0 means the property is missing; one that exists but is empty gives an empty
  // string instead of none.
  if (data && actual != 0 && format == 8) out = std::string(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  if (actual_type) *actual_type = actual;
  return out;
}

std::string Session::Impl::title(Window w) {
  constexpr long kMaxTitleBytes = 8192;
  if (auto name = bytes(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), kMaxTitleBytes)) {
    return text::lossy_utf8(*name);
  }
  Atom type = 0;
  auto name = bytes(w, XA_WM_NAME, AnyPropertyType, kMaxTitleBytes, &type);
  if (!name) return {};
  if (type == XA_STRING) return latin1_to_utf8(*name);
  if (type == atom("UTF8_STRING")) return text::lossy_utf8(*name);
  // COMPOUND_TEXT and other encodings: Xlib converts them.
  XTextProperty prop{};
  prop.value = reinterpret_cast<unsigned char*>(name->data());
  prop.encoding = type;
  prop.format = 8;
  prop.nitems = name->size();
  char** list = nullptr;
  int count = 0;
  std::string out;
  // A positive result counts characters that could not be converted, and the list is still usable;
  // errors are negative.
  if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &count) >= Success && list) {
    for (int i = 0; i < count; ++i) out += list[i];
    XFreeStringList(list);
  }
  return text::lossy_utf8(out);
}

pid_t Session::Impl::pid(Window w) {
  auto pids = longs(w, atom("_NET_WM_PID"), XA_CARDINAL, 1);
  // A value above INT_MAX would turn negative in the cast to pid_t.
  if (pids.empty() || pids[0] == 0 || pids[0] > static_cast<unsigned long>(INT_MAX)) return 0;
  // A client on another machine names a process of that machine.
  if (auto machine = bytes(w, XA_WM_CLIENT_MACHINE, XA_STRING, 1024)) {
    std::string m = machine->substr(0, machine->find('\0'));
    // The names must match exactly. If our own host name cannot be read, a client that names a
    // machine counts as remote.
    if (!m.empty() && m != host_name()) return 0;
  }
  return static_cast<pid_t>(pids[0]);
}

pid_t Session::Impl::pid_of_toplevel(Window w) {
  for (int depth = 0; w != 0 && w != root && depth < 32; ++depth) {
    // The first window carrying the property settles the answer, even when `pid` rejects it as
    // remote and gives 0; the climb does not go on past it.
    if (!longs(w, atom("_NET_WM_PID"), XA_CARDINAL, 1).empty()) return pid(w);
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root_return, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    w = parent;
  }
  return 0;
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, because destroying the unique_ptr needs its
// destructor.
Session::~Session() = default;

std::unique_ptr<Session> Session::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  // Before connecting, so that the handlers are in place for whatever the new connection raises.
  install_handlers();
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->dpy = dpy;
  impl->screen = DefaultScreen(dpy);
  impl->root = RootWindow(dpy, impl->screen);
  {
    std::lock_guard<std::mutex> g(registry_lock());
    registry()[dpy] = impl.get();
  }
  XSetIOErrorExitHandler(dpy, on_io_exit, nullptr);
  return std::unique_ptr<Session>(new Session(std::move(impl)));
}

bool Session::broken() const { return impl_->broken; }

int Session::fd() const { return ConnectionNumber(impl_->dpy); }

std::optional<ActiveWindow> Session::active_window() {
  Impl& s = *impl_;
  auto ids = s.longs(s.root, s.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
  if (ids.empty() || ids[0] == 0 || s.broken) return std::nullopt;
  ActiveWindow w;
  w.id = ids[0];
  w.title = s.title(w.id);
  w.pid = s.pid(w.id);
  // A window that has gone since the property was written reads as no window.
  if (!s.sync_ok()) return std::nullopt;
  return w;
}

std::optional<FocusedWindow> Session::focused_window() {
  Impl& s = *impl_;
  if (s.broken) return std::nullopt;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(s.dpy, &focus, &revert);
  // None, PointerRoot and the root name no particular application window, so the active window
  // stands in.
  if (focus == None || focus == PointerRoot || focus == s.root) {
    auto active = active_window();
    if (!active) return std::nullopt;
    focus = active->id;
  }
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(s.dpy, focus, &attrs)) {
    // Called for its side effect: it clears the error of the failed query, which would otherwise
    // fail the next check.
    s.sync_ok();
    return std::nullopt;
  }
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(s.dpy, focus, s.root, 0, 0, &x, &y, &child)) return std::nullopt;
  FocusedWindow out;
  out.id = focus;
  out.client = Rect{x, y, attrs.width, attrs.height};
  out.pid = s.pid_of_toplevel(focus);
  if (!s.sync_ok()) return std::nullopt;
  return out;
}

std::optional<Point> Session::pointer() {
  Impl& s = *impl_;
  if (s.broken) return std::nullopt;
  Window root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // False also when the pointer is on another screen than this root.
  if (!XQueryPointer(s.dpy, s.root, &root_return, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  if (s.broken) return std::nullopt;
  return Point{rx, ry};
}

std::optional<Rect> Session::work_area_at(Point p) {
  Impl& s = *impl_;
  if (s.broken) return std::nullopt;
  Rect monitor{0, 0, DisplayWidth(s.dpy, s.screen), DisplayHeight(s.dpy, s.screen)};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5; below that the whole screen counts as one monitor.
  if (XRRQueryExtension(s.dpy, &event_base, &error_base) && XRRQueryVersion(s.dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(s.dpy, s.root, True, &n);
    long best = -1;
    for (int i = 0; i < n; ++i) {
      Rect r{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
      long d = distance_sq(p, r);
      // The strict comparison keeps the first monitor on a tie, for instance when two mirror the
      // same area.
      if (best < 0 || d < best) {
        best = d;
        monitor = r;
      }
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  auto areas = s.longs(s.root, s.atom("_NET_WORKAREA"), XA_CARDINAL, 4 * 64);
  auto current = s.longs(s.root, s.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL, 1);
  if (s.broken) return std::nullopt;
  std::size_t desktop = current.empty() ? 0 : current[0];
  // The property holds four numbers per desktop: desktop 2 needs at least 12 values and reads
  // items 8 to 11. With too few, the monitor is returned uncut.
  if (areas.size() >= 4 * (desktop + 1)) {
    const unsigned long* a = &areas[4 * desktop];
    Rect work{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
    if (auto cut = intersect(work, monitor)) return cut;
  }
  return monitor;
}

std::string process_executable(pid_t pid) {
  if (pid <= 0) return {};
  std::error_code ec;
  // Fails for a process that has ended or that we may not inspect. Linux adds " (deleted)" to the
  // target when the file has been removed.
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  return target.string();
}

}  // namespace vorda::platform::x11
