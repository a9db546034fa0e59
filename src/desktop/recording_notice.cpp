/*
 * Tells the person that a session still records after the window was hidden. window_hidden asks
 * the live_session hook, and a live session leads to notify, which sends a desktop notification
 * over D-Bus; if the service fails or is late, fall_back shows a GTK dialog. A repeated check,
 * window_shown and the destructor withdraw the notice. Callbacks can arrive late, so they compare
 * their notice with `current` and look at its stage before acting. The state has no lock: it
 * belongs to the thread whose main loop runs these sources, and the live_session hook must answer
 * there too.
 */
#include "desktop/recording_notice.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <utility>

#include "util/log.h"

namespace vorda::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Positive ids cannot collide with GTK's own responses, which are negative; closing the dialog
// therefore never reads as either button.
constexpr gint kKeepResponse = 1;
constexpr gint kEndResponse = 2;

}  // namespace

// Shared, because timers, D-Bus answers and hook answers may outlive the RecordingNotice; each of
// them holds a reference.
struct RecordingNotice::State : std::enable_shared_from_this<RecordingNotice::State> {
  // One notice: from the question to the service until it is withdrawn.
  struct Notice {
    // Asking leads to Shown or Dialog, and either of these to Answered; Withdrawn can follow all
    // three. No step leads back, so a late callback can tell from the stage that it lost the race.
    enum class Stage {
      Asking,     // Notify sent, no answer yet
      Shown,      // the service shows notification `id`
      Dialog,     // the service did not answer: the dialog is up
      Answered,   // the person dismissed the notification or answered the dialog
      Withdrawn,  // taken back (a late answer of the service is closed at once)
    };
    std::string session;
    Stage stage = Stage::Asking;
    guint32 id = 0;
    guint deadline = 0;  // the service's time to answer
    guint watch = 0;     // the repeated check that the session is still live
    bool checking = false;
    GtkWidget* dialog = nullptr;
  };

  RecordingNoticeHooks hooks;
  std::chrono::milliseconds service_wait;
  std::chrono::milliseconds live_check_every;
  bool hidden = false;
  unsigned turn = 0;  // raised by every hide and show: an answer for an earlier one is dropped
  std::shared_ptr<Notice> current;
  // One owned reference, taken at the first notice and kept for later ones until the connection
  // closes or the RecordingNotice ends.
  GDBusConnection* bus = nullptr;
  guint action_subscription = 0;
  guint closed_subscription = 0;

  void notify(const std::string& session);
  void withdraw();
  void ask_service(const std::shared_ptr<Notice>& n);
  void fall_back(const std::shared_ptr<Notice>& n);
  void close_notification(guint32 id);
  void subscribe();
  void stop_sources(Notice& n);
  void check_live(const std::shared_ptr<Notice>& n);
  void on_signal(const gchar* name, GVariant* parameters);
};

namespace {

using State = RecordingNotice::State;
using Notice = State::Notice;

// What a callback of GLib holds: the notice it is about, and the state it lives in.
struct Held {
  std::shared_ptr<State> state;
  std::shared_ptr<Notice> notice;
};

void drop_held(gpointer data) { delete static_cast<Held*>(data); }

// A negative duration becomes 0; cast directly, -1 would wrap to 4294967295 ms, a wait of about 49
// days.
guint ms(std::chrono::milliseconds d) { return static_cast<guint>(d.count() > 0 ? d.count() : 0); }

}  // namespace

void State::stop_sources(Notice& n) {
  if (n.deadline) g_source_remove(n.deadline);
  if (n.watch) g_source_remove(n.watch);
  n.deadline = n.watch = 0;
}

