// Closing the real window while a session is live: the window hides, and the person is told the
// session still records. A session bus of the test's own (dbus-daemon) carries the desktop's
// notification service, played by a peer of the test's own (a process that owns
// org.freedesktop.Notifications and speaks its protocol); without the service (or with one that never answers) the window asks in
// a dialog instead. The shell with the embedded page and the real dispatcher runs in a child
// process on a private X server.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app_config.h"
#include "desktop/embedded_assets.h"
#include "desktop/single_instance.h"
#include "store/db.h"
#include "support/db_queries.h"
#include "support/dev_tool.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/x_display.h"

#include "window_child.h"

// After every other header (Xlib's macros).
#include "screen.h"

namespace vorda::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorda::testing::fresh_dir;
using vorda::testing::kStateWait;
using vorda::testing::read_file;
using vorda::testing::wait_until;
using vorda::testing::write_file;

constexpr const char* kSession = "s-live";

// ---- the session bus and the notification service ----

// A session bus of the test's own: no service is started on demand on it, so the only
// notification service is the test's peer, when there is one.
class PrivateBus {
 public:
  PrivateBus() : dir_(fresh_dir("bus")) {
    const fs::path socket = dir_ / "bus";
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=" +
                   socket.string() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon_ = std::make_unique<vorda::testing::Child>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string()},
        std::vector<std::string>{}, (dir_ / "daemon.err").string());
    if (wait_until([&] { return fs::exists(socket) || !daemon_->running(); }) && fs::exists(socket))
      address_ = "unix:path=" + socket.string();
  }
  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }
  std::string errors() const { return read_file(dir_ / "daemon.err"); }

 private:
  fs::path dir_;
  std::unique_ptr<vorda::testing::Child> daemon_;
  std::string address_;
};

std::string bus_missing() {
  if (auto why = vorda::testing::x_server_missing(); !why.empty()) return why;
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return "dbus-daemon is not installed (scripts/setup installs dbus)";
  return {};
}

constexpr const char* kNotificationsXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

// What the service was asked, one JSON line per call, appended to `calls`.
void note_call(const fs::path& calls, const json& call) {
  const std::string line = call.dump() + "\n";
  const int fd = ::open(calls.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// The service's own process: owns the name, answers (or, `answers` false, takes each Notify in
// and never answers it), notes every call in `dir`/calls, and sends ActionInvoked for each
// notification id the test writes to `control` (one per line). Writes `dir`/ready ("ok" or why
// not) once it owns the name; ends when the test closes `control`.
int serve_notifications(const std::string& address, bool answers, int control, const fs::path& dir) {
  struct Service {
    bool answers = true;
    fs::path calls;
    GDBusConnection* connection = nullptr;
    GMainLoop* loop = nullptr;
    std::vector<GDBusMethodInvocation*> held;
    std::uint32_t next_id = 1;
    std::string control_line;
  } service;
  service.answers = answers;
  service.calls = dir / "calls";
  GError* error = nullptr;
  service.connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
  static const GDBusInterfaceVTable vtable{
      +[](GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method_name,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& s = *static_cast<Service*>(data);
        const std::string method = method_name;
        if (method == "Notify") {
          const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
          guint32 replaces = 0;
          gint32 expires = 0;
          GVariantIter* actions = nullptr;
          GVariant* hints = nullptr;
          g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                        &expires);
          json call{{"method", method}, {"id", s.next_id++}, {"app", app}, {"summary", summary}, {"body", body},
                    {"actions", json::array()}};
          const gchar* action = nullptr;
          while (g_variant_iter_next(actions, "&s", &action)) call["actions"].push_back(action);
          g_variant_iter_free(actions);
          g_variant_unref(hints);
          note_call(s.calls, call);
          if (s.answers) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call["id"].get<std::uint32_t>()));
          } else {
            s.held.push_back(invocation);
          }
        } else if (method == "CloseNotification") {
          guint32 id = 0;
          g_variant_get(parameters, "(u)", &id);
          note_call(s.calls, json{{"method", method}, {"id", id}});
          g_dbus_method_invocation_return_value(invocation, nullptr);
          // As the desktop's services do: the closed notification is announced (3: closed by a call).
          g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "NotificationClosed",
                                        g_variant_new("(uu)", id, 3u), nullptr);
        } else if (method == "GetCapabilities") {
          const gchar* caps[] = {"actions", "body", nullptr};
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else {
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "vorda-tests", "1", "1.2"));
        }
      },
      nullptr, nullptr, {}};
  std::string failure;
  if (!service.connection) {
    failure = std::string("cannot reach the bus: ") + (error ? error->message : "");
  } else if (!g_dbus_connection_register_object(service.connection, "/org/freedesktop/Notifications",
                                                node->interfaces[0], &vtable, &service, nullptr, &error)) {
    failure = std::string("cannot register: ") + error->message;
  } else {
    GVariant* owned = g_dbus_connection_call_sync(
        service.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 reply = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    if (reply != 1) failure = std::string("cannot own the name: ") + (error ? error->message : std::to_string(reply));
  }
  g_clear_error(&error);
  g_dbus_node_info_unref(node);
  write_file(dir / "ready.tmp", failure.empty() ? "ok" : failure);
  fs::rename(dir / "ready.tmp", dir / "ready");
  if (!failure.empty()) return 1;

  service.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(control, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), +[](gint fd, GIOCondition, gpointer data) -> gboolean {
    auto& s = *static_cast<Service*>(data);
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      g_main_loop_quit(s.loop);
      return G_SOURCE_REMOVE;
    }
    s.control_line.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = s.control_line.find('\n')) != std::string::npos; s.control_line.erase(0, end + 1)) {
      const auto id = static_cast<guint32>(std::stoul(s.control_line.substr(0, end)));
      g_dbus_connection_emit_signal(s.connection, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, "default"),
                                    nullptr);
    }
    return G_SOURCE_CONTINUE;
  }, &service);
  g_main_loop_run(service.loop);
  for (GDBusMethodInvocation* held : service.held) {
    g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.NoReply", "The test ended.");
  }
  g_dbus_connection_flush_sync(service.connection, nullptr, nullptr);
  return 0;
}

