#include "desktop/shell.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop/downloads.h"
#include "desktop/drop_events.h"
#include "desktop/global_shortcut.h"
#include "desktop/main_thread.h"
#include "desktop/modules.h"
#include "desktop/permissions.h"
#include "desktop/recording_notice.h"
#include "desktop/single_instance.h"
#include "desktop/speech_recognizer.h"
#include "desktop/updater_module.h"
#include "json/writer.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/updater/updater.h"
#include "util/log.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vorda::desktop {

using nlohmann::json;

bool is_app_origin(std::string_view uri, const PageServing& serving) {
  const std::string origin = serving.origin();
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

namespace {

constexpr const char* kBridgeName = "vorda";

using vorda::json::dump;

json reply_ok(json value) { return json{{"ok", std::move(value)}}; }
json reply_err(const std::string& text) { return json{{"err", text}}; }

fs::path user_dir(const char* xdg_var, const char* home_rel) {
  if (const char* x = std::getenv(xdg_var); x && *x == '/') return x;
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / home_rel;
  return {};
}

class Shell final : public ShellHandle {
 public:
  Shell(AppContext ctx, ShellHooks hooks, std::vector<std::string> argv)
      : ctx_(std::move(ctx)), hooks_(std::move(hooks)), argv_(std::move(argv)) {}

  int run();

  // ShellHandle
  void emit(std::string_view name, const json& payload) override {
    std::string script = "window.__vordaEmit && window.__vordaEmit(" + dump(json(std::string(name))) + ", " +
                         dump(payload) + ");";
    on_main([this, script = std::move(script)] {
      if (!view_) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    // A finished speech engine setup offers the page its speech recognition at once.
    watch_speech_setup(name, payload);
  }

  void show_main_window() override {
    on_main([this] {
      if (!window_) return;
      gtk_widget_show(GTK_WIDGET(window_));
      gtk_window_deiconify(window_);
      gtk_window_present(window_);
    });
  }

 private:
  void build_window();
  void serve_page(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // Runs one of the program's own commands on a thread of its own; `send` hears its answer once.
  void run_command(const std::string& cmd, json args, CommandReply send);
  // Answers on the main thread the id of the live session, or nothing.
  void ask_live_session(std::function<void(std::optional<std::string>)> answer);
  // Closing "main" hides it; while a session is live the person is told it still records.
  void hide_main_window();
  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  gboolean on_permission(WebKitPermissionRequest* request);
  Result<json> window_command(std::string_view command, const json& args);
  Status restart();
  bool page_at_app_origin() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_app_origin(uri, ctx_.serving);
  }

  AppContext ctx_;
  ShellHooks hooks_;
  std::vector<std::string> argv_;
  std::unique_ptr<SingleInstance> instance_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  ModuleEnv modules_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<UpdaterModule> updater_;
  std::unique_ptr<RecordingNotice> notice_;
};

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
             std::string_view content_type, std::initializer_list<std::pair<const char*, std::string>> headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // WebKit takes the bare media type here; pages and scripts are UTF-8 either way.
  std::string_view mime = content_type.substr(0, content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", std::string(content_type).c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respond_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  respond(request, stream, static_cast<gint64>(text.size()), status, "text/plain; charset=utf-8", {});
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Shell::serve_page(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_origin(uri, ctx_.serving)) {
    respond_text(request, 404, "Not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = ctx_.assets.find(path ? path : "/");
  if (!file) {
    respond_text(request, 404, "Not found");
    return;
  }
  auto data = decompress(*file);
  if (!data.ok()) {
    respond_text(request, 500, data.error());
    return;
  }
  auto* owned = new std::string(std::move(*data));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  respond(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), 200, content_type_for(file->path),
          {{"Content-Security-Policy", ctx_.serving.content_security_policy}, {"Cache-Control", "no-cache"}});
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Shell::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = ctx_.serving.asset_scheme + "://localhost/";
  if (!uri || !std::string_view(uri).starts_with(prefix)) {
    respond_text(request, 404, "Not found");
    return;
  }
  // Only the page at the application's own origin may load local files.
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  const char* page = from ? webkit_web_view_get_uri(from) : nullptr;
  if (!page || !is_app_origin(page, ctx_.serving)) {
    respond_text(request, 403, "Forbidden");
    return;
  }
  std::string_view rest = std::string_view(uri).substr(prefix.size() - 1);  // keeps the leading "/"
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::vector<fs::path> roots = hooks_.asset_roots ? hooks_.asset_roots() : std::vector<fs::path>{};
  auto path = resolve_asset_path(rest, roots);
  if (!path.ok()) {
    respond_text(request, path.error() == "asset not found" ? 404 : 403, path.error());
    return;
  }
  // Only a regular file is served: this runs on the window's own thread, where a named pipe
  // opened the usual way would wait for a writer and freeze the window.
  auto opened = platform::RegularFile::open(*path);
  if (!opened) {
    respond_text(request, 404, "asset not found");
    return;
  }
  const auto size = static_cast<gint64>(opened->size());
  GInputStream* stream = g_unix_input_stream_new(opened->release(), TRUE);
  respond(request, stream, size, 200, content_type_for(path->string()),
          {{"Access-Control-Allow-Origin", ctx_.serving.origin()}});
  g_object_unref(stream);
}

// Runs `work` on a thread of its own and hands the answer text it makes to `answer` on the
// main thread.
template <class Answer>
void run_off_main(std::function<std::string()> work, Answer answer) {
  try {
    std::thread([work = std::move(work), answer] {
      std::string text = work();
      on_main([answer, text = std::move(text)] { answer(text); });
    }).detach();
  } catch (const std::system_error& e) {
    answer(dump(reply_err(std::string("No thread to run the command: ") + e.what())));
  }
}

void Shell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* jsctx = jsc_value_get_context(value);
  // Answers the page's call once with the JSON text of {ok: VALUE} or {err: "text"}.
  auto answer_text = [jsctx = JSC_CONTEXT(g_object_ref(jsctx)), reply = webkit_script_message_reply_ref(reply)](
                         const std::string& text) {
    JSCValue* v = jsc_value_new_from_json(jsctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsctx);
  };
  auto answer = [answer_text](const json& body) { answer_text(dump(body)); };

  char* raw = jsc_value_to_json(value, 0);
  json msg = raw ? json::parse(raw, nullptr, false) : json();
  g_free(raw);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    answer(reply_err("A call needs {cmd, args} with the command's name as text."));
    return;
  }
  const std::string cmd = msg["cmd"].get<std::string>();
  json args = msg.value("args", json::object());
  if (args.is_null()) args = json::object();

  Caller caller{ctx_.main_window().label, page_at_app_origin()};
  Decision d = decide_call(ctx_.capability, cmd, caller);
  if (!d.allowed) {
    log::get("app_lib")->warn("refused a page call: {}", d.refusal);
    answer(reply_err(d.refusal));
    return;
  }
  if (d.kind == CallKind::Module) {
    std::string group, command;
    if (!split_module_key(cmd, group, command)) {
      answer(reply_err("Command " + cmd + " not found"));
      return;
    }
    if (group == "updater" && updater_) {
      // Checks and downloads wait on the network: they answer from a thread of their own.
      updater_->run(command, args, [answer_text](Result<json> r) {
        std::string text = dump(r.ok() ? reply_ok(*r) : reply_err(r.error()));
        on_main([answer_text, text = std::move(text)] { answer_text(text); });
      });
      return;
    }
    if (group == "shell") {
      // The opener waits for xdg-open's answer: from a thread of its own, so the window goes on.
      run_off_main([group, command, args = std::move(args), wait = modules_.opener_wait] {
        ModuleEnv env;
        env.opener_wait = wait;
        auto r = run_module_command(group, command, args, env);
        return dump(r.ok() ? reply_ok(*r) : reply_err(r.error()));
      }, answer_text);
      return;
    }
    auto r = run_module_command(group, command, args, modules_);
    answer(r.ok() ? reply_ok(*r) : reply_err(r.error()));
    return;
  }
  // The program's own commands run off the event loop: some wait on the network or on
  // the user for a long time.
  run_command(cmd, std::move(args), [answer_text](CommandAnswer a) {
    std::string text = a.ok ? "{\"ok\":" + a.json + "}" : dump(reply_err(a.error));
    on_main([answer_text, text = std::move(text)] { answer_text(text); });
  });
}

void Shell::run_command(const std::string& cmd, json args, CommandReply send) {
  if (!hooks_.dispatch) {
    send(CommandAnswer{false, "null", "Command " + cmd + " not found"});
    return;
  }
  // Each call answers once, and whatever its command throws is answered as a failure and
  // logged: an exception leaving this thread would end the whole application.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto once = [send = std::move(send), answered](CommandAnswer a) {
    if (!answered->exchange(true)) send(std::move(a));
  };
  try {
    std::thread([dispatch = hooks_.dispatch, cmd, args = std::move(args), once]() mutable {
      try {
        dispatch(cmd, std::move(args), once);
      } catch (const std::exception& e) {
        log::get("app_lib")->error("page command {} failed: {}", cmd, e.what());
        once(CommandAnswer{false, "null", cmd + " failed: " + e.what()});
      } catch (...) {
        log::get("app_lib")->error("page command {} failed", cmd);
        once(CommandAnswer{false, "null", cmd + " failed."});
      }
    }).detach();
  } catch (const std::system_error& e) {
    log::get("app_lib")->error("no thread for page command {}: {}", cmd, e.what());
    once(CommandAnswer{false, "null", cmd + " failed: " + e.what()});
  }
}

void Shell::ask_live_session(std::function<void(std::optional<std::string>)> answer) {
  run_command("get_live_session", json::object(), [answer = std::move(answer)](CommandAnswer a) {
    std::optional<std::string> id;
    const json session = a.ok ? json::parse(a.json, nullptr, false) : json();
    if (session.is_object() && session.value("status", std::string()) == "live" && session.contains("id") &&
        session["id"].is_string()) {
      id = session["id"].get<std::string>();
    } else if (!a.ok) {
      log::get("app_lib")->warn("cannot tell whether a session is live: {}", a.error);
    }
    on_main([answer, id = std::move(id)] { answer(id); });
  });
}

void Shell::hide_main_window() {
  GtkWidget* w = GTK_WIDGET(window_);
  if (!gtk_widget_get_visible(w)) return;
  gtk_widget_hide(w);
  if (notice_) notice_->window_hidden();
}

gboolean Shell::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: show it
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin(target, ctx_.serving)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A file the page made itself (a saved note, a meeting pack) is a download into Downloads.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_blob(target, ctx_.serving.origin())) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // The view never leaves the application's own origin; web and mail addresses go to the
  // system's programs instead.
  webkit_policy_decision_ignore(decision);
  std::string lower = text::ascii_lower(target.substr(0, 10));
  if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:") ||
      lower.starts_with("tel:")) {
    // The opener waits for xdg-open's answer: off the event loop.
    try {
      std::thread([target] {
        if (auto ok = platform::open_with_system(target); !ok.ok()) {
          log::get("app_lib")->warn("cannot open {}: {}", target, ok.error());
        }
      }).detach();
    } catch (const std::system_error& e) {
      log::get("app_lib")->error("no thread to open {}: {}", target, e.what());
    }
  } else if (!target.empty() && target != "about:blank") {
    log::get("app_lib")->warn("blocked a navigation to {}", target);
  }
  return TRUE;
}

