// Files the page saves (a note's Markdown, a meeting pack's zip) land in the user's Downloads
// folder. The page hands them to the web view as downloads; the shell picks where each goes: the
// name the page gave, made one plain file name, never over a file that is there already.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vorda::desktop {

// The page's name for a download as one plain file name: only its last part (after any "/"
// or "\"), without control characters, at most 200 bytes (the extension kept), never "",
// "." or ".." ("download" instead).
std::string plain_download_name(std::string_view suggested);

// Claims a new file in `folder` for `name` and answers its path: the name itself, else
// "stem (1).ext", "stem (2).ext" … The file is created empty (never opened if it exists), so
// two downloads at once never get one name and nothing there is ever written over.
Result<std::filesystem::path> claim_download_path(const std::filesystem::path& folder, std::string_view name);

// Whether a navigation to `target` is the page handing over a file it made itself: a blob
// address of the page's own origin (`origin` as "scheme://host").
bool is_page_blob(std::string_view target, std::string_view origin);

// Saves every download of the web context into the Downloads folder as described above.
void attach_downloads(WebKitWebContext* context);

}  // namespace vorda::desktop
