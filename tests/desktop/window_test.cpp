// End to end: the real `vorda` program under a private X server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/x_display.h"
#include "support/test_env.h"
#include "support/wait.h"

// Xlib last: its macros (None, Bool ...) clash with names in the headers above.
#include <X11/Xatom.h>

#include "screen.h"

namespace vorda::testing {
namespace {

// The top windows of that title once there is one (at most `every` after it maps), or none after
// kStateWait.
std::vector<TopWindow> wait_for_windows(Display* dpy, const std::string& title,
                                        std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
  std::vector<TopWindow> w;
  wait_until([&] { return !(w = windows_titled(dpy, title)).empty(); }, kStateWait, every);
  return w;
}

// The decorations field of _MOTIF_WM_HINTS, or -1 when the window sets none.
long motif_decorations(Display* dpy, Window w) {
  Atom prop = XInternAtom(dpy, "_MOTIF_WM_HINTS", True);
  if (prop == None) return -1;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, prop, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return -1;
  }
  long result = -1;
  auto* v = reinterpret_cast<long*>(data);
  if (count >= 3 && (v[0] & 2)) result = v[2];  // flags: MWM_HINTS_DECORATIONS
  XFree(data);
  return result;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool wait_for_text(const std::filesystem::path& file, const std::string& text) {
  return wait_until([&] { return slurp(file).find(text) != std::string::npos; }, kStateWait, std::chrono::milliseconds(100));
}

TEST(DesktopWindow, OneUndecoratedMainWindowAndASecondStartFocusesIt) {
  XSetErrorHandler(ignore_x_errors);
  PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const std::string program = (binary_dir() / "vorda").string();
  const auto logs = fresh_dir("logs");
  const std::vector<std::string> env{"DISPLAY=" + x.name()};

  Child first({program}, env, (logs / "first.err").string());
  Display* dpy = XOpenDisplay(x.name().c_str());
  ASSERT_NE(dpy, nullptr);

  auto wins = wait_for_windows(dpy, "vorda");
  ASSERT_EQ(wins.size(), 1u) << slurp(logs / "first.err");
  const Window w = wins[0].id;
  EXPECT_EQ(wins[0].attrs.width, 1180);
  EXPECT_GE(wins[0].attrs.height, 844);
  EXPECT_EQ(motif_decorations(dpy, w), 0) << "the window must have no system frame";

  // It shows the page: a picture of many colours, not a blank area.
  std::size_t colours = 0;
  wait_until([&] { return (colours = colours_in(dpy, w, 24)) >= 24; }, kStateWait, std::chrono::milliseconds(100));
  EXPECT_GE(colours, 24u) << "the window looks blank\n" << slurp(logs / "first.err");

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(dpy, w, &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  // The page keeps the minimum at what its title bar needs: at least the configured 390x844,
  // and less than the window's own width (a minimum that pins the window's size is a fault).
  EXPECT_GE(hints.min_width, 390);
  EXPECT_LT(hints.min_width, wins[0].attrs.width);
  EXPECT_EQ(hints.min_height, 844);

  // Shrinking it keeps at least the minimum size: the server takes the new size at once, and
  // the window puts its minimum back when it hears of it.
  XResizeWindow(dpy, w, 300, 300);
  XSync(dpy, False);
  XWindowAttributes after{};
  wait_until([&] { return XGetWindowAttributes(dpy, w, &after) && after.width >= 390 && after.height >= 844; }, kStateWait,
             std::chrono::milliseconds(100));
  EXPECT_GE(after.width, 390);
  EXPECT_GE(after.height, 844);

  // A second start hands over to the first and ends with status 0.
  Child second({program}, env, (logs / "second.err").string());
  EXPECT_EQ(second.wait(kStateWait), 0) << slurp(logs / "second.err");
  EXPECT_TRUE(wait_for_text(logs / "first.err", "second GUI instance blocked — focusing the existing window"))
      << slurp(logs / "first.err");
  EXPECT_TRUE(first.running());
  EXPECT_EQ(windows_titled(dpy, "vorda").size(), 1u);
  XCloseDisplay(dpy);
}

TEST(DesktopWindow, OnASmallScreenTheWholeWindowFitsAndShowsTheThemeFromItsFirstFrames) {
  XSetErrorHandler(ignore_x_errors);
  PrivateDisplay x("1280x800x24");
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const auto logs = fresh_dir("logs");
  Display* dpy = XOpenDisplay(x.name().c_str());
  ASSERT_NE(dpy, nullptr);
  Child app({(binary_dir() / "vorda").string()}, {"DISPLAY=" + x.name()}, (logs / "app.err").string());

  // Watched closely from the moment it maps: every picture until the page has painted.
  const std::vector<TopWindow> wins = wait_for_windows(dpy, "vorda", std::chrono::milliseconds(5));
  ASSERT_EQ(wins.size(), 1u) << slurp(logs / "app.err");
  const auto mapped = std::chrono::steady_clock::now();
  const Window w = wins[0].id;
  const auto is_white = [](unsigned long c) { return (c & 0xF0F0F0ul) == 0xF0F0F0ul; };
  const auto is_theme = [](unsigned long c) { return ((c >> 16) & 0xFF) < 0x50 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80; };
  std::optional<unsigned long> at_300ms;
  std::vector<unsigned long> seen;
  // Its first 1.5 s, and on until a picture from 300 ms on is had: a loaded machine may take
  // longer than that over one picture.
  const auto since = [&] { return std::chrono::steady_clock::now() - mapped; };
  while ((since() < std::chrono::milliseconds(1500) || !at_300ms) && since() < kStateWait) {
    const auto c = dominant_colour(dpy, w);
    if (!c) continue;
    seen.push_back(*c);
    if (!at_300ms && std::chrono::steady_clock::now() - mapped >= std::chrono::milliseconds(300)) at_300ms = c;
  }
  ASSERT_TRUE(at_300ms.has_value());
  EXPECT_TRUE(is_theme(*at_300ms)) << std::hex << *at_300ms;
  for (unsigned long c : seen) EXPECT_FALSE(is_white(c)) << std::hex << c << " among " << seen.size() << " pictures";

  // The whole window lies on the 1280x800 screen: the minimum of 390x844 yields to it.
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, w, &a));
  Window child = 0;
  int left = 0, top = 0;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &left, &top, &child);
  EXPECT_GE(left, 0);
  EXPECT_GE(top, 0);
  EXPECT_LE(left + a.width, 1280);
  EXPECT_LE(top + a.height, 800);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(dpy, w, &hints, &supplied));
  EXPECT_LE(hints.min_height, 800);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace vorda::testing