gboolean Shell::on_permission(WebKitPermissionRequest* request) {
  bool allow = false;
  if (page_at_app_origin()) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      // The microphone only: no camera, no screen.
      allow = webkit_user_media_permission_is_for_audio_device(media) &&
              !webkit_user_media_permission_is_for_video_device(media) &&
              !webkit_user_media_permission_is_for_display_device(media);
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      allow = true;
    }
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The work area (the monitor less panels and docks) of the monitor the window is on, or of the
// primary monitor before it is shown; nothing when no monitor is known.
std::optional<GdkRectangle> work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!display) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!m) m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return r;
}

// A size no larger than the work area: a minimum size (the configured one, or the page's)
// yields to a smaller screen, so the window never reaches past its edges.
std::pair<int, int> within_work_area(GtkWindow* window, int width, int height) {
  if (auto area = work_area(window)) return {std::min(width, area->width), std::min(height, area->height)};
  return {width, height};
}

// ---- the page's file choosers ----
//
// The web view's own chooser takes the file chooser's default size (1,096 x 822 at the usual
// font) and centres it on the window: on an 800-pixel screen it reached past the top edge
// (y = -11) and below the bottom. Ours is the same dialog kept to nine tenths of the work area
// and inside it. Where GTK hands choosers to the desktop's portal (GTK_USE_PORTAL, a Flatpak
// sandbox), the desktop sizes them, and the web view's own runs.

