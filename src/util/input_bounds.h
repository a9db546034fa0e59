// Bounds on what comes in from outside (an agent's tool arguments, the page's command
// arguments) where the work grows with its size: the whole text of a search becomes a LIKE
// pattern, each id of a list a step of its own. Past a bound the call fails at once with a
// clear error; the bounds lie far above any real use (a question of a few pages, a group of
// notes or a project's names by the hundred), so that what a person or an agent asks never
// meets them. A query's words are not counted: prose runs about six bytes a word, so a
// question of a few pages holds thousands of them, and each step that works word by word
// bounds its own work instead (the full-text query takes the first distinct words alone).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::bounds {

// A search query or a question: its bytes.
inline constexpr std::size_t kQueryBytes = 16 * 1024;

// A list a call works through one by one (note ids to merge), or that every later call
// compares its names with (a project's aliases).
inline constexpr std::size_t kListEntries = 1000;

// The error of a query or question past its bound ("The query is too long: …"), `what`
// naming it ("query", "question"); none within it.
std::optional<std::string> query_problem(std::string_view text, std::string_view what);

// The error of a list past its bound ("Too many …"), `what` naming its entries; none within it.
std::optional<std::string> list_problem(std::size_t entries, std::string_view what);

}  // namespace vorda::bounds