// The desktop's notification service as the test plays it, in a process of its own (a process
// whose D-Bus thread runs cannot fork a window child that reaches the bus: the child has no such
// thread). It owns org.freedesktop.Notifications on the bus and speaks its protocol; the test
// reads what it was asked and clicks its notifications.
class NotificationService {
 public:
  struct Notify {
    std::uint32_t id = 0;
    std::string app, summary, body;
    std::vector<std::string> actions;
  };

  // `answers` false: it takes each Notify in and never answers it.
  NotificationService(const std::string& address, bool answers) : dir_(fresh_dir("notifications")) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      vorda::testing::detach_from_test();
      ::close(fds[1]);
      ::_exit(serve_notifications(address, answers, fds[0], dir_));
    }
    ::close(fds[0]);
    control_ = fds[1];
    wait_until([&] { return fs::exists(dir_ / "ready") || ::waitpid(pid_, nullptr, WNOHANG) != 0; });
  }
  ~NotificationService() {
    if (control_ >= 0) ::close(control_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Why it does not own the name (empty when it does).
  std::string failure() const {
    const std::string ready = fs::exists(dir_ / "ready") ? read_file(dir_ / "ready") : "it did not start";
    return ready == "ok" ? "" : ready;
  }
  std::vector<Notify> notifies() const {
    std::vector<Notify> out;
    for (const json& c : calls())
      if (c["method"] == "Notify")
        out.push_back({c["id"].get<std::uint32_t>(), c["app"], c["summary"], c["body"],
                       c["actions"].get<std::vector<std::string>>()});
    return out;
  }
  std::vector<std::uint32_t> closed() const {
    std::vector<std::uint32_t> out;
    for (const json& c : calls())
      if (c["method"] == "CloseNotification") out.push_back(c["id"].get<std::uint32_t>());
    return out;
  }
  // The person clicks the notification's body.
  void click(std::uint32_t id) {
    const std::string line = std::to_string(id) + "\n";
    [[maybe_unused]] auto n = ::write(control_, line.data(), line.size());
  }

 private:
  // Every whole line of `calls`.
  std::vector<json> calls() const {
    std::vector<json> out;
    const fs::path file = dir_ / "calls";
    if (!fs::exists(file)) return out;
    const std::string text = read_file(file);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(json::parse(text.substr(start, end - start)));
    return out;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int control_ = -1;
};

// ---- the window's child ----

// Reports once the page hears the window's events (its live controller is mounted then).
constexpr const char* kPageReady = R"JS(
(async () => {
  const call = (cmd, args = {}) => window.webkit.messageHandlers.vorda.postMessage({cmd, args});
  for (const end = performance.now() + 180000; performance.now() < end && typeof window.__vordaEmit !== 'function'; )
    await new Promise((r) => setTimeout(r, 50));
  await call('report', {ready: typeof window.__vordaEmit === 'function'});
})();
)JS";

// The title bar's Close, once the page is up: the page asks the window to close.
constexpr const char* kTitleBarClose = R"JS(
(async () => {
  const call = (cmd, args = {}) => window.webkit.messageHandlers.vorda.postMessage({cmd, args});
  for (const end = performance.now() + 180000; performance.now() < end && typeof window.__vordaEmit !== 'function'; )
    await new Promise((r) => setTimeout(r, 50));
  const closed = await call('plugin:window|close');
  await call('report', {ready: typeof window.__vordaEmit === 'function', closed});
})();
)JS";