constexpr int kChooserShareOfArea = 90;  // per cent of the work area, at most

// The chooser grows to its default size after it is shown, whatever size it was given: a
// largest size among its window's hints holds it (GTK keeps to the hints itself, a window
// manager too); once mapped it is moved inside the work area.
void fit_chooser(GtkWindow* dialog) {
  auto area = work_area(dialog);
  if (!area) return;
  GdkGeometry hints{};
  hints.max_width = area->width * kChooserShareOfArea / 100;
  hints.max_height = area->height * kChooserShareOfArea / 100;
  gtk_window_set_geometry_hints(dialog, nullptr, &hints, GDK_HINT_MAX_SIZE);
  if (!gtk_widget_get_mapped(GTK_WIDGET(dialog))) return;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(dialog, &x, &y);
  gtk_window_get_size(dialog, &w, &h);
  w = std::min(w, hints.max_width);
  h = std::min(h, hints.max_height);
  const int fx = std::clamp(x, area->x, area->x + area->width - w), fy = std::clamp(y, area->y, area->y + area->height - h);
  if (fx != x || fy != y) gtk_window_move(dialog, fx, fy);
}

bool portal_chooses_files() {
  const char* portal = std::getenv("GTK_USE_PORTAL");
  return (portal && std::string_view(portal) == "1") || fs::exists("/.flatpak-info");
}

