// A test's own X client: one window that takes the keyboard focus and logs what reaches it.
//
//   focus_client --log PREFIX [--title T] [--x X --y Y --width W --height H] [--no-active]
//
// Typed text (UTF-8, as an input method-less client decodes it; Return as a line feed) is
// appended to PREFIX.typed; "ready WINDOW" once it has the focus and "click X Y" for every
// button press (root coordinates) are lines of PREFIX.events. Unless --no-active it also
// names its window in the root's _NET_ACTIVE_WINDOW, as a window manager would.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

bool flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

void append(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("@im=none");
  const std::string prefix = arg(argc, argv, "--log", "focus_client");
  const std::string title = arg(argc, argv, "--title", "focus client");
  const int x = std::atoi(arg(argc, argv, "--x", "100").c_str());
  const int y = std::atoi(arg(argc, argv, "--y", "100").c_str());
  const int width = std::atoi(arg(argc, argv, "--width", "400").c_str());
  const int height = std::atoi(arg(argc, argv, "--height", "100").c_str());

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  Window root = DefaultRootWindow(dpy);
  Window w = XCreateSimpleWindow(dpy, root, x, y, width, height, 0, 0, 0xffffff);
  XSelectInput(dpy, w, KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask);

  XTextProperty name{};
  char* title_ptr = const_cast<char*>(title.c_str());
  Xutf8TextListToTextProperty(dpy, &title_ptr, 1, XUTF8StringStyle, &name);
  XSetWMProperties(dpy, w, &name, &name, argv, argc, nullptr, nullptr, nullptr);  // also WM_CLIENT_MACHINE
  XFree(name.value);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  long pid = getpid();
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);

  XMapWindow(dpy, w);
  XEvent e;
  do XNextEvent(dpy, &e);
  while (e.type != MapNotify);
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  if (!flag(argc, argv, "--no-active")) {
    long id = static_cast<long>(w);
    XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&id), 1);
  }
  XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w, XNFocusWindow, w,
                          nullptr)
              : nullptr;
  bool ready = false;
  for (;;) {
    XNextEvent(dpy, &e);
    if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
    } else if (e.type == FocusIn && !ready) {
      // The keymap is read before saying ready, so no change made later is missed.
      XkbKeycodeToKeysym(dpy, 8, 0, 0);
      ready = true;
      append(prefix + ".events", "ready " + std::to_string(w) + "\n");
    } else if (e.type == KeyPress) {
      char buf[64] = {};
      KeySym sym = 0;
      int n = 0;
      if (ic) {
        Status status = 0;
        n = Xutf8LookupString(ic, &e.xkey, buf, sizeof buf - 1, &sym, &status);
        if (status != XLookupChars && status != XLookupBoth) n = 0;
      } else {
        n = XLookupString(&e.xkey, buf, sizeof buf - 1, &sym, nullptr);
      }
      if (sym == XK_Return) {
        append(prefix + ".typed", "\n");
      } else if (n > 0) {
        append(prefix + ".typed", std::string(buf, static_cast<std::size_t>(n)));
      }
    } else if (e.type == ButtonPress) {
      append(prefix + ".events",
             "click " + std::to_string(e.xbutton.x_root) + " " + std::to_string(e.xbutton.y_root) + "\n");
    }
  }
}