void State::notify(const std::string& session) {
  withdraw();
  log::get("app_lib")->info("the window was closed while session {} records: telling the person", session);
  auto n = std::make_shared<Notice>();
  n->session = session;
  current = n;
  // The service has this long to answer; then the dialog stands in for it.
  n->deadline = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms(service_wait),
      +[](gpointer data) -> gboolean {
        auto* held = static_cast<Held*>(data);
        // This source ends on return, so its id is forgotten first; stop_sources would otherwise
        // try to remove a source that is gone.
        held->notice->deadline = 0;
        held->state->fall_back(held->notice);
        return G_SOURCE_REMOVE;
      },
      new Held{shared_from_this(), n}, drop_held);
  // Taken back once the session is no longer live.
  n->watch = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms(live_check_every),
      +[](gpointer data) -> gboolean {
        auto* held = static_cast<Held*>(data);
        if (held->state->current != held->notice) {
          held->notice->watch = 0;
          return G_SOURCE_REMOVE;
        }
        held->state->check_live(held->notice);
        return G_SOURCE_CONTINUE;
      },
      new Held{shared_from_this(), n}, drop_held);

  // A closed connection cannot be used again. Its subscription ids belong to it and mean nothing
  // on the next one, so they are cleared too.
  if (bus && g_dbus_connection_is_closed(bus)) {
    g_object_unref(bus);
    bus = nullptr;
    action_subscription = closed_subscription = 0;
  }
  if (bus) {
    ask_service(n);
    return;
  }
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Held> held(static_cast<Held*>(data));
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        State& s = *held->state;
        if (!connection) {
          log::get("app_lib")->info("no session bus for the recording notice: {}", error ? error->message : "");
          g_clear_error(&error);
          s.fall_back(held->notice);
          return;
        }
        // Two notices may each have asked for the bus before either got it. Each answer brings its
        // own reference to the shared connection: the second is dropped, and subscribing once
        // keeps a signal from being handled twice.
        if (s.bus) {
          g_object_unref(connection);
        } else {
          s.bus = connection;
          s.subscribe();
        }
        s.ask_service(held->notice);
      },
      new Held{shared_from_this(), n});
}

void State::subscribe() {
  auto on_signal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GVariant* parameters, gpointer data) {
    static_cast<State*>(data)->on_signal(name, parameters);
  };
  // The state lives as long as the subscriptions: they end with it (see ~RecordingNotice).
  action_subscription = g_dbus_connection_signal_subscribe(bus, kService, kInterface, "ActionInvoked", kPath, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  closed_subscription = g_dbus_connection_signal_subscribe(bus, kService, kInterface, "NotificationClosed", kPath,
                                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

void State::on_signal(const gchar* name, GVariant* parameters) {
  if (!current || current->stage != Notice::Stage::Shown) return;
  const std::string signal = name ? name : "";
  if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The click only asks for the window; the notice stays until window_shown or
    // NotificationClosed. The hook may itself lead to window_shown, which resets `current`, so
    // nothing uses it afterwards.
    if (id == current->id && action && std::string_view(action) == "default" && hooks.show_window) hooks.show_window();
  } else if (signal == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (id != current->id) return;
    // Dismissed (or expired): nothing is left to take back.
    current->stage = Notice::Stage::Answered;
    stop_sources(*current);
    current.reset();
  }
}

void State::ask_service(const std::shared_ptr<Notice>& n) {
  // While the bus was being opened the deadline may have put up the dialog, or the window may have
  // come back; then nothing is sent.
  if (current != n || n->stage != Notice::Stage::Asking) return;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions go in pairs, key then label. on_signal looks for this same key, "default".
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", kRecordingNoticeShow);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  // Expires never: it is taken back when the window shows or the session ends.
  GVariant* args = g_variant_new("(susssasa{sv}i)", "vorda", 0u, "audio-input-microphone", kRecordingNoticeTitle,
                                 kRecordingNoticeBody, &actions, &hints, 0);
  // This timeout starts after the deadline timer did. With a wait of 2000 ms and 500 ms spent on
  // the bus, the dialog comes at 2000 while the call lives until 2500; an answer at 2200 finds the
  // stage Dialog and its notification is closed.
  g_dbus_connection_call(
      bus, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(ms(service_wait)), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Held> held(static_cast<Held*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        State& s = *held->state;
        Notice& n = *held->notice;
        if (!reply) {
          log::get("app_lib")->info("no notification service for the recording notice: {}", error ? error->message : "");
          g_clear_error(&error);
          s.fall_back(held->notice);
          return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (s.current == held->notice && n.stage == Notice::Stage::Asking) {
          n.stage = Notice::Stage::Shown;
          n.id = id;
          if (n.deadline) g_source_remove(n.deadline);
          n.deadline = 0;
          return;
        }
        // Too late (the dialog stands in for it) or no longer wanted: taken back at once.
        s.close_notification(id);
      },
      new Held{shared_from_this(), n});
}

void State::close_notification(guint32 id) {
  if (!bus || id == 0) return;
  g_dbus_connection_call(bus, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Reached from the deadline, a missing bus or a failed Notify, in whatever order; the stage lets
// only the first put up a dialog. The watch keeps running, so the dialog too goes away when the
// session ends.
void State::fall_back(const std::shared_ptr<Notice>& n) {
  if (current != n || n->stage != Notice::Stage::Asking) return;
  if (n->deadline) g_source_remove(n->deadline);
  n->deadline = 0;
  n->stage = Notice::Stage::Dialog;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                             kRecordingNoticeTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kRecordingDialogText);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kKeepRecording, kKeepResponse);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kEndSession, kEndResponse);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kKeepResponse);
  gtk_window_set_title(GTK_WINDOW(dialog), kRecordingNoticeTitle);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  n->dialog = dialog;
  // Either answer leaves the window hidden; "End session" also ends the session. Closing the
  // dialog keeps recording.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* held = static_cast<Held*>(data);
        State& s = *held->state;
        Notice& n = *held->notice;
        // Copied, as are the hooks below: destroying the dialog frees `held`, perhaps with the
        // last references to the notice and the state, and the end_session call comes after that.
        const std::string session = n.session;
        const bool current = s.current == held->notice && n.stage == Notice::Stage::Dialog;
        if (current) {
          n.stage = Notice::Stage::Answered;
          n.dialog = nullptr;
          s.stop_sources(n);
          s.current.reset();
        }
        auto hooks = s.hooks;
        gtk_widget_destroy(GTK_WIDGET(d));  // frees `held`
        if (current && response == kEndResponse && hooks.end_session) hooks.end_session(session);
      }),
      new Held{shared_from_this(), n}, +[](gpointer data, GClosure*) { drop_held(data); }, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