gboolean run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  if (portal_chooses_files()) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const bool many = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(many ? "Select Files" : "Select File",
                                                  GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, many ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // The page's accepted types (the chooser takes a reference of its own).
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(chooser, filter);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  fit_chooser(GTK_WINDOW(dialog));
  g_signal_connect_after(dialog, "map", G_CALLBACK(+[](GtkWidget* d, gpointer) { fit_chooser(GTK_WINDOW(d)); }), nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* req = static_cast<WebKitFileChooserRequest*>(data);
                     GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d))
                                                                     : nullptr;
                     std::vector<const gchar*> names;
                     for (GSList* f = files; f; f = f->next) names.push_back(static_cast<const gchar*>(f->data));
                     if (names.empty()) {
                       webkit_file_chooser_request_cancel(req);
                     } else {
                       names.push_back(nullptr);
                       webkit_file_chooser_request_select_files(req, names.data());
                     }
                     g_slist_free_full(files, g_free);
                     g_object_unref(req);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   g_object_ref(request));
  gtk_widget_show(dialog);
  return TRUE;
}

json size_json(int w, int h) { return json{{"width", w}, {"height", h}}; }
json pos_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

json monitor_json(GdkMonitor* m, int scale) {
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", size_json(r.width * scale, r.height * scale)},
              {"position", pos_json(r.x * scale, r.y * scale)},
              {"scaleFactor", scale}};
}

// {width, height}, {Logical: {...}}, {Physical: {...}} or {type, data: {...}}.
std::optional<std::pair<int, int>> read_size(const json& v, int scale) {
  if (!v.is_object()) return std::nullopt;
  const json* inner = &v;
  bool physical = false;
  if (v.contains("Logical")) {
    inner = &v["Logical"];
  } else if (v.contains("Physical")) {
    inner = &v["Physical"];
    physical = true;
  } else if (v.contains("data")) {
    inner = &v["data"];
    physical = v.value("type", std::string()) == "Physical";
  }
  if (!inner->is_object() || !(*inner).contains("width") || !(*inner).contains("height") ||
      !(*inner)["width"].is_number() || !(*inner)["height"].is_number()) {
    return std::nullopt;
  }
  double w = (*inner)["width"].get<double>(), h = (*inner)["height"].get<double>();
  if (physical && scale > 0) {
    w /= scale;
    h /= scale;
  }
  return std::pair<int, int>{static_cast<int>(w + 0.5), static_cast<int>(h + 0.5)};
}

