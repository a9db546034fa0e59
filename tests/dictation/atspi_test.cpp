// The accessibility caret probe against a GTK entry, on a session bus of the test's own
// (dbus-run-session) and a private Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "dictation/caret.h"
#include "dictation/typing.h"
#include "platform/x11/session.h"
#include "support/test_env.h"
#include "support/x_display.h"
#include "x_probe.h"

namespace vorda::dictation {
namespace {

using vorda::testing::Child;
using vorda::testing::PrivateDisplay;
using vorda::testing::read_if_present;
using vorda::testing::wait_until;

// Why the accessibility stack cannot be had here, or empty text: a session bus of the
// test's own and the accessibility bus it starts (both installed by scripts/setup).
std::string accessibility_missing() {
  if (auto why = vorda::testing::x_server_missing(); !why.empty()) return why;
  if (::access("/usr/bin/dbus-run-session", X_OK) != 0) return "dbus-run-session is not installed (scripts/setup installs dbus)";
  if (::access("/usr/share/dbus-1/services/org.a11y.Bus.service", R_OK) != 0)
    return "the accessibility bus is not installed (scripts/setup installs at-spi2-core)";
  return {};
}

TEST(AccessibleCaret, ProbePutsTheMarkerInsideAFocusedGtkEntry) {
  if (auto why = accessibility_missing(); !why.empty()) GTEST_SKIP() << why;
  PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const auto dir = vorda::testing::fresh_dir("atspi");
  const std::string prefix = (dir / "entry").string();
  const std::string client = (vorda::testing::binary_dir() / "xclients" / "entry_client").string();
  // The client writes its process id and the session bus address for the test, then becomes
  // the GTK window.
  const std::string script = "echo $$ > '" + prefix + ".pid'; printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > '" + prefix +
                             ".bus'; exec '" + client + "' --log '" + prefix + "'";
  Child session({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script}, {"DISPLAY=" + x.name()},
                prefix + ".err");
  // dbus-run-session ends its bus (and with it the accessibility bus) once its child has
  // ended; so the client is ended first, whatever the test's outcome.
  struct EndClient {
    std::string pid_file;
    Child& session;
    ~EndClient() {
      std::string pid = read_if_present(pid_file);
      if (!pid.empty() && std::stoi(pid) > 0) ::kill(std::stoi(pid), SIGTERM);
      session.wait(std::chrono::seconds(10));
    }
  } end_client{prefix + ".pid", session};

  int ex = 0, ey = 0, ew = 0, eh = 0, pid = 0;
  ASSERT_TRUE(wait_until([&] {
    std::istringstream events(read_if_present(prefix + ".events"));
    std::string word;
    return static_cast<bool>(events >> word >> ex >> ey >> ew >> eh >> pid) && word == "ready";
  })) << read_if_present(prefix + ".err");
  ::setenv("DISPLAY", x.name().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", read_if_present(prefix + ".bus").c_str(), 1);

  auto xs = platform::x11::Session::open();
  ASSERT_TRUE(xs);
  auto focused = xs->focused_window();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->pid, pid);

  // The probe runs on its own thread and publishes what it finds.
  std::optional<PublishedCaret> found;
  ASSERT_TRUE(wait_until([&] {
    launch_caret_probe_if_due(*xs);
    auto published = published_caret();
    if (published.ok() && published->has_value()) found = **published;
    return found.has_value();
  }));
  const CaretRect& r = found->rect;
  EXPECT_EQ(r.right - r.left, 2);
  EXPECT_GE(r.left, ex + 20) << "after the text \"hello world\"";
  EXPECT_LE(r.right, ex + ew);
  EXPECT_GE(r.top, ey);
  EXPECT_LE(r.bottom, ey + eh);
  EXPECT_GE(r.bottom - r.top, 14);

  // Typing reaches an XKB client as well.
  ASSERT_TRUE(send_unicode_text(" Grüße 😀").ok());
  EXPECT_TRUE(wait_until([&] { return read_if_present(prefix + ".text") == "hello world Grüße 😀"; }))
      << read_if_present(prefix + ".text");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vorda::dictation
