// The file-asset scheme: the page turns a local file path into an address
// "asset://localhost/<percent-encoded absolute path>" to show a picture or play a
// recording. Only files inside vorda's audio folder and the root folders of folder brains
// are served; paths are compared as canonical paths, component by component.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorda::desktop {

// The folders the scheme may serve from, asked for at every request (brains come and go).
using AssetRoots = std::function<std::vector<std::filesystem::path>()>;

// "%2Fhome%2Fa%20b.png" or "/home/a%20b.png" -> "/home/a b.png". Fails on a broken escape
// or an encoded NUL.
Result<std::string> percent_decode(std::string_view s);

// The canonical path of the requested file when it lies inside one of `roots` and is a
// regular file; otherwise the reason it is refused.
Result<std::filesystem::path> resolve_asset_path(std::string_view url_path,
                                                 const std::vector<std::filesystem::path>& roots);

// True when `path` (canonical) is `root` (canonical) or lies below it.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace vorda::desktop