Result<json> Shell::window_command(std::string_view c, const json& args) {
  GtkWidget* w = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(w);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  int scale = gtk_widget_get_scale_factor(w);
  if (c == "minimize") {
    gtk_window_iconify(window_);
    return json(nullptr);
  }
  if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return json(nullptr);
  }
  if (c == "close") {
    // Closing "main" only hides it, as the window manager's close does.
    hide_main_window();
    return json(nullptr);
  }
  if (c == "set_min_size") {
    // The size comes as {width, height}, or under "value" (null removes the minimum).
    json v = args.is_object() && args.contains("width") ? args : args.is_object() ? args.value("value", json()) : json();
    GdkGeometry hints{};
    if (v.is_null()) {
      gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(0));
      return json(nullptr);
    }
    auto size = read_size(v, scale);
    if (!size) return err("set_min_size needs a size {width, height}");
    std::tie(hints.min_width, hints.min_height) = within_work_area(window_, size->first, size->second);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    return json(nullptr);
  }
  if (c == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(w);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return json(nullptr);
  }
  if (c == "is_maximized") return json(gtk_window_is_maximized(window_) != FALSE);
  if (c == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (c == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (c == "is_visible") return json(gtk_widget_get_visible(w) != FALSE);
  if (c == "is_focused") return json(gtk_window_is_active(window_) != FALSE);
  if (c == "is_decorated") return json(gtk_window_get_decorated(window_) != FALSE);
  if (c == "is_resizable") return json(gtk_window_get_resizable(window_) != FALSE);
  if (c == "is_always_on_top") return json((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (c == "is_closable" || c == "is_maximizable" || c == "is_minimizable" || c == "is_enabled") return json(true);
  if (c == "title") return json(std::string(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : ""));
  if (c == "scale_factor") return json(scale);
  if (c == "theme") return json(nullptr);
  if (c == "get_all_windows") return json::array({ctx_.main_window().label});
  if (c == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return size_json(width * scale, height * scale);
  }
  if (c == "outer_size") {
    if (!gdk) return size_json(0, 0);
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    return size_json(r.width * scale, r.height * scale);
  }
  if (c == "inner_position" || c == "outer_position") {
    int x = 0, y = 0;
    if (gdk && c == "inner_position") gdk_window_get_origin(gdk, &x, &y);
    if (gdk && c == "outer_position") gdk_window_get_root_origin(gdk, &x, &y);
    return pos_json(x * scale, y * scale);
  }
  GdkDisplay* display = gtk_widget_get_display(w);
  if (c == "current_monitor") {
    return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk), scale) : json(nullptr);
  }
  if (c == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display), scale);
  if (c == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i), scale));
    }
    return list;
  }
  if (c == "monitor_from_point") {
    double x = args.is_object() ? args.value("x", 0.0) : 0.0, y = args.is_object() ? args.value("y", 0.0) : 0.0;
    return monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y)), scale);
  }
  if (c == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return pos_json(x * scale, y * scale);
  }
  return err("plugin:window|" + std::string(c) + " is not available in this desktop shell");
}

Status Shell::restart() {
  log::get("app_lib")->info("restarting");
  log::flush();
  if (instance_) instance_->release();
  // The known path of the install, not this process's own file: after an update that file
  // is the old version.
  std::vector<std::string> args(argv_.size() > 1 ? argv_.begin() + 1 : argv_.end(), argv_.end());
  return updater::exec_program(updater::restart_program(platform::current_exe()), args);
}