// Watches the child's windows for the dialog "vorda is still recording": once it shows, writes
// what it says and offers, presses the button labelled `press`, and once the dialog has gone
// writes `dir`/dialog.json with whether the window "main" was visible before and after.
struct DialogWatch {
  fs::path dir;
  std::string press;
  json seen;
  GtkWidget* dialog = nullptr;
};

GtkWidget* find_dialog() {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = tops; l && !found; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    const gchar* title = gtk_window_get_title(GTK_WINDOW(w));
    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_mapped(w) && title &&
        std::string_view(title) == "vorda is still recording")
      found = w;
  }
  g_list_free(tops);
  return found;
}

bool main_visible() {
  WebKitWebView* view = vorda::testing::main_view();
  return view && gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void watch_for_dialog(const fs::path& dir, const std::string& press) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      +[](gpointer data) -> gboolean {
        auto& w = *static_cast<DialogWatch*>(data);
        if (!w.dialog) {
          GtkWidget* d = find_dialog();
          if (!d) return G_SOURCE_CONTINUE;
          gchar *text = nullptr, *secondary = nullptr;
          g_object_get(d, "text", &text, "secondary-text", &secondary, nullptr);
          w.seen = json{{"title", gtk_window_get_title(GTK_WINDOW(d))},
                        {"text", text ? text : ""},
                        {"secondary", secondary ? secondary : ""},
                        {"buttons", json::array()},
                        {"main_visible_before", main_visible()}};
          g_free(text);
          g_free(secondary);
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(d))));
          G_GNUC_END_IGNORE_DEPRECATIONS
          GtkWidget* target = nullptr;
          for (GList* b = buttons; b; b = b->next) {
            if (!GTK_IS_BUTTON(b->data)) continue;
            const gchar* label = gtk_button_get_label(GTK_BUTTON(b->data));
            w.seen["buttons"].push_back(label ? label : "");
            if (label && w.press == label) target = GTK_WIDGET(b->data);
          }
          g_list_free(buttons);
          w.dialog = d;
          if (target) gtk_button_clicked(GTK_BUTTON(target));
          return G_SOURCE_CONTINUE;
        }
        if (find_dialog()) return G_SOURCE_CONTINUE;
        w.seen["main_visible_after"] = main_visible();
        write_file(w.dir / "dialog.json.tmp", w.seen.dump());
        fs::rename(w.dir / "dialog.json.tmp", w.dir / "dialog.json");
        return G_SOURCE_REMOVE;
      },
      new DialogWatch{dir, press, json(), nullptr}, +[](gpointer data) { delete static_cast<DialogWatch*>(data); });
}

[[noreturn]] void run_notice_shell(const std::string& display, const fs::path& dir, const std::string& bus,
                                   const char* script, const std::string& press) {
  vorda::testing::enter_window_child(display, dir);
  ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);  // its log: see what_the_child_said
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  // GTK keeps no settings of a person here: the bus has no settings service.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  auto app = vorda::testing::set_up_child_app();
  vorda::testing::run_window_child(app, dir, [dir, script, press](ShellHandle&) {
    watch_for_dialog(dir, press);
    return vorda::testing::evaluate_when_loaded(script);
  });
}

// ---- the test's side ----

// The child's errors and its log, for a failure's message.
std::string what_the_child_said(const fs::path& dir) {
  std::string log;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "state" / "app.vorda" / "logs", ec)) log += read_file(e.path());
  return read_file(dir / "shell.err") + "\n--- log ---\n" + log;
}

