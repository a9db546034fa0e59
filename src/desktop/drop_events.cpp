/*
 * Follows a drag over the web view through four GTK signals and reports it as shell events with
 * local paths. The paths and the drop itself can come in either order, so a small state object
 * attached to the widget remembers which has happened, and the drop is reported once both are
 * there. The state is cleared after a drop, or when the drag leaves without one, so paths never
 * carry over to the next drag.
 */
#include "desktop/drop_events.h"

#include <gtk/gtk.h>

#include <optional>

#include "desktop/asset_scope.h"
#include "util/text.h"

namespace vorda::desktop {

using nlohmann::json;

namespace {

// The local path of one "file:" address, or nothing.
std::optional<std::string> local_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size() || !text::ascii_iequals(uri.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !text::ascii_iequals(host, "localhost")) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // A query or fragment is no part of the file's name ("#" and "?" in names come escaped).
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto path = percent_decode(rest);
  if (!path.ok()) return std::nullopt;
  return std::move(*path);
}

// Shared by the four signal handlers of one view. `inside` separates the first motion from later
// ones, and `dropping` is true from the drop signal until the drop was reported.
struct DropState {
  DropEmit emit;
  bool inside = false;
  bool dropping = false;
  int x = 0, y = 0;
  // The paths of the drag in progress, once its text/uri-list was read.
  std::optional<std::vector<std::string>> paths;
};

json position(const DropState& s) { return json{{"x", s.x}, {"y", s.y}}; }

gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  s->x = x;
  s->y = y;
  if (!s->inside) {
    s->inside = true;
    // The list is empty here if the drag's data has not been read yet; the drop event carries the
    // paths in any case.
    s->emit(kDragEnterEvent, json{{"paths", s->paths.value_or(std::vector<std::string>{})}, {"position", position(*s)}});
  } else {
    s->emit(kDragOverEvent, json{{"position", position(*s)}});
  }
  return FALSE;  // the web view handles the drag as well
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // GTK leaves the widget just before a drop too; the drop reports itself.
  if (s->inside && !s->dropping) s->emit(kDragLeaveEvent, nullptr);
  s->inside = false;
  // The paths must outlive the leave that comes with a drop, because emit_drop still needs them.
  if (!s->dropping) s->paths.reset();
}

void emit_drop(DropState* s) {
  s->emit(kDragDropEvent, json{{"paths", s->paths.value_or(std::vector<std::string>{})}, {"position", position(*s)}});
  s->dropping = false;
  s->inside = false;
  s->paths.reset();
}

// When the paths are not known yet, only `dropping` is set and on_data reports the drop once the
// list arrives.
gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  s->x = x;
  s->y = y;
  s->dropping = true;
  if (s->paths) emit_drop(s);  // read during the drag already
  return FALSE;
}

// The view may ask for the drag's data in several formats, so this can run for targets other than
// the address list; those leave the state as it was.
void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sel, guint, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!sel) return;
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(sel));
  const bool uri_list = target && std::string_view(target) == "text/uri-list";
  g_free(target);
  if (!uri_list) return;
  const gint length = gtk_selection_data_get_length(sel);
  const guchar* bytes = gtk_selection_data_get_data(sel);
  std::string_view text;
  if (bytes && length > 0) text = std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  // Unreadable data, which GTK marks with a negative length, gives an empty list rather than no
  // list, so a waiting drop is still reported.
  s->paths = paths_from_uri_list(text);
  if (s->dropping) emit_drop(s);
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // On a last line without "\n", `end` is npos and substr takes the rest. A "\r" before the line
    // break falls to the trim below.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = text::trim_view(line);
    if (line.empty() || line.front() == '#') continue;
    if (auto p = local_path(line)) out.push_back(std::move(*p));
  }
  return out;
}

void forward_drop_events(GtkWidget* view, DropEmit emit) {
  auto* state = new DropState{std::move(emit)};
  // The widget owns the state and frees it at its own end; the handlers below borrow the same
  // pointer.
  g_object_set_data_full(G_OBJECT(view), "vorda-drop-events", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace vorda::desktop