void Shell::build_window() {
  const WindowConfig& wc = ctx_.main_window();
  fs::path data = hooks_.website_data_dir.empty() ? user_dir("XDG_DATA_HOME", ".local/share") / ctx_.identity.identifier / "webview"
                                                  : fs::path(hooks_.website_data_dir);
  fs::path cache = hooks_.website_data_dir.empty() ? user_dir("XDG_CACHE_HOME", ".cache") / ctx_.identity.identifier / "webview"
                                                   : fs::path(hooks_.website_data_dir) / "cache";
  // The page keeps the account token in its local storage: its folders are the user's alone.
  for (const fs::path& dir : {data, cache}) (void)platform::make_private_dirs(dir);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  attach_downloads(web);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (const std::string* scheme : {&ctx_.serving.scheme, &ctx_.serving.asset_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
  }
  webkit_web_context_register_uri_scheme(
      web, ctx_.serving.scheme.c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Shell*>(self)->serve_page(r); }, this, nullptr);
  webkit_web_context_register_uri_scheme(
      web, ctx_.serving.asset_scheme.c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Shell*>(self)->serve_asset(r); }, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeName).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<Shell*>(self)->on_message(value, reply);
                     return TRUE;
                   }),
                   this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web);
  // The page's speech recognition, done by the local speech engine.
  install_page_speech(view_, ctx_.serving);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("VORDA_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VORDA_CONSOLE") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  // Without NVIDIA's driver the start asks the web view to stay off the graphics card
  // (WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS holds "--disable-gpu").
  if (const char* args = std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
      args && std::string_view(args).find("--disable-gpu") != std::string_view::npos)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer self) -> gboolean { return static_cast<Shell*>(self)->on_decide_policy(d, t); }),
                   this);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer self) -> gboolean {
                     return static_cast<Shell*>(self)->on_permission(r);
                   }),
                   this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(run_file_chooser), nullptr);
  // No second windows: the policy above already sent their addresses to the system.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, wc.title.c_str());
  gtk_window_set_decorated(window_, wc.decorated ? TRUE : FALSE);
  gtk_window_set_resizable(window_, wc.resizable ? TRUE : FALSE);
  const auto [width, height] = within_work_area(window_, wc.width, wc.height);
  gtk_window_set_default_size(window_, width, height);
  GdkGeometry hints{};
  std::tie(hints.min_width, hints.min_height) = within_work_area(window_, wc.min_width, wc.min_height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The theme's colour from the first frame: the window and the web view paint it until the
  // page paints itself (never the default white).
  GdkRGBA background{};
  if (!wc.background.empty() && gdk_rgba_parse(&background, wc.background.c_str())) {
    webkit_web_view_set_background_color(view_, &background);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + wc.background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  if (wc.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_role(window_, wc.label.c_str());
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);
  // Closing "main" hides it; the program goes on (a later start shows it again). A live
  // session goes on recording: each such hide tells the person so, until the window shows again
  // or the session ends.
  notice_ = std::make_unique<RecordingNotice>(RecordingNoticeHooks{
      [this](std::function<void(std::optional<std::string>)> answer) { ask_live_session(std::move(answer)); },
      [this] { show_main_window(); },
      // The page ends it as its own End does: the recording stops, its last clip is sent, then
      // the core ends the session.
      [this](const std::string& id) { emit("end-live-session", json(id)); }});
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Shell*>(self)->hide_main_window();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "show", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     if (auto& notice = static_cast<Shell*>(self)->notice_) notice->window_shown();
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Files dropped on the window: the page gets their paths as well as its own drop event.
  if (wc.drag_drop) forward_drop_events(GTK_WIDGET(view_), [this](std::string_view name, const json& payload) { emit(name, payload); });

  modules_.context = &ctx_;
  modules_.events = this;
  modules_.window = [this](std::string_view c, const json& a) { return window_command(c, a); };
  modules_.restart = [this] { return restart(); };
  shortcuts_ = std::make_unique<GlobalShortcuts>([this](const std::string& shortcut, const std::string& state) {
    emit("global-shortcut", json{{"shortcut", shortcut}, {"state", state}});
  });
  modules_.shortcuts = shortcuts_.get();
  updater_ = std::make_unique<UpdaterModule>(ctx_, this);

  const std::string start = ctx_.serving.origin() + "/" + wc.page;
  webkit_web_view_load_uri(view_, start.c_str());
  if (wc.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (wc.focused) gtk_window_present(window_);
}

int Shell::run() {
  SecondStart self;
  self.args = argv_;
  std::error_code ec;
  self.cwd = fs::current_path(ec).string();
  auto instance = SingleInstance::acquire(SingleInstance::default_dir(), ctx_.identity.identifier, self,
                                          [this](const SecondStart&) {
                                            log::get("app_lib")->info(
                                                "second GUI instance blocked — focusing the existing window");
                                            log::flush();
                                            show_main_window();
                                          });
  if (!instance.ok()) {
    log::get("app_lib")->error("single instance: {}", instance.error());
    std::fprintf(stderr, "vorda: %s\n", instance.error().c_str());
    return 1;
  }
  if ((*instance)->role() == SingleInstance::Role::Secondary) return 0;
  instance_ = std::move(*instance);

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "vorda: cannot open the display\n");
    return 1;
  }
  build_window();
  // kill -TERM (and Ctrl+C in a terminal) end the program the way closing it does: the main
  // loop returns and the exit steps run (the model servers are stopped), instead of the
  // default end that leaves the children to themselves.
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(sig, +[](gpointer) -> gboolean {
      log::get("app_lib")->info("ending on a signal");
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  if (hooks_.setup) {
    auto ok = hooks_.setup(*this);
    if (!ok.ok()) {
      std::fprintf(stderr, "vorda: setting up the application failed: %s\n", ok.error().c_str());
      log::get("app_lib")->error("setting up the application failed: {}", ok.error());
      log::flush();
      return 1;
    }
  }
  gtk_main();
  log::flush();
  return 0;
}

}  // namespace

int run_shell(AppContext context, ShellHooks hooks, std::vector<std::string> argv) {
  // The shell lives until the process ends: worker threads may still answer into it. Held by a
  // static, it stays reachable to the end (no leak for the leak checker either).
  static Shell* const shell = new Shell(std::move(context), std::move(hooks), std::move(argv));
  return shell->run();
}

}  // namespace vorda::desktop