// A slow answer must not pile up questions: while one is out, further ticks return at once. The
// notice goes when nothing is live or another session is, and only if it is still the current one.
void State::check_live(const std::shared_ptr<Notice>& n) {
  if (n->checking || !hooks.live_session) return;
  n->checking = true;
  hooks.live_session([self = shared_from_this(), n](std::optional<std::string> live) {
    n->checking = false;
    if (self->current == n && (!live || *live != n->session)) self->withdraw();
  });
}

void State::withdraw() {
  std::shared_ptr<Notice> n = std::move(current);
  current.reset();
  if (!n) return;
  stop_sources(*n);
  if (n->stage == Notice::Stage::Shown) close_notification(n->id);
  if (n->stage == Notice::Stage::Dialog && n->dialog) {
    GtkWidget* dialog = std::exchange(n->dialog, nullptr);
    gtk_widget_destroy(dialog);
  }
  // For a notice still in Asking there is no id to close yet; this stage makes the Notify answer
  // close it on arrival.
  n->stage = Notice::Stage::Withdrawn;
}

RecordingNotice::RecordingNotice(RecordingNoticeHooks hooks, std::chrono::milliseconds service_wait,
                                 std::chrono::milliseconds live_check_every)
    : state_(std::make_shared<State>()) {
  state_->hooks = std::move(hooks);
  state_->service_wait = service_wait;
  state_->live_check_every = live_check_every;
}

RecordingNotice::~RecordingNotice() {
  // The timers' Held objects own the state, so letting go of state_ alone would leave the watch
  // ticking; withdraw removes them.
  state_->withdraw();
  if (state_->bus) {
    if (state_->action_subscription) g_dbus_connection_signal_unsubscribe(state_->bus, state_->action_subscription);
    if (state_->closed_subscription) g_dbus_connection_signal_unsubscribe(state_->bus, state_->closed_subscription);
    g_object_unref(state_->bus);
    state_->bus = nullptr;
  }
}

void RecordingNotice::window_hidden() {
  if (state_->hidden) return;
  state_->hidden = true;
  const unsigned turn = ++state_->turn;
  if (!state_->hooks.live_session) return;
  state_->hooks.live_session([self = state_, turn](std::optional<std::string> live) {
    // Hide, show, hide raises the turn to 1, 2, 3. An answer to the first hide carries 1 and is
    // dropped although the window is hidden again; the third turn has its own question.
    if (turn != self->turn || !self->hidden || !live) return;
    self->notify(*live);
  });
}

void RecordingNotice::window_shown() {
  state_->hidden = false;
  // Raising the turn drops the answer to a question still out; withdraw alone would find no notice
  // to take back yet.
  ++state_->turn;
  state_->withdraw();
}

}  // namespace vorda::desktop
