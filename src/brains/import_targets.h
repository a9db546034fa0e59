// Which files of an indexed folder a source file imports, for the "imports" links of a
// folder brain. Line by line with fixed patterns (not a parser), for Rust ("mod", and "use"
// paths starting crate::, super:: or self::), JavaScript/TypeScript (from, require(,
// import( and bare imports of a relative specifier) and Python (from/import, absolute and
// relative). A candidate counts only when the walk recorded a file of that relative path.
//
// Relative paths use "/" between their parts; the indexed folder itself is the empty path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorda::brains {

using RecordedFiles = std::unordered_set<std::string>;

// The imported files' relative paths in the order found (repeats possible); empty for an
// extension (lower-case, no dot) of no known language.
std::vector<std::string> find_import_targets(const std::string& rel_path, const std::string& ext,
                                             const std::string& text, const RecordedFiles& recorded);

// "{base}/{name}.rs", then "{base}/{name}/mod.rs": the first recorded one.
std::optional<std::string> resolve_rust_module(const std::string& base, const std::string& name,
                                               const RecordedFiles& recorded);
// The module path (leading dots relative to `file_folder`) as "{path}.py" or
// "{path}/__init__.py" under the top and then the file's folder (absolute), or under the
// one base (relative): the first recorded one.
std::optional<std::string> resolve_python_module(const std::string& file_folder, const std::string& module,
                                                 const RecordedFiles& recorded);
// The text between a leading ' or " and the next same quote; none otherwise.
std::optional<std::string> read_quoted_spec(std::string_view text);

// The folder of a relative path: the text before its last "/" (empty when there is none, or
// when its only "/" is the first character).
std::string parent_folder(const std::string& rel_path);

}  // namespace vorda::brains
