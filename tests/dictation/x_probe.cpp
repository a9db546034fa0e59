/*
 * Watches and drives an X server over a connection of its own, so a test sees windows, keys and
 * locks from outside the code under test. The constructor opens the connection and may fail, so
 * ok() has to be checked before the other calls, which use the display without looking. Calls that
 * fake input or set root properties end in XSync, which waits until the server has handled them;
 * other clients may still be reacting at that point.
 */
#include "x_probe.h"

#include <fstream>
#include <sstream>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vorda::testing {

struct XProbe::Impl {
  Display* dpy = nullptr;
};

XProbe::XProbe(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->dpy = XOpenDisplay(display.c_str());
}

XProbe::~XProbe() {
  if (impl_->dpy) XCloseDisplay(impl_->dpy);
}

bool XProbe::ok() const { return impl_->dpy != nullptr; }

std::optional<XProbe::WindowInfo> XProbe::window(unsigned long id) {
  Display* dpy = impl_->dpy;
  XWindowAttributes a{};
  // Id 0 stands for no window and is answered without asking the server.
  if (!id || !XGetWindowAttributes(dpy, id, &a)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent window, which may be a window manager's
  // frame. Translating the window's own corner to the root gives the place on screen.
  XTranslateCoordinates(dpy, id, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return WindowInfo{a.map_state == IsViewable, x, y, a.width, a.height, a.override_redirect != 0, a.depth};
}

void XProbe::click(int x, int y) {
  Display* dpy = impl_->dpy;
  XTestFakeMotionEvent(dpy, -1, x, y, 0);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
}

void XProbe::press_caps_lock() {
  Display* dpy = impl_->dpy;
  KeyCode code = XKeysymToKeycode(dpy, XK_Caps_Lock);
  XTestFakeKeyEvent(dpy, code, True, 0);
  XTestFakeKeyEvent(dpy, code, False, 0);
  XSync(dpy, False);
}

void XProbe::hold_key(unsigned long keysym) {
  Display* dpy = impl_->dpy;
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keysym), True, 0);
  XSync(dpy, False);
}

bool XProbe::key_down(unsigned long keysym) {
  Display* dpy = impl_->dpy;
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  KeyCode code = XKeysymToKeycode(dpy, keysym);
  // The server's key map has one bit per key code, 8 to a byte: code 38 is bit 6 of byte 4.
  return keys[code / 8] & (1 << (code % 8));
}

bool XProbe::caps_locked() {
  XkbStateRec state{};
  XkbGetState(impl_->dpy, XkbUseCoreKbd, &state);
  // Reads the locked modifiers, not those in effect, so a Shift or Control held down does not
  // matter here.
  return state.locked_mods & LockMask;
}

void XProbe::set_work_area(int x, int y, int width, int height) {
  Display* dpy = impl_->dpy;
  // Xlib takes property data of format 32 as an array of long, even where long has 64 bits. An
  // array of int would be misread there.
  long area[4] = {x, y, width, height};
  long desktop = 0;
  Window root = DefaultRootWindow(dpy);
  XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(area), 4);
  XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&desktop), 1);
  XSync(dpy, False);
}

void XProbe::set_active_window(unsigned long id) {
  Display* dpy = impl_->dpy;
  long value = static_cast<long>(id);
  XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  XSync(dpy, False);
}

std::string read_if_present(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vorda::testing