// A data folder of the window's own with session `kSession` live in it; its store, opened here too.
struct LiveData : vorda::testing::DbQueries {
  explicit LiveData(const fs::path& dir) {
    const fs::path fixture = dir / "seed.json";
    write_file(fixture, json{{"sessions", json::array({json{{"id", kSession}, {"title", "Roof call"}, {"status", "live"}}})}}.dump());
    platform::ProcessOptions options;
    options.env = {{"APPDATA", (dir / "appdata").string()}};
    auto seeded = vorda::testing::run_dev_tool({"seed", fixture.string()}, options);
    EXPECT_TRUE(seeded.ok() && seeded->exit_code == 0) << (seeded.ok() ? seeded->err : seeded.error());
    auto opened = store::open_db((dir / "appdata" / "app.vorda" / "vorda.db").string());
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    if (opened.ok()) db = *opened;
  }
  std::string status() { return text_of("SELECT status FROM sessions WHERE id = ?", std::string(kSession)); }
  void set_status(const std::string& s) { sql("UPDATE sessions SET status = ? WHERE id = ?", s, std::string(kSession)); }
};

// The X side: the window "main" (titled "vorda") as the window manager sees it.
class Screen {
 public:
  explicit Screen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool open() const { return dpy_ != nullptr; }
  // Waits until the window is shown (true) or hidden (false); whether it came to that.
  bool await_main(bool shown) {
    return wait_until([&] { return vorda::testing::windows_titled(dpy_, "vorda").empty() != shown; }, kStateWait,
                      std::chrono::milliseconds(50));
  }
  // The window manager's Close: WM_DELETE_WINDOW, as every window manager sends it.
  void close_main() {
    auto wins = vorda::testing::windows_titled(dpy_, "vorda");
    ASSERT_EQ(wins.size(), 1u);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = wins[0].id;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, wins[0].id, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
};

// What every notice test starts: a private X server and session bus, the live session in a
// folder of its own, the shell in a child process (run_notice_shell with `script` and
// `press`), the notification service when `service` says whether it answers, and the child's
// report that the page is up.
struct NoticeRun {
  void start(const std::string& name, const char* script, const std::string& press, std::optional<bool> service) {
    XSetErrorHandler(vorda::testing::ignore_x_errors);
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    ASSERT_FALSE(bus.address().empty()) << bus.errors();
    dir = fresh_dir(name);
    data = std::make_unique<LiveData>(dir);
    ASSERT_NE(data->db, nullptr);
    child = std::make_unique<vorda::testing::WindowChild>(
        dir, [&] { run_notice_shell(x.name(), dir, bus.address(), script, press); });
    ASSERT_GT(child->pid(), 0);
    if (service) {
      this->service = std::make_unique<NotificationService>(bus.address(), *service);
      ASSERT_EQ(this->service->failure(), "");
    }
    ASSERT_NO_FATAL_FAILURE(child->await_report());
  }
  // The X side, once the window shows.
  void open_screen() {
    screen = std::make_unique<Screen>(x.name());
    ASSERT_TRUE(screen->open());
    ASSERT_TRUE(screen->await_main(true)) << what_the_child_said(dir);
  }

  vorda::testing::PrivateDisplay x;
  PrivateBus bus;
  fs::path dir;
  std::unique_ptr<LiveData> data;
  std::unique_ptr<vorda::testing::WindowChild> child;
  std::unique_ptr<NotificationService> service;
  std::unique_ptr<Screen> screen;
};

// A second start of the program: it hands over to the running window, which shows itself.
void start_again() {
  const AppContext ctx = build_app_context(embedded_page_files());
  auto second = SingleInstance::acquire(SingleInstance::default_dir(), ctx.identity.identifier, {{"vorda"}, "/"}, nullptr);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ((*second)->role(), SingleInstance::Role::Secondary);
}

TEST(RecordingNotice, EachHideWhileLiveNotifiesOnceAndTheNotificationGoesWhenShownOrEnded) {
  if (auto why = bus_missing(); !why.empty()) GTEST_SKIP() << why;
  NoticeRun run;
  ASSERT_NO_FATAL_FAILURE(run.start("notice", kPageReady, "", true));
  ASSERT_NO_FATAL_FAILURE(run.open_screen());
  const fs::path& dir = run.dir;
  LiveData& data = *run.data;
  NotificationService& service = *run.service;
  Screen& screen = *run.screen;
  const auto notified = [&](std::size_t n) {
    return wait_until([&] { return service.notifies().size() >= n; }, kStateWait, std::chrono::milliseconds(50));
  };
  const auto closed = [&](std::uint32_t id) {
    return wait_until([&] {
      auto c = service.closed();
      return std::find(c.begin(), c.end(), id) != c.end();
    }, kStateWait, std::chrono::milliseconds(50));
  };

  // Closed while live: hidden, and one notification whose click shows the window.
  ASSERT_NO_FATAL_FAILURE(screen.close_main());
  EXPECT_TRUE(screen.await_main(false)) << "the window did not hide";
  ASSERT_TRUE(notified(1)) << what_the_child_said(dir);
  const auto first = service.notifies()[0];
  EXPECT_EQ(first.app, "vorda");
  EXPECT_EQ(first.summary, "vorda is still recording");
  EXPECT_EQ(first.body, "The window is closed, but the session goes on. Click to show vorda.");
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "Show vorda"}));
  service.click(first.id);
  EXPECT_TRUE(screen.await_main(true)) << "the notification's click did not show the window";
  EXPECT_TRUE(closed(first.id)) << "the notification stayed after the window showed";

  // Closed while no session is live: hidden, nothing said. A second start shows it again.
  data.set_status("paused");
  ASSERT_NO_FATAL_FAILURE(screen.close_main());
  EXPECT_TRUE(screen.await_main(false));
  ASSERT_NO_FATAL_FAILURE(start_again());
  EXPECT_TRUE(screen.await_main(true)) << "a second start did not show the window";

  // Live again and closed: the second hide's own notification, taken back when the session ends.
  data.set_status("live");
  ASSERT_NO_FATAL_FAILURE(screen.close_main());
  EXPECT_TRUE(screen.await_main(false));
  ASSERT_TRUE(notified(2)) << what_the_child_said(dir);
  const auto second = service.notifies()[1];
  data.set_status("ended");
  EXPECT_TRUE(closed(second.id)) << "the notification stayed after the session ended";

  EXPECT_EQ(service.notifies().size(), 2u) << "one notification per hide while live, none while not live";
  EXPECT_EQ(service.closed(), (std::vector<std::uint32_t>{first.id, second.id}));
}

