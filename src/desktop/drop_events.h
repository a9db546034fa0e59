// Files dropped on the window reach the page twice: as the page's own drop event (WebKit's, which
// carries no paths) and as the shell's drag-and-drop events, which carry the dropped files' local
// paths:
//   "window-drag-enter" {paths, position {x, y}}   the drag came over the window
//   "window-drag-over"  {position {x, y}}          it moved
//   "window-drag-leave" null                       it left without a drop
//   "window-drag-drop"  {paths, position {x, y}}   it was dropped
// Paths are those of the drag's text/uri-list that name local files; other addresses are left out.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace vorda::desktop {

inline constexpr const char* kDragEnterEvent = "window-drag-enter";
inline constexpr const char* kDragOverEvent = "window-drag-over";
inline constexpr const char* kDragLeaveEvent = "window-drag-leave";
inline constexpr const char* kDragDropEvent = "window-drag-drop";

// The local paths of a text/uri-list: "file:" addresses with no host or "localhost", %-escapes
// decoded; comment lines, other schemes, other hosts and malformed escapes are skipped. Lines may
// end in CRLF or LF.
std::vector<std::string> paths_from_uri_list(std::string_view text);

using DropEmit = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Reports the drag-and-drop of files on `view` through `emit`, leaving the view's own handling of
// the drag untouched (the page still gets its drop event). Lives as long as the widget.
void forward_drop_events(GtkWidget* view, DropEmit emit);

}  // namespace vorda::desktop