// What the dialog showed and what became of the window (after the child wrote dialog.json).
json await_dialog(const fs::path& dir) {
  const fs::path file = dir / "dialog.json";
  if (!wait_until([&] { return fs::exists(file); }, kStateWait, std::chrono::milliseconds(50))) return json();
  return json::parse(read_file(file));
}

void expect_dialog(const json& d) {
  EXPECT_EQ(d["title"], "vorda is still recording");
  EXPECT_EQ(d["text"], "vorda is still recording");
  EXPECT_EQ(d["secondary"], "The window is closed, but the session goes on and the microphone stays on.");
  EXPECT_EQ(d["buttons"], json::array({"Keep recording", "End session"}));
  EXPECT_EQ(d["main_visible_before"], false);
  EXPECT_EQ(d["main_visible_after"], false) << "the window must stay hidden";
}

TEST(RecordingNoticeDialog, WithoutTheServiceTheTitleBarsCloseAsksAndKeepRecordingGoesOn) {
  if (auto why = bus_missing(); !why.empty()) GTEST_SKIP() << why;
  NoticeRun run;  // no notification service on its bus
  ASSERT_NO_FATAL_FAILURE(run.start("notice-dialog", kTitleBarClose, "Keep recording", std::nullopt));
  EXPECT_EQ(run.child->report()["closed"], json({{"ok", nullptr}})) << run.child->report().dump();
  const json d = await_dialog(run.dir);
  ASSERT_FALSE(d.is_null()) << "no dialog\n" << what_the_child_said(run.dir);
  SCOPED_TRACE(d.dump());
  expect_dialog(d);
  EXPECT_EQ(run.data->status(), "live");
}

TEST(RecordingNoticeSilentService, AServiceThatDoesNotAnswerGetsTheDialogAndEndSessionEndsTheSession) {
  if (auto why = bus_missing(); !why.empty()) GTEST_SKIP() << why;
  NoticeRun run;
  ASSERT_NO_FATAL_FAILURE(run.start("notice-silent", kPageReady, "End session", false));
  ASSERT_NO_FATAL_FAILURE(run.open_screen());
  const fs::path& dir = run.dir;
  LiveData& data = *run.data;
  NotificationService& service = *run.service;
  Screen& screen = *run.screen;
  ASSERT_NO_FATAL_FAILURE(screen.close_main());

  const json d = await_dialog(dir);
  ASSERT_FALSE(d.is_null()) << "no dialog\n" << what_the_child_said(dir);
  SCOPED_TRACE(d.dump());
  expect_dialog(d);
  EXPECT_EQ(service.notifies().size(), 1u) << "the service was asked first";
  // The page ends the session as its own End does.
  EXPECT_TRUE(wait_until([&] { return data.status() == "ended"; }, kStateWait, std::chrono::milliseconds(100)))
      << data.status() << "\n" << what_the_child_said(dir);
  EXPECT_TRUE(screen.await_main(false));
}

}  // namespace
}  // namespace vorda::desktop
